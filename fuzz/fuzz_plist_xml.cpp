// Fuzz target: the XML property-list reader, and both writers on whatever it reads.
#include "foundation/OVPlist.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (auto value = ov::OVPlistReadXML(std::span<const uint8_t>(data, size))) ovfuzz::writeBothForms(*value);
    return 0;
}
