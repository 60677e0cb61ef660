// Layer: which effects a change, a group switch or a mask change invalidates; which effects a render re-runs and
// where the drag cache sits; opacity, configuration, copies, presets; and a randomised sequence of changes after
// which the cached render must equal the uncached one.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <set>
#include <thread>

#include "engine/OVEngineArchive.h"
#include "engine/OVLayer.h"
#include "engine/OVMask.h"
#include "engine_fixtures.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVUndoManager.h"

using namespace ov;
using namespace enginetest;

namespace {

// A controller stand-in that records the layers reporting a change.
struct RecordingParent : OVObject, OVChildDelegate {
    // Handed to the layer through undoManager(), so tests can ask whether a change registered an
    // undo step and then run it.
    std::shared_ptr<OVUndoManager> undo = std::make_shared<OVUndoManager>();
    // One entry per report, so a test can check how often the layer reported as well as which
    // child did.
    std::vector<OVChild*> changes;
    void childDidChangeState(OVChild* c) override { changes.push_back(c); }
    void childDidToggleModifying(OVChild*) override {}
    std::shared_ptr<OVUndoManager> undoManager() const override { return undo; }
};

using Position = std::pair<int, int>;  // (group, effect)

// Most tests change a parameter, switch or mask, call settle(), and then look at engine state
// inside onQueue. Thumbnail tree, invalidations and cached images are read in there rather than
// straight from the test body.
struct LayerTest : ::testing::Test {
    static constexpr int kWidth = 12, kHeight = 8;

    // Also called by hand inside loops to start a case afresh, so it has to replace the parent and
    // the layer completely instead of adding to what is there.
    void SetUp() override {
        registerTestClasses();
        parent = std::make_shared<RecordingParent>();
        layer = OVLayer::bexleyLayer();
        layer->setParent(parent);
        layer->configureWithSize(OVSize{kWidth, kHeight});
        // Stores the neutral camera record. The configuration test relies on this: passing the
        // same record again must reach no effect.
        onQueue([&] { layer->prepareForCamData(OVNeutralCamData()); });
        input = makeRamp(kWidth, kHeight);
        // Half the size of the input, 6 by 4 against 12 by 8, so the two renders cannot be
        // mistaken for each other.
        thumb = makeRamp(kWidth / 2, kHeight / 2);
        // Comes last so that nothing recorded during set-up counts as a run of the test.
        runLog().clear();
    }
    void TearDown() override { settle(); }

