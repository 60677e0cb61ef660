// Fuzz target: the binary property-list reader, and the writer on whatever it reads.
#include "foundation/OVPlist.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto value = ov::OVPlistReadBinary(std::span<const uint8_t>(data, size))) ovfuzz::writeBothForms(*value);
    return 0;
}
