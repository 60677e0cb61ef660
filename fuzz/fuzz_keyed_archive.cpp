// Fuzz target: the keyed-archive reader with no classes of ours registered (collections, strings, numbers,
// data and dates only), and the archiver on whatever it reads.
#include "foundation/OVKeyedArchive.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const ov::OVCodingRegistry noClasses;
    auto root = ov::OVKeyedUnarchiver::unarchivedRootItem(std::span<const uint8_t>(data, size), noClasses);
    if (root) (void)ov::OVKeyedArchiver::archivedDataWithRootItem(*root);
    return 0;
}
