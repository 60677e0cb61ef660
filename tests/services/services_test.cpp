// The services framework: e-mail checks, the interface language, the local statistics record, the plug-in-mode
// manager's reading of a launch, the styled button's behaviours and the open screen's three answers.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>

#include "services/OVAbstractMenu.h"
#include "services/OVLocalServices.h"
#include "services/OVSOpenWindow.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVServiceUtils.h"
#include "support/OVQtTestSupport.h"

using namespace ov;
using namespace std::chrono_literals;

TEST(ServiceUtils, ValidateEmail) {
    const std::pair<const char*, bool> cases[] = {
        {"anna@example.com", true},
        {"a.b-c+d@mail.example.co.uk", true},
        {"", false},
        {"anna", false},
        {"anna@", false},
        {"@example.com", false},
        {"anna@example", false},
        {"anna@@example.com", false},
        {"an na@example.com", false},
        {"anna@exa_mple.com", false},
        {"anna@-example.com", false},
        {"anna@example.c", false},
        {"anna@example.c0m", false},
        {".anna@example.com", false},
        {"an..na@example.com", false},
    };
    for (auto [email, ok] : cases) EXPECT_EQ(OVServiceUtils::validateEmail(email), ok) << email;
    std::string longLocalPart(70, 'a');
    longLocalPart.append("@example.com");
    EXPECT_FALSE(OVServiceUtils::validateEmail(longLocalPart));
}

TEST(ServiceUtils, CurrentLocalizationIsTheFirstLanguagesCode) {
    const char* saved[] = {std::getenv("LANGUAGE"), std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"),
                           std::getenv("LANG")};
    const std::string keep[] = {saved[0] ? saved[0] : "", saved[1] ? saved[1] : "", saved[2] ? saved[2] : "",
                                saved[3] ? saved[3] : ""};
    const char* names[] = {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"};
    for (const char* n : names) unsetenv(n);
    setenv("LANG", "de_DE.UTF-8", 1);
    EXPECT_EQ(OVServiceUtils::currentLocalization(), "de");
    setenv("LANGUAGE", "fr_CA:en", 1);
    EXPECT_EQ(OVServiceUtils::currentLocalization(), "fr");
    unsetenv("LANGUAGE");
    setenv("LANG", "C", 1);
    EXPECT_EQ(OVServiceUtils::currentLocalization(), "en");
    for (int i = 0; i < 4; ++i) {
        if (saved[i]) setenv(names[i], keep[i].c_str(), 1);
        else unsetenv(names[i]);
    }
}

TEST(LocalServices, StatisticsAreOnlyRecordedAndSubscriptionFailsWithoutANetwork) {
    OVStatistics::clearRecordedEvents();
    OVStatistics::startWithBuildType("appstore");
    OVStatistics::imageDidLoad();
    OVStatistics::shareTo(16);
    EXPECT_EQ(OVStatistics::recordedEvents(),
              (std::vector<std::string>{"startWithBuildType appstore", "imageDidLoad", "shareTo 16"}));
    EXPECT_EQ(OVStatistics::buildType(), "appstore");
    EXPECT_FALSE(OVSPluginsInstallWindow::checkIfNeedsForApplicationWithName("Crestel DW", "Crestel", "x", nullptr));

    int calls = 0;
    bool success = true;
    OVServiceUtils::subscribeUserWithEmail("anna@example.com", true, [&](bool ok, const OVError& error) {
        ++calls;
        success = ok;
        EXPECT_FALSE(error.localizedDescription.empty());
    });
    EXPECT_EQ(calls, 0);  // always later, on the main queue
    ASSERT_TRUE(ovtest::runUntil([&] { return calls == 1; }));
    EXPECT_FALSE(success);
}

TEST(PluginModeManager, ReadsTheLaunchAndReportsOnce) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        bool pluginMode;
        int owner;
        bool automatic, hidden;
        std::optional<std::string> savePath;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"photoshop",
         {"/t/x.tiff", "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath", "/t/p.otp",
          "-OVShouldProcessAutomatically"},
         true,
         1,
         true,
         false,
         "/t/x.tiff",
         {}},
        {"lightroom", {"/t/y.jpg", "-OVLightroomPluginOwner", "-OVPluginMode"}, true, 0, false, false, "/t/y.jpg", {}},
        {"lightroom with extras",
         {"/t/y.jpg", "-OVLightroomPluginOwner", "-OVPluginMode", "-OVHideWindow", "-OVLightroomExtrasResPath",
          "/t/out.tif"},
         true,
         0,
         false,
         true,
         "/t/out.tif",
         {}},
        {"plain files", {"/p/a.jpg", "/p/b.jpg"}, false, 0, false, false, std::nullopt, {"/p/a.jpg", "/p/b.jpg"}},
        {"both owners",
         {"/t/x.tiff", "-OVPhotoshopPluginOwner", "-OVLightroomPluginOwner", "-OVPluginMode"},
         false,
         0,
         false,
         false,
         std::nullopt,
         {"/t/x.tiff"}},
        {"nothing", {}, false, 0, false, false, std::nullopt, {}},
    };
    OVSPluginModeManager& m = OVSPluginModeManager::sharedManager();
    for (const Case& c : cases) {
        m.configureWithArguments(c.args);
        EXPECT_EQ(m.isPluginMode(), c.pluginMode) << c.what;
        EXPECT_EQ(m.pluginOwner(), c.owner) << c.what;
        EXPECT_EQ(m.isProcessAutomatically(), c.automatic) << c.what;
        EXPECT_EQ(m.isHideWindow(), c.hidden) << c.what;
        EXPECT_EQ(m.savePath(), c.savePath) << c.what;
        EXPECT_EQ(m.handedOverFiles(), c.files) << c.what;
    }
    m.configureWithArguments({"-OVExportPresets", "/t/list.plist"});
    EXPECT_EQ(m.exportPresetsPath(), std::optional<std::string>("/t/list.plist"));
    EXPECT_FALSE(m.isPluginMode());
    m.applyPluginMode();
    m.cancelPluginMode();
    EXPECT_EQ(m.reportedOutcome(), "apply");
    m.reset();
}

