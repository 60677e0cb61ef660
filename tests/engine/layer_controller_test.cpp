// Layer controller: layer edits with undo and their notifications, the coalesced state notification, orientation,
// the undo manager a controller registers with, source installation, the render request queue, the full-size
// render, and a randomised sequence of edits after which the preview equals the full-size render.
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <random>

#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "engine_fixtures.h"
#include "foundation/OVLog.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVUndoManager.h"
#include "support/assertion_death.h"

using namespace ov;
using namespace enginetest;

namespace {

// Counts the controller's notifications by name and keeps the last user information of each.
struct NotificationLog {
    std::map<std::string, int> counts;
    std::map<std::string, OVUserInfo> last;
    std::vector<OVNotificationToken> tokens;
    // Passing c.get() as the sender limits the counts to that one controller, so two logs can
    // watch two controllers side by side. The callbacks hold this log's address, so a log must
    // stay where it is until its destructor has removed the observers.
    void watch(const OVLayerControllerPtr& c) {
        for (const char* name :
             {OVLayerControllerNewImageIsSetNotification, OVLayerControllerDidChangeStateNotification,
              OVLayerControllerLayerCountDidChangeNotification, OVLayerControllerDidChangeOrientationNotification,
              OVLayerControllerClippingModeChangedNotification, OVLayerControllerDidGenerateImagesNotification}) {
            tokens.push_back(
                OVNotificationCenter::defaultCenter().addObserver(name, c.get(), [this, name](const OVNotification& n) {
                    // Indexing creates a missing entry, here and in the tests that read a count. A
                    // test that checks counts.empty() must therefore not look a name up first, as
                    // even a lookup that gives 0 leaves an entry behind.
                    counts[name]++;
                    last[name] = n.userInfo;
                }));
        }
    }
    ~NotificationLog() {
        for (auto t : tokens) OVNotificationCenter::defaultCenter().removeObserver(t);
    }
};

// Gives each test a fresh controller, a log already watching it and a 24 by 16 ramp that is not
// yet installed. Tests that need a source call load(); the others see the controller in its state
// without an image.
struct ControllerTest : ::testing::Test {
    static constexpr int kWidth = 24, kHeight = 16;

    void SetUp() override {
        registerTestClasses();
        OVLogSetQuiet(true);
        controller = OVLayerController::create();
        // On the heap, because the observers registered by watch() keep pointing at the log.
        // Assigning a new one destroys the previous log, which takes its observers with it.
        log = std::make_unique<NotificationLog>();
        log->watch(controller);
        source = makeRamp(kWidth, kHeight);
    }
    void TearDown() override {
        // Pending work is finished while the controller and the log are still there to receive it.
        // Logging is switched back on last, since the quiet flag is global and would carry over
        // into other tests.
        settle();
        log.reset();
        OVLogSetQuiet(false);
    }
    void load() {
        controller->setImage(source);
        // The rectangle covers the whole source and the output size equals it, so the preview is
        // rendered one to one. That is what lets tests compare it pixel by pixel with the
        // full-size render.
        controller->setProcessRect(OVRect(0, 0, kWidth, kHeight), OVSize{kWidth, kHeight});
        settle();
    }
    // The image is fetched on the image-processing queue and handed back through a captured local,
    // which relies on onQueue returning after the block has run.
    OVImageRef preview() {
        OVImageRef img;
        onQueue([&] { controller->getOutputImage(&img, nullptr); });
        return img;
    }
    // A failed render is recorded but does not end the test, so the result can be null. Callers
    // that depend on it assert it themselves.
    OVImageRef fullSize() {
        OVImageRef img;
        OVError error;
        EXPECT_TRUE(controller->getFullsizeOutputImage(&img, &error)) << error.localizedDescription;
        return img;
    }
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& l : controller->layers()) out.push_back(l->name());
        return out;
    }
    // Dereferences the manager, so it suits the fixture's controller but not one created with a
    // null manager.
    OVUndoManager& undo() { return *controller->undoManager(); }

    OVLayerControllerPtr controller;
    std::unique_ptr<NotificationLog> log;
    OVImageRef source;
};

