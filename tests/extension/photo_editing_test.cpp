// The editor inside a host window, one edit at a time: what is written on Done (a TIFF with the photograph's
// orientation and metadata, the fixed adjustment record), the cached export image delivered without a render,
// failures that end the edit as failed, cancel while loading, undo reaching the extension's document, and the
// temporary copy gone whichever way the edit ends.
#include <gtest/gtest.h>

#include <QAction>
#include <QTest>
#include <QThread>
#include <atomic>
#include <cstring>
#include <filesystem>

#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVParameter.h"
#include "extension/PhotoEditingViewController.h"
#include "foundation/OVUndoManager.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVExtensionBuild.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVProgress.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "shell/shell_fixtures.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace ov;
namespace fs = std::filesystem;

constexpr int kOrientation = 6;
constexpr int kISO = 200;

// A JPEG of w x h stored pixels turned by its orientation tag, with a few EXIF values.
bool writeTaggedPhoto(const std::string& path, size_t w = 96, size_t h = 64) {
    // Three bytes per pixel with no padding: 96 pixels make rows of 288 bytes.
    const size_t row = w * 3;
    OVAlignedPtr<uint8_t> data = OVAlignedAlloc<uint8_t>(row * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = data.get() + y * row + x * 3;
            // The remainder is taken before the offset is added, so red stays between 30 and 228
            // and green between 40 and 239, and both fit a byte at any size. Red at x 95 is 30 +
            // 190 = 220, and at x 100 it starts again at 30.
            p[0] = uint8_t(30 + 2 * x % 200), p[1] = uint8_t(40 + 3 * y % 200), p[2] = uint8_t(120);
        }
    // The image takes over the buffer, so data must not be used after this line.
    auto image = OVCGImageCreate(w, h, 8, 24, row, cs(), kCGImageAlphaNone, std::move(data));
    OVImageProperties exif;
    // The ISO value is stored as an array, even when there is just one.
    exif.set(kCGImagePropertyExifISOSpeedRatings, OVPropertyArray{OVPropertyValue(kISO)});
    exif.set(kCGImagePropertyExifFNumber, 4.0);
    OVImageProperties properties;
    // Orientation belongs to the top level of the properties, while the camera values sit in the
    // nested EXIF dictionary.
    properties.set(kCGImagePropertyOrientation, kOrientation);
    properties.set(kCGImagePropertyExifDictionary, exif);
    // If the image could not be made, nothing is written and the answer is false.
    return image && OVImageDestinationWrite(*image, path, kUTTypeJPEG, &properties, OVImageDestinationOptions());
}

struct Answer {
    // The completion may run on another thread while the test waits on this flag. It is set last,
    // so once it reads true the other fields are complete and can be read.
    std::atomic<bool> called{false};
    std::shared_ptr<OVContentEditingOutput> output;
    std::optional<OVError> error;
    bool onMainThread = false;
    std::function<void()> during;  // runs inside the completion, before the edit's content is cleared
};

class PhotoEditing : public ::testing::Test {
protected:
    void SetUp() override {
        photo_ = folder_.file("photo.jpg");
        ASSERT_TRUE(writeTaggedPhoto(photo_));
        // Made before the editor, whose documents end up in it although the editor is never handed
        // a pointer to it.
        controller_ = std::make_unique<OVDocumentController>();
        host_ = std::make_unique<QWidget>();
        host_->resize(1100, 700);
        editor_ = new PhotoEditingViewController(host_.get());
        editor_->setGeometry(host_->rect());
        host_->show();
    }
    void TearDown() override {
        // The editor goes first, as a child of the host. The event loop then runs once more while
        // the controller still exists, so that work left behind by the editor can finish, and only
        // then is the controller deleted.
        host_.reset();
        ovtest::spin(std::chrono::milliseconds(20));
        controller_.reset();
        // The coordinator is shared and outlives the test, so it must not keep a provider that
        // belongs to a deleted editor.
        OVLayerCoordinator::sharedCoordinator()->setUndoManagerProvider(nullptr);
        // Creating the editor switched the whole process to the extension build; other tests
        // expect the application.
        OVSetExtensionBuild(false);
    }

