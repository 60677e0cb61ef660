// The host plug-in installer: the desktop entry the bridges find the application by, and the GIMP filter copied
// into the user's GIMP plug-in folder, from a built or an installed layout.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "protocol/ApplicationLocator.h"
#include "protocol/ExchangeFiles.h"
#include "services/OVLocalServices.h"

namespace fs = std::filesystem;
using ov::OVSPluginsInstallWindow;

namespace {

// A temporary folder with the user's data and GIMP folders pointed into it, put back afterwards.
class PluginsInstall : public ::testing::Test {
protected:
    fs::path root;
    std::optional<std::string> savedData, savedGimp;

    void SetUp() override {
        std::string dir = (fs::temp_directory_path() / "crestel-install-XXXXXX").string();
        ASSERT_TRUE(mkdtemp(dir.data()));
        root = dir;
        if (const char* v = getenv("XDG_DATA_HOME")) savedData = v;
        if (const char* v = getenv("GIMP2_DIRECTORY")) savedGimp = v;
        setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
        setenv("GIMP2_DIRECTORY", (root / "gimp profile").c_str(), 1);
    }
    void TearDown() override {
        if (savedData) setenv("XDG_DATA_HOME", savedData->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
        if (savedGimp) setenv("GIMP2_DIRECTORY", savedGimp->c_str(), 1);
        else unsetenv("GIMP2_DIRECTORY");
        std::error_code ec;
        fs::permissions(root, fs::perms::owner_all, ec);
        fs::remove_all(root, ec);
    }

    static void writeFile(const fs::path& path, const std::string& bytes, bool executable) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        if (executable) fs::permissions(path, fs::perms::owner_all);
    }
    static std::string readAll(const fs::path& path) {
        std::string error;
        return ov::protocol::readFile(path.string(), &error).value_or("");
    }
};

OVSPluginsInstallWindow installer() { return OVSPluginsInstallWindow("Crestel DW", "Crestel", "uuid"); }

TEST_F(PluginsInstall, CopiesTheGimpFilterFromEachLayoutAndWritesTheEntryTheBridgesFind) {
    struct Case {
        const char* what;
        const char* pluginFolder;  // beside the program's folder
    };
    const Case cases[] = {{"a build", "gimp-plug-ins"}, {"an unpacked package", "lib/gimp/2.0/plug-ins"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A folder name with the characters an Exec line reserves.
        const fs::path app = root / c.what / "Crestel \"DW\" $HOME 100%";
        const fs::path executable = app / "bin" / "crestel";
        writeFile(executable, "program", true);
        writeFile(app / c.pluginFolder / "crestel-gimp" / "crestel-gimp", std::string("filter\0bytes", 12), true);

        const OVSPluginsInstallWindow::Result r = installer().install(executable.string());
        ASSERT_TRUE(r.ok) << r.message;
        const fs::path copied = root / "gimp profile" / "plug-ins" / "crestel-gimp" / "crestel-gimp";
        EXPECT_EQ(r.gimpPlugin, copied.string());
        EXPECT_EQ(readAll(copied), std::string("filter\0bytes", 12));
        EXPECT_EQ(::access(copied.c_str(), X_OK), 0);
        EXPECT_NE(r.message.find(copied.parent_path().string()), std::string::npos) << r.message;

        // The bridges find the entry by the bundle identifier and start exactly this program.
        std::string error;
        auto found = ov::protocol::findApplication("com.orvane.crestelPro", &error);
        ASSERT_TRUE(found) << error;
        EXPECT_EQ(found->location, (root / "data" / "applications" / "com.orvane.crestelPro.desktop").string());
        const std::vector<std::string> command = found->commandWithArguments({"/tmp/a b.tiff", "-OVPluginMode"});
        EXPECT_EQ(command, (std::vector<std::string>{executable.string(), "/tmp/a b.tiff", "-OVPluginMode"}));
        EXPECT_NE(readAll(found->location).find("Icon=com.orvane.crestelPro"), std::string::npos);
        EXPECT_NE(r.message.find(found->location), std::string::npos) << r.message;
    }
}

TEST_F(PluginsInstall, SaysWhatItCouldNotDo) {
    const fs::path executable = root / "app" / "bin" / "crestel";
    writeFile(executable, "program", true);
    // Without a GIMP filter beside the program, only the entry is written.
    OVSPluginsInstallWindow::Result r = installer().install(executable.string());
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(r.gimpPlugin.empty());
    EXPECT_NE(r.message.find("No GIMP filter"), std::string::npos) << r.message;

    // A GIMP folder that cannot be made: the reason is given, the entry is still there.
    writeFile(root / "app" / "gimp-plug-ins" / "crestel-gimp" / "crestel-gimp", "filter", true);
    writeFile(root / "gimp profile", "a file where the folder should be", false);
    r = installer().install(executable.string());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("The GIMP filter cannot be installed"), std::string::npos) << r.message;
    EXPECT_TRUE(fs::exists(r.desktopEntry));

    // A data folder that cannot be written: nothing is claimed.
    fs::remove(root / "gimp profile");
    fs::remove_all(root / "data");
    writeFile(root / "data", "a file where the folder should be", false);
    r = installer().install(executable.string());
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("The desktop entry cannot be written"), std::string::npos) << r.message;
}

TEST_F(PluginsInstall, TheGimpFolderIsTheProfilesOrTheConfigurationsDefault) {
    EXPECT_EQ(OVSPluginsInstallWindow::gimpPluginFolder(), (root / "gimp profile" / "plug-ins").string());
    unsetenv("GIMP2_DIRECTORY");
    const char* config = getenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(config);
    EXPECT_EQ(OVSPluginsInstallWindow::gimpPluginFolder(), (fs::path(config) / "GIMP" / "2.10" / "plug-ins").string());
}

}  // namespace
