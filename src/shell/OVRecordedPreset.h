// The preset exchange file of a filter run: the settings a host records in its action and hands back on a replay.
// It holds a preset archive (the bytes of a preset file), which every version of the program reads and writes.
#pragma once
#include <string>

#include "engine/OVPreset.h"

namespace ov {

struct OVRecordedPresetRead {
    bool present = false;  // a file is at the path
    OVPresetPtr preset;  // its settings, when the file is a preset archive
    std::string error;  // why a file that is there cannot be used
};

// Reads the file at `path`. Nothing is present when no file is there; a file that is no preset archive (an empty
// one too: a recording is never empty) is present with no preset and the reason. Never throws.
OVRecordedPresetRead OVReadRecordedPreset(const std::string& path);

// Writes `parameters` to `path` as a preset archive; the file appears whole or not at all.
bool OVWriteRecordedPreset(const std::string& path, const OVPresetParameters& parameters, std::string* error);

}  // namespace ov
