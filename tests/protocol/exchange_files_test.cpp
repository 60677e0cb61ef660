// Exchange files: private directory, exclusive creation, removal, atomic result writes and the outcome rule.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>

#include "protocol/ExchangeFiles.h"
#include "protocol_test_support.h"

using namespace ov::protocol;
namespace fs = std::filesystem;

using protocol_test::readText;
using protocol_test::writeText;
using ExchangeFilesTest = protocol_test::ScratchTest;

// Checks the files that carry an image to the plug-in application and its result back. An exchange
// file and a copy of the original start out equal; the application replaces the exchange file in
// one step, and decideOutcome then compares the two. A difference means Apply, while equality or a
// file that cannot be read means Cancel. That rule depends on the other parts tested here: exact
// copies, names that cannot be taken over, and writes that show up whole or not at all.
TEST(ExchangeNamesTest, KeepTheProtocolsFormsAndUUIDsAreCanonical) {
    // A made-up address that is only printed, never followed, so the expected names can be written
    // out in full.
    const void* owner = reinterpret_cast<const void*>(uintptr_t(0x7f00dead));
    EXPECT_EQ(exchangeImageName(owner, 1234), "OrvanePlugin-0x7f00dead-1234.tiff");
    EXPECT_EQ(originalImageName(owner, 1240), "OrvanePlugin-0x7f00dead-1240-original.tiff");
    // The form of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
    // 9, A or B. Lower-case digits do not match.
    const std::regex canonical("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string u = makeUUIDString();
        EXPECT_TRUE(std::regex_match(u, canonical)) << u;
        seen.insert(u);
    }
    // A set drops duplicates, so a size of 100 means that no two of the strings were equal.
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(presetFileName("ABC"), "ABC.otp");
}

TEST_F(ExchangeFilesTest, PrivateDirectoryIsOwnersOnlyAndRemovedWithItsFiles) {
    std::string error;
    // Declared outside the block because it is needed after the directory object, whose destructor
    // does the removal, is gone.
    std::string path;
    {
        auto dir = PrivateDirectory::create("OrvanePlugin-", &error, root_.string());
        ASSERT_TRUE(dir) << error;
        path = dir->path();
        struct stat st;
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        // Searching backwards from position 0 can only match at the very start, so this is a
        // "starts with" test; what follows the prefix is left open.
        EXPECT_EQ(fs::path(path).filename().string().rfind("OrvanePlugin-", 0), 0u);

        int fd = dir->createFile("a.tiff", &error);
        ASSERT_GE(fd, 0) << error;
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        ::close(fd);
        // Exclusive: an existing name, a planted link and path tricks are refused.
        EXPECT_LT(dir->createFile("a.tiff", &error), 0);
        EXPECT_NE(error.find("a.tiff"), std::string::npos);
        const fs::path outside = root_ / "outside.txt";
        writeText(outside, "keep");
        // The link points at a file that exists, so an open that followed it would succeed and put
        // outside.txt at risk.
        fs::create_symlink(outside, dir->pathFor("link.tiff"));
        EXPECT_LT(dir->createFile("link.tiff", &error), 0);
        EXPECT_LT(dir->createFile("../escape", &error), 0);
        EXPECT_LT(dir->createFile("..", &error), 0);
        EXPECT_LT(dir->createFile("", &error), 0);
    }
    // Gone with its files; the link's target outside is untouched.
    EXPECT_FALSE(fs::exists(path));
    EXPECT_EQ(readText(root_ / "outside.txt"), "keep");
}

TEST_F(ExchangeFilesTest, TemporaryFolderFollowsTmpdirOnlyWhenUsable) {
    protocol_test::EnvGuard env;
    // The trailing slash must be dropped, or names appended later would contain a double slash.
    env.set("TMPDIR", root_.string() + "/");
    EXPECT_EQ(temporaryFolder(), root_.string());
    env.set("TMPDIR", "relative/dir");
    EXPECT_EQ(temporaryFolder(), "/tmp");
    // An absolute path is not enough: the folder has to exist, otherwise /tmp is used.
    env.set("TMPDIR", (root_ / "missing").string());
    EXPECT_EQ(temporaryFolder(), "/tmp");
}

TEST_F(ExchangeFilesTest, AtomicWriteReplacesWholeAndKeepsPermissions) {
    const fs::path target = root_ / "result.tiff";
    writeText(target, "original contents");
    ::chmod(target.c_str(), 0640);
    std::string error;
    ASSERT_TRUE(writeFileAtomically(target.string(), "new contents", &error)) << error;
    EXPECT_EQ(readText(target), "new contents");
    struct stat st;
    ::stat(target.c_str(), &st);
    // Replacing a file normally brings in a new one with its own mode, so the old 0640 has to be
    // carried over on purpose.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Only the target is left in the folder.
    int entries = 0;
    // The target counts 1 and anything else 100, so a total of 1 means the target alone; one
    // temporary file left behind would give 101.
    for (auto& e : fs::directory_iterator(root_)) entries += e.path() == target ? 1 : 100;
    EXPECT_EQ(entries, 1);

    // The missing parent folder is not created; the write fails and the message contains the path.
    EXPECT_FALSE(writeFileAtomically((root_ / "missing" / "x.tiff").string(), "x", &error));
    EXPECT_NE(error.find("missing"), std::string::npos);
}

