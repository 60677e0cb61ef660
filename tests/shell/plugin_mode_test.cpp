// Plug-in mode's Apply and Cancel in the editing window: the result is the window's full-size render written to
// the save path in the format the launch asked for, the outcome reaches the host once, and every path on which
// nothing was written (no save path, a failed write, Cancel, the window closed) is a cancel that leaves the
// host's file as it was.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include "engine/OVLayerController.h"
#include "engine/OVPresetManager.h"
#include "services/OVSPluginModeManager.h"
#include "shell/OVDistributedNotifications.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVPluginResult.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

using Notices = std::vector<std::string>;
const Notices kApplied = {"app_termination_ok"};
const Notices kCanceled = {"app_termination_cancel", "app_termination_ok"};

}  // namespace

class PluginModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        endedWith = -100;
        resetDefaults();
        OVSPluginModeManager::sharedManager().reset();
        OVClearPostedDistributedNotifications();
        controller = std::make_unique<OVDocumentController>();
        controller->setTerminationHandler([this](int status) { endedWith = status; });
        controller->setOpenWindowRunner([](bool* canceled) {
            *canceled = true;
            return std::optional<std::string>();
        });
    }
    void TearDown() override {
        dismissAlerts();
        controller.reset();
        OVSPluginModeManager::sharedManager().reset();
        ovtest::spin(20ms);
    }
    // Starts the program as a host would with these arguments and waits until the picture is in the window.
    OVMainWindowController* launch(const std::vector<std::string>& args) {
        OVSPluginModeManager::sharedManager().configureWithArguments(args);
        EXPECT_TRUE(OVSPluginModeManager::sharedManager().isPluginMode());
        controller->applicationDidFinishLaunching({});
        EXPECT_TRUE(ovtest::runUntil(
            [&] {
                return endedWith != -100 ||
                       (controller->hasMainWindowController() && controller->mainWindowController()->isImageLoaded());
            },
            20s));
        return controller->mainWindowController();
    }
    bool waitEnded() {
        return ovtest::runUntil([&] { return endedWith != -100; }, 30s);
    }
    std::string outcome() const { return OVSPluginModeManager::sharedManager().reportedOutcome(); }

    TempFolder folder;
    std::unique_ptr<OVDocumentController> controller;
    int endedWith = -100;
};

