// Shared set-up of the panel tests: the engine's classes registered, a document-like layer controller with its
// own undo manager, a private preset store in a temporary folder, and lookups in a layer's tree.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEffect.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVGroup.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVParameter.h"
#include "engine/OVPreset.h"
#include "engine/OVPresetGroup.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVUndoManager.h"

namespace rightpaneltest {

using namespace ov;
namespace fs = std::filesystem;

// Runs from SetUp, so once for every test in the process; both registrations have to bear being
// repeated.
inline void registerEngine() {
    OVRegisterEffectsCatalogue();
    OVRegisterEngineArchive();
}

// Searches the groups in order and returns the first match, or null when no group has the
// identifier, so callers must check before using it.
inline OVParameterPtr parameterOf(const OVLayerPtr& layer, const std::string& identifier) {
    for (const auto& g : layer->groups())
        for (const auto& p : g->parameters())
            if (p->identifier() == identifier) return p;
    return nullptr;
}

// The class name must match exactly; when several groups share it, the first one in the layer's
// order is returned.
inline OVGroupPtr groupOf(const OVLayerPtr& layer, const std::string& className) {
    for (const auto& g : layer->groups())
        if (g->className() == className) return g;
    return nullptr;
}

// A group of small made-up effects for row tests: one with a single slider, one with a tab list.
class OneSliderEffect : public OVEffectClass<OneSliderEffect> {
public:
    static constexpr const char* kClassName = "OVPanelTestOneSliderEffect";
    static constexpr OVParameterSpec kParameters[] = {OVParameterSpec::slider("Amount", "Amount", 0, 100, 50)};
};
class OneSliderGroup : public OVGroupClass<OneSliderGroup> {
public:
    static constexpr const char* kClassName = "OVPanelTestOneSliderGroup";
    static constexpr const char* kLabelKey = "One Slider";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<OneSliderEffect>(); }
};
class TabbedEffect : public OVEffectClass<TabbedEffect> {
public:
    static constexpr const char* kClassName = "OVPanelTestTabbedEffect";
    // The order is what row tests rely on: A stands before the first tab, T1 is followed by B, C,
    // a separator and D, and T2 by E alone.
    static constexpr OVParameterSpec kParameters[] = {
        OVParameterSpec::slider("A", "A", -100, 100, 0),
        OVParameterSpec::tab("T1"),
        OVParameterSpec::slider("B", "B", -100, 100, 0),
        OVParameterSpec::slider("C", "C", -100, 100, 0),
        OVParameterSpec::separator(),
        OVParameterSpec::slider("D", "D", -100, 100, 0),
        OVParameterSpec::tab("T2"),
        OVParameterSpec::slider("E", "E", -100, 100, 0),
    };
};
class TabbedGroup : public OVGroupClass<TabbedGroup> {
public:
    static constexpr const char* kClassName = "OVPanelTestTabbedGroup";
    static constexpr const char* kLabelKey = "Tabbed";
    std::vector<OVEffectPtr> defaultEffects() const override { return OVMakeEffects<TabbedEffect>(); }
};

// {group: {identifier: parameter with value}}.
inline OVPresetParameters exposureParameters(float exposure) {
    OVPresetParameters p;
    auto param = OVParameter::parameterWithName("Exposure", -100, 100, 0, "OVExposureEffect_Exposure");
    param->setValue(exposure);
    // Both keys must be the names the engine uses, since tests look the parameter up in a layer by
    // this same identifier after a preset is applied.
    p["OVToneGroup"]["OVExposureEffect_Exposure"] = param;
    return p;
}

