// Layer coordinator: preset records with undo, application rules, notifications, preset preparation, the
// clipboards (including layers of different trees) and layer identities.
#include <gtest/gtest.h>

#include "effects/preset_fixtures.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVUndoManager.h"

namespace {

using namespace presettest;

// Gives each test a controller holding one real default layer and a separate coordinator. Tests
// change presets, masks and clipboards through the coordinator, then read the results from the
// layers' parameters and step back through the controller's undo manager.
class CoordinatorTest : public PresetFixture {
protected:
    void SetUp() override {
        PresetFixture::SetUp();
        controller_ = OVLayerController::create();
        controller_->setShouldPostNotifications(false);
        // A new controller already holds a layer at index 0. It is swapped for one from the
        // fixture, so the lookups by group and identifier below run on the real default tree.
        controller_->removeLayer(controller_->layers()[0]);
        layer_ = realDefaultLayer();
        controller_->insertLayer(layer_, nullptr, false);
        undo_ = controller_->undoManager();
        // With grouping by event off, a group opens and closes only where step() says so, and one
        // undo() reverses exactly one step.
        undo_->setGroupsByEvent(false);
        undo_->removeAllActions();  // the stack edits above are no part of the tests
        c_ = std::make_shared<OVLayerCoordinator>();
    }
    // Returns the first match in group order, or null. Most tests dereference the result directly,
    // so the identifier must exist in that layer's tree.
    OVParameterPtr param(const OVLayerPtr& layer, const std::string& identifier) {
        for (const auto& g : layer->groups())
            for (const auto& p : g->parameters())
                if (p->identifier() == identifier) return p;
        return nullptr;
    }
    OVGroupPtr group(const OVLayerPtr& layer, const std::string& className) {
        for (const auto& g : layer->groups())
            if (g->className() == className) return g;
        return nullptr;
    }
    OVPresetPtr preset(const std::string& name, const OVPresetParameters& p) {
        OVPresetPtr preset = OVPreset::initWithPath((root_ / name).string());
        preset->setParameters(&p);
        return preset;
    }
    OVLayerPtr above(const OVLayerPtr& below) {
        OVLayerPtr layer = realDefaultLayer();
        controller_->insertLayer(layer, below, false);
        return layer;
    }
    // Everything f registers falls into one undo group. An f that registers nothing must leave
    // nothing to undo, which the first test checks through canUndo().
    template <class F>
    void step(F f) {
        undo_->beginUndoGrouping();
        f();
        undo_->endUndoGrouping();
    }