TEST_F(ControllerTest, LayersAreNamedByCountAndInsertionsAreUndoable) {
    ASSERT_EQ(names(), (std::vector<std::string>{"Layer 0"}));
    const OVLayerPtr bottom = controller->layers()[0];
    EXPECT_EQ(bottom->parent(), std::static_pointer_cast<OVChildDelegate>(controller));
    EXPECT_FALSE(undo().canUndo());  // the first layer comes without undo

    // Adding above the bottom layer puts the new one at index 1, and the notification carries that
    // index, not the new count of 2.
    OVLayerPtr added = controller->addLayerAboveLayer(bottom);
    EXPECT_EQ(names(), (std::vector<std::string>{"Layer 0", "Layer 1"}));
    EXPECT_EQ(*OVUserInfoGet<uint64_t>(log->last[OVLayerControllerLayerCountDidChangeNotification], OVChangedIndexKey),
              1u);
    OVMainQueue::runUntilIdle();  // the next insertion is another undo step
    // A null anchor means below everything: the new layer takes index 0 and the former bottom
    // layer moves up to 1.
    OVLayerPtr atBottom = controller->addLayerAboveLayer(nullptr);
    EXPECT_EQ(controller->layers()[0], atBottom);
    EXPECT_EQ(*OVUserInfoGet<uint64_t>(log->last[OVLayerControllerLayerCountDidChangeNotification], OVChangedIndexKey),
              0u);

    OVMainQueue::runUntilIdle();
    // The stack is now atBottom, bottom, added. The first undo takes out atBottom and the second
    // takes out added; the redo then puts back the very same layer object, so pointers held to it
    // remain good.
    undo().undo();
    EXPECT_EQ(controller->layers().size(), 2u);
    EXPECT_EQ(controller->layers()[0], bottom);
    undo().undo();
    EXPECT_EQ(controller->layers().size(), 1u);
    undo().redo();
    EXPECT_EQ(controller->layers()[1], added);
}

TEST_F(ControllerTest, CopiedLayersKeepValuesAndAreNamedAfterTheirSource) {
    load();
    const OVLayerPtr bottom = controller->layers()[0];
    bottom->groups()[1]->effects()[0]->parameters()[0]->setValue(1.5f);
    // Both arguments are the bottom layer, so the copy is taken from it and also lands directly
    // above it, at index 1.
    controller->insertCopiedLayer(bottom, bottom);
    ASSERT_EQ(controller->layers().size(), 2u);
    const OVLayerPtr copy = controller->layers()[1];
    EXPECT_EQ(copy->name(), "Layer 0 copy");
    EXPECT_EQ(copy->groups()[1]->effects()[0]->parameters()[0]->value(), 1.5f);
    EXPECT_TRUE(OVCamDataEqual(copy->camData(), OVNeutralCamData()));
}

// The index names the layer to land above, counted before the moved layer is taken out. Moving
// layer 0 above index 2 takes it from the bottom to the top, giving 1, 2, 0. Moving layer 2 above
// index 0 gives 0, 2, 1. A layer moved above its own index stays where it is.
TEST_F(ControllerTest, MovesPutTheLayerAboveTheIndexCountedWithItInPlace) {
    struct Case {
        int layer;
        int64_t index;
        std::vector<int> expected;
    };
    for (const Case& c : {Case{2, 0, {0, 2, 1}}, Case{1, 1, {0, 1, 2}}, Case{0, 2, {1, 2, 0}}, Case{0, 0, {0, 1, 2}}}) {
        SCOPED_TRACE(testing::Message() << "layer " << c.layer << " above " << c.index);
        // Run again for each case to start from a controller with a single layer. Without it the
        // layers of earlier cases would remain in the stack and the three-element expectations
        // would not match.
        SetUp();
        const OVLayerPtr l0 = controller->layers()[0];
        const OVLayerPtr l1 = controller->addLayerAboveLayer(l0);
        const OVLayerPtr l2 = controller->addLayerAboveLayer(l1);
        const std::vector<OVLayerPtr> before = {l0, l1, l2};
        controller->moveLayer(before[size_t(c.layer)], c.index);
        std::vector<OVLayerPtr> expected;
        for (int i : c.expected) expected.push_back(before[size_t(i)]);
        EXPECT_EQ(controller->layers(), expected);
    }
}

