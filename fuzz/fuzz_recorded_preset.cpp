// Fuzz target: the preset exchange file a host hands back on a replay, read as the application reads it at start,
// applied to a layer, and the applied settings written back and read again as the next replay would.
#include <cstdlib>

#include "engine/OVLayer.h"
#include "fuzz_support.h"
#include "shell/OVRecordedPreset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (ovfuzz::setUp(), true);
    (void)ready;
    static const std::string path = ovfuzz::scratchFile("recorded.otp");
    static const std::string written = ovfuzz::scratchFile("recorded-again.otp");
    ovfuzz::writeFile(path, data, size);
    const ov::OVRecordedPresetRead read = ov::OVReadRecordedPreset(path);
    if (!read.preset) return 0;
    ov::OVLayerPtr layer = ov::OVLayer::bexleyLayer();
    layer->activateParameters(&*read.preset->parameters());
    // What was read and applied is recorded again: the next replay must read it.
    if (!ov::OVWriteRecordedPreset(written, *read.preset->parameters(), nullptr)) std::abort();
    if (!ov::OVReadRecordedPreset(written).preset) std::abort();
    return 0;
}
