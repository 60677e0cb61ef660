// Fuzz target: a picture file's bytes identified, their metadata read and the picture decoded, as the engine's
// image container does it (RAW files through the RAW loader), under a pixel limit of four megapixels.
#include "engine/OVImage.h"
#include "fuzz_support.h"
#include "imageio/OVImageSource.h"

// The image library keeps a copy of each reader's error text per thread and never frees it: its own bookkeeping.
extern "C" const char* __lsan_default_suppressions() { return "leak:OpenImageIO_v2_4::ImageInput::geterror\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (ovfuzz::setUp(), true);
    (void)ready;
    const std::span<const uint8_t> bytes(data, size);
    if (auto source = ov::OVImageSource::createWithData(bytes)) {
        (void)source->copyPropertiesAtIndex(0);
        (void)source->createThumbnailAtIndex(0, 16);
    }
    ov::OVError error;
    (void)ov::OVImage::imageWithData(bytes, &error);
    return 0;
}