TEST_F(ControllerTest, MovesRefuseIndexesOutsideTheStack) {
    OV_SKIP_WITHOUT_ASSERTIONS();
    // The image-processing queue runs on another thread, and a plain fork of a threaded process
    // can deadlock. This style starts the test program afresh for the child instead.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_DEATH matches its pattern against what the dying process writes to standard error,
    // and SetUp had silenced the log.
    OVLogSetQuiet(false);  // the assertion message is logged
    const OVLayerPtr l0 = controller->layers()[0];
    const OVLayerPtr l1 = controller->addLayerAboveLayer(l0);
    // With two layers the valid indexes are 0 and 1, so 2 and -1 are the nearest values outside on
    // either side.
    EXPECT_DEATH(controller->moveLayer(l0, 2), "aboveIndex < count");
    EXPECT_DEATH(controller->moveLayer(l0, -1), "aboveIndex >= 0");
}

TEST_F(ControllerTest, RemovalPostsTheIndexBelowAndUndoPutsTheLayerBack) {
    const OVLayerPtr l0 = controller->layers()[0];
    const OVLayerPtr l1 = controller->addLayerAboveLayer(l0);
    const OVLayerPtr l2 = controller->addLayerAboveLayer(l1);
    OVMainQueue::runUntilIdle();
    controller->removeLayer(l1);
    EXPECT_EQ(controller->layers(), (std::vector<OVLayerPtr>{l0, l2}));
    // The removed layer stood at 1, so the index below it, 0, is posted. It is read here as
    // int64_t, whereas the index posted for an insertion is read as uint64_t; an observer handling
    // both has to tell them apart.
    EXPECT_EQ(*OVUserInfoGet<int64_t>(log->last[OVLayerControllerLayerCountDidChangeNotification], OVChangedIndexKey),
              0);
    // Removal cuts the link to the controller, even though the layer lives on for undo. Putting it
    // back has to restore that link as well as the position, which is checked after the undo.
    EXPECT_FALSE(l1->parent());
    OVMainQueue::runUntilIdle();
    undo().undo();
    EXPECT_EQ(controller->layers(), (std::vector<OVLayerPtr>{l0, l1, l2}));
    EXPECT_EQ(l1->parent(), std::static_pointer_cast<OVChildDelegate>(controller));
    // Removal asked for from the image-processing queue itself does not wait on that queue.
    onQueue([&] { controller->removeLayer(l2); });
    EXPECT_EQ(controller->layers(), (std::vector<OVLayerPtr>{l0, l1}));
}

TEST_F(ControllerTest, ABurstOfChangesPostsOneStateNotificationPerController) {
    load();
    auto other = OVLayerController::create();
    NotificationLog otherLog;
    otherLog.watch(other);
    other->setImage(makeRamp(8, 8));
    settle();
    // Installing the sources posted notifications of its own, so both logs start again from zero
    // before the burst is measured.
    log->counts.clear();
    otherLog.counts.clear();

    const OVParameterPtr gain = controller->layers()[0]->groups()[1]->effects()[0]->parameters()[0];
    // Fifty different values, from 1.01 to 1.50, are set without letting the main queue run in
    // between. That gives the controller the chance to merge them into one notification.
    for (int i = 0; i < 50; ++i) gain->setValue(1.0f + 0.01f * float(i + 1));
    settle();
    EXPECT_EQ(log->counts[OVLayerControllerDidChangeStateNotification], 1);

    // A controller with notifications off does not swallow another's update.
    other->setShouldPostNotifications(false);
    // The muted controller asks first on purpose. If the pending update were shared between
    // controllers, its request would absorb the one that follows, and the count for the other
    // would stay at 1 instead of reaching 2.
    other->setNeedsDisplay();
    controller->setNeedsDisplay();
    settle();
    EXPECT_EQ(log->counts[OVLayerControllerDidChangeStateNotification], 2);
    EXPECT_EQ(otherLog.counts[OVLayerControllerDidChangeStateNotification], 0);
}

TEST_F(ControllerTest, WithNotificationsOffRendersStillRun) {
    load();
    controller->setShouldPostNotifications(false);
    log->counts.clear();
    controller->layers()[0]->groups()[1]->effects()[0]->parameters()[0]->setValue(2.0f);
    controller->addLayerAboveLayer(controller->layers()[0]);
    bool answered = false;
    // The completion captures locals by reference, so the test must settle before it returns. A
    // non-null image shows that a render really took place.
    controller->getOutputImages([&](OVImageRef image, OVImageRef) { answered = image != nullptr; });
    settle();
    EXPECT_TRUE(answered);
    // Holds because nothing has indexed the map since it was cleared; not even an entry with a
    // count of 0 may exist.
    EXPECT_TRUE(log->counts.empty());
}

