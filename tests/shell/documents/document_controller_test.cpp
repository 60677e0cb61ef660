// The document controller's rules as tables: what a launch reopens, which of several files opens, the
// save-changes sheet's answers, quick successive opens, plug-in mode ignoring handed-over files, the
// windowless road (its errors show the window; its success writes the result and reports apply; a failure is
// never reported as success), and the Open Recent list.
#include <gtest/gtest.h>

#include <QMenu>

#include "engine/OVLayerController.h"
#include "engine/OVPresetManager.h"
#include "services/OVAbstractMenu.h"
#include "services/OVSPluginModeManager.h"
#include "shell/OVDistributedNotifications.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVMenuTags.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "shell/documents/OVNativeArchive.h"
#include "shell/documents/OVRecentDocuments.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

// Builds a new list object over the shared defaults at each call. What one call notes is there for
// the next, so the checks read what the controller has stored and not a copy kept by the test.
OVRecentDocuments recents() { return OVRecentDocuments(OVUserDefaults::standardUserDefaults()); }

}  // namespace

// Replaces the two things a test could not survive or answer, ending the program and the open
// screen, with functions that only write to members. Table tests call TearDown and SetUp by hand
// for each case, so both have to work repeatedly on one fixture object. The temporary folder is a
// plain member and is not renewed by that, so files from one case are still there in the next.
class DocumentControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        shown.clear();
        openScreenRuns = 0;
        openScreenAnswer.clear();
        // A status that no test expects from an ending. As long as it reads -100 the termination
        // handler has not run.
        endedWith = -100;
        resetDefaults();
        OVSPluginModeManager::sharedManager().reset();
        OVClearPostedDistributedNotifications();
        controller = std::make_unique<OVDocumentController>();
        controller->setTerminationHandler([this](int status) { endedWith = status; });
        // An empty openScreenAnswer, as SetUp leaves it, plays a user who closes the open screen:
        // canceled becomes true and no path is returned. A path put there would be returned as the
        // chosen file, with canceled false.
        controller->setOpenWindowRunner([this](bool* canceled) {
            ++openScreenRuns;
            *canceled = openScreenAnswer.empty();
            return openScreenAnswer.empty() ? std::nullopt : std::optional<std::string>(openScreenAnswer);
        });
        // Connected before any file is opened, so that the first documentShown is recorded too.
        connect();
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) ASSERT_TRUE(writePhoto(folder.file(name), 48, 32));
    }
    // The order matters: alerts go while the controller still exists, and the controller goes
    // before the plug-in mode it was run under is reset.
    void TearDown() override {
        dismissAlerts();
        // The runner is static and does not end with the controller. Clearing it keeps a lambda
        // that refers to one case's locals from being called in the next.
        OVDocument::setSavePanelRunner(nullptr);
        controller.reset();
        OVSPluginModeManager::sharedManager().reset();
        // Work still queued when the controller went gets 20 ms to run while the fixture's records
        // exist.
        ovtest::spin(20ms);
    }
    // The connection ends with the controller that sends the signal, so each new controller needs
    // its own. Names are stored instead of pointers, which keeps the record readable after a
    // document has closed.
    void connect() {
        QObject::connect(controller.get(), &OVDocumentController::documentShown,
                         [this](OVDocument* d) { shown.push_back(d->displayName().toStdString()); });
    }
    // count is the total since SetUp, not the number of further documents: after a first open, the
    // next one is awaited with waitShown(2). The wait ends as soon as the count is reached, so a
    // test that wants to prove nothing more appears has to spin afterwards.
    bool waitShown(size_t count = 1) {
        return ovtest::runUntil([&] { return shown.size() >= count; }, 10s);
    }
    OVDocument* current() { return controller->currentDocument(); }
    bool waitLoaded() {
        return ovtest::runUntil(
            [&] {
                // Asks whether there is a window controller before using it, since the polling may
                // start before a window has been made.
                return controller->hasMainWindowController() && controller->mainWindowController()->isImageLoaded();
            },
            20s);
    }
    // The edited mark follows the orientation change through the event loop, not within the call,
    // so it has to be awaited. The assertion leaves only this helper; the calling test runs on.
    void makeEdited() {
        current()->layerController()->setOrientation(6);
        ASSERT_TRUE(ovtest::runUntil([&] { return current()->isDocumentEdited(); }));
    }

    // Declared ahead of the controller, because members are destroyed in reverse order and the
    // files should outlast whatever has them open.
    TempFolder folder;
    std::unique_ptr<OVDocumentController> controller;
    std::vector<std::string> shown;
    int openScreenRuns = 0;
    std::string openScreenAnswer;
    int endedWith = -100;
};