// A controller with `layers` default layers, notifications off, and an undo manager whose groups close only when
// the test closes them; the shared coordinator's active layer is the bottom layer.
class PanelFixture : public ::testing::Test {
protected:
    void SetUp() override {
        registerEngine();
        // mkdtemp writes the unique suffix over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char templ[] = "/tmp/crestel-panels-XXXXXX";
        root_ = mkdtemp(templ);
        controller_ = OVLayerController::create();
        controller_->setShouldPostNotifications(false);
        undo_ = controller_->undoManager();
        undo_->setGroupsByEvent(false);
        coordinator_ = OVLayerCoordinator::sharedCoordinator();
        // The coordinator is shared by the whole process, so state left by an earlier test is
        // cleared before this one's controller is attached.
        coordinator_->reset();
        // The lambda holds its own shared pointer, which keeps the undo manager alive until
        // TearDown replaces the provider.
        coordinator_->setUndoManagerProvider([u = undo_] { return u; });
        coordinator_->activateLayer(controller_->layers().front());
        // Comes last so that nothing recorded during set-up remains, and a test's first undo step
        // is its own.
        undo_->removeAllActions();
    }
    void TearDown() override {
        coordinator_->reset();
        // Drops the provider's hold on this test's undo manager, which the shared coordinator
        // would otherwise carry into the next test.
        coordinator_->setUndoManagerProvider({});
        std::error_code ec;
        // The error_code form reports a failed removal through ec instead of throwing out of
        // TearDown.
        fs::remove_all(root_, ec);
    }
    OVLayerPtr layer() const { return controller_->layers().front(); }
    // Each new layer goes above the current top one, so layer() still returns the same bottom
    // layer. The undo history is emptied afterwards, including anything recorded before the call.
    void addLayers(int count) {
        for (int i = 0; i < count; ++i) controller_->addLayerAboveLayer(controller_->layers().back());
        undo_->removeAllActions();
    }
    // Makes everything f does one undo step, which is needed because grouping by event is off. An
    // ASSERT that fails inside a lambda returns from the lambda only, so the group is still
    // closed.
    template <class F>
    void step(F f) {
        undo_->beginUndoGrouping();
        f();
        undo_->endUndoGrouping();
    }
    // Can be called again with the same name, as an existing folder is no error.
    fs::path dir(const std::string& name) {
        fs::create_directories(root_ / name);
        return root_ / name;
    }
    // Binary mode keeps the bytes exactly as given, and an existing file is overwritten. The
    // folder must already exist.
    static void touch(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

    fs::path root_;
    OVLayerControllerPtr controller_;
    std::shared_ptr<OVUndoManager> undo_;
    OVLayerCoordinatorPtr coordinator_;
};

// A private preset store: built-in groups Landscape [Vivid] and Portrait [Soft, Warm]; user groups
// "User Presets" [A] and Mine [B, C].
class PresetStoreFixture : public PanelFixture {
protected:
    void SetUp() override {
        // Must run first: dir() below needs the temporary root it creates.
        PanelFixture::SetUp();
        builtIn_ = dir("builtin");
        fs::create_directories(builtIn_ / "Portrait");
        fs::create_directories(builtIn_ / "Landscape");
        // All the presets share the exposure 12, the value tests look for after applying one.
        OVPresetParameters p = exposureParameters(12);
        for (const char* name : {"Soft", "Warm"})
            OVPresetGroup::initWithPath((builtIn_ / "Portrait").string())->createPresetWithName(name, &p);
        OVPresetGroup::initWithPath((builtIn_ / "Landscape").string())->createPresetWithName("Vivid", &p);
        // Made only after the built-in presets have been written through short-lived group
        // objects, so their files are there for the store to find.
        store_ = OVPresetManager::managerWithFolders(builtIn_.string(), (root_ / "custom").string());
        // A failure leaves this method before index 1 is read below, where Mine is expected after
        // the store's own "User Presets".
        ASSERT_TRUE(store_->createGroupWithName("Mine", nullptr));
        userPresets_ = store_->customPresetGroups()[0];
        mine_ = store_->customPresetGroups()[1];
        // Created through the store's own groups and kept, so tests can compare these pointers
        // with the ones the store hands back.
        a_ = userPresets_->createPresetWithName("A", &p);
        b_ = mine_->createPresetWithName("B", &p);
        c_ = mine_->createPresetWithName("C", &p);
    }
    fs::path builtIn_;
    OVPresetManagerPtr store_;
    OVPresetGroupPtr userPresets_, mine_;
    OVPresetPtr a_, b_, c_;
};

}  // namespace rightpaneltest