TEST_F(ControllerTest, OrientationChangesAreUndoable) {
    load();
    log->counts.clear();
    // The orientation is already 1, so this changes nothing and must leave neither a notification
    // nor an undo step.
    controller->setOrientation(1);
    EXPECT_EQ(log->counts[OVLayerControllerDidChangeOrientationNotification], 0);
    EXPECT_FALSE(undo().canUndo());
    controller->setOrientation(6);
    EXPECT_EQ(controller->orientation(), 6);
    // The controller passes the orientation on to its source image, so whoever shares that image
    // sees the change too.
    EXPECT_EQ(source->orientation(), 6);
    EXPECT_EQ(log->counts[OVLayerControllerDidChangeOrientationNotification], 1);
    OVMainQueue::runUntilIdle();
    undo().undo();
    EXPECT_EQ(controller->orientation(), 1);
    undo().redo();
    EXPECT_EQ(controller->orientation(), 6);
}

// Covers three cases: the fixture's controller with its default manager, one given a shared
// manager, and one given null. The edits run on the latter two, and for the null one they must
// work without registering any undo.
TEST_F(ControllerTest, UndoGoesToTheControllersOwnManagerAndBatchControllersHaveNone) {
    auto shared = std::make_shared<OVUndoManager>();
    auto document = OVLayerController::create(shared);
    auto batch = OVLayerController::create(nullptr);
    for (const auto& c : {document, batch}) {
        const OVLayerPtr layer = c->layers()[0];
        layer->groups()[1]->effects()[0]->parameters()[0]->setUndoableValue(2.0f);
        layer->groups()[2]->setEnabled(false);
        c->addLayerAboveLayer(layer);
        c->setOrientation(3);
    }
    settle();
    EXPECT_TRUE(shared->canUndo());
    EXPECT_FALSE(undo().canUndo());  // another document's manager saw nothing
    EXPECT_FALSE(batch->undoManager());
    // Undo of a document's group switch through its own manager.
    shared->undo();
    // The loop never let the main queue run between edits, so they form a single undo step. One
    // undo therefore takes back the added layer, the group switch and the orientation together.
    EXPECT_EQ(document->layers().size(), 1u);
    EXPECT_TRUE(document->layers()[0]->groups()[2]->enabled());
    EXPECT_EQ(document->orientation(), 1);
}

TEST_F(ControllerTest, NewSourceConfiguresTheLayersOnTheQueue) {
    CamData raw = OVNeutralCamData();
    raw.pre_mul[0] = 2.2f;
    raw.default_temperature = 4800.0f;
    source->setCamData(raw);
    const OVLayerPtr bottom = controller->layers()[0];
    const OVLayerPtr upper = controller->addLayerAboveLayer(bottom);
    // The camera data was put on the source and the second layer added before this, so one
    // installation has to configure both layers.
    load();
    EXPECT_EQ(log->counts[OVLayerControllerNewImageIsSetNotification], 1);
    for (const OVLayerPtr& l : {bottom, upper}) {
        EXPECT_EQ(l->originalSize(), (OVSize{kWidth, kHeight}));
        ASSERT_TRUE(l->mask());
        EXPECT_EQ(l->mask()->originalImage(), source);
    }
    EXPECT_TRUE(bottom->mask()->firstLayerMode());
    // The bottom layer takes over the camera data of the source, while a layer above it keeps
    // neutral data. Otherwise the raw conversion values would be present at more than one level of
    // the stack.
    EXPECT_TRUE(OVCamDataEqual(bottom->camData(), raw));
    EXPECT_TRUE(OVCamDataEqual(upper->camData(), OVNeutralCamData()));
    ASSERT_TRUE(controller->thumbnail());
    EXPECT_NE(controller->thumbnail(), source);  // a small source: the thumbnail is a copy
    EXPECT_TRUE(samePixels(controller->thumbnail(), source));
}