    OVLayerControllerPtr controller_;
    OVLayerPtr layer_;
    std::shared_ptr<OVUndoManager> undo_;
    OVLayerCoordinatorPtr c_;
};

const char* kExposure = "OVExposureEffect_Exposure";

// Exposure goes 0, 20, 40 over the two steps and back through 20 to 0. The recorded preset has to
// move with the values, so each undo checks both.
TEST_F(CoordinatorTest, ApplyAThenBThenUndoTwice) {
    // activatePreset() and activePreset() take no layer and work on the active one, so layer_ must
    // be active before they are compared with setPreset() on layer_.
    c_->activateLayer(layer_);
    OVPresetPtr a = preset("A", params(20)), b = preset("B", params(40));
    step([&] { EXPECT_TRUE(c_->setPreset(a, layer_)); });
    step([&] { c_->activatePreset(b); });
    EXPECT_EQ(c_->activePreset(), b);
    EXPECT_EQ(param(layer_, kExposure)->value(), 40);
    undo_->undo();
    EXPECT_EQ(c_->activePreset(), a);
    EXPECT_EQ(param(layer_, kExposure)->value(), 20);
    undo_->undo();
    EXPECT_EQ(c_->activePreset(), nullptr);
    EXPECT_EQ(param(layer_, kExposure)->value(), 0);

    // Activating the recorded preset again changes and registers nothing.
    step([&] { c_->activatePreset(a); });
    // Clears what the earlier steps left, so that canUndo() speaks only for the repeated
    // setPreset().
    undo_->removeAllActions();
    step([&] { EXPECT_FALSE(c_->setPreset(a, layer_)); });
    EXPECT_FALSE(undo_->canUndo());
}

TEST_F(CoordinatorTest, ApplyResetsMissingParametersAndLeavesWhiteBalanceAndOpacity) {
    OVParameterPtr wb = group(layer_, "OVWhiteBalanceGroup")->parameters()[0];
    // An offset from the default makes an unwanted reset visible; at the default, a reset and an
    // untouched value would look alike.
    wb->setValue(wb->defaultValue() + 7);
    layer_->setOpacity(55);
    OVParameterPtr amount = param(layer_, "OVVignetteEffect_Amount");
    amount->setValue(-30);  // its group is missing from the preset: back to default
    // The preset has no entry for this group either, yet applying it must switch the group back on
    // as well as reset its values.
    group(layer_, "OVVignetteGroup")->setEnabled(false);
    OVPresetParameters p = params(20);
    c_->applyPreset(preset("A", p), layer_);
    EXPECT_EQ(param(layer_, kExposure)->value(), 20);
    EXPECT_EQ(amount->value(), 0);
    EXPECT_TRUE(group(layer_, "OVVignetteGroup")->enabled());
    EXPECT_EQ(wb->value(), wb->defaultValue() + 7);
    EXPECT_EQ(layer_->opacity(), 55);
}

TEST_F(CoordinatorTest, NotificationsOnLayerChangesAndTheirSwitch) {
    std::vector<OVNotification> seen;
    auto& centre = OVNotificationCenter::defaultCenter();
    auto t1 = centre.addObserver(OVActiveLayerDidChangeNotification, nullptr,
                                 [&](const OVNotification& n) { seen.push_back(n); });
    auto t2 = centre.addObserver(OVActivePresetDidChangeNotification, nullptr,
                                 [&](const OVNotification& n) { seen.push_back(n); });
    OVLayerPtr other = above(layer_);
    // This layer has a changed value but no preset record, so activating it must not push any
    // preset values or defaults onto it.
    param(other, kExposure)->setValue(12);
    c_->activateLayer(layer_);
    // Drops what the first activation posted; the two notifications counted next come from the
    // switch between layers alone.
    seen.clear();
    c_->activateLayer(other);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].name, OVActiveLayerDidChangeNotification);
    EXPECT_EQ(std::get<std::shared_ptr<OVObject>>(seen[0].userInfo.at(kOVCurrentLayerKey)), other);
    EXPECT_EQ(std::get<std::shared_ptr<OVObject>>(seen[0].userInfo.at(kOVPreviousLayerKey)), layer_);
    EXPECT_EQ(seen[1].name, OVActivePresetDidChangeNotification);
    EXPECT_EQ(param(other, kExposure)->value(), 12);  // no record: untouched

    seen.clear();
    // The switch silences the posts only: the layer and preset below still become active.
    c_->setShouldPostNotifications(false);
    c_->activateLayer(layer_);
    c_->activatePreset(preset("A", params(20)));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(c_->activePreset());
    // The observers hold a reference to the local vector, so they must be gone before it is
    // destroyed.
    centre.removeObserver(t1);
    centre.removeObserver(t2);
}

TEST_F(CoordinatorTest, PreparedParametersComeFromEnabledGroupsOffTheirDefaults) {
    c_->activateLayer(layer_);
    group(layer_, "OVToneGroup")->setEnabled(false);
    param(layer_, kExposure)->setValue(30);
    EXPECT_TRUE(c_->preparePresetParameters().empty());
    group(layer_, "OVToneGroup")->setEnabled(true);
    // White balance and opacity are changed too, but the single group expected below shows that
    // neither goes into a preset.
    group(layer_, "OVWhiteBalanceGroup")->parameters()[0]->setValue(5000);
    layer_->setOpacity(50);
    OVPresetParameters p = c_->preparePresetParameters();
    ASSERT_EQ(p.size(), 1u);
    ASSERT_EQ(p["OVToneGroup"].size(), 1u);
    EXPECT_EQ(p["OVToneGroup"][kExposure]->value(), 30);
}

