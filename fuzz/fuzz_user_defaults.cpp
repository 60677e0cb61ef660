// Fuzz target: a user-defaults file read at start-up and each entry asked for as every type.
#include "foundation/OVUserDefaults.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A damaged file is set aside under a new name: each run starts in an empty folder.
    static const std::string path = ovfuzz::scratchFile("defaults/defaults.plist");
    ovfuzz::clearFolderOf(path);
    ovfuzz::writeFile(path, data, size);
    ov::OVUserDefaults defaults(path);
    for (const char* key : {"a", "n", "OVPresetFavoriteKey", "OVMaximumImageMegapixels", "key"}) {
        (void)defaults.boolForKey(key);
        (void)defaults.integerForKey(key);
        (void)defaults.doubleForKey(key);
        (void)defaults.stringForKey(key);
        (void)defaults.dataForKey(key);
        (void)defaults.arrayForKey(key);
        (void)defaults.dictionaryForKey(key);
    }
    return 0;
}