TEST_F(ControllerTest, EachSourceKeepsItsOwnWhiteLevel) {
    CamData raw = OVNeutralCamData();
    raw.pre_mul[0] = 2.0f;
    raw.pre_mul[2] = 1.5f;
    auto bright = makeImage(
        20, 20, [](int, int, int c) { return c == 0 ? 0.0f : 0.9f; }, raw);
    auto dark = makeImage(
        20, 20, [](int, int, int c) { return c == 0 ? 0.0f : 0.001f; }, raw);
    auto other = OVLayerController::create();
    // Both sources are installed before settling, so the two controllers have their set-up pending
    // together. A white level kept in common would show up as equal values below.
    controller->setImage(bright);
    other->setImage(dark);
    settle();
    float brightLevel = 0, darkLevel = 0;
    // Both levels are read in one block on the queue. Within each controller the layer's
    // preprocessor and the exposure filter must agree, while between the two the brighter source
    // must have the higher level.
    onQueue([&] {
        brightLevel = controller->layers()[0]->imagePreprocessor().whiteLevel();
        darkLevel = other->layers()[0]->imagePreprocessor().whiteLevel();
        EXPECT_EQ(brightLevel, controller->evFilter()->whiteLevel());
        EXPECT_EQ(darkLevel, other->evFilter()->whiteLevel());
    });
    EXPECT_GT(brightLevel, darkLevel);
    EXPECT_EQ(darkLevel, 256.0f);
}

TEST_F(ControllerTest, RequestsWithoutASourceAreAnsweredAtOnce) {
    bool answered = false;
    controller->getOutputImages([&](OVImageRef image, OVImageRef thumb) { answered = !image && !thumb; });
    // Checked without running the main queue first: with no source, the completion is called with
    // two null images before getOutputImages returns.
    EXPECT_TRUE(answered);
    EXPECT_FALSE(controller->isExecutingRequest());
    EXPECT_EQ(log->counts[OVLayerControllerDidGenerateImagesNotification], 0);
}

TEST_F(ControllerTest, AThirdWaitingRequestPushesOutTheOldestWaitingOne) {
    load();
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    // Holds the image-processing queue until open is set, so the requests pile up in a known
    // order. The first counts as executing and two may wait. When the fourth arrives, the second
    // is dropped and its completion is never called, leaving 1, 3, 4.
    imageProcessingQueue().async([&] {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return open; });
    });
    std::vector<int> answered;
    for (int i = 1; i <= 4; ++i)
        controller->getOutputImages([&answered, i](OVImageRef image, OVImageRef thumb) {
            EXPECT_TRUE(image && thumb);
            answered.push_back(i);
        });
    // Expectations rather than assertions, because an early return here would destroy the mutex
    // and the condition variable while the held job still waits on them.
    EXPECT_TRUE(controller->isExecutingRequest());
    EXPECT_EQ(controller->waitingRequestCount(), 2u);
    {
        // The flag is changed under the mutex so that the waiting job cannot check it, miss the
        // notification and then sleep on.
        std::lock_guard<std::mutex> lock(m);
        open = true;
    }
    cv.notify_all();
    // The main queue has to be pumped for the answers to arrive. The wait ends after three answers
    // and an idle controller, as the dropped request will not give a fourth.
    ASSERT_TRUE(OVMainQueue::runUntil([&] { return answered.size() == 3 && !controller->isExecutingRequest(); }));
    settle();
    EXPECT_EQ(answered, (std::vector<int>{1, 3, 4}));
    EXPECT_EQ(log->counts[OVLayerControllerDidGenerateImagesNotification], 3);
    const OVUserInfo& info = log->last[OVLayerControllerDidGenerateImagesNotification];
    EXPECT_TRUE(OVUserInfoGet<std::shared_ptr<OVObject>>(info, OVLayerControllerImageKey));
    EXPECT_TRUE(OVUserInfoGet<std::shared_ptr<OVObject>>(info, OVLayerControllerThumbnailKey));
}

TEST_F(ControllerTest, FullSizeRenderReportsMissingSourceAndNeverHandsOutTheSource) {
    // Starts out non-null so that the check after the failed call proves the output is cleared and
    // not merely left alone.
    OVImageRef out = source;
    OVError error;
    EXPECT_FALSE(controller->getFullsizeOutputImage(&out, &error));
    EXPECT_FALSE(out);
    EXPECT_EQ(error.domain, kOVErrorDomainCrestel);
    EXPECT_EQ(error.code, OVRenderErrorNoImage);
    EXPECT_FALSE(error.localizedDescription.empty());

    load();
    controller->layers()[0]->setEnabled(false);
    settle();
    OVImageRef all = fullSize();
    ASSERT_TRUE(all);
    // With its single layer switched off the render has nothing to apply, which is where returning
    // the source itself would be tempting. The result must be a separate image with equal pixels,
    // so that a caller can alter it without touching the source.
    EXPECT_NE(all, source);
    EXPECT_TRUE(samePixels(all, source));
}