TEST(AbstractMenu, ItemsAreFoundByTag) {
    OVAbstractMenu menu("Background");
    auto* plain = menu.addAction("Plain");
    auto* item = new OVAbstractMenuItem("Dark Gray", &menu);
    item->setTag(7);
    item->setRepresentedObject(QString("back_dark_grey"));
    menu.addAction(item);
    EXPECT_EQ(OVMenuItemWithTag(&menu, 7), item);
    EXPECT_EQ(OVMenuItemWithTag(&menu, 8), nullptr);
    EXPECT_EQ(OVMenuItemTag(plain), 0);
    EXPECT_EQ(item->representedObject().toString(), "back_dark_grey");
}

TEST(OpenWindow, AnswersAPathTheOpenPanelOrCancel) {
    struct Case {
        const char* what;
        std::function<void(OVSOpenWindow*)> act;
        std::optional<std::string> url;
        bool canceled;
    };
    const Case cases[] = {
        {"a dropped file", [](OVSOpenWindow* w) { w->chooseFile("/p/a.jpg"); }, "/p/a.jpg", false},
        {"the open button", [](OVSOpenWindow* w) { w->findChild<QPushButton*>("OVSOpenWindowOpenButton")->click(); },
         std::nullopt, false},
        {"closed from outside", [](OVSOpenWindow*) { OVSOpenWindow::close(); }, std::nullopt, true},
        {"the close button", [](OVSOpenWindow* w) { w->findChild<QPushButton*>("OVSOpenWindowCloseButton")->click(); },
         std::nullopt, true},
    };
    for (const Case& c : cases) {
        bool shownDuringRun = false;
        QTimer::singleShot(0, [&] {
            ovtest::runUntil([] { return OVSOpenWindow::isShown(); });
            shownDuringRun = OVSOpenWindow::isShown();
            if (OVSOpenWindow* w = OVSOpenWindow::shownWindow()) {
                ovtest::saveShot(ovtest::grabWidget(*w), "open-window.png");
                c.act(w);
            }
        });
        bool canceled = false;
        const auto url = OVSOpenWindow::runWithReturnURL(&canceled);
        EXPECT_TRUE(shownDuringRun) << c.what;
        EXPECT_EQ(url, c.url) << c.what;
        EXPECT_EQ(canceled, c.canceled) << c.what;
        EXPECT_FALSE(OVSOpenWindow::isShown()) << c.what;
    }
}
