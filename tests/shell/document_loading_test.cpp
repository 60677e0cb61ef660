// Document loading without the editing window: the sheet over a stand-in window during a load, the hand-over of a
// good picture, the alerts of pictures that cannot be opened, and a second document handed over while the first
// one still loads.
#include <gtest/gtest.h>

#include <QWidget>
#include <memory>
#include <vector>

#include "engine/OVLayerController.h"
#include "foundation/OVUserDefaults.h"
#include "shell/OVDocumentLoading.h"
#include "shell/OVProgress.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

class DocumentLoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        window.resize(400, 300);
        window.show();
        ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 96, 64));
        ASSERT_TRUE(writePhoto(folder.file("other.jpg"), 64, 96));
        // A PNG whose header reads but whose pixels are cut off: the file opens, its picture never decodes.
        ASSERT_TRUE(writePhoto(folder.file("cut.png"), 300, 200, kUTTypePNG));
        auto png = readAll(folder.file("cut.png"));
        png.resize(png.size() / 2);
        writeAll(folder.file("cut.png"), png);
    }
    void TearDown() override {
        dismissAlerts();
        for (OVDocument* doc : documents) doc->close();
        ovtest::runUntil([&] { return !OVProgress::isProgressActive(&window); });
    }

    // The loading wired to a record of what it asked of the window. Letting a document go unbinds it, as the
    // editing window does when the document drops it.
    std::unique_ptr<OVDocumentLoading> makeLoading() {
        OVDocumentLoading::Hooks hooks;
        hooks.window = [this] { return &window; };
        hooks.attach = [this](OVDocument* doc) { attached.push_back(doc); };
        hooks.detach = [this](OVDocument* doc) {
            detached.push_back(doc);
            loading->setDocument(nullptr);
        };
        hooks.present = [this](const OVImageRef& image) { presented.push_back(image != nullptr); };
        hooks.show = [this](OVDocument* doc) { shown.push_back(doc); };
        hooks.validateMenus = [] {};
        hooks.applyPlugin = [] {};
        hooks.finished = [this](bool ok) { finished.push_back(ok); };
        hooks.failureAcknowledged = [this] { ++acknowledged; };
        return std::make_unique<OVDocumentLoading>(nullptr, std::move(hooks));
    }
    OVDocument* open(const char* name) {
        auto* doc = new OVDocument(&owner);
        EXPECT_TRUE(doc->setURL(folder.file(name)));
        documents.push_back(doc);
        return doc;
    }
    // Waits until every document handed over has had its picture decoded, so that late outcomes have arrived.
    void settle() {
        ovtest::runUntil([&] { return !finished.empty(); }, 20s);
        for (OVDocument* doc : documents)
            if (!doc->isClosed()) ovtest::runUntil([&] { return doc->layerController()->image() != nullptr; }, 20s);
        ovtest::spin(50ms);
        ovtest::runUntil([&] { return !OVProgress::isProgressActive(&window); });
    }

    TempFolder folder;
    QWidget window;
    QObject owner;
    std::vector<OVDocument*> documents;
    std::unique_ptr<OVDocumentLoading> loading = makeLoading();
    std::vector<OVDocument*> attached, detached, shown;
    std::vector<bool> presented, finished;
    int acknowledged = 0;
};

TEST_F(DocumentLoadingTest, AGoodPictureLoadsBehindTheSheetAndIsHandedOn) {
    OVDocument* doc = open("photo.jpg");
    loading->setDocument(doc);
    EXPECT_EQ(attached, std::vector<OVDocument*>{doc});
    EXPECT_FALSE(loading->isImageLoaded());
    settle();
    EXPECT_EQ(finished, std::vector<bool>{true});
    // Whether the sheet is already up when the picture arrives depends on the order in which the main queue
    // meets the sheet's turn and the decode's; only that it ends is held here.
    EXPECT_EQ(presented, std::vector<bool>{true});
    EXPECT_EQ(shown, std::vector<OVDocument*>{doc});
    EXPECT_TRUE(loading->isImageLoaded());
    EXPECT_EQ(loading->document(), doc);
    EXPECT_FALSE(OVProgress::isProgressActive(&window));
    EXPECT_TRUE(visibleAlerts().empty());
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(OVUserDefaults::standardUserDefaults().boolForKey(kShouldOpenCustomOpenDialog));
}