TEST_F(ControllerTest, OriginalCutImageIsACopyOfTheCrop) {
    EXPECT_FALSE(controller->originalCutImage());
    load();
    OVImageRef before = controller->originalCutImage();
    ASSERT_TRUE(before);
    // The pointers must differ while the pixels match the source; they can match because load()
    // made the crop cover the whole image.
    EXPECT_NE(before, controller->cutImage());
    EXPECT_TRUE(samePixels(before, source));
}

TEST_F(ControllerTest, PreviewTilesAreUnprocessedRegionsDevelopedForRawSources) {
    load();
    // This edit must not show in the tile, which is compared with a region cut straight from the
    // source.
    controller->layers()[0]->groups()[1]->effects()[0]->parameters()[0]->setValue(2.0f);
    settle();
    const OVRect rect(4, 2, 10, 8);
    OVImageRef tile = controller->previewTileForRect(rect, OVSize{10, 8});
    EXPECT_TRUE(samePixels(tile, source->OVImageFromRect(rect, OVSize{10, 8}, true)));

    CamData raw = OVNeutralCamData();
    raw.pre_mul[0] = 1.8f;
    auto rawSource = makeRamp(kWidth, kHeight);
    rawSource->setCamData(raw);
    controller->setImage(rawSource);
    settle();
    OVImageRef developed = controller->previewTileForRect(rect, OVSize{10, 8});
    OVImageRef expected = rawSource->OVImageFromRect(rect, OVSize{10, 8}, true);
    // The expected tile is developed by hand: the same region is cut from the source and then
    // filtered in place with the source's own temperature and green, at exposure 1. The white
    // level has to come from the controller's filter, since it depends on the source, and it is
    // read on the queue.
    OVEVWBFilter filter;
    onQueue([&] { filter.setWhiteLevel(controller->evFilter()->whiteLevel()); });
    filter.filterRawImage(expected, expected, raw.default_temperature, raw.default_green, 1.0f);
    EXPECT_TRUE(samePixels(developed, expected));
}