    std::shared_ptr<OVContentEditingInput> inputFor(const std::string& output) {
        auto in = std::make_shared<OVContentEditingInput>();
        in->fullSizeImageURL = photo_;
        in->renderedContentURL = output;
        return in;
    }
    // Waits for three things: a window controller, a loaded image and no progress over the host. A
    // failed ASSERT in here leaves only this helper, so the calling test goes on to its next line.
    void startAndLoad(const std::string& output) {
        editor_->startContentEditingWithInput(inputFor(output), QImage());
        ASSERT_TRUE(ovtest::runUntil([&] {
            return editor_->mainWindowController() && editor_->mainWindowController()->isImageLoaded() &&
                   !OVProgress::isProgressActive(host_.get());
        }));
    }
    // The handler keeps a reference to answer, so answer has to live until the completion has run.
    void finish(Answer& answer) {
        editor_->finishContentEditingWithCompletionHandler(
            [&answer](std::shared_ptr<OVContentEditingOutput> output, std::optional<OVError> error) {
                answer.output = std::move(output);
                answer.error = std::move(error);
                answer.onMainThread = QThread::currentThread() == qApp->thread();
                // Runs before called is set, so whatever it records is also complete when the wait
                // below ends.
                if (answer.during) answer.during();
                answer.called = true;
            });
        ASSERT_TRUE(ovtest::runUntil([&] { return answer.called.load(); }, std::chrono::seconds(20)));
    }
    // The edit has ended: no document left in the shared controller, the editor released, the copy deleted.
    void expectCleared(const std::optional<std::string>& temporaryCopy) {
        // The editor is let go some time after the completion, so this is waited for. The checks
        // that follow depend on it.
        ASSERT_TRUE(ovtest::runUntil([&] { return !editor_->mainWindowController(); }));
        EXPECT_TRUE(controller_->documents().empty());
        EXPECT_FALSE(editor_->hasDocument());
        ASSERT_TRUE(temporaryCopy.has_value());
        EXPECT_FALSE(fs::exists(*temporaryCopy)) << *temporaryCopy;
    }

    shelltest::TempFolder folder_;
    std::string photo_;
    std::unique_ptr<OVDocumentController> controller_;
    std::unique_ptr<QWidget> host_;
    // Owned by host_ as its child, so it is no longer valid once TearDown resets host_.
    PhotoEditingViewController* editor_ = nullptr;
};

TEST_F(PhotoEditing, EmbedsTheEditorAndNeverResumesEarlierAdjustments) {
    // The test sets no flag itself: creating the editor in SetUp is enough to turn the extension
    // build on.
    EXPECT_TRUE(OVIsExtensionBuild());
    ASSERT_TRUE(editor_->mainWindowController());
    QWidget* editorWindow = editor_->mainWindowController()->window();
    EXPECT_FALSE(editorWindow->isVisible());
    editor_->mainWindowController()->showWindow();  // whoever asks, the window stays off the screen
    // Qt can report a window with this attribute as visible although nothing is on the screen, so
    // only being visible without the attribute counts as a failure.
    EXPECT_FALSE(editorWindow->isVisible() && !editorWindow->testAttribute(Qt::WA_DontShowOnScreen));
    EXPECT_TRUE(editor_->containerView()->findChild<QWidget*>("contentView"));
    // Even the record that the extension writes itself is refused, so each edit begins from the
    // photograph as it is given.
    EXPECT_FALSE(editor_->canHandleAdjustmentData(OVExtensionAdjustmentData()));
    EXPECT_FALSE(editor_->shouldShowCancelConfirmation());
}