    // The pointer is borrowed from the layer's tree and the indexes are not checked. It must not
    // be kept across another SetUp(), which replaces the layer.
    OVEffect* effect(int g, int e) { return layer->groups()[size_t(g)]->effects()[size_t(e)].get(); }
    OVParameterPtr param(int g, int e, int p = 0) {
        return layer->groups()[size_t(g)]->effects()[size_t(e)]->parameters()[size_t(p)];
    }
    // Turns the layer's set of effect pointers into (group, effect) positions, which can be
    // compared with literals. Only the main tree is looked up, so a thumbnail twin never shows
    // here.
    std::set<Position> invalidated() {
        std::set<Position> out;
        onQueue([&] {
            const auto set = layer->invalidatedEffects();
            for (size_t g = 0; g < layer->groups().size(); ++g)
                for (size_t e = 0; e < layer->groups()[g]->effects().size(); ++e)
                    if (set.count(layer->groups()[g]->effects()[e].get())) out.insert({int(g), int(e)});
        });
        return out;
    }
    // Every effect from (g, e) to the end of the layer.
    std::set<Position> from(int g, int e) {
        // The index e counts only in the starting group; later groups begin at 0. from(3, 2) gives
        // (3, 2) and (3, 3), then every effect of groups 4 to 7.
        std::set<Position> out;
        for (size_t gi = size_t(g); gi < layer->groups().size(); ++gi)
            for (size_t ei = (int(gi) == g ? size_t(e) : 0); ei < layer->groups()[gi]->effects().size(); ++ei)
                out.insert({int(gi), int(ei)});
        return out;
    }
    void feed() {
        onQueue([&] {
            layer->setInputImage(input, OVSize{kWidth, kHeight}, OVRect(0, 0, kWidth, kHeight));
            layer->setThumbnail(thumb);
        });
    }
    // prepareForProcess() goes first because it consumes the pending invalidations and settles the
    // cache points that getOutputImage() then works from. Both share one queue block, as one
    // render.
    std::pair<OVImageRef, OVImageRef> render() {
        std::pair<OVImageRef, OVImageRef> out;
        onQueue([&] {
            layer->prepareForProcess();
            layer->getOutputImage(&out.first, &out.second);
        });
        return out;
    }
    // The same layer rendered without caches, on a copy, for the image and for the thumbnail.
    std::pair<OVImageRef, OVImageRef> renderUncached() {
        // A copy carries neither the input image nor the camera record, so both are supplied again
        // below. Working on a copy also leaves the caches under test untouched.
        OVLayerPtr copy = layer->copy();
        std::pair<OVImageRef, OVImageRef> out;
        onQueue([&] {
            copy->prepareForCamData(OVNeutralCamData());
            copy->setKeepCache(false);
            copy->setInputImage(input, OVSize{kWidth, kHeight}, OVRect(0, 0, kWidth, kHeight));
            copy->getOutputImage(&out.first, nullptr);
            // Without caches getOutputImage() does not deliver a thumbnail, so the small picture
            // is rendered in a second pass as a main input of its own. The first pass has dropped
            // its input by then.
            copy->setInputImage(thumb, OVSize{kWidth / 2, kHeight / 2}, OVRect(0, 0, kWidth / 2, kHeight / 2));
            copy->getOutputImage(&out.second, nullptr);
        });
        return out;
    }
    // Looks up the main tree's effects in the run log by address. Runs of thumbnail twins or of
    // effects in a copied layer are therefore not reported.
    std::set<Position> ran() {
        std::set<Position> out;
        for (size_t g = 0; g < layer->groups().size(); ++g)
            for (size_t e = 0; e < layer->groups()[g]->effects().size(); ++e)
                if (runLog().count(layer->groups()[g]->effects()[e].get())) out.insert({int(g), int(e)});
        return out;
    }

