// Finding the application: desktop entries in the XDG data folders, Exec lines split without a shell.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "protocol/ApplicationLocator.h"
#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"
#include "protocol_test_support.h"

using namespace ov::protocol;
namespace fs = std::filesystem;
using Words = std::vector<std::string>;

namespace {

// Checks how the application is located and how its start command is taken apart. SetUp points
// both XDG variables into a scratch root, so a lookup reads what the test has put there with
// entry(). That text travels through findApplication and comes back as a name, a command and a
// location, while splitExec is also called directly, with no file behind it. applicationAtPath
// skips the folder search and takes one given path. Failures are checked by an empty result
// together with a message that tells the reason.
class ApplicationLocatorTest : public protocol_test::ScratchTest {
protected:
    void SetUp() override {
        ScratchTest::SetUp();
        env_.set("XDG_DATA_HOME", (root_ / "home").string());
        // sys1 stands before sys2, and the precedence test relies on that order. The relative
        // element sits between them, so skipping it must not end the list early.
        env_.set("XDG_DATA_DIRS", (root_ / "sys1").string() + ":relative/ignored:" + (root_ / "sys2").string());
    }
    void entry(const std::string& dataDir, const std::string& text) {
        // The stream creates no folders, so they must exist first. Calling entry() again for the
        // same data folder replaces the earlier file, which lets a test change an entry halfway.
        fs::create_directories(root_ / dataDir / "applications");
        std::ofstream(root_ / dataDir / "applications" / kDesktopEntryName) << text;
    }

