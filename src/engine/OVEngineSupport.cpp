// The engine's localisation and cell-class lookups.
#include "engine/OVEngineSupport.h"

#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "engine/OVImage.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVClassNames.h"
#include "foundation/OVLocalization.h"

namespace ov {

// A null key gives an empty string. A null comment is replaced by the key, so the lookup receives
// text in both places.
std::string OVEngineLocalizedString(const char* key, const char* comment) {
    if (!key) return std::string();
    return OVSLocalization::localizedStringForKey(key, comment ? comment : key);
}

bool OVEngineIsCellViewClass(const std::string& className) { return OVClassNames::isSubclass(className, "OVCellView"); }

std::shared_ptr<OVImage> OVEngineImageLike(const std::shared_ptr<OVImage>& image,
                                           const std::shared_ptr<OVImage>& into) {
    if (!image || !image->data()) return nullptr;
    OVImageRef c = image->copyNoData();
    if (!c) return nullptr;
    // The lent buffer is taken only when row bytes and height both match, because the copy that
    // follows fills row bytes times height. An image of the same height but another stride gets
    // new memory instead.
    if (into && into->data() && into->bytesPerRow() == image->bytesPerRow() &&
        into->imageHeight() == image->imageHeight())
        c->adoptData(into->takeData());
    else if (!c->makeEmptyData())  // the container's own allocation (large buffers in huge pages)
        return nullptr;
    return c;
}

std::shared_ptr<OVImage> OVEngineCopyImage(const std::shared_ptr<OVImage>& image,
                                           const std::shared_ptr<OVImage>& into) {
    if (!image) return nullptr;
    // Without pixels there is nothing to share out among threads, and copy() then returns just the
    // description.
    if (!image->data()) return image->copy();
    size_t bytes = 0;
    if (!OVCheckedMul(size_t(image->bytesPerRow()), size_t(image->imageHeight()), &bytes)) return nullptr;
    OVImageRef c = OVEngineImageLike(image, into);
    if (!c) return nullptr;
    const auto* src = reinterpret_cast<const uint8_t*>(image->data());
    auto* dst = reinterpret_cast<uint8_t*>(c->data());
    // Small images (thumbnails) are not worth the threads.
    constexpr size_t kChunk = size_t(1) << 20;
    // Up to 4 MiB, for example 512 x 512 pixels of 16 bytes, one plain copy does the work.
    if (bytes <= 4 * kChunk) {
        std::memcpy(dst, src, bytes);
    } else {
        // The chunk count is rounded up: 10.5 MiB gives 11 chunks, and the last copies only the
        // remaining 0.5 MiB. Chunks do not overlap, so the threads need no lock.
        tbb::parallel_for(tbb::blocked_range<size_t>(0, (bytes + kChunk - 1) / kChunk),
                          [&](const tbb::blocked_range<size_t>& r) {
                              for (size_t i = r.begin(); i != r.end(); ++i) {
                                  const size_t begin = i * kChunk;
                                  std::memcpy(dst + begin, src + begin, std::min(kChunk, bytes - begin));
                              }
                          });
    }
    return c;
}

}  // namespace ov
