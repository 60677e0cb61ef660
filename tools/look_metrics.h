// Measures of how a picture looks, to say what a preset does to it: brightness, contrast, colourfulness, fine
// detail, the dark tones, the edges against the centre, warmth and clipping, on ARGBFFFF images (lanes A, R, G, B;
// colour 0..1); and the render of a picture through the default layer with a preset's values.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "engine/OVPreset.h"
#include "foundation/OVQueue.h"

namespace looks {

struct Measures {
    double brightness = 0;  // mean luma (0.299 R + 0.587 G + 0.114 B)
    double contrast = 0;  // standard deviation of the luma
    double colourfulness = 0;  // Hasler and Suesstrunk's measure on 0..255 samples (0 for grey pictures)
    double detail = 0;  // mean absolute 4-neighbour Laplacian of the luma, x 1000
    double darkTones = 0;  // mean luma of the pixels in the darkest quarter of the picture (by the original's order)
    double edges = 0;  // mean luma of the outer tenth of each side over that of the central half
    double warmth = 0;  // mean R - B
    double clippedHighlights = 0;  // share of pixels with a channel at 1
    double clippedShadows = 0;  // share of pixels with every channel at 0
};

inline double lumaAt(const float* p) { return 0.299 * p[1] + 0.587 * p[2] + 0.114 * p[3]; }

// The pixels that are the darkest quarter of `reference` (the original), so that a preset's dark tones are measured
// on the same pixels before and after.
inline std::vector<size_t> darkestQuarter(const ov::OVImage& reference) {
    const size_t n = size_t(reference.imageWidth() * reference.imageHeight());
    std::vector<std::pair<double, size_t>> order(n);
    for (size_t i = 0; i < n; ++i) order[i] = {lumaAt(reference.data() + 4 * i), i};
    std::nth_element(order.begin(), order.begin() + long(n / 4), order.end());
    std::vector<size_t> out;
    for (size_t i = 0; i < n / 4; ++i) out.push_back(order[i].second);
    return out;
}

inline Measures measure(const ov::OVImage& img, const std::vector<size_t>& darkPixels) {
    Measures m;
    const size_t W = size_t(img.imageWidth()), H = size_t(img.imageHeight()), n = W * H;
    const float* d = img.data();
    std::vector<double> luma(n);
    double sum = 0, sum2 = 0, rg = 0, rg2 = 0, yb = 0, yb2 = 0, warm = 0, highlights = 0, shadows = 0;
    for (size_t i = 0; i < n; ++i) {
        const float* p = d + 4 * i;
        const double r = std::clamp(p[1], 0.0f, 1.0f), g = std::clamp(p[2], 0.0f, 1.0f),
                     b = std::clamp(p[3], 0.0f, 1.0f);
        const double y = luma[i] = 0.299 * r + 0.587 * g + 0.114 * b;
        sum += y;
        sum2 += y * y;
        const double a = 255 * (r - g), c = 255 * (0.5 * (r + g) - b);
        rg += a;
        rg2 += a * a;
        yb += c;
        yb2 += c * c;
        warm += r - b;
        if (std::max({r, g, b}) >= 1.0 - 1e-6) highlights += 1;
        if (std::max({r, g, b}) <= 1e-6) shadows += 1;
    }
    const double N = double(n);
    m.brightness = sum / N;
    m.contrast = std::sqrt(std::max(0.0, sum2 / N - m.brightness * m.brightness));
    const double mrg = rg / N, myb = yb / N;
    const double srg = std::sqrt(std::max(0.0, rg2 / N - mrg * mrg)),
                 syb = std::sqrt(std::max(0.0, yb2 / N - myb * myb));
    m.colourfulness = std::sqrt(srg * srg + syb * syb) + 0.3 * std::sqrt(mrg * mrg + myb * myb);
    m.warmth = warm / N;
    m.clippedHighlights = highlights / N;
    m.clippedShadows = shadows / N;
    double lap = 0;
    for (size_t y = 1; y + 1 < H; ++y)
        for (size_t x = 1; x + 1 < W; ++x) {
            const size_t i = y * W + x;
            lap += std::fabs(4 * luma[i] - luma[i - 1] - luma[i + 1] - luma[i - W] - luma[i + W]);
        }
    m.detail = 1000 * lap / double((W - 2) * (H - 2));
    double dark = 0;
    for (size_t i : darkPixels) dark += luma[i];
    m.darkTones = darkPixels.empty() ? 0 : dark / double(darkPixels.size());
    double outer = 0, centre = 0, outerN = 0, centreN = 0;
    for (size_t y = 0; y < H; ++y)
        for (size_t x = 0; x < W; ++x) {
            const bool isOuter = x < W / 10 || x >= W - W / 10 || y < H / 10 || y >= H - H / 10;
            const bool isCentre = x >= W / 4 && x < W - W / 4 && y >= H / 4 && y < H - H / 4;
            if (isOuter) outer += luma[y * W + x], outerN += 1;
            if (isCentre) centre += luma[y * W + x], centreN += 1;
        }
    m.edges = (outer / std::max(1.0, outerN)) / std::max(1e-6, centre / std::max(1.0, centreN));
    return m;
}

// The full-size render of `source` through the default layer with the preset's values (none: untouched), as the
// export makes it. Null when the render fails.
inline ov::OVImageRef renderLook(const ov::OVImageRef& source, const ov::OVPresetParameters* parameters) {
    ov::OVLayerControllerPtr controller = ov::OVLayerController::create(nullptr);
    controller->setImage(source);
    if (controller->layers().empty()) return nullptr;
    if (parameters) controller->layers().front()->activateParameters(parameters);
    ov::runSynchronouslyOnImageProcessingQueue([] {});
    ov::OVMainQueue::runUntilIdle();
    ov::OVImageRef out;
    ov::OVError error;
    const bool ok = controller->getFullsizeOutputImage(&out, &error);
    ov::OVMainQueue::runUntilIdle();
    return ok ? out : nullptr;
}

}  // namespace looks