    protocol_test::EnvGuard env_;
};

TEST(DesktopExecTest, SplitsByTheEntryRulesNeverByAShell) {
    struct Case {
        const char* exec;
        Words command;
        // Index in command where the caller's arguments go. In the env row %U follows three words,
        // giving 3, and --new stays behind it; with no file code in the line the index is the
        // command's length.
        size_t insertAt;
    } cases[] = {
        {"crestel %F", {"crestel"}, 1},
        {"/opt/crestel/bin/crestel", {"/opt/crestel/bin/crestel"}, 1},
        {"env CRESTEL_X=1 crestel %U --new", {"env", "CRESTEL_X=1", "crestel", "--new"}, 3},
        {"\"/opt/My Apps/crestel\" --flag %f", {"/opt/My Apps/crestel", "--flag"}, 2},
        {"crestel \"a \\\"q\\\" \\$HOME \\\\ \\`x\\`\"", {"crestel", "a \"q\" $HOME \\ `x`"}, 2},
        {"crestel $(rm -rf ~) ; echo | cat > /x",
         {"crestel", "$(rm", "-rf", "~)", ";", "echo", "|", "cat", ">", "/x"},
         10},
        {"crestel --name=%c --entry %k %i 100%%", {"crestel", "--name=Crestel DW", "--entry", "/e.desktop", "100%"}, 5},
        {"crestel %d %D %n %N %v %m", {"crestel"}, 1},
        {"  crestel\t  %F  ", {"crestel"}, 1},
    };
    for (const Case& c : cases) {
        std::string error;
        // The name replaces %c and the last path replaces %k. A replaced value is not split again:
        // --name=%c becomes the single word "--name=Crestel DW" although the name holds a space.
        auto e = splitExec(c.exec, "Crestel DW", "", "/e.desktop", &error);
        ASSERT_TRUE(e) << c.exec << ": " << error;
        EXPECT_EQ(e->command, c.command) << c.exec;
        EXPECT_EQ(e->insertAt, c.insertAt) << c.exec;
    }
    auto e = splitExec("crestel --before %F --after", "", "", "/e.desktop", nullptr);
    ASSERT_TRUE(e);
    // Two words precede %F, so the arguments land at index 2 and --after keeps its place behind
    // them. The path with a space stays one word because no text is split again after insertion.
    EXPECT_EQ(e->commandWithArguments({"/a b.tif", "-OVPluginMode"}),
              (Words{"crestel", "--before", "/a b.tif", "-OVPluginMode", "--after"}));
}

TEST(DesktopExecTest, MalformedExecLinesAreRefused) {
    // A bare program name is accepted elsewhere, but "bin/crestel" has a slash without being
    // absolute. "pre%F" is refused since a list of files cannot be joined to part of a word.
    for (const char* bad : {"", "   ", "\"crestel", "crestel \"unterminated", "crestel %", "crestel %z",
                            "bin/crestel %F", "crestel pre%F"}) {
        std::string error;
        EXPECT_FALSE(splitExec(bad, "", "", "/e.desktop", &error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST_F(ApplicationLocatorTest, FindsTheEntryByPrecedenceOfTheDataFolders) {
    // This entry is complete and would be accepted, so it shows up in the result if the folder
    // order is ever reversed.
    entry("sys2", "[Desktop Entry]\nType=Application\nName=Low\nExec=/low/crestel %F\n");
    entry("sys1",
          "# comment\n[Desktop Entry]\nName=Crestel DW\nName[de]=Anders\nType=Application\n"
          "Exec=/usr/bin/crestel\\s--x %F\nExec=/second/ignored\n[Desktop Action New]\nExec=/action\n");
    std::string error;
    auto app = findApplication(kBundleIdentifier, &error);
    ASSERT_TRUE(app) << error;
    EXPECT_EQ(app->name, "Crestel DW");
    // The file holds the escape \s, which turns into a space before the line is split, hence two
    // words. The first Exec of the main group counts: neither the second one nor the one in the
    // action group replaces it.
    EXPECT_EQ(app->command, (Words{"/usr/bin/crestel", "--x"}));
    EXPECT_EQ(app->location, (root_ / "sys1" / "applications" / kDesktopEntryName).string());

    // The user's own entry overrides; a hidden one means "not installed" even with system entries below.
    entry("home", "[Desktop Entry]\nType=Application\nExec=/home/crestel\n");
    app = findApplication(kBundleIdentifier, &error);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->command, Words{"/home/crestel"});
    entry("home", "[Desktop Entry]\nType=Application\nExec=/home/crestel\nHidden=true\n");
    EXPECT_FALSE(findApplication(kBundleIdentifier, &error));
    EXPECT_NE(error.find("hidden"), std::string::npos);
}

TEST_F(ApplicationLocatorTest, EntriesThatDoNotDescribeARunnableApplication) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[Desktop Entry]\nType=Link\nURL=http://x\n", "not an application"},
        {"[Desktop Entry]\nType=Application\nName=X\n", "no Exec"},
        {"[Desktop Entry]\nType=Application\nTryExec=/definitely/not/here\nExec=/x\n", "not installed"},
        {"Type=Application\nExec=/x\n", "no [Desktop Entry] group"},
        {"[Desktop Entry]\nType=Application\nExec=\"/x\n", "unterminated quote"},
    };
    for (const Case& c : cases) {
        // Each row overwrites the same file, and no system folder has an entry here, so the
        // message can only come from the row under test.
        entry("home", c.text);
        std::string error;
        EXPECT_FALSE(findApplication(kBundleIdentifier, &error)) << c.text;
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
    }
    // With the last row's file gone no folder has an entry, which must give a message of its own
    // that names the desktop file looked for.
    fs::remove(root_ / "home" / "applications" / kDesktopEntryName);
    std::string error;
    EXPECT_FALSE(findApplication(kBundleIdentifier, &error));
    EXPECT_NE(error.find("no desktop entry com.orvane.crestelPro.desktop"), std::string::npos) << error;
}

TEST_F(ApplicationLocatorTest, DefaultDataFoldersWithoutTheVariables) {
    // SetUp has set both variables, so they must be removed before the defaults can show.
    env_.unset("XDG_DATA_HOME");
    env_.unset("XDG_DATA_DIRS");
    env_.set("HOME", "/home/someone");
    EXPECT_EQ(xdgDataDirectories(), (Words{"/home/someone/.local/share", "/usr/local/share", "/usr/share"}));
}

TEST_F(ApplicationLocatorTest, ExplicitPaths) {
    // The space in the folder name shows whether the path survives as one word, both when given
    // directly and inside an Exec line.
    const fs::path exe = root_ / "My App" / "crestel";
    fs::create_directories(exe.parent_path());
    std::ofstream(exe) << "#!/bin/true\n";
    ::chmod(exe.c_str(), 0755);
    std::string error;
    auto app = applicationAtPath(exe.string(), &error);
    ASSERT_TRUE(app) << error;
    EXPECT_EQ(app->commandWithArguments({"-OVPluginMode"}), (Words{exe.string(), "-OVPluginMode"}));

    const fs::path desktop = root_ / "custom.desktop";
    // Without the quotes the Exec line would split at the space in "My App" and name a program
    // that does not exist.
    std::ofstream(desktop) << "[Desktop Entry]\nType=Application\nExec=\"" << exe.string() << "\" %F\n";
    app = applicationAtPath(desktop.string(), &error);
    ASSERT_TRUE(app) << error;
    EXPECT_EQ(app->command, Words{exe.string()});

    const fs::path plain = root_ / "notes.txt";
    std::ofstream(plain) << "x";
    ::chmod(plain.c_str(), 0644);
    // Three different refusals: a file without execute permission, a folder, and a path with
    // nothing there. Folders normally carry execute bits too, so testing the permission alone
    // would let the second one through.
    for (const fs::path& bad : {plain, root_ / "My App", root_ / "missing"}) {
        EXPECT_FALSE(applicationAtPath(bad.string(), &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