// Only the newest entry decides. With doc.OVD in front of a.jpg the launch does not fall back to
// a.jpg but runs the open screen, just as it does with an empty list or with the flag set.
TEST_F(DocumentControllerTest, LaunchWithoutAFileReopensOnlyTheNewestRecentImage) {
    struct Case {
        const char* what;
        std::vector<std::string> recentNewestFirst;
        bool customOpenFlag;
        bool reopens;
    };
    // Written once for all cases, since renewing the fixture leaves the folder as it is.
    ASSERT_TRUE(writePhoto(folder.file("doc.OVD"), 8, 8));  // any file will do for the list
    const Case cases[] = {
        {"newest is an image", {"b.jpg", "a.jpg"}, false, true},
        {"newest is a native document", {"doc.OVD", "a.jpg"}, false, false},
        {"empty list", {}, false, false},
        {"the open-screen flag is set", {"b.jpg"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Each noted file goes to the front of the list, so the names are noted from oldest to
        // newest. For {"b.jpg", "a.jpg"} a.jpg is noted first and b.jpg ends up in front.
        for (auto it = c.recentNewestFirst.rbegin(); it != c.recentNewestFirst.rend(); ++it)
            recents().noteNewRecentDocumentURL(folder.file(*it));
        // Has to follow SetUp, which resets the defaults. The value comes first and the key
        // second.
        OVUserDefaults::standardUserDefaults().setBool(c.customOpenFlag, kShouldOpenCustomOpenDialog);
        controller->applicationDidFinishLaunching({});
        if (c.reopens) {
            ASSERT_TRUE(waitShown());
            EXPECT_EQ(shown.front(), c.recentNewestFirst.front());
            EXPECT_EQ(openScreenRuns, 0);
        } else {
            // There is no event to await when nothing should open, so a document opened by mistake
            // gets 50 ms to turn up.
            ovtest::spin(50ms);
            EXPECT_EQ(openScreenRuns, 1);
            EXPECT_TRUE(controller->documents().empty());
            // The open screen was closed with nothing open: the program ends rather than linger unseen.
            EXPECT_TRUE(ovtest::runUntil([&] { return endedWith == 0; }));
        }
    }
}

TEST_F(DocumentControllerTest, OfSeveralFilesHandedOverOnlyTheFirstOpens) {
    controller->applicationDidFinishLaunching({folder.file("b.jpg"), folder.file("a.jpg"), folder.file("c.jpg")});
    ASSERT_TRUE(waitShown());
    // waitShown returns at the first document. Staying 700 ms longer, past the half second within
    // which quick opens replace one another, gives a wrongly opened a.jpg or c.jpg time to appear.
    ovtest::spin(700ms);
    EXPECT_EQ(shown, std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(controller->documents().size(), 1u);
    ASSERT_TRUE(waitLoaded());
    EXPECT_TRUE(controller->mainWindowController()->window()->isVisible());
    EXPECT_EQ(recents().recentDocumentURLs().front(), folder.file("b.jpg"));
}

// The two calls follow each other without the event loop running between them, so the second
// arrives while the first is still pending. The first must neither be shown nor stay in the
// controller's list.
TEST_F(DocumentControllerTest, TwoOpensWithinHalfASecondShowOnlyTheSecond) {
    controller->openWithURL(folder.file("a.jpg"));
    controller->openWithURL(folder.file("b.jpg"));
    ASSERT_TRUE(waitShown());
    ovtest::spin(700ms);
    EXPECT_EQ(shown, std::vector<std::string>{"b.jpg"});
    ASSERT_EQ(controller->documents().size(), 1u);
    EXPECT_EQ(controller->documents().front()->displayName(), "b.jpg");
}

TEST_F(DocumentControllerTest, SaveChangesSheetAnswers) {
    struct Case {
        const char* what;
        int button;  // 0 Yes, 1 No, 2 Cancel
        bool savePanelAnswers;
        bool opens;
    };
    const Case cases[] = {
        {"No opens the file", 1, false, true},
        {"Cancel keeps the current document", 2, false, false},
        {"Yes saves, then opens", 0, true, true},
        {"Yes with the save cancelled keeps the current document", 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        OVUserDefaults::standardUserDefaults().setBool(true, OVSaveWarningWasShowKey);
        controller->openWithURL(folder.file("a.jpg"));
        ASSERT_TRUE(waitShown());
        ASSERT_TRUE(waitLoaded());
        makeEdited();
        // Stands in for the save panel: a path is a chosen file, nullopt is a cancelled panel. The
        // file name also serves as evidence, because a-saved.ovd may exist afterwards only where
        // savePanelAnswers is true.
        OVDocument::setSavePanelRunner([&](QWidget*, const QString&) {
            return c.savePanelAnswers ? std::optional<std::string>(folder.file("a-saved.ovd")) : std::nullopt;
        });
        // A count instead of a flag, so that a completion called twice would be noticed as well as
        // one never called.
        int completions = 0;
        OVDocument* opened = nullptr;
        controller->openDocumentWithContentsOfURL(folder.file("b.jpg"), true,
                                                  [&](OVDocument* d, bool, std::optional<OVError>) {
                                                      ++completions;
                                                      opened = d;
                                                  });
        // The request only puts up the sheet. Until that is answered nothing has been decided, so
        // the completion must not have run.
        EXPECT_EQ(completions, 0);
        // The buttons carry their roles, so the desktop orders them: Cancel never stands between Yes and No.
        ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }));
        // The sheet's buttons are looked up by object name, whose number is the same index that
        // Case::button uses.
        QMessageBox* box = visibleAlerts().back();
        QAbstractButton* buttons[3];
        for (int i = 0; i < 3; ++i)
            buttons[i] = box->findChild<QAbstractButton*>(QStringLiteral("OVAlertButton%1").arg(i));
        ASSERT_TRUE(buttons[0] && buttons[1] && buttons[2]);
        EXPECT_EQ(box->buttonRole(buttons[0]), QMessageBox::AcceptRole);
        EXPECT_EQ(box->buttonRole(buttons[1]), QMessageBox::DestructiveRole);
        EXPECT_EQ(box->buttonRole(buttons[2]), QMessageBox::RejectRole);
        EXPECT_EQ(box->escapeButton(), buttons[2]);
        EXPECT_EQ(box->defaultButton(), buttons[0]);
        // The buttons may sit inside a nested container, so their positions are mapped to the box
        // before being compared with one another.
        const int yes = buttons[0]->mapTo(box, QPoint()).x(), no = buttons[1]->mapTo(box, QPoint()).x(),
                  cancel = buttons[2]->mapTo(box, QPoint()).x();
        // Covers both directions in which a desktop may lay out the buttons. With yes at 10 and no
        // at 90, cancel at 170 passes and cancel at 50 fails; with yes and no exchanged the second
        // half of the condition catches the same 50.
        EXPECT_FALSE((cancel > yes && cancel < no) || (cancel < yes && cancel > no))
            << yes << " " << no << " " << cancel;
        ASSERT_TRUE(waitAndAnswerAlert(c.button));
        if (c.opens) {
            // a.jpg already counts as the first document shown, so b.jpg is the second.
            ASSERT_TRUE(waitShown(2));
            EXPECT_EQ(shown.back(), "b.jpg");
            ASSERT_NE(opened, nullptr);
        } else {
            // Longer than the half second an open may be held back, so a b.jpg opened in spite of
            // the answer would have been shown by now.
            ovtest::spin(700ms);
            EXPECT_EQ(shown.size(), 1u);
            EXPECT_EQ(current()->displayName(), c.button == 0 ? "a.jpg" : "a.jpg");
            EXPECT_EQ(opened, nullptr);
        }
        // Holds for refusals too: the completion still runs once, but with a null document, so a
        // caller is not left waiting.
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(fs::exists(folder.file("a-saved.ovd")), c.savePanelAnswers);
        // Cancel leaves the callback until another request replaces it; every other answer clears it.
        EXPECT_EQ(bool(controller->saveCallback()), c.button == 2);
        // The folder outlives the renewal of the fixture, so a file left here would make the
        // existence check of a later case fail.
        fs::remove(folder.file("a-saved.ovd"));
    }
}

// The host's a.jpg is the only file that may open. Files arriving later by either road are
// dropped, and the request's completion is not called, unlike a refusal at the save-changes sheet.
TEST_F(DocumentControllerTest, PluginModeOpensOnlyTheHostsImage) {
    OVSPluginModeManager::sharedManager().configureWithArguments(
        {folder.file("a.jpg"), "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath", folder.file("p.otp")});
    // The flag and the recent entry would each steer an ordinary launch, towards the open screen
    // or towards c.jpg. Setting both shows that plug-in mode passes over them.
    OVUserDefaults::standardUserDefaults().setBool(true, kShouldOpenCustomOpenDialog);
    recents().noteNewRecentDocumentURL(folder.file("c.jpg"));
    controller->applicationDidFinishLaunching(OVSPluginModeManager::sharedManager().handedOverFiles());
    ASSERT_TRUE(waitShown());
    controller->applicationOpenFiles({folder.file("b.jpg")});
    bool called = false;
    controller->openDocumentWithContentsOfURL(folder.file("b.jpg"), true, [&](auto...) { called = true; });
    ovtest::spin(700ms);
    EXPECT_EQ(shown, std::vector<std::string>{"a.jpg"});
    EXPECT_FALSE(called);
    EXPECT_EQ(openScreenRuns, 0);
    // A plug-in run leaves the Open Recent list and the open-screen flag alone.
    controller->removeLastRecentURL();
    EXPECT_EQ(recents().recentDocumentURLs(), std::vector<std::string>{folder.file("c.jpg")});
    ASSERT_TRUE(waitLoaded());
    EXPECT_TRUE(OVUserDefaults::standardUserDefaults().boolForKey(kShouldOpenCustomOpenDialog));
}

TEST_F(DocumentControllerTest, WindowlessRoadErrorsShowTheWindowInstead) {
    auto store = OVPresetManager::sharedManager();
    // front() on an empty list is undefined, so the test stops here if there are no default
    // presets.
    ASSERT_FALSE(store->defaultPresetGroups().empty());
    OVPresetPtr preset = store->defaultPresetGroups().front()->presets().front();
    struct Case {
        const char* what;
        std::vector<std::string> extra;
        const char* logged;
    };
    // Each case spoils one part of an otherwise valid request: the name, the ID, or a preset that
    // matches neither. The texts are searched for in what goes to stderr, so they must agree with
    // the program's wording to the letter.
    const Case cases[] = {
        {"no preset name", {"-OVPresetID", preset->presetID()}, "Error: Preset name does not specified."},
        {"no preset id", {"-OVPresetName", preset->name()}, "Error: Preset id does not specified."},
        {"unknown preset",
         {"-OVPresetName", "No Such Preset", "-OVPresetID", "0123"},
         "Error: Could not find preset with name No Such Preset."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::vector<std::string> args = {folder.file("a.jpg"), "-OVLightroomPluginOwner", "-OVPluginMode",
                                         "-OVHideWindow"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        OVSPluginModeManager::sharedManager().configureWithArguments(args);
        ::testing::internal::CaptureStderr();
        controller->applicationDidFinishLaunching({});
        // The outcome is kept and asserted only after the capture has been fetched. An assertion
        // that failed before that would leave the test with stderr still captured.
        const bool ok = waitShown() && waitLoaded();
        const std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(ok);
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        EXPECT_TRUE(controller->mainWindowController()->window()->isVisible());
        // An error on this road does not end the program; it goes on with the window for the user
        // to work in.
        EXPECT_EQ(endedWith, -100);
    }
}

// The program ends by itself in each case. Status 0 goes with the outcome "apply" and a written
// file, status 1 with "cancel" and an untouched source.
TEST_F(DocumentControllerTest, WindowlessRoadWritesTheResultOrReportsCancel) {
    auto store = OVPresetManager::sharedManager();
    OVPresetPtr preset = store->defaultPresetGroups().front()->presets().front();
    struct Case {
        const char* what;
        bool damagedSource;
        bool extras;
    };
    const Case cases[] = {{"written in the source's type", false, false},
                          {"written as TIFF to the extras path", false, true},
                          {"a source that does not decode", true, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        // Written anew for each case, because a successful run without an extras path replaces
        // this same file with its result.
        const std::string image = folder.file("host.jpg");
        if (c.damagedSource) writeAll(image, std::vector<uint8_t>(2000, 0x5a));
        else ASSERT_TRUE(writePhoto(image, 64, 48));
        const std::vector<uint8_t> before = readAll(image);
        std::vector<std::string> args = {image,           "-OVLightroomPluginOwner", "-OVPluginMode",
                                         "-OVHideWindow", "-OVPresetName",           preset->name(),
                                         "-OVPresetID",   preset->presetID()};
        const std::string extras = folder.file("extras.tif");
        if (c.extras) args.insert(args.end(), {"-OVLightroomExtrasResPath", extras});
        OVSPluginModeManager::sharedManager().configureWithArguments(args);
        controller->applicationDidFinishLaunching({});
        ASSERT_TRUE(ovtest::runUntil([&] { return endedWith != -100; }, 30s));
        // A window controller may exist on this road, provided its window stays hidden.
        EXPECT_FALSE(controller->hasMainWindowController() &&
                     controller->mainWindowController()->window()->isVisible());
        if (c.damagedSource) {
            EXPECT_EQ(endedWith, 1);
            EXPECT_EQ(readAll(image), before);
            EXPECT_EQ(OVSPluginModeManager::sharedManager().reportedOutcome(), "cancel");
            // app_termination_ok is posted after a failure as well, so it does not by itself mean
            // that a result was written. What marks the failure is app_termination_cancel ahead of
            // it.
            EXPECT_EQ(OVPostedDistributedNotifications(),
                      (std::vector<std::string>{"app_termination_cancel", "app_termination_ok"}));
        } else {
            EXPECT_EQ(endedWith, 0);
            // With an extras path the result goes there as TIFF; without one it replaces the
            // host's image and keeps its JPEG type.
            const std::string written = c.extras ? extras : image;
            auto result = OVImage::imageWithURL(written);
            ASSERT_TRUE(result);
            EXPECT_EQ(result->imageWidth(), 64u);
            EXPECT_EQ(result->type(), c.extras ? kUTTypeTIFF : kUTTypeJPEG);
            if (!c.extras) {
                EXPECT_NE(readAll(image), before);
            }
            EXPECT_EQ(OVSPluginModeManager::sharedManager().reportedOutcome(), "apply");
            EXPECT_EQ(OVPostedDistributedNotifications(), std::vector<std::string>{"app_termination_ok"});
        }
    }
}

TEST_F(DocumentControllerTest, FilesThatCannotBeOpenedShowTheAlertAndLeaveOpenRecent) {
    writeAll(folder.file("broken.jpg"), std::vector<uint8_t>(100, 0x33));
    // A PNG whose header reads but whose pixels are cut off.
    ASSERT_TRUE(writePhoto(folder.file("cut.png"), 300, 200, kUTTypePNG));
    auto png = readAll(folder.file("cut.png"));
    png.resize(png.size() / 2);
    writeAll(folder.file("cut.png"), png);
    // The last name noted is the newest, so the list reads b.jpg, broken.jpg, cut.png, c.jpg, the
    // reverse of this line.
    for (const char* name : {"c.jpg", "cut.png", "broken.jpg", "b.jpg"})
        recents().noteNewRecentDocumentURL(folder.file(name));
    struct Case {
        const char* file;
        const char* alert;
        bool openScreenFlag;
        std::vector<std::string> recentsAfter;
    };
    // missing.jpg and broken.jpg are refused while opening, with an alert that names the file.
    // cut.png gets as far as a document and fails only when its pixels are decoded, which brings
    // the other alert and sets the flag for the open screen.
    const Case cases[] = {
        {"missing.jpg",
         "The file “missing.jpg” could not be opened.",
         false,
         {"b.jpg", "broken.jpg", "cut.png", "c.jpg"}},
        {"broken.jpg", "The file “broken.jpg” could not be opened.", false, {"b.jpg", "cut.png", "c.jpg"}},
        {"cut.png", "Unable to open document", true, {"b.jpg", "c.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        controller->openWithURL(folder.file(c.file));
        ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }, 10s));
        EXPECT_EQ(visibleAlerts().back()->text().toStdString(), c.alert);
        // The alert can be up before the list and the documents have been brought up to date, so
        // they get a little time before being checked.
        ovtest::spin(100ms);
        std::vector<std::string> expected;
        for (const auto& name : c.recentsAfter) expected.push_back(folder.file(name));
        EXPECT_EQ(recents().recentDocumentURLs(), expected);
        EXPECT_EQ(OVUserDefaults::standardUserDefaults().boolForKey(kShouldOpenCustomOpenDialog), c.openScreenFlag);
        EXPECT_TRUE(controller->documents().empty());
        for (OVDocument* d : controller->documents())
            ADD_FAILURE() << d->displayName().toStdString() << " closed " << d->isClosed();
        dismissAlerts();
        // The next case takes the last visible alert as its own, so this one has to be gone first.
        ASSERT_TRUE(ovtest::runUntil([] { return visibleAlerts().empty(); }));
    }
}

TEST_F(DocumentControllerTest, OpenPanelFrameAndMenuRules) {
    // The panel takes half the screen in each direction and starts a quarter of the way in, both
    // rounded down: 1441 x 901 gives 720 x 450 at (360, 225). The default QSize, whose sides are
    // -1, gives an empty frame at the origin instead of a negative one.
    EXPECT_EQ(OVDocumentController::openPanelFrameForScreenSize(QSize(1920, 1200)), QRect(480, 300, 960, 600));
    EXPECT_EQ(OVDocumentController::openPanelFrameForScreenSize(QSize(1441, 901)), QRect(360, 225, 720, 450));
    EXPECT_EQ(OVDocumentController::openPanelFrameForScreenSize(QSize()), QRect(0, 0, 0, 0));
    // Upper and lower case in the extension make no difference, and only the last extension
    // counts: a.ovd.jpg is an image.
    EXPECT_EQ(OVDocumentController::typeForPath("/x/a.OvD"), kOVNativeDocumentType);
    EXPECT_EQ(OVDocumentController::typeForPath("/x/a.ovd.jpg"), kOVImageDocumentType);

    // The Help menu is found by its tag and gets its three items once.
    OVMainWindowController* mwc = controller->mainWindowController();
    controller->configureHelpMenu();
    QMenu* help = mwc->helpMenu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(OVMenuItemTag(help->menuAction()), OVMainMenuTagHelp);
    // Counts by tag, so the titles may change. Fewer than three would mean an item is missing,
    // more than three that a set was added again.
    int helpItems = 0;
    for (QAction* a : help->actions())
        helpItems += OVMenuItemTag(a) == OVMenuTagDesignWorksHelp || OVMenuItemTag(a) == OVMenuTagWatchVideoTutorials ||
                     OVMenuItemTag(a) == OVMenuTagCustomerSupport;
    EXPECT_EQ(helpItems, 3);
    EXPECT_EQ(OVMenuItemTag(mwc->fileMenu()->menuAction()), OVMainMenuTagFile);
    EXPECT_EQ(OVMenuItemTag(mwc->openRecentMenu()->menuAction()), OVMainMenuTagOpenRecent);
}
