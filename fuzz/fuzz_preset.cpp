// Fuzz target: a preset file read from disk and applied to a layer of the default groups.
#include "engine/OVLayer.h"
#include "engine/OVPreset.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (ovfuzz::setUp(), true);
    (void)ready;
    static const std::string path = ovfuzz::scratchFile("preset");
    ovfuzz::writeFile(path, data, size);
    ov::OVPresetPtr preset = ov::OVPreset::initWithPath(path);
    if (!preset || !preset->parameters()) return 0;
    (void)preset->presetID();
    ov::OVLayerPtr layer = ov::OVLayer::bexleyLayer();
    layer->activateParameters(&*preset->parameters());
    return 0;
}