TEST_F(PhotoEditing, DoneWritesATiffWithTheSourcesOrientationAndExif) {
    const std::string out = folder_.file("photo_edit.tiff");
    // The application's launch setting is its own, though the extension shares its settings file.
    OVUserDefaults::standardUserDefaults().setBool(true, kShouldOpenCustomOpenDialog);
    startAndLoad(out);
    // The fallback is false, so a setting that the load had removed would fail here just like one
    // it had changed.
    EXPECT_TRUE(OVUserDefaults::standardUserDefaults().boolForKey(kShouldOpenCustomOpenDialog, false));
    // Taken now, because the document is gone by the time expectCleared looks for the file.
    const auto copy = editor_->document()->originalImageURL();
    ASSERT_TRUE(copy && fs::exists(*copy));
    // The host window's Undo reaches the document the extension added, not a window of its own.
    OVDocument* document = editor_->document();
    EXPECT_EQ(OVLayerCoordinator::sharedCoordinator()->undoManager(), document->undoManager());
    OVParameterPtr parameter = document->layerController()->layers().back()->groups().front()->parameters().front();
    const float before = parameter->value();
    // Goes half of the way from the current value to the maximum, which stays in range: from 0
    // with a maximum of 100 it would be 50.
    parameter->setUndoableValue(before + 0.5f * (parameter->maxValue() - before));
    EXPECT_TRUE(document->undoManager()->canUndo());
    EXPECT_EQ(editor_->windowWillReturnUndoManager(), document->undoManager().get());
    QAction* undo = nullptr;
    // The action is found by the platform's undo shortcut among those on the host window, which is
    // where a key press there would look for it.
    for (QAction* a : host_->actions())
        if (a->shortcut() == QKeySequence(QKeySequence::Undo)) undo = a;
    ASSERT_TRUE(undo);
    undo->trigger();
    EXPECT_FLOAT_EQ(parameter->value(), before);

    // The editor's keys reach it from its content inside the host window.
    OVMainWindowController* editor = editor_->mainWindowController();
    // Sent to the embedded content and not to the editor's own window, which is never on the
    // screen.
    QTest::keyClick(editor_->containerView(), Qt::Key_B, Qt::NoModifier);
    EXPECT_EQ(editor->actionState(), OVActionStateDraw);
    QTest::keyClick(editor_->containerView(), Qt::Key_H, Qt::NoModifier);
    EXPECT_EQ(editor->actionState(), OVActionStateMove);

    Answer answer;
    finish(answer);
    ASSERT_TRUE(answer.output) << (answer.error ? answer.error->localizedDescription : "");
    EXPECT_FALSE(answer.error);
    EXPECT_EQ(answer.output->renderedContentURL, out);
    EXPECT_EQ(answer.output->adjustmentData, OVExtensionAdjustmentData());
    // The whole byte range is compared, so an added terminator would fail. The spelling is part of
    // the stored record and must match letter for letter.
    EXPECT_EQ(std::string(answer.output->adjustmentData->data.begin(), answer.output->adjustmentData->data.end()),
              "CrestelExtentionAdjustData");
    EXPECT_EQ(answer.output->adjustmentData->formatIdentifier, "com.orvane.crestion.photoextension");
    EXPECT_EQ(answer.output->adjustmentData->formatVersion, "1.0");

    auto written = OVImageSource::createWithURL(out);
    ASSERT_TRUE(written);
    EXPECT_EQ(written->type(), kUTTypeTIFF);
    EXPECT_EQ(written->count(), 1u);
    const auto properties = written->copyPropertiesAtIndex(0);
    ASSERT_TRUE(properties);
    // The engine turns the pixels upright when it decodes, so the file is upright and says so: it shows as the
    // photograph did (96 x 64 stored pixels turned by orientation 6 are 64 wide and 96 high).
    bool tagged = false;
    const double orientation = properties->number(kCGImagePropertyOrientation, &tagged);
    // A file without the tag is accepted as well, since that also means upright.
    EXPECT_TRUE(!tagged || orientation == 1) << orientation;
    EXPECT_EQ(properties->number(kCGImagePropertyPixelWidth), 64);
    EXPECT_EQ(properties->number(kCGImagePropertyPixelHeight), 96);
    const OVImageProperties* exif = properties->dictionary(kCGImagePropertyExifDictionary);
    ASSERT_TRUE(exif);
    EXPECT_DOUBLE_EQ(exif->number(kCGImagePropertyExifFNumber), 4.0);
    expectCleared(copy);
}

TEST_F(PhotoEditing, CachedExportImageIsDeliveredWithoutRenderOrProgressOffTheMainThread) {
    const std::string out = folder_.file("cached.tiff");
    startAndLoad(out);
    OVDocument* document = editor_->document();
    const auto copy = document->originalImageURL();
    // A render that began before a late start-up change is not kept: render until the document holds one.
    for (int attempt = 0; attempt < 5 && !document->exportImage(); ++attempt) {
        // The callback writes to this local, so the wait has to end before the loop goes round. A
        // render that gives no image leaves it false and ends in the timeout.
        bool primed = false;
        document->generateImageForExport([&](OVCGImageRef image) { primed = image != nullptr; }, true);
        ASSERT_TRUE(ovtest::runUntil([&] { return primed; }, std::chrono::seconds(20)));
    }
    ASSERT_TRUE(document->exportImage());
    // Counted after the cached image is in place, so any further render during finish would show
    // as a difference.
    const int renders = document->renderCount();
    // Turns null when the document is deleted, which the completion can then tell apart from a
    // live document.
    QPointer<OVDocument> weak(document);
    // Stays at -1 if the completion never ran and becomes -2 if the document was already gone;
    // neither can equal a real count.
    int rendersAtCompletion = -1;
    Answer answer;
    answer.during = [&] { rendersAtCompletion = weak ? weak->renderCount() : -2; };
    finish(answer);
    ASSERT_TRUE(answer.output);
    // With the image at hand the write and the completion happen away from the main thread, so a
    // handler must not touch widgets directly.
    EXPECT_FALSE(answer.onMainThread);
    EXPECT_EQ(rendersAtCompletion, renders);  // no new render, so no progress over the window either
    ovtest::spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(OVProgress::isProgressActive(host_.get()));
    EXPECT_TRUE(fs::exists(out));
    expectCleared(copy);
}