// A layer from an older document may hold other groups in another order: entries meet parameters by group
// and identifier, never by position.
TEST_F(CoordinatorTest, PasteParametersBetweenLayersOfDifferentTrees) {
    param(layer_, kExposure)->setValue(33);
    param(layer_, "OVVignetteEffect_Amount")->setValue(-45);
    auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(group(layer_, "OVVignetteGroup")->parameters().back());
    ASSERT_TRUE(cell);
    // This parameter holds a list of values instead of one number, so the paste has to carry the
    // whole list.
    cell->updateValues({0.3, 0.6});
    c_->copyLayerParametersFromLayer(layer_);
    ASSERT_TRUE(c_->canPasteParameters());

    OVLayerPtr older = OVLayer::initWithGroups({std::make_shared<OVVignetteGroup>(), std::make_shared<OVToneGroup>()});
    c_->pasteLayerParametersIntoLayer(older);
    EXPECT_EQ(param(older, kExposure)->value(), 33);
    EXPECT_EQ(param(older, "OVVignetteEffect_Amount")->value(), -45);
    auto olderCell =
        std::dynamic_pointer_cast<OVCustomCellParameter>(group(older, "OVVignetteGroup")->parameters().back());
    EXPECT_EQ(olderCell->values(), (std::vector<double>{0.3, 0.6}));
    // The source layer had no preset recorded, so the paste brings values only and must not create
    // a record.
    EXPECT_FALSE(c_->presetForLayer(older));
}

// The record travels with the copied parameters: the target gets preset A, its exposure of 20, and
// opacity 60 from the preset's amount.
TEST_F(CoordinatorTest, PasteOfAPresetRecordsItAndSetsOpacityToItsAmount) {
    OVPresetPtr a = preset("A", params(20));
    a->setAmount(60);
    c_->setPreset(a, layer_);
    c_->copyLayerParametersFromLayer(layer_);
    OVLayerPtr other = above(layer_);
    c_->pasteLayerParametersIntoLayer(other);
    EXPECT_EQ(c_->presetForLayer(other), a);
    EXPECT_EQ(param(other, kExposure)->value(), 20);
    EXPECT_EQ(other->opacity(), 60);
}

TEST_F(CoordinatorTest, MaskClipboardAndReset) {
    layer_->configureWithSize({4, 2});
    // One byte per mask pixel: 4 x 2 gives the eight values.
    ASSERT_TRUE(layer_->mask()->setArchivedData(std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    c_->activateLayer(layer_);
    // Called without a layer, both copies take the active one, hence the activation just before.
    c_->copyLayerMaskFromLayer();
    c_->copyLayerParametersFromLayer();
    OVLayerPtr other = above(layer_);
    other->configureWithSize({4, 2});
    c_->pasteLayerMaskIntoLayer(other);
    ASSERT_TRUE(other->mask());
    // The paste must give the target a mask object of its own; a shared one would let painting on
    // one layer change the other.
    EXPECT_NE(other->mask(), layer_->mask());
    EXPECT_EQ(other->mask()->size(), layer_->mask()->size());
    // Resetting drops the active layer and the mask clipboard but keeps the parameter clipboard,
    // so copied parameters can still be pasted afterwards.
    c_->reset();
    EXPECT_FALSE(c_->canPasteMask());
    EXPECT_TRUE(c_->canPasteParameters());
    EXPECT_FALSE(c_->activeLayer());
}

TEST_F(CoordinatorTest, RecordsFollowLayersNotAddresses) {
    OVPresetPtr a = preset("A", params(20));
    {
        OVLayerPtr gone = realDefaultLayer();
        c_->setPreset(a, gone);
        EXPECT_EQ(c_->presetForLayer(gone), a);
    }
    // Each temporary layer may land on the freed address. A record keyed by address would then
    // show up on a layer that never had a preset; repeating it 32 times makes such reuse likelier.
    for (int i = 0; i < 32; ++i) EXPECT_FALSE(c_->presetForLayer(realDefaultLayer())) << i;
    EXPECT_NE(c_->identityOfLayer(layer_), c_->identityOfLayer(realDefaultLayer()));
}

TEST_F(CoordinatorTest, ResetAllAndRestoreUndoEachOther) {
    c_->activateLayer(layer_);
    OVPresetPtr a = preset("A", params(20));
    step([&] { c_->activatePreset(a); });
    // A step of its own, so the undo below brings back the record without also undoing the
    // activation of the preset.
    step([&] { c_->resetAllPresets(); });
    EXPECT_FALSE(c_->activePreset());
    EXPECT_EQ(param(layer_, kExposure)->value(), 20);  // values stay
    undo_->undo();
    EXPECT_EQ(c_->activePreset(), a);
    undo_->redo();
    EXPECT_FALSE(c_->activePreset());
}

}  // namespace
