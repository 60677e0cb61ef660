// Fuzz target: a picture file's bytes identified, their metadata read and the picture decoded, as the engine's
// image container does it (RAW files through the RAW loader), under a pixel limit of four megapixels; and the
// readings of JPEG segments made before the image library sees the bytes.
#include "engine/OVImage.h"
#include "fuzz_support.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVJPEGSegments.h"
#include "imageio/OVProfileGuard.h"

// The image library keeps a copy of each reader's error text per thread and never frees it: its own bookkeeping.
extern "C" const char* __lsan_default_suppressions() { return "leak:OpenImageIO_v2_4::ImageInput::geterror\n"; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (ovfuzz::setUp(), true);
    (void)ready;
    const std::span<const uint8_t> bytes(data, size);
    (void)ov::OVJPEGPixelSize(bytes);
    (void)ov::OVJPEGLacksEndOfImage(bytes);
    (void)ov::OVJPEGProfileIsSound(bytes);
    if (auto source = ov::OVImageSource::createWithData(bytes)) {
        (void)source->copyPropertiesAtIndex(0);
        (void)source->createThumbnailAtIndex(0, 16);
    }
    ov::OVError error;
    (void)ov::OVImage::imageWithData(bytes, &error);
    return 0;
}