TEST_F(PhotoEditing, FailedWriteEndsTheEditAsFailedAndLeavesNoFile) {
    // One path whose parent folder does not exist, and one that is itself an existing folder.
    const struct Case {
        const char* what;
        std::string output;
    } cases[] = {
        {"missing folder", folder_.file("no-such-folder/out.tiff")},
        {"output is a folder", folder_.path()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The same editor serves both rounds, so the second also shows that a failed edit leaves
        // it ready to start another.
        startAndLoad(c.output);
        const auto copy = editor_->document()->originalImageURL();
        Answer answer;
        finish(answer);
        EXPECT_FALSE(answer.output);
        ASSERT_TRUE(answer.error);
        EXPECT_FALSE(answer.error->localizedDescription.empty());
        // Asks for a regular file rather than for mere existence, because in the second case the
        // path is a folder that is there before and after.
        EXPECT_FALSE(fs::is_regular_file(c.output));
        expectCleared(copy);
    }
}

TEST_F(PhotoEditing, CancelWhileLoadingRemovesTheProgressAndReleasesTheEditor) {
    ASSERT_TRUE(writeTaggedPhoto(photo_, 4000, 3000));  // large enough that its decode is still running
    editor_->startContentEditingWithInput(inputFor(folder_.file("never.tiff")), QImage());
    // The copy is known as soon as the start call returns, well before the decode is done.
    const auto copy = editor_->document()->originalImageURL();
    // Cancelling has to wait until the progress is up, or its removal would not be tested.
    ASSERT_TRUE(ovtest::runUntil([&] { return OVProgress::isProgressActive(host_.get()); }));
    EXPECT_TRUE(host_->findChild<QWidget*>("OVProgressOverlay"));
    editor_->cancelContentEditing();
    ASSERT_TRUE(ovtest::runUntil([&] { return !OVProgress::isProgressActive(host_.get()); }));
    ovtest::spin(std::chrono::milliseconds(100));  // a decode that finishes late changes nothing
    EXPECT_FALSE(OVProgress::isProgressActive(host_.get()));
    EXPECT_FALSE(fs::exists(folder_.file("never.tiff")));
    expectCleared(copy);
}

TEST_F(PhotoEditing, FinishBeforeThePhotographIsLoadedFails) {
    editor_->startContentEditingWithInput(inputFor(folder_.file("early.tiff")), QImage());
    const auto copy = editor_->document()->originalImageURL();
    Answer answer;
    // Follows the start with no turn of the event loop between them, so the editor has had no
    // chance to take in a decoded image. The completion must still be called, with an error and no
    // output.
    finish(answer);
    EXPECT_FALSE(answer.output);
    EXPECT_TRUE(answer.error);
    EXPECT_FALSE(fs::exists(folder_.file("early.tiff")));
    expectCleared(copy);
}

TEST(AdjustmentDataFile, RoundTripsAndRefusesDamagedFiles) {
    shelltest::TempFolder folder;
    const std::string path = folder.file("edit.adjustment.plist");
    OVError error;
    ASSERT_TRUE(OVWriteAdjustmentDataFile(OVExtensionAdjustmentData(), path, &error)) << error.localizedDescription;
    const auto back = OVReadAdjustmentDataFile(path, &error);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, OVExtensionAdjustmentData());
    // None of these holds a complete record. The one that is a well-formed plist has a string
    // under its data key and no other entries, so being readable as a plist is not enough.
    for (const char* damaged : {"", "<plist><dict><key>data</key><string>x</string></dict></plist>", "\x01\x02"}) {
        shelltest::writeAll(path, std::vector<uint8_t>(damaged, damaged + std::strlen(damaged)));
        // New in each round, so a message left by an earlier file cannot satisfy the check.
        OVError reason;
        EXPECT_FALSE(OVReadAdjustmentDataFile(path, &reason)) << damaged;
        EXPECT_FALSE(reason.localizedDescription.empty());
    }
    // The folder in the path does not exist, and the writer reports failure rather than creating
    // it.
    EXPECT_FALSE(OVWriteAdjustmentDataFile(OVExtensionAdjustmentData(), folder.file("missing/x.plist"), &error));
}

}  // namespace