TEST_F(ControllerTest, TilesOfAnOrdinarySourceDoNotWaitForTheImageProcessingQueue) {
    load();
    // The queue is held as a full-size export holds it; a tile still comes at once, with the same pixels.
    std::mutex m;
    std::condition_variable cv;
    bool release = false, holding = false;
    imageProcessingQueue().async([&] {
        std::unique_lock<std::mutex> lock(m);
        holding = true;
        cv.notify_all();
        // The time limit keeps the test from hanging. If the tile did wait for the queue, it would
        // come after about 10 seconds and fail the 5 second check below.
        cv.wait_for(lock, std::chrono::seconds(10), [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> lock(m);
        // Waits until the job really occupies the queue. Without this the tile might be made
        // before the queue was busy, and the timing would prove nothing. Waiting also releases the
        // mutex, which the job needs to get started.
        cv.wait(lock, [&] { return holding; });
    }
    const auto t0 = std::chrono::steady_clock::now();
    const OVRect rect(4, 2, 10, 8);
    // The region of 10 by 8 is asked for at 5 by 4, so scaling too has to work without the queue.
    OVImageRef tile = controller->previewTileForRect(rect, OVSize{5, 4});
    const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    settle();
    EXPECT_LT(waited, 5.0);
    EXPECT_TRUE(samePixels(tile, source->OVImageFromRect(rect, OVSize{5, 4}, true)));
}

TEST_F(ControllerTest, RendersStopAtTheLayerBeingChanged) {
    load();
    const OVLayerPtr bottom = controller->layers()[0];
    const OVLayerPtr upper = controller->addLayerAboveLayer(bottom);
    bottom->groups()[1]->effects()[0]->parameters()[0]->setValue(0.7f);
    upper->groups()[1]->effects()[1]->parameters()[0]->setValue(2.0f);
    settle();
    OVImageRef both = preview();
    // While a layer is marked as being changed, the render ends with it and leaves out those
    // above. The preview taken now must therefore equal the one taken later with the upper layer
    // switched off and the mark removed.
    controller->setLayerBeingChanged(bottom);
    bottom->groups()[1]->effects()[0]->parameters()[0]->setValue(0.6f);
    settle();
    OVImageRef stopped = preview();
    upper->setEnabled(false);
    controller->setLayerBeingChanged(nullptr);
    settle();
    OVImageRef bottomOnly = preview();
    EXPECT_FALSE(samePixels(both, stopped));
    EXPECT_TRUE(samePixels(stopped, bottomOnly));
}

TEST_F(ControllerTest, DragStateComesFromSlidersThatStandForParameters) {
    // Stands in for a control: it is the sender of the notification and names the object it
    // represents. The controller has to look through it to decide whether a drag concerns a
    // parameter.
    struct Slider : OVObject, OVRepresentedObjectHolder {
        std::shared_ptr<OVObject> represented;
        std::shared_ptr<OVObject> representedObject() const override { return represented; }
    };
    auto slider = std::make_shared<Slider>();
    slider->represented = std::make_shared<Slider>();  // not a parameter
    // The slider is never registered with the controller; the notification reaches it through the
    // default centre. As the represented object is another slider, this drag must be ignored.
    OVNotificationCenter::defaultCenter().post(OVSliderDidChangeStateNotification, slider,
                                               {{OVSliderStateKey, OVSliderGestureDidBegin}});
    EXPECT_FALSE(controller->isModifying());
    slider->represented = controller->layers()[0]->groups()[1]->effects()[0]->parameters()[0];
    OVNotificationCenter::defaultCenter().post(OVSliderDidChangeStateNotification, slider,
                                               {{OVSliderStateKey, OVSliderGestureDidBegin}});
    EXPECT_TRUE(controller->isModifying());
    OVNotificationCenter::defaultCenter().post(OVSliderDidChangeStateNotification, slider,
                                               {{OVSliderStateKey, OVSliderGestureDidEnd}});
    EXPECT_FALSE(controller->isModifying());
}

TEST_F(ControllerTest, RandomEditsKeepThePreviewEqualToTheFullSizeRender) {
    load();
    // A fixed seed repeats the same edits on each run with the same standard library, so a failing
    // step number can be reproduced.
    std::mt19937 rng(7);
    // Gives an index from 0 to n - 1. n must not be 0, because n - 1 would wrap around to the
    // largest size_t.
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
    for (int step = 0; step < 80; ++step) {
        // A copy of the stack, so the reference to the chosen layer stays valid while the
        // controller's own list is changed by copying, removing or moving.
        const std::vector<OVLayerPtr> stack = controller->layers();
        const OVLayerPtr& layer = stack[pick(stack.size())];
        // Twelve equally likely numbers set the weights: five change a value, two switch a group,
        // and one each goes to the layer switch, copy, remove, move and opacity. A copy drawn with
        // four layers present, or a removal with just one, falls through to the opacity change, so
        // each step still edits something.
        const size_t op = pick(12);
        std::string what;
        if (op < 5) {
            const OVGroupPtr& g = layer->groups()[pick(layer->groups().size())];
            const OVEffectPtr& e = g->effects()[pick(g->effects().size())];
            const OVParameterPtr& p = e->parameters()[0];
            // About one time in five the parameter goes back to its default, a value that a random
            // draw from the range would hardly ever hit. Otherwise it lands anywhere between
            // minimum and maximum.
            p->setValue(unit() < 0.2f ? p->defaultValue() : p->minValue() + (p->maxValue() - p->minValue()) * unit());
            what = "value";
        } else if (op < 7) {
            const OVGroupPtr& g = layer->groups()[pick(layer->groups().size())];
            g->setEnabled(!g->enabled());
            what = "switch";
        } else if (op == 7) {
            layer->setEnabled(!layer->enabled());
            what = "layer switch";
        } else if (op == 8 && stack.size() < 4) {
            controller->insertCopiedLayer(layer, stack[pick(stack.size())]);
            what = "copy";
        } else if (op == 9 && stack.size() > 1) {
            // Skips index 0, so the bottom layer of the moment is not removed. With three layers
            // the choice is 1 or 2.
            controller->removeLayer(stack[1 + pick(stack.size() - 1)]);
            what = "remove";
        } else if (op == 10) {
            controller->moveLayer(layer, int64_t(pick(stack.size())));
            what = "move";
        } else {
            layer->setOpacity(100.0f * unit(), false);
            what = "opacity";
        }
        settle();
        OVImageRef cached = preview();
        OVImageRef full = fullSize();
        // Compared after each step and stopped at the first difference, so the message names the
        // edit that made the two renders part rather than a later one.
        ASSERT_TRUE(samePixels(cached, full)) << "step " << step << ": " << what;
    }
}

}  // namespace