TEST_F(DocumentLoadingTest, APictureThatCannotBeDecodedShowsTheAlertAndLetsTheDocumentGo) {
    OVDocument* doc = open("cut.png");
    loading->setDocument(doc);
    settle();
    EXPECT_EQ(finished, std::vector<bool>{false});
    EXPECT_EQ(presented, std::vector<bool>{false});
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(detached, std::vector<OVDocument*>{doc});
    EXPECT_TRUE(doc->isClosed());
    EXPECT_FALSE(loading->isImageLoaded());
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(OVProgress::isProgressActive(&window));
    // The next launch shows the open screen instead of reopening the file.
    EXPECT_TRUE(OVUserDefaults::standardUserDefaults().boolForKey(kShouldOpenCustomOpenDialog));
    ASSERT_EQ(visibleAlerts().size(), 1u);
    QMessageBox* alert = visibleAlerts().back();
    EXPECT_EQ(alert->text(), "Unable to open document");
    EXPECT_EQ(alert->informativeText(), "It may be damaged or use a file format that program doesn’t recognize.");
    EXPECT_EQ(acknowledged, 0);
    ASSERT_TRUE(answerAlert(alert, 0));
    ovtest::runUntil([&] { return acknowledged != 0; });
    EXPECT_EQ(acknowledged, 1);
}

TEST_F(DocumentLoadingTest, TheBrokenImageAlertNamesTheFileAndIsASheetOfTheShownWindow) {
    for (bool shownWindow : {true, false}) {
        SCOPED_TRACE(shownWindow);
        window.setVisible(shownWindow);
        loading->showBrokenImageAlertWithImagePath(folder.file("holiday 2019.jpg"));
        ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }));
        QMessageBox* alert = visibleAlerts().back();
        EXPECT_EQ(alert->text(), "The file “holiday 2019.jpg” could not be opened.");
        EXPECT_EQ(alert->informativeText(),
                  "It may be damaged or use a file format that Crestel DW doesn’t recognize.");
        EXPECT_EQ(alert->parentWidget(), shownWindow ? &window : nullptr);
        dismissAlerts();
    }
}

// The second document is handed over before the first one's load has answered. Only the second counts; the
// first one's late outcome changes nothing, and no sheet is left behind.
TEST_F(DocumentLoadingTest, ASecondDocumentHandedOverDuringALoadIsTheOnlyOneThatCounts) {
    enum class Second { Loading, AlreadyLoaded, None };
    struct Case {
        const char* name;
        Second second;
        std::vector<bool> finished;
        bool imageLoaded;
    };
    const Case cases[] = {
        {"a second picture to load", Second::Loading, {true}, true},
        {"a second picture loaded before", Second::AlreadyLoaded, {}, true},
        {"no document", Second::None, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loading = makeLoading();
        attached.clear(), shown.clear(), presented.clear(), finished.clear();
        OVDocument* second = nullptr;
        if (c.second != Second::None) second = open("other.jpg");
        if (c.second == Second::AlreadyLoaded) {
            bool done = false;
            second->load([&](OVImageRef) { done = true; });
            ASSERT_TRUE(ovtest::runUntil([&] { return done; }, 20s));
        }
        OVDocument* first = open("photo.jpg");
        loading->setDocument(first);
        loading->setDocument(second);
        EXPECT_EQ(attached, (std::vector<OVDocument*>{first, second}));
        ovtest::runUntil([&] { return first->layerController()->image() != nullptr; }, 20s);
        if (c.second == Second::Loading) settle();
        ovtest::spin(50ms);
        EXPECT_EQ(finished, c.finished);
        EXPECT_EQ(shown, second && c.second == Second::Loading ? std::vector<OVDocument*>{second}
                                                               : std::vector<OVDocument*>{});
        EXPECT_EQ(loading->document(), second);
        EXPECT_EQ(loading->isImageLoaded(), c.imageLoaded);
        EXPECT_TRUE(ovtest::runUntil([&] { return !OVProgress::isProgressActive(&window); }, 2s));
        EXPECT_TRUE(window.isVisible());
        EXPECT_TRUE(visibleAlerts().empty());
    }
}
