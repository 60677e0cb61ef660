// Reading and writing the preset exchange file of a filter run.
#include "shell/OVRecordedPreset.h"

#include <sys/stat.h>

#include "foundation/OVFileWriting.h"

namespace ov {

// Reads and writes one preset archive, reporting trouble as text. A read has three outcomes:
// absent, present with a reason it cannot be used, or present with a preset that has settings. The
// present flag is set before the content checks, so callers can tell a missing file from an
// unusable one.
OVRecordedPresetRead OVReadRecordedPreset(const std::string& path) {
    OVRecordedPresetRead read;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return read;
    read.present = true;
    if (!S_ISREG(st.st_mode)) {
        read.error = "it is not a file";
        return read;
    }
    if (st.st_size == 0) {
        read.error = "the file is empty";
        return read;
    }
    OVError error;
    // A preset may load and still hold no settings; that counts as unusable, with its own reason.
    OVPresetPtr preset = OVPreset::initWithPath(path, &error);
    if (!preset || !preset->parameters()) {
        read.error = preset ? std::string("it holds no settings")
                            : (error.localizedDescription.empty() ? std::string("it is not a preset")
                                                                  : error.localizedDescription);
        return read;
    }
    read.preset = preset;
    return read;
}

bool OVWriteRecordedPreset(const std::string& path, const OVPresetParameters& parameters, std::string* error) {
    OVPreset preset;
    preset.setParameters(&parameters);
    const std::vector<uint8_t> bytes = preset.archivedData();
    OVError failure;
    if (OVWriteFileAtomically(path, bytes, &failure)) return true;
    if (error) *error = failure.localizedDescription;
    return false;
}

}  // namespace ov