    std::shared_ptr<RecordingParent> parent;
    OVLayerPtr layer;
    OVImageRef input, thumb;
};

// The other tests address effects by fixed position, so they depend on this layout: four effects
// in group 3 and the opacity group at index 7.
TEST_F(LayerTest, DefaultLayerHasEightGroupsEndingWithOpacity) {
    ASSERT_EQ(layer->groups().size(), 8u);
    EXPECT_EQ(layer->groups()[3]->effects().size(), 4u);
    EXPECT_EQ(layer->groups()[7]->className(), "OVFinalGroup");
    for (const OVGroupPtr& g : layer->groups())
        EXPECT_EQ(g->parent(), std::static_pointer_cast<OVChildDelegate>(layer));
    EXPECT_EQ(layer->opacity(), 100.0f);
}

TEST_F(LayerTest, AChangeInvalidatesFromTheChangedEffectOn) {
    struct Case {
        int g, e;
        float value;
    };
    // Covers an effect in the middle of a group, the first of a group, the first of the whole
    // layer, the group with the custom cell, and opacity. For Case{3, 2} the effects (3, 0) and
    // (3, 1) must stay valid.
    for (const Case& c : {Case{3, 2, 0.3f}, Case{3, 0, 2.0f}, Case{0, 0, 1.5f}, Case{6, 0, 0.4f}, Case{7, 0, 40.0f}}) {
        SCOPED_TRACE(testing::Message() << "group " << c.g << " effect " << c.e);
        // A fresh layer for each case; otherwise the invalidations and reports of earlier cases
        // would add up and the single report expected below would not hold.
        SetUp();
        param(c.g, c.e)->setValue(c.value);
        settle();
        EXPECT_EQ(invalidated(), from(c.g, c.e));
        onQueue([&] {
            EXPECT_EQ(layer->lastChangedGroupIndex(), c.g);
            EXPECT_EQ(layer->lastChangedEffectIndex(), c.e);
            // The twin sits at the same group and effect index in the thumbnail tree, so the value
            // must have been carried across to that position.
            const auto& twin = layer->thumbnailGroups()[size_t(c.g)]->effects()[size_t(c.e)];
            EXPECT_EQ(twin->parameters()[0]->value(), c.value);
        });
        ASSERT_EQ(parent->changes.size(), 1u);
        EXPECT_EQ(parent->changes[0], layer.get());
    }
}

TEST_F(LayerTest, TwoRapidChangesLeaveTheSecondValueInTheThumbnailTree) {
    // Both values are set before anything settles, so a late transfer of 1.5 must not overwrite
    // 2.5 in the thumbnail tree.
    param(3, 1)->setValue(1.5f);
    param(3, 1)->setValue(2.5f);
    settle();
    onQueue([&] {
        EXPECT_EQ(layer->thumbnailGroups()[3]->effects()[1]->parameters()[0]->value(), 2.5f);
        EXPECT_EQ(layer->lastChangedEffectIndex(), 1);
    });
}

TEST_F(LayerTest, CustomCellValuesReachTheThumbnailTree) {
    // The cell is the second parameter of its effect and holds a list of values, set through
    // updateValues() instead of setValue(). It needs its own check that the transfer and the
    // invalidation work.
    auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(param(6, 0, 1));
    cell->updateValues({0.2, 0.9});
    settle();
    onQueue([&] {
        auto twin = std::dynamic_pointer_cast<OVCustomCellParameter>(
            layer->thumbnailGroups()[6]->effects()[0]->parameters()[1]);
        EXPECT_EQ(twin->values(), (std::vector<double>{0.2, 0.9}));
    });
    EXPECT_EQ(invalidated(), from(6, 0));
}

TEST_F(LayerTest, GroupSwitchInvalidatesOnlyWhenTheGroupChangesTheOutput) {
    struct Case {
        const char* what;
        std::vector<Position> changed;  // effects given a non-default value first
        int group;
        std::set<Position> expected;
        bool reports;
    };
    // With all values at defaults, switching group 1 off changes no pixel, so nothing is
    // invalidated or reported. With changed values the effects after the group get another input,
    // hence from(2, 0). The opacity effect runs even at its default, so its own position is
    // expected.
    const Case cases[] = {
        {"values at defaults", {}, 1, {}, false},
        {"changed effects that may be skipped keep their caches", {{1, 0}, {1, 1}}, 1, from(2, 0), true},
        {"the opacity group re-runs its effect", {}, 7, {{7, 0}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        for (const Position& p : c.changed) param(p.first, p.second)->setValue(1.25f);
        settle();
        onQueue([&] { layer->prepareForProcess(); });  // consumes the invalidations of the changes
        // Drops the reports caused by setting the values, so that the count below belongs to the
        // switch alone.
        parent->changes.clear();
        layer->groups()[size_t(c.group)]->setEnabled(false);
        // There is no settle() after the switch: the invalidation must already be visible to the
        // next block on the queue.
        EXPECT_EQ(invalidated(), c.expected);
        EXPECT_EQ(parent->changes.size(), c.reports ? 1u : 0u);
        onQueue([&] { EXPECT_FALSE(layer->thumbnailGroups()[size_t(c.group)]->enabled()); });
    }
}

TEST_F(LayerTest, AMaskChangeInvalidatesOnlyTheOpacityEffect) {
    auto mask = layer->mask();
    ASSERT_TRUE(mask);
    settle();
    // Clears what is pending, so that the set read later comes from invert() alone.
    onQueue([&] { layer->prepareForProcess(); });
    int opacityPosts = 0;
    // The handler writes to a local variable by reference, so the observer must be removed before
    // the test returns. Passing the layer as sender keeps posts from other layers out of the
    // count.
    auto token = OVNotificationCenter::defaultCenter().addObserver(OVLayerDidChangeOpacityNotification, layer.get(),
                                                                   [&](const OVNotification&) { ++opacityPosts; });
    mask->invert();
    settle();
    OVNotificationCenter::defaultCenter().removeObserver(token);
    EXPECT_EQ(invalidated(), (std::set<Position>{{7, 0}}));
    EXPECT_EQ(opacityPosts, 1);
}

TEST_F(LayerTest, AtDefaultsOnlyTheOpacityEffectRunsAndIsCached) {
    feed();
    auto first = render();
    // The effects of the other groups are skipped at their defaults; the opacity effect runs even
    // at 100, where it must give back the input's pixels.
    EXPECT_EQ(ran(), (std::set<Position>{{7, 0}}));
    ASSERT_TRUE(first.first && first.second);
    EXPECT_TRUE(samePixels(first.first, input));
    runLog().clear();
    auto second = render();
    // The total takes in every logged run, so neither the image nor the thumbnail may have been
    // computed again.
    EXPECT_EQ(runLog().total(), 0u);
    EXPECT_TRUE(samePixels(first.first, second.first));
    EXPECT_TRUE(samePixels(first.second, second.second));
    EXPECT_NE(first.first, second.first);  // independent copies
}

TEST_F(LayerTest, ARenderReRunsFromTheChangedEffectAndTheDragCacheSitsOnTheNearestWorkingEffect) {
    param(1, 0)->setValue(1.2f);
    param(3, 0)->setValue(1.1f);
    settle();
    feed();
    // Fills the caches and consumes the first two changes, so that the next render starts from the
    // drag alone.
    render();
    param(3, 1)->setValue(1.4f);  // drag on effect 1: the render keeps effect 0's output
    settle();
    render();
    // Effect 0 is the nearest one before the dragged effect that does any work, so its output is
    // what the next move would start from.
    onQueue([&] { EXPECT_TRUE(effect(3, 0)->cachedImage()); });

    // Drag of effect 3, with effect 2 at its defaults (may be skipped) and effect 1 changed.
    runLog().clear();
    param(3, 3)->setValue(0.05f);
    settle();
    render();
    // Effect (3, 1) is absent because its output was still held from the previous render. Effect
    // (3, 2) and groups 4 to 6 are at their defaults and skipped, which leaves (7, 0).
    std::set<Position> expected = {{3, 3}, {7, 0}};
    EXPECT_EQ(ran(), expected);
    onQueue([&] {
        EXPECT_FALSE(effect(3, 0)->cachedImage());  // dropped after the render
        EXPECT_TRUE(effect(3, 1)->cachedImage());  // the drag cache point
        EXPECT_FALSE(effect(3, 2)->cachedImage());
        EXPECT_TRUE(effect(3, 3)->cachedImage());
        EXPECT_TRUE(effect(1, 0)->cachedImage());
    });
    // The drag goes on: the render starts at the drag cache point.
    runLog().clear();
    // A second move must give the same set. If the cache point had been lost, (3, 0) or (3, 1)
    // would show up as well.
    param(3, 3)->setValue(0.1f);
    settle();
    render();
    EXPECT_EQ(ran(), expected);
}

TEST_F(LayerTest, ChangingTheFirstEffectOfAGroupRestartsThatGroup) {
    param(3, 0)->setValue(1.3f);
    param(3, 3)->setValue(0.2f);
    settle();
    feed();
    render();
    runLog().clear();
    param(3, 0)->setValue(1.4f);
    settle();
    onQueue([&] {
        layer->prepareForProcess();
        // Nothing comes before effect 0 inside its group, so there is no place for a drag cache
        // and both indexes are kNone. They are read between prepareForProcess() and the render.
        EXPECT_EQ(layer->cacheEffectIndex(), OVLayer::kNone);
        EXPECT_EQ(layer->cacheGroupIndex(), OVLayer::kNone);
        OVImageRef out;
        layer->getOutputImage(&out, nullptr);
    });
    // Effects 1 and 2 of the group are at their defaults and are skipped; effect 3 was changed, so
    // it must run again on the new output of effect 0.
    EXPECT_EQ(ran(), (std::set<Position>{{3, 0}, {3, 3}, {7, 0}}));
}

TEST_F(LayerTest, TheExportSkipsWhatThePreviewSkips) {
    // Effect 2 of group 3 may be skipped at its defaults but would halve the picture if it ran.
    param(3, 0)->setValue(1.1f);
    settle();
    feed();
    auto cached = render();
    auto uncached = renderUncached();
    // This counts only the cached layer's effect, as the copy has effects of its own. The pixel
    // comparison covers the copy: had its effect run, the pictures would differ.
    EXPECT_EQ(runLog().count(effect(3, 2)), 0u);
    EXPECT_TRUE(samePixels(cached.first, uncached.first));
}

TEST_F(LayerTest, UncachedPathsLeaveWhatTheyDoNotOwn) {
    // Both start out non-null, so that an output set to null can be told from one that was never
    // touched.
    OVImageRef out = input, outT = thumb;
    onQueue([&] {
        EXPECT_FALSE(layer->processImageNoCache());  // no input
        layer->getOutputImage(&out, &outT);
    });
    // Without an input the image output is cleared, while the thumbnail output keeps the caller's
    // value.
    EXPECT_FALSE(out);
    EXPECT_EQ(outT, thumb);
    feed();
    onQueue([&] {
        layer->setKeepCache(false);
        layer->getOutputImage(&out, &outT);
        EXPECT_FALSE(layer->imagePreprocessor().image());  // the input is dropped afterwards
    });
    EXPECT_TRUE(samePixels(out, input));
    EXPECT_EQ(outT, thumb);
}

TEST_F(LayerTest, AnInputOfAnotherSizeLetsGoOfTheResultsKeptForReuse) {
    feed();
    // A weak pointer watches the result without keeping it alive; the inner scope then lets go of
    // the test's own references, so only the layer can still hold it.
    std::weak_ptr<OVImage> previous;
    {
        auto out = render();
        previous = out.first;
    }
    // Released by its receiver, the result stays with the layer to lend its memory to the next one.
    onQueue([&] { layer->setInputImage(input, OVSize{kWidth, kHeight}, OVRect(0, 0, kWidth, kHeight)); });
    EXPECT_FALSE(previous.expired());
    // 24 by 16 instead of 12 by 8, so a kept result no longer fits the new input.
    const OVImageRef full = makeRamp(2 * kWidth, 2 * kHeight);
    onQueue([&] {
        layer->setInputImage(full, OVSize{2 * kWidth, 2 * kHeight}, OVRect(0, 0, 2 * kWidth, 2 * kHeight));
    });
    EXPECT_TRUE(previous.expired());
}

TEST_F(LayerTest, OpacityIsTheLastGroupsFirstParameter) {
    layer->setOpacity(100.0f);  // unchanged: no undo, the group is not touched
    EXPECT_FALSE(parent->undo->canUndo());
    layer->groups()[7]->setEnabled(false);
    OVMainQueue::runUntilIdle();
    // Forgets the undo step of the group switch, so that the undo() below can only take back the
    // opacity change.
    parent->undo->removeAllActions();
    layer->setOpacity(100.0f);
    // Setting the value it already has must not switch the group on again; only a different value
    // does, as the next call shows.
    EXPECT_FALSE(layer->groups()[7]->enabled());

    layer->setOpacity(40.0f);
    EXPECT_TRUE(layer->groups()[7]->enabled());
    EXPECT_EQ(layer->opacity(), 40.0f);
    OVMainQueue::runUntilIdle();
    // One undo must restore both the value and the switch, since setOpacity(40) changed the two
    // together.
    parent->undo->undo();
    EXPECT_EQ(layer->opacity(), 100.0f);
    EXPECT_FALSE(layer->groups()[7]->enabled());
    layer->setOpacity(30.0f, false);
    EXPECT_EQ(layer->opacity(), 30.0f);
}

TEST_F(LayerTest, ConfigurationDropsTheMaskAndCameraRecordsReachEffectsOnce) {
    auto mask = layer->mask();
    ASSERT_TRUE(mask);
    layer->configureWithSize(OVSize{kWidth, kHeight});
    // The same size keeps the very same mask object; only a different size drops it, and mask()
    // then supplies one of the new size.
    EXPECT_EQ(layer->mask(), mask);
    layer->configureWithSize(OVSize{20, 10});
    auto fresh = layer->mask();
    ASSERT_TRUE(fresh);
    EXPECT_NE(fresh, mask);
    EXPECT_EQ(fresh->size(), (OVSize{20, 10}));
    EXPECT_FALSE(fresh->firstLayerMode());

    auto bare = OVLayer::bexleyLayer();
    EXPECT_FALSE(bare->mask());  // no size yet

    // The counter is shared by every gamma effect in the process, so only the difference from here
    // on means anything.
    const int before = TestGammaEffect::camDataCalls.load();
    onQueue([&] { layer->prepareForCamData(OVNeutralCamData()); });  // the stored record: no effect is told
    EXPECT_EQ(TestGammaEffect::camDataCalls.load(), before);
    CamData raw = OVNeutralCamData();
    raw.pre_mul[0] = 2.0f;
    onQueue([&] { layer->prepareForCamData(raw); });
    EXPECT_EQ(TestGammaEffect::camDataCalls.load(), before + 6);  // three gamma effects in each tree
    EXPECT_TRUE(OVCamDataEqual(layer->camData(), raw));
}

TEST_F(LayerTest, MaskReplacementIsUndoable) {
    auto first = layer->mask();
    auto second = OVMask::initWithSize(OVSize{kWidth, kHeight});
    layer->setMask(first);  // the current mask: nothing
    EXPECT_FALSE(parent->undo->canUndo());
    layer->setMask(second);
    EXPECT_EQ(layer->mask(), second);
    // The preprocessor must hold the new mask at once, without waiting for settle().
    onQueue([&] { EXPECT_EQ(layer->imagePreprocessor().mask(), second); });
    settle();
    EXPECT_EQ(invalidated(), (std::set<Position>{{7, 0}}));
    parent->undo->undo();
    // Undo brings back the same mask object, not an equal copy.
    EXPECT_EQ(layer->mask(), first);
}

TEST_F(LayerTest, CopiesHoldWhatTheArchiveHolds) {
    layer->setName("Layer 3");
    layer->setEnabled(false);
    param(3, 1)->setValue(2.0f);
    layer->groups()[2]->setEnabled(false);
    // Inverted so that the comparison of mask data below is not made on an untouched mask.
    layer->mask()->invert();
    settle();
    // Gives the original an input image, so that finding none in the copy shows that images are
    // left out.
    feed();
    OVLayerPtr copy = layer->copy();
    EXPECT_EQ(copy->name(), "Layer 3");
    EXPECT_FALSE(copy->enabled());
    EXPECT_EQ(copy->originalSize(), layer->originalSize());
    EXPECT_EQ(copy->groups()[3]->effects()[1]->parameters()[0]->value(), 2.0f);
    EXPECT_FALSE(copy->groups()[2]->enabled());
    for (const OVGroupPtr& g : copy->groups()) EXPECT_FALSE(g->expanded());
    ASSERT_TRUE(copy->mask());
    EXPECT_NE(copy->mask(), layer->mask());
    onQueue([&] {
        EXPECT_EQ(copy->mask()->committedData()[0], layer->mask()->committedData()[0]);
        EXPECT_FALSE(copy->imagePreprocessor().image());
    });
    EXPECT_FALSE(copy->parent());
    CamData zero;
    std::memset(&zero, 0, sizeof zero);
    // The original was given the neutral record, yet the copy's is all zero: whoever copies a
    // layer has to call prepareForCamData() before rendering.
    EXPECT_TRUE(OVCamDataEqual(copy->camData(), zero));
}

TEST_F(LayerTest, PresetsSetValuesOrDefaultsAndSwitchGroupsOn) {
    param(1, 1)->setValue(2.0f);
    param(3, 0)->setValue(3.0f);
    // Away from the default of 100, so that a reset of opacity by the preset would be noticed.
    layer->setOpacity(50.0f, false);
    layer->groups()[3]->setEnabled(false);
    // The preset takes a copy of the parameter, so setting 0.5 on it leaves the layer's own value
    // alone.
    auto stored = param(3, 1)->copy();
    stored->setValue(0.5f);
    OVPresetParameters preset;
    // Keyed by group name and then by parameter identifier. Groups 1, 3 and 5 share this name, so
    // a single entry reaches all three.
    preset["TestToneGroup"][stored->identifier()] = stored;
    layer->activateParameters(&preset);
    for (int g : {1, 3, 5}) {
        SCOPED_TRACE(g);
        EXPECT_EQ(param(g, 1)->value(), 0.5f);  // every tone group has this identifier
        EXPECT_EQ(param(g, 0)->value(), 1.0f);  // not in the preset: reset
    }
    EXPECT_TRUE(layer->groups()[3]->enabled());
    EXPECT_EQ(layer->opacity(), 50.0f);  // opacity is never part of a preset
}

TEST_F(LayerTest, RandomChangesKeepTheCachedRenderEqualToTheUncachedOne) {
    feed();
    // The fixed seed repeats the same sequence on each run, so the step number in a failure
    // message can be reproduced.
    std::mt19937 rng(20251217);
    // Gives an index from 0 to n - 1. n must not be 0, because n - 1 would wrap round to the
    // largest size.
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    auto unit = [&] { return std::uniform_real_distribution<float>(0.0f, 1.0f)(rng); };
    for (int step = 0; step < 120; ++step) {
        // 0 to 4 move a slider, 5 to 7 switch a group, 8 changes the custom cell and 9 the
        // opacity, so half of the steps are slider moves.
        const size_t op = pick(10);
        const size_t g = pick(layer->groups().size());
        const auto& effects = layer->groups()[g]->effects();
        const OVEffectPtr& e = effects[pick(effects.size())];
        std::string what;
        if (op < 5) {
            // A slider moved (sometimes a drag of several moves), or put back to its default.
            std::vector<OVParameterPtr> sliders;
            // Parameters without an identifier are left out. Each effect needs at least one that
            // has one, or pick() would be called with 0.
            for (const auto& p : e->parameters())
                if (!p->identifier().empty()) sliders.push_back(p);
            const OVParameterPtr& p = sliders[pick(sliders.size())];
            const int moves = op == 4 ? 3 : 1;
            for (int m = 0; m < moves; ++m) {
                const float v =
                    unit() < 0.2f ? p->defaultValue() : p->minValue() + (p->maxValue() - p->minValue()) * unit();
                p->setValue(v);
                // Renders between the moves of a drag, without settling first, so that the drag
                // caches come into play. The last move is rendered by the common check below.
                if (m + 1 < moves) render();
            }
            what = "value " + p->identifier();
        } else if (op < 8) {
            layer->groups()[g]->setEnabled(!layer->groups()[g]->enabled());
            what = "switch";
        } else if (op == 8) {
            auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(param(6, 0, 1));
            cell->updateValues({unit(), unit()});
            what = "cell";
        } else {
            layer->setOpacity(100.0f * unit(), false);
            what = "opacity";
        }
        settle();
        auto cached = render();
        auto uncached = renderUncached();
        ASSERT_TRUE(samePixels(cached.first, uncached.first)) << "step " << step << ": " << what;
        // The cached thumbnail must equal a full render of the small input, so both trees are
        // checked after each step.
        ASSERT_TRUE(samePixels(cached.second, uncached.second)) << "step " << step << ": " << what;
    }
}

// ---- Effects declare how they are scheduled and are archived once registered -----------------------------------

// Notes the most renders of its kind at once; each render waits a little so that an overlap would show.
class OverlapProbeEffect : public OVEffectClass<OverlapProbeEffect> {
public:
    static constexpr const char* kClassName = "TestOverlapProbeEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("amount", "Amount", 0, 1, 0)};
    // Static because the image effect and its thumbnail twin are separate objects; a member
    // counter could not see them overlap.
    static inline std::atomic<int> inside{0}, most{0};
    // Keeps working state outside itself, as the older detail effect does.
    bool runsBesideTwin() const override { return false; }
    // Claims a change even at the default amount of 0, so that the effect is not skipped.
    bool hasChangedValues() override { return true; }
    void processImage(const OVImageRef& in, const OVImageRef& out, const OVImageRef&, OVPreprocessor*) override {
        const int now = ++inside;
        // Raises most to now without losing a higher value from another thread. With most at 1 and
        // now at 2 it stores 2; if another thread gets there first, seen is reloaded as 2 and the
        // loop ends.
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {}
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        // Copies the pixels unchanged, so the test can also check that both outputs equal their
        // inputs.
        mapPixels(in, out, [](float v, int) { return v; });
        // Must come after all the work; leaving earlier would hide an overlap, and skipping it
        // would inflate later counts.
        --inside;
    }
};

class OverlapProbeGroup : public OVGroupClass<OverlapProbeGroup> {
public:
    static constexpr const char* kClassName = "TestOverlapProbeGroup";
    static constexpr const char* kLabelKey = "Probe";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<OverlapProbeEffect>(); }
};

TEST(LayerSchedule, AnEffectThatKeepsStateOutsideItselfNeverRunsBesideItsTwin) {
    // These tests do not use the fixture, so they register the classes they need themselves.
    OVRegisterEffectClass<OverlapProbeEffect>();
    OVRegisterGroupClass<OverlapProbeGroup>();
    OVLayerPtr layer = OVLayer::initWithGroups({std::make_shared<OverlapProbeGroup>()});
    layer->configureWithSize(OVSize{64, 48});
    const OVImageRef input = makeRamp(64, 48), thumb = makeRamp(32, 24);
    // The maximum is static and survives from any earlier render in the process, so it starts
    // again from 0.
    OverlapProbeEffect::most = 0;
    onQueue([&] {
        layer->prepareForCamData(OVNeutralCamData());
        for (int i = 0; i < 4; ++i) {  // new inputs drop the caches, so every render runs both
            layer->setInputImage(input, OVSize{64, 48}, OVRect(0, 0, 64, 48));
            layer->setThumbnail(thumb);
            OVImageRef image, small;
            layer->prepareForProcess();
            layer->getOutputImage(&image, &small);
            EXPECT_TRUE(samePixels(image, input));
            EXPECT_TRUE(samePixels(small, thumb));
        }
    });
    // Exactly 1 says two things: the effect did run, and image and thumbnail were never inside it
    // together, which would give 2.
    EXPECT_EQ(OverlapProbeEffect::most.load(), 1);
    settle();
}

// Registering a class is all the archive needs: a layer of classes no list in the engine names comes back whole.
TEST(LayerSchedule, RegisteredClassesComeBackFromTheArchive) {
    OVRegisterEffectClass<OverlapProbeEffect>();
    OVRegisterGroupClass<OverlapProbeGroup>();
    OVLayerPtr layer = OVLayer::initWithGroups({std::make_shared<OverlapProbeGroup>()});
    layer->configureWithSize(OVSize{8, 6});
    // Differs from the default of 0, so a parameter rebuilt without its archived value would be
    // noticed.
    layer->groups()[0]->effects()[0]->parameters()[0]->setValue(0.25f);
    auto copy = OVLayerCopyByArchiving(layer);
    // The result holds either a layer or an error, so it has to be checked before it is
    // dereferenced.
    ASSERT_TRUE(copy.ok()) << copy.error().localizedDescription;
    ASSERT_EQ((*copy)->groups().size(), 1u);
    EXPECT_EQ((*copy)->groups()[0]->className(), "TestOverlapProbeGroup");
    EXPECT_EQ((*copy)->groups()[0]->effects()[0]->parameters()[0]->value(), 0.25f);
    settle();
}

}  // namespace