TEST_F(PluginModeTest, ApplyWritesTheWindowsResultInTheAskedFormatOrReportsCancel) {
    OVPresetPtr preset = OVPresetManager::sharedManager()->defaultPresetGroups().front()->presets().front();
    struct Case {
        const char* what;
        const char* sourceName;
        const char* sourceType;
        std::vector<std::string> options;
        const char* extras;  // under the folder; "" for none
        bool automatic;  // the launch applies by itself
        bool written;
        const char* writtenType;
        bool changed;  // the result differs visibly from the source
    };
    const std::vector<std::string> withPreset = {"-OVLightroomPluginOwner", "-OVPresetName", preset->name(),
                                                 "-OVPresetID", preset->presetID()};
    const Case cases[] = {
        {"filter exchange file, untouched",
         "x.tiff",
         kUTTypeTIFF,
         {"-OVPhotoshopPluginOwner"},
         "",
         false,
         true,
         kUTTypeTIFF,
         false},
        {"automatic processing",
         "x.tiff",
         kUTTypeTIFF,
         {"-OVPhotoshopPluginOwner", "-OVShouldProcessAutomatically"},
         "",
         true,
         true,
         kUTTypeTIFF,
         false},
        {"preset activated at load", "x.tiff", kUTTypeTIFF, withPreset, "", false, true, kUTTypeTIFF, true},
        {"JPEG source, own type",
         "x.jpg",
         kUTTypeJPEG,
         {"-OVLightroomPluginOwner"},
         "",
         false,
         true,
         kUTTypeJPEG,
         false},
        {"JPEG source, extras path forces TIFF",
         "x.jpg",
         kUTTypeJPEG,
         {"-OVLightroomPluginOwner"},
         "extras.tif",
         false,
         true,
         kUTTypeTIFF,
         false},
        {"save path that cannot be written",
         "x.jpg",
         kUTTypeJPEG,
         {"-OVLightroomPluginOwner"},
         "x.jpg/out.tif",
         false,
         false,
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string source = folder.file(c.sourceName);
        ASSERT_TRUE(writePhoto(source, 64, 48, c.sourceType));
        const std::string original = folder.file(std::string("original-") + c.sourceName);
        std::filesystem::copy_file(source, original, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> args = {source, "-OVPluginMode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const std::string extras = *c.extras ? folder.file(c.extras) : std::string();
        if (!extras.empty()) args.insert(args.end(), {"-OVLightroomExtrasResPath", extras});
        OVMainWindowController* window = launch(args);
        if (!c.automatic) {
            ASSERT_EQ(endedWith, -100) << "the run ended before Apply";
            window->applyPlugin();
        }
        ASSERT_TRUE(waitEnded());
        EXPECT_EQ(endedWith, c.written ? 0 : 1);
        EXPECT_EQ(outcome(), c.written ? "apply" : "cancel");
        EXPECT_EQ(OVPostedDistributedNotifications(), c.written ? kApplied : kCanceled);
        const std::string target = extras.empty() ? source : extras;
        if (!c.written) {
            EXPECT_EQ(readAll(source), readAll(original));
            continue;
        }
        auto result = OVImage::imageWithURL(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->type(), c.writtenType);
        EXPECT_EQ(result->imageWidth(), 64u);
        EXPECT_EQ(result->imageHeight(), 48u);
        if (!extras.empty()) {
            EXPECT_EQ(readAll(source), readAll(original));
        }
        const double difference = meanImageDifference(original, target);
        ASSERT_GE(difference, 0);
        // A lossy format's own noise stays well below what a preset does.
        if (c.changed) EXPECT_GT(difference, 0.02);
        else EXPECT_LT(difference, 0.01);
    }
}

TEST_F(PluginModeTest, CancelAndClosingTellTheHostCancelOnceAndLeaveItsFile) {
    enum class End { Cancel, CloseWindow, ApplyThenCancel, CancelThenApply };
    struct Case {
        const char* what;
        End how;
        const char* outcome;
    };
    const Case cases[] = {{"Cancel", End::Cancel, "cancel"},
                          {"the window closed", End::CloseWindow, "cancel"},
                          {"Cancel pressed while Apply runs", End::ApplyThenCancel, "apply"},
                          {"Apply pressed after Cancel", End::CancelThenApply, "cancel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string source = folder.file("x.tiff");
        ASSERT_TRUE(writePhoto(source, 40, 30, kUTTypeTIFF));
        const std::vector<uint8_t> before = readAll(source);
        OVMainWindowController* window = launch({source, "-OVPluginMode", "-OVPhotoshopPluginOwner"});
        ASSERT_EQ(endedWith, -100);
        // A host's window offers no batch processing.
        QAction* batchItem = window->fileMenu()->findChild<QAction*>("batchProcessingMenuItem");
        ASSERT_TRUE(batchItem);
        EXPECT_FALSE(batchItem->isVisible());
        switch (c.how) {
            case End::Cancel:
                window->cancelPlugin();
                break;
            case End::CloseWindow:
                window->windowShouldClose();
                break;
            case End::ApplyThenCancel:
                window->applyPlugin();
                window->cancelPlugin();
                break;
            case End::CancelThenApply:
                window->cancelPlugin();
                window->applyPlugin();
                break;
        }
        ASSERT_TRUE(waitEnded());
        ovtest::spin(100ms);
        EXPECT_EQ(outcome(), c.outcome);
        const bool applied = std::string(c.outcome) == "apply";
        EXPECT_EQ(endedWith, applied ? 0 : 1);
        EXPECT_EQ(OVPostedDistributedNotifications(), applied ? kApplied : kCanceled);
        if (!applied) {
            EXPECT_EQ(readAll(source), before);
        }
        EXPECT_FALSE(window->editingWindow()->isVisible());
    }
}

TEST_F(PluginModeTest, ResultWriterRefusesWhatTheHostCouldNotTakeBack) {
    const std::string source = folder.file("x.jpg");
    ASSERT_TRUE(writePhoto(source, 32, 24));
    auto image = OVImage::imageWithURL(source);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> before = readAll(source);
    struct Case {
        const char* what;
        std::vector<std::string> args;  // none: no plug-in launch, so no save path
        bool withResult;
        const char* reason;
    };
    const Case cases[] = {
        {"no save path", {}, true, "Image path in plugin mode should be not nil"},
        {"nothing rendered", {source, "-OVPluginMode", "-OVLightroomPluginOwner"}, false, "nothing was rendered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OVSPluginModeManager::sharedManager().reset();
        if (!c.args.empty()) OVSPluginModeManager::sharedManager().configureWithArguments(c.args);
        std::string reason;
        EXPECT_FALSE(OVWritePluginResult(c.withResult ? image->CGImage() : nullptr, image, &reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(readAll(source), before);
    }
}
