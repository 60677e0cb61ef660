// Tests of atomic file writes: whole files only, flushed file and folder, permissions under the umask, every
// failure reported with nothing left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/OVFileWriting.h"
#include "foundation/file_limit.h"

namespace fs = std::filesystem;
using namespace ov;

namespace {

std::mutex gSyncedMutex;
std::vector<std::string> gSynced;  // what each fsync of this process flushed, by the path its descriptor names

}  // namespace

// Every fsync of the test program passes through here on its way to the kernel, so a test can see what was
// flushed.
extern "C" int fsync(int fd) {
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    {
        std::lock_guard lock(gSyncedMutex);
        gSynced.push_back(n > 0 ? std::string(target, size_t(n)) : std::string());
    }
    return int(::syscall(SYS_fsync, fd));
}

namespace {

class FileWriting : public ::testing::Test {
protected:
    void SetUp() override {
        std::string t = (fs::temp_directory_path() / "crestel-write-XXXXXX").string();
        ASSERT_TRUE(::mkdtemp(t.data()));
        dir_ = t;
        std::lock_guard lock(gSyncedMutex);
        gSynced.clear();
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static std::string contents(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    static std::span<const uint8_t> bytesOf(const std::string& s) {
        return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
    }
    fs::path dir_;
};

TEST_F(FileWriting, FlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
    const fs::path target = dir_ / "list.plist";
    ASSERT_TRUE(OVWriteFileAtomically(target.string(), bytesOf("whole")));
    EXPECT_EQ(contents(target), "whole");
    std::vector<std::string> synced;
    {
        std::lock_guard lock(gSyncedMutex);
        synced = gSynced;
    }
    ASSERT_EQ(synced.size(), 2u);
    // The first flush is of the new file while it still has its temporary name, the second of the folder.
    EXPECT_EQ(fs::path(synced[0]).parent_path(), dir_);
    EXPECT_NE(fs::path(synced[0]).filename(), "list.plist");
    EXPECT_EQ(fs::path(synced[1]), dir_);
    EXPECT_EQ(entries(), std::vector<std::string>{"list.plist"});
}

TEST_F(FileWriting, NewFilesFollowTheUmaskAndReplacedFilesKeepTheirMode) {
    struct Case {
        mode_t umask;
        mode_t expected;
    };
    for (const Case& c : {Case{077, 0600}, Case{022, 0644}, Case{002, 0664}}) {
        SCOPED_TRACE(c.umask);
        const fs::path target = dir_ / ("new-" + std::to_string(c.umask));
        const mode_t old = ::umask(c.umask);
        const bool ok = OVWriteFileAtomically(target.string(), bytesOf("x"));
        ::umask(old);
        ASSERT_TRUE(ok);
        struct stat st;
        ASSERT_EQ(::stat(target.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, c.expected);
    }
    const fs::path kept = dir_ / "kept";
    ASSERT_TRUE(OVWriteFileAtomically(kept.string(), bytesOf("one")));
    ASSERT_EQ(::chmod(kept.c_str(), 0640), 0);
    ASSERT_TRUE(OVWriteFileAtomically(kept.string(), bytesOf("two")));
    struct stat st;
    ASSERT_EQ(::stat(kept.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(contents(kept), "two");
}

TEST_F(FileWriting, AFailedWriteIsAnErrorAndLeavesTheOldFileAndNoTemporary) {
    const fs::path target = dir_ / "preset";
    ASSERT_TRUE(OVWriteFileAtomically(target.string(), bytesOf("old contents")));
    const std::string big(64 * 1024, 'x');
    OVError error;
    {
        ovtest::ScopedFileSizeLimit limit(4096);  // as a disk that fills after 4 KB
        EXPECT_FALSE(OVWriteFileAtomically(target.string(), bytesOf(big), &error));
    }
    EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
    EXPECT_EQ(error.code, EFBIG);
    EXPECT_NE(error.localizedDescription.find(target.string()), std::string::npos);
    EXPECT_EQ(contents(target), "old contents");
    EXPECT_EQ(entries(), std::vector<std::string>{"preset"});

    // A folder that does not exist, and a target that is a folder.
    EXPECT_FALSE(OVWriteFileAtomically((dir_ / "missing" / "x").string(), bytesOf("x"), &error));
    EXPECT_EQ(error.code, ENOENT);
    fs::create_directory(dir_ / "folder");
    EXPECT_FALSE(OVWriteFileAtomically((dir_ / "folder").string(), bytesOf("x"), &error));
    EXPECT_EQ(error.code, EISDIR);
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "preset"}));
}

// A replaced file is let go of: its space is freed (its link gone, no descriptor of this process left on it)
// soon after the commit, every time, and the new file is there at once.
TEST_F(FileWriting, ReplacedFilesAreLetGoOf) {
    const fs::path target = dir_ / "picture";
    auto descriptors = [] { return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()); };
    auto held = [] {  // descriptors of this process on files that are gone
        int n = 0;
        for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const std::string to = fs::read_symlink(e.path(), ec).string();
            n += to.ends_with(" (deleted)");
        }
        return n;
    };
    ASSERT_TRUE(OVWriteFileAtomically(target.string(), bytesOf("0")));
    const auto before = descriptors();
    for (int i = 1; i <= 20; ++i) {
        ASSERT_TRUE(OVWriteFileAtomically(target.string(), bytesOf(std::to_string(i))));
        EXPECT_EQ(contents(target), std::to_string(i));
    }
    for (int wait = 0; wait < 500 && (held() != 0 || descriptors() != before); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(descriptors(), before);
    EXPECT_EQ(entries(), std::vector<std::string>{"picture"});
}

// Aligned pieces written from several threads at once into room set aside first, the file then cut to its length:
// the whole file appears. A room the disk cannot hold, or one write among the others failing, is the file's
// failure (that errno, later writes refused) and leaves the old file and no temporary.
TEST_F(FileWriting, PiecesWrittenSideBySideIntoReservedRoomMakeTheWholeFileOrFail) {
    constexpr size_t kPiece = 64 << 10, kPieces = 24, kLength = kPiece * kPieces - 100;
    std::string expected(kPiece * kPieces, '\0');
    for (size_t i = 0; i < expected.size(); ++i) expected[i] = char((i / kPiece * 31 + i) & 0xff);
    struct Case {
        const char* name;
        rlim_t limit;  // 0: none
        int failAt;  // the piece whose write fails, or -1
        int code;  // the failure expected, 0: none
    };
    const Case cases[] = {{"whole", 0, -1, 0}, {"no room", 1 << 20, -1, EFBIG}, {"a piece fails", 0, 9, EIO}};
    const fs::path target = dir_ / "picture";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(OVWriteFileAtomically(target.string(), bytesOf("old")));
        OVSetFileWriteFaultForTesting(
            [&](uint64_t offset, size_t) { return c.failAt >= 0 && offset == uint64_t(c.failAt) * kPiece ? EIO : 0; });
        OVAtomicFile file;
        ASSERT_TRUE(file.open(target.string(), nullptr));
        std::optional<ovtest::ScopedFileSizeLimit> limit;
        if (c.limit) limit.emplace(c.limit);
        EXPECT_EQ(file.reserve(kPiece * kPieces), c.limit == 0);
        limit.reset();
        void* block = std::aligned_alloc(kOVDirectWriteAlignment, expected.size());
        std::memcpy(block, expected.data(), expected.size());
        const auto* bytes = static_cast<const uint8_t*>(block);
        std::vector<std::thread> writers;
        for (size_t t = 0; t < 4; ++t)
            writers.emplace_back([&, t] {
                for (size_t i = kPieces - 1 - t; i < kPieces; i -= 4)  // from the end, side by side
                    file.writeDirectAt(i * kPiece, std::span(bytes + i * kPiece, kPiece));
            });
        for (std::thread& w : writers) w.join();
        std::free(block);
        file.truncate(kLength);
        OVSetFileWriteFaultForTesting(nullptr);
        EXPECT_EQ(file.failure(), c.code);
        OVError error;
        EXPECT_EQ(file.commit(&error), c.code == 0);
        EXPECT_EQ(contents(target), c.code == 0 ? expected.substr(0, kLength) : "old");
        if (c.code != 0) {
            EXPECT_EQ(error.code, c.code);
        }
        EXPECT_EQ(entries(), std::vector<std::string>{"picture"});
    }
}

}  // namespace
