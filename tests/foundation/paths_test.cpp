// Standard folders: base-directory variables and their fallbacks, and where resources are found.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>

#include "env_guard.h"
#include "foundation/OVPaths.h"

using namespace ov;
namespace fs = std::filesystem;

// Checks how the standard folders follow from environment variables, from fallbacks under the home
// folder, and from where the program and the source tree lie. Each variable is held by a guard for
// one scope, and inner blocks end one setting before the next is made. The same functions are
// asked again after a change, so they must read the environment at the time of the call and not
// keep their first answer.
TEST(OVPathsTest, BaseDirectoriesFollowTheVariablesOrFallBackUnderHome) {
    ScopedEnv home("HOME", "/home/tester");
    struct Case {
        const char* variable;
        // Holds the function and not its result, so the folder is worked out while the variable
        // has the value under test.
        std::function<fs::path()> get;
        const char* fallback;
    } cases[] = {
        {"XDG_CONFIG_HOME", OVPaths::configHomeDirectory, "/home/tester/.config"},
        {"XDG_DATA_HOME", OVPaths::dataHomeDirectory, "/home/tester/.local/share"},
        {"XDG_CACHE_HOME", OVPaths::cacheHomeDirectory, "/home/tester/.cache"},
    };
    for (const auto& c : cases) {
        {
            // A trailing slash counts when paths are compared, so the value has to come back just
            // as it was given.
            ScopedEnv set(c.variable, "/custom/place/");
            EXPECT_EQ(c.get(), fs::path("/custom/place/")) << c.variable;
        }
        {
            ScopedEnv relative(c.variable, "relative/place");  // not absolute: ignored
            EXPECT_EQ(c.get(), fs::path(c.fallback)) << c.variable;
        }
        {
            ScopedEnv empty(c.variable, "");
            EXPECT_EQ(c.get(), fs::path(c.fallback)) << c.variable;
        }
        ScopedEnv unset(c.variable, nullptr);
        EXPECT_EQ(c.get(), fs::path(c.fallback)) << c.variable;
    }
}

TEST(OVPathsTest, ProductFoldersAreNamedAsTheApplicationExpects) {
    ScopedEnv config("XDG_CONFIG_HOME", "/x/config");
    ScopedEnv data("XDG_DATA_HOME", "/x/data");
    ScopedEnv cache("XDG_CACHE_HOME", "/x/cache");
    EXPECT_EQ(OVPaths::userDefaultsDirectory(), fs::path("/x/config/Crestel DW"));
    EXPECT_EQ(OVPaths::applicationSupportDirectory(), fs::path("/x/data/Orvane Software/Crestel"));
    // The first two folders add product names below their base directory, while the caches folder
    // is the base itself.
    EXPECT_EQ(OVPaths::cachesDirectory(), fs::path("/x/cache"));
    {
        ScopedEnv tmp("TMPDIR", "/var/tmp");
        EXPECT_EQ(OVPaths::temporaryDirectory(), fs::path("/var/tmp"));
    }
    // A relative value is ignored here too, and /tmp takes its place.
    ScopedEnv tmp("TMPDIR", "scratch");
    EXPECT_EQ(OVPaths::temporaryDirectory(), fs::path("/tmp"));
}

TEST(OVPathsTest, HomeWithoutTheVariableComesFromTheUserDatabase) {
    ScopedEnv home("HOME", nullptr);
    fs::path p = OVPaths::homeDirectory();
    EXPECT_TRUE(p.is_absolute()) << p;
}

TEST(OVPathsTest, ResourcesComeFromTheVariableThenBesideTheProgramThenTheSourceTree) {
    fs::path dir = fs::temp_directory_path() / ("ov-resources-" + std::to_string(getpid()));
    fs::create_directories(dir);
    {
        ScopedEnv env("CRESTEL_RESOURCES_DIR", dir.c_str());
        EXPECT_EQ(OVPaths::resourcesDirectory(), dir);
    }
    fs::remove_all(dir);
    // Normalising works on the text alone: /a/bin/../resources becomes /a/resources. The answer
    // must have that form to compare equal.
    const fs::path besideProgram = (OVPaths::executableDirectory() / ".." / "resources").lexically_normal();
    const fs::path sourceTree = (fs::path(CRESTEL_SOURCE_DIR) / "resources").lexically_normal();
    // The fallback depends on where the test program was built, so the expected folder is chosen
    // by the same rule: beside the program if that folder exists, otherwise in the source tree.
    const fs::path expected = fs::is_directory(besideProgram) ? besideProgram : sourceTree;
    {
        ScopedEnv env("CRESTEL_RESOURCES_DIR", dir.c_str());  // names a folder that no longer exists
        EXPECT_EQ(OVPaths::resourcesDirectory(), expected);
    }
    ScopedEnv env("CRESTEL_RESOURCES_DIR", nullptr);
    EXPECT_EQ(OVPaths::resourcesDirectory(), expected);
}
