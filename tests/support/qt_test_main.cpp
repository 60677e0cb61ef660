// GoogleTest main for interface tests: a QApplication on the offscreen platform (unless a display platform is
// asked for), the main queue on its event loop, the interface style, and the user's folders redirected to a
// fresh temporary folder so no test reads or writes the real settings, presets or caches.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QDir>
#include <filesystem>
#include <string>

#include "services/OVInterfaceStart.h"

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("CRESTEL_RESOURCES_DIR")) setenv("CRESTEL_RESOURCES_DIR", CRESTEL_RESOURCES_DIR, 1);
    std::string home = (std::filesystem::temp_directory_path() / "crestel-qt-test-XXXXXX").string();
    if (!mkdtemp(home.data())) return 2;
    for (const char* sub : {"config", "data", "cache"}) std::filesystem::create_directories(home + "/" + sub);
    setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    ov::OVStartInterface(app);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    return result;
}
