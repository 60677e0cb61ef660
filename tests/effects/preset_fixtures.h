// A temporary folder, private user defaults and XDG folders, and small parameter dictionaries for preset tests.
#pragma once
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "effects/Final.h"
#include "effects/OVEffectsCatalogue.h"
#include "effects/OVGroups.h"
#include "effects/Tone.h"
#include "effects/WhiteBalance.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVLayer.h"
#include "engine/OVParameter.h"
#include "engine/OVPreset.h"
#include "foundation/OVUserDefaults.h"
#include "foundation/env_guard.h"

namespace presettest {

using namespace ov;
namespace fs = std::filesystem;

// Each test gets its own folder under /tmp, with config, data and user defaults below it, so
// presets and favourites of one test do not reach the next. A derived fixture must run this SetUp
// before its own steps, because root_ is empty until then.
class PresetFixture : public ::testing::Test {
protected:
    void SetUp() override {
        OVRegisterEffectsCatalogue();
        OVRegisterEngineArchive();
        // mkdtemp replaces the X characters in place, so the template must be a writable array.
        char templ[] = "/tmp/crestel-presets-XXXXXX";
        root_ = mkdtemp(templ);
        config_ = std::make_unique<ScopedEnv>("XDG_CONFIG_HOME", (root_ / "config").c_str());
        data_ = std::make_unique<ScopedEnv>("XDG_DATA_HOME", (root_ / "data").c_str());
        defaults_ = std::make_unique<OVUserDefaults>(root_ / "defaults.plist");
        OVSetPresetUserDefaults(defaults_.get());
    }
    void TearDown() override {
        // The preset code was given a raw pointer to defaults_, so it is cleared while that object
        // still exists; members are destroyed after TearDown returns.
        OVSetPresetUserDefaults(nullptr);
        std::error_code ec;
        // With ec passed in, a failed removal is reported there instead of thrown out of TearDown.
        fs::remove_all(root_, ec);
    }

    // Missing parents are made and an existing folder is no error, so "builtin/Natural" works in
    // one call.
    fs::path dir(const std::string& name) {
        fs::create_directories(root_ / name);
        return root_ / name;
    }
    // The temporary stream closes at the end of the statement, so the text is on disk on return.
    static void touch(const fs::path& p, const std::string& text = "not a preset") { std::ofstream(p) << text; }

    fs::path root_;
    std::unique_ptr<ScopedEnv> config_, data_;
    std::unique_ptr<OVUserDefaults> defaults_;
};

// The default layer made of the catalogue's own group classes, whatever other tests of this program registered
// under their names.
inline OVLayerPtr realDefaultLayer() {
    return OVLayer::initWithGroups({std::make_shared<OVWhiteBalanceGroup>(), std::make_shared<OVToneGroup>(),
                                    std::make_shared<OVSmartContrastGroup>(),
                                    std::make_shared<OVTonalContrastGlobalGroup>(), std::make_shared<OVDetailsGroup>(),
                                    std::make_shared<OVSharpenGroup>(), std::make_shared<OVVignetteGroup>(),
                                    std::make_shared<OVFinalGroup>()});
}

// {group: {identifier: parameter with value}}.
inline OVPresetParameters params(float exposure, const std::string& group = "OVToneGroup") {
    OVPresetParameters p;
    p[group]["OVExposureEffect_Exposure"] =
        OVParameter::parameterWithName("Exposure", -100, 100, 0, "OVExposureEffect_Exposure");
    p[group]["OVExposureEffect_Exposure"]->setValue(exposure);
    return p;
}

}  // namespace presettest
