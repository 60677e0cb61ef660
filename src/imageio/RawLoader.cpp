// The RAW loader over LibRaw's plain function interface.
#include "imageio/RawLoader.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "foundation/OVAlignedBuffer.h"
#include "imageio/OVImageSource.h"

namespace ov {

namespace {

bool finitePositive(float v) { return std::isfinite(v) && v > 0.0f; }

// A record whose numbers would make the development or the camera record meaningless is refused, so the
// caller falls back to the ordinary decoder: no frame, a colour count outside 1..4, a white level of 0 (its
// 16-bit scaling would never end), missing daylight multipliers (divisions by 0 downstream) or matrices that
// are not finite.
bool usable(const libraw_data_t* d) {
    const auto& s = d->sizes;
    const auto& c = d->color;
    if (s.width == 0 || s.height == 0 || s.raw_width == 0 || s.raw_height == 0) return false;
    if (uint64_t(s.width) * uint64_t(s.height) > OVImageSource::maximumPixelCount()) return false;
    if (d->idata.colors < 1 || d->idata.colors > 4) return false;
    if (c.maximum == 0) return false;
    for (int k = 0; k < 3; ++k)
        if (!finitePositive(c.pre_mul[k])) return false;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 4; ++k)
            if (!std::isfinite(c.rgb_cam[r][k])) return false;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 3; ++k)
            if (!std::isfinite(c.cam_xyz[r][k])) return false;
    for (int k = 0; k < 4; ++k)
        if (!std::isfinite(c.cam_mul[k]) || !std::isfinite(c.pre_mul[k])) return false;
    return true;
}

// The white level stays the file's own: LibRaw would otherwise lower it to the brightest sample it finds.
void configure(libraw_data_t* d) { d->params.adjust_maximum_thr = 0.0f; }

libraw_data_t* finishOpen(libraw_data_t* d, int openResult) {
    // Unpacking allocates the sensor's whole frame: a frame beyond the pixel limit is refused before that.
    const bool fits = openResult == LIBRAW_SUCCESS &&
                      OVImageSizeWithinLimit(std::max<uint64_t>(d->sizes.raw_width, d->sizes.width),
                                             std::max<uint64_t>(d->sizes.raw_height, d->sizes.height));
    if (!fits || libraw_unpack(d) != LIBRAW_SUCCESS || !usable(d)) {
        libraw_close(d);
        return nullptr;
    }
    return d;
}

}  // namespace

libraw_data_t* RawLoader::loadDataFromPath(const std::string& path) {
    if (path.empty()) return nullptr;
    libraw_data_t* d = libraw_init(0);
    if (!d) return nullptr;
    configure(d);
    return finishOpen(d, libraw_open_file(d, path.c_str()));
}

libraw_data_t* RawLoader::loadDataFromData(std::span<const uint8_t> data) {
    if (data.empty()) return nullptr;
    libraw_data_t* d = libraw_init(0);
    if (!d) return nullptr;
    configure(d);
    return finishOpen(d, libraw_open_buffer(d, const_cast<uint8_t*>(data.data()), data.size()));
}

bool RawLoader::extractDataAndRecycle(libraw_data_t* data, uint64_t* width, uint64_t* height, float** pixels) {
    if (pixels) *pixels = nullptr;
    if (!data || !width || !height || !pixels) return false;
    // Linear output: the white level maps to the top of the 16-bit range, no brightening of the histogram.
    data->params.no_auto_bright = 1;
    bool ok = libraw_dcraw_process(data) == LIBRAW_SUCCESS;
    libraw_processed_image_t* img = nullptr;
    if (ok) {
        int err = 0;
        img = libraw_dcraw_make_mem_image(data, &err);
        ok = img && err == LIBRAW_SUCCESS && img->type == LIBRAW_IMAGE_BITMAP && img->bits == 16 &&
             (img->colors == 3 || img->colors == 1) && img->width > 0 && img->height > 0;
    }
    OVAlignedPtr<float> buf;
    size_t w = 0, h = 0;
    if (ok) {
        w = img->width;
        h = img->height;
        size_t n = 0;
        ok = OVCheckedMul(w, h, &n) && n <= OVImageSource::maximumPixelCount() &&
             size_t(img->data_size) >= n * img->colors * 2;
        if (ok) buf = OVAlignedAlloc<float>(n * 4);
        ok = ok && buf;
    }
    if (ok) {
        const uint16_t* src = reinterpret_cast<const uint16_t*>(img->data);
        const int colors = img->colors;
        float* dst = buf.get();
        tbb::parallel_for(tbb::blocked_range<size_t>(0, h), [&](const tbb::blocked_range<size_t>& r) {
            for (size_t y = r.begin(); y < r.end(); ++y) {
                const uint16_t* s = src + y * w * colors;
                float* d = dst + y * w * 4;
                for (size_t x = 0; x < w; ++x) {
                    uint16_t v[3];
                    std::memcpy(v, s + x * colors, sizeof(uint16_t) * colors);
                    if (colors == 1) v[1] = v[2] = v[0];
                    d[4 * x] = 1.0f;
                    d[4 * x + 1] = v[0] * (1.0f / 65535.0f);
                    d[4 * x + 2] = v[1] * (1.0f / 65535.0f);
                    d[4 * x + 3] = v[2] * (1.0f / 65535.0f);
                }
            }
        });
    }
    if (img) libraw_dcraw_clear_mem(img);
    libraw_recycle(data);
    if (!ok) return false;
    *width = w;
    *height = h;
    *pixels = buf.release();
    return true;
}

}  // namespace ov