TEST_F(ExchangeFilesTest, CrashWhileWritingLeavesTheOriginal) {
    // A writer that dies half-way (here: a child that exits before commit) never touches the target, so the
    // outcome rule still sees the untouched exchange file and reads a cancel.
    const fs::path exchange = root_ / "OrvanePlugin-x-1.tiff";
    const fs::path original = root_ / "OrvanePlugin-x-1-original.tiff";
    const std::string image(100000, 'I');
    writeText(exchange, image);
    writeText(original, image);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child must leave through _exit on both paths. Returning would let it carry on with the
    // remaining tests and delete the scratch files the parent still needs.
    if (pid == 0) {
        auto w = AtomicFileWriter::begin(exchange.string(), nullptr);
        if (!w) ::_exit(1);
        // Half the length and another letter, so any of it reaching the exchange file would show
        // in the comparison with image.
        std::string half(50000, 'R');
        w->write(half.data(), half.size(), nullptr);
        ::_exit(0);  // dies without commit (and without running destructors)
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Status 1 would mean the writer never started, and the untouched file would then prove
    // nothing.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readText(exchange), image);
    std::string message;
    EXPECT_EQ(decideOutcome(exchange.string(), original.string(), &message), PluginOutcome::Cancel);
}

TEST_F(ExchangeFilesTest, OutcomeRule) {
    struct Case {
        const char* what;
        // nullopt leaves the file uncreated, while an empty string creates a file of zero bytes.
        // The two must not be confused: a missing exchange file cancels, an emptied one applies.
        std::optional<std::string> exchange, original;
        PluginOutcome expected;
        const char* message;
    } cases[] = {
        {"equal contents", "ABCD", "ABCD", PluginOutcome::Cancel, ""},
        {"both empty", "", "", PluginOutcome::Cancel, ""},
        {"same size, one byte differs", "ABCD", "ABCE", PluginOutcome::Apply, ""},
        {"different size", "ABCDE", "ABCD", PluginOutcome::Apply, ""},
        {"result emptied", "", "ABCD", PluginOutcome::Apply, ""},
        {"exchange missing", std::nullopt, "ABCD", PluginOutcome::Cancel, "Could not open"},
        {"original missing", "ABCD", std::nullopt, PluginOutcome::Cancel, "Could not open"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Fresh names for each row. The row without an exchange file looks for e5, which no
        // earlier row has written.
        const fs::path e = root_ / ("e" + std::to_string(n)), o = root_ / ("o" + std::to_string(n));
        ++n;
        if (c.exchange) writeText(e, *c.exchange);
        if (c.original) writeText(o, *c.original);
        std::string message;
        EXPECT_EQ(decideOutcome(e.string(), o.string(), &message), c.expected) << c.what;
        EXPECT_NE(message.find(c.message), std::string::npos) << c.what << ": " << message;
    }
    // Large files that differ only in their last byte (beyond the first read chunk).
    std::string big(9u << 20, 'x');
    writeText(root_ / "big1", big);
    big.back() = 'y';
    writeText(root_ / "big2", big);
    // Both files are 9,437,184 bytes long, so the size cannot settle it and the comparison has to
    // read up to the final byte.
    EXPECT_EQ(filesHaveEqualContents((root_ / "big1").string(), (root_ / "big2").string(), nullptr), false);
    EXPECT_EQ(filesHaveEqualContents((root_ / "big1").string(), (root_ / "big1").string(), nullptr), true);
    // A folder is not an exchange file.
    EXPECT_EQ(decideOutcome(root_.string(), (root_ / "big1").string(), nullptr), PluginOutcome::Cancel);
}

TEST_F(ExchangeFilesTest, OriginalCopyIsExactAndExclusive) {
    const fs::path source = root_ / "src.bin";
    std::string bytes;
    // 7 is odd, so i * 7 cut to one byte runs through all 256 values before repeating. NUL and
    // line-end bytes are therefore included and would expose a copy made in text mode.
    for (int i = 0; i < 300000; ++i) bytes += char(i * 7);
    writeText(source, bytes);
    std::string error;
    auto dir = PrivateDirectory::create("copy-", &error, root_.string());
    ASSERT_TRUE(dir);
    ASSERT_TRUE(copyFileExclusively(source.string(), *dir, "copy.tiff", &error)) << error;
    EXPECT_EQ(readText(dir->pathFor("copy.tiff")), bytes);
    EXPECT_FALSE(copyFileExclusively(source.string(), *dir, "copy.tiff", &error));
    EXPECT_FALSE(copyFileExclusively((root_ / "nope").string(), *dir, "other.tiff", &error));

    // The third argument is a size limit. A file of 300,000 bytes is refused outright instead of
    // being cut to its first 100.
    auto read = readFile(source.string(), &error, 100);
    EXPECT_FALSE(read);
    EXPECT_NE(error.find("larger than 100 bytes"), std::string::npos);
}
