// Preset and archive speed: a lookup by name and identifier over 200 presets, and archiving a layer controller of
// three layers with 24-megapixel masks.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVUserDefaults.h"

namespace {

using namespace ov;
namespace fs = std::filesystem;

// Writes four groups of 50 presets to a temporary folder, then has a manager load them from there;
// the folder lasts as long as this object.
struct PresetStore {
    fs::path root;
    std::unique_ptr<OVUserDefaults> defaults;
    OVPresetManagerPtr manager;
    OVPresetPtr last;
    PresetStore() {
        OVRegisterEffectsCatalogue();
        // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
        // pointer to a literal.
        char templ[] = "/tmp/crestel-bench-XXXXXX";
        root = mkdtemp(templ);
        defaults = std::make_unique<OVUserDefaults>(root / "defaults.plist");
        OVSetPresetUserDefaults(defaults.get());
        for (int g = 0; g < 4; ++g) {
            const fs::path folder = root / "builtin" / ("Group " + std::to_string(g));
            fs::create_directories(folder);
            for (int i = 0; i < 50; ++i) {
                OVPresetPtr p = OVPreset::initWithPath((folder / ("Preset " + std::to_string(i))).string());
                OVPresetParameters params;
                auto param = OVParameter::parameterWithName("Exposure", -100, 100, 0, "OVExposureEffect_Exposure");
                // Gives each preset its own value in steps of 0.25, from 0 to 49.75 (g = 3, i =
                // 49: 199 / 4), inside the parameter's range.
                param->setValue(float(g * 50 + i) / 4.0f);
                params["OVToneGroup"]["OVExposureEffect_Exposure"] = param;
                p->setParameters(&params);
                p->save();
            }
        }
        manager = OVPresetManager::managerWithFolders((root / "builtin").string(), (root / "custom").string());
        last = manager->defaultPresetGroups().back()->presets().back();
    }
    ~PresetStore() {
        // Members are destroyed after this body, so the global pointer is cleared while the
        // defaults still exist and never dangles.
        OVSetPresetUserDefaults(nullptr);
        // With an error code remove_all reports a failed removal without throwing, which a
        // destructor must not do.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_PresetLookup200(benchmark::State& state) {
    // Static because the library may call this function several times while it settles the
    // iteration count; the 200 files are written once.
    static PresetStore store;
    const std::string name = store.last->name(), id = store.last->presetID();
    for (auto _ : state) benchmark::DoNotOptimize(store.manager->presetWithName(name, id));
}
BENCHMARK(BM_PresetLookup200)->Unit(benchmark::kMillisecond);

void BM_ArchiveController3Layers24MP(benchmark::State& state) {
    OVRegisterEffectsCatalogue();
    OVLayerControllerPtr c = OVLayerController::create();
    c->setShouldPostNotifications(false);
    OVLayerPtr below = c->layers()[0];
    for (int i = 0; i < 2; ++i) below = c->addLayerAboveLayer(below);
    std::vector<uint8_t> plane(size_t(6000) * 4000);
    // The value rises by one about every 37 bytes (i = 36 gives 0, i = 37 gives 1) and wraps past
    // 255.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t((i * 7) >> 8);
    for (const OVLayerPtr& l : c->layers()) {
        l->configureWithSize({6000, 4000});
        l->mask()->setArchivedData(plane);
        plane[0]++;  // three different planes, so the archive cannot store one for all
    }
    size_t bytes = 0;
    // Keeps the size from the last iteration for the counter, in millions of bytes.
    for (auto _ : state) bytes = OVArchivedEngineData(c).size();
    state.counters["MB"] = double(bytes) / 1e6;
}
BENCHMARK(BM_ArchiveController3Layers24MP)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
