// The histogram: counting, scaling, painting and the view.
// The engine's headers come before Qt's: Qt's "emit" keyword would break the thread library's headers.
#include "engine/OVImage.h"
#include "vimage/histogram.h"

#include "panels/adjust/OVHistogramView.h"

#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <mutex>

#include "foundation/OVQueue.h"

namespace ov {

// Turns an image's float pixels into a painted colour histogram in three steps: parallel counting
// into bins, choosing a capped scale per channel, and filling an RGBA buffer column by column. The
// view owns the buffer and the counts and runs the steps from its paint event. Counting is the
// costly step, so its result is kept until the image, size or screen changes, each of which goes
// through destroyData. A click only changes the display type and repaints from the kept counts.
std::array<std::vector<uint64_t>, 4> OVHistogram::count(const OVImage& image, int bins) {
    std::array<std::vector<uint64_t>, 4> counts;
    for (auto& c : counts) c.assign(size_t(std::max(bins, 0)), 0);
    const size_t W = size_t(image.imageWidth()), H = size_t(image.imageHeight());
    if (!image.data() || bins <= 0 || W == 0 || H == 0) return counts;
    // The row stride in floats, never less than four lanes per pixel, so a stride reported as 0 is
    // read as tightly packed rows.
    const size_t rowFloats = std::max<size_t>(size_t(image.bytesPerRow()) / 4, W * 4);
    const float scale = float(bins) / (1.0f - 0.0f);
    constexpr size_t kBand = 32;
    std::mutex merge;
    // The band count is rounded up so the last rows are not lost: 70 rows make three bands of 32,
    // 32 and 6. Each band fills its own arrays, so threads share nothing while counting.
    parallelApply((H + kBand - 1) / kBand, [&](size_t band) {
        std::array<std::vector<uint64_t>, 4> local;
        for (auto& c : local) c.assign(size_t(bins), 0);
        for (size_t y = band * kBand; y < std::min(H, (band + 1) * kBand); ++y) {
            const float* s = image.data() + y * rowFloats;
            for (size_t x = 0; x < W; ++x, s += 4)
                for (int c = 0; c < 4; ++c) ++local[c][vimage::HistogramBinPlanarF(s[c], scale, 0.0f, unsigned(bins))];
        }
        // The lock is taken once per band, only to add the finished band to the shared totals.
        std::lock_guard<std::mutex> lock(merge);
        for (int c = 0; c < 4; ++c)
            for (int i = 0; i < bins; ++i) counts[c][i] += local[c][i];
    });
    return counts;
}

std::array<uint64_t, 3> OVHistogram::maxima(const std::array<std::vector<uint64_t>, 4>& counts, uint64_t pixels) {
    std::array<uint64_t, 3> max{0, 0, 0};
    const size_t N = counts[1].size();
    // Below 40 pixels a fortieth would be 0 and nothing would ever be drawn.
    const uint64_t cap = std::max<uint64_t>(1, pixels / 40);
    // With fewer than three bins there are no inner ones; the maxima stay 0, which paint takes as
    // "channel absent".
    if (N < 3) return max;
    for (int c = 0; c < 3; ++c) {
        // The end bins are left out because out-of-range values pile up there and would flatten
        // the rest. Lane 0 is alpha, hence c + 1.
        for (size_t i = 1; i + 1 < N; ++i) max[c] = std::max(max[c], counts[c + 1][i]);
        // For 1,000,000 pixels the cap is 25,000, so an inner peak of 60,000 is scaled as 25,000
        // and its bar runs off the top.
        max[c] = std::min(max[c], cap);
    }
    return max;
}

void OVHistogram::paint(const std::array<std::vector<uint64_t>, 4>& counts, const std::array<uint64_t, 3>& max, int W,
                        int H, int8_t type, uint8_t* rgba) {
    const int N = int(counts[1].size());
    if (W <= 0 || H <= 0 || N <= 0) return;
    for (int x = 0; x < W; ++x) {
        // Maps the column to a bin: with 256 bins over 100 columns, column 50 shows bin 128. The
        // minimum keeps float rounding from stepping past the last bin.
        const int k = std::min(N - 1, int(float(x) * (float(N) / float(W))));
        int64_t top[3];
        bool present[3];
        for (int c = 0; c < 3; ++c) {
            present[c] = max[c] != 0;
            // The row where the bar starts, counted from the top: a count of 50 against a maximum
            // of 200 at height 100 gives row 75. A count of 0 gives row H, so nothing is drawn; a
            // count above the maximum gives a negative row, so the column is filled without an
            // outline.
            top[c] = present[c] ? int64_t(H) - int64_t(counts[c + 1][size_t(k)] * uint64_t(H) / max[c]) : 0;
        }
        // A brightness ramp from 0.7 at the left edge to almost 1.0 at the right. It scales the
        // colours but not the alpha.
        const float g = float(x) / float(W) * 0.3f + 0.7f;
        for (int y = 0; y < H; ++y) {
            bool on[3] = {false, false, false};
            bool outline = false;
            for (int c = 0; c < 3; ++c) {
                if (!present[c]) continue;
                if (y > top[c]) on[c] = true;
                if (y == top[c]) on[c] = outline = true;
            }
            int r = on[0] ? 255 : 0, gr = on[1] ? 255 : 0, b = on[2] ? 255 : 0, a = 0;
            switch (type) {
                case OVHistogramAll:
                    a = (on[0] || on[1] || on[2]) ? 255 : 0;
                    // An outline pixel of one channel wins over the fill of the others, so each
                    // curve stays visible. Elsewhere two overlapping channels simply mix, red and
                    // green giving yellow.
                    if (outline) r = gr = b = 30;
                    else if (on[0] && on[1] && on[2]) r = gr = b = 190;
                    break;
                case OVHistogramRed:
                    gr = b = 0;
                    a = on[0] ? 255 : 0;
                    break;
                case OVHistogramGreen:
                    r = b = 0;
                    a = on[1] ? 255 : 0;
                    break;
                case OVHistogramBlue:
                    r = gr = 0;
                    a = on[2] ? 255 : 0;
                    break;
                // The overlap display: a pixel is drawn only where all three bars cover it.
                default:
                    if (on[0] && on[1] && on[2]) {
                        r = gr = b = a = 255;
                    } else {
                        r = gr = b = a = 0;
                    }
                    break;
            }
            uint8_t* px = rgba + (size_t(y) * size_t(W) + size_t(x)) * 4;
            px[0] = uint8_t(int(float(r) * g));
            px[1] = uint8_t(int(float(gr) * g));
            px[2] = uint8_t(int(float(b) * g));
            px[3] = uint8_t(a);
        }
    }
}

OVHistogramView::OVHistogramView(QWidget* parent) : QWidget(parent) {}

void OVHistogramView::setImage(const std::shared_ptr<OVImage>& image) {
    image_ = image;
    destroyData();
    update();
}

void OVHistogramView::buildData(int W, int H, int N) {
    map_.assign(size_t(W) * size_t(H) * 4, 0);
    mapWidth_ = W;
    mapHeight_ = H;
    bins_ = N;
    // The buffer is only allocated here; clearing the flag makes newHistogramImage count again for
    // the new bin number.
    counted_ = false;
}

void OVHistogramView::destroyData() {
    map_.clear();
    map_.shrink_to_fit();
    for (auto& c : histogram_) c.clear();
    mapWidth_ = mapHeight_ = bins_ = 0;
    counted_ = false;
}

QImage OVHistogramView::newHistogramImage(qreal b) {
    // Written as a negation so that a NaN ratio is refused as well as zero and negative ones.
    if (!image_ || !(b > 0)) return QImage();
    // Sizes are in device pixels: a view 300 wide at ratio 2 gets 600 columns and 512 bins.
    const int W = int(width() * b), H = int(height() * b), N = int(256 * b);
    if (W <= 0 || H <= 0) return QImage();
    if (map_.empty() || mapWidth_ != W || mapHeight_ != H || bins_ != N) buildData(W, H, N);
    // The counts are kept until the image, the size or the screen changes; the bitmap is painted every time.
    if (!counted_) {
        histogram_ = OVHistogram::count(*image_, N);
        counted_ = true;
    }
    OVHistogram::paint(histogram_, OVHistogram::maxima(histogram_, image_->imageWidth() * image_->imageHeight()), W, H,
                       type_, map_.data());
    // QImage wraps map_ without copying it. The returned image is valid only while the buffer
    // lives and shows whatever is painted there next, so a caller that keeps it needs a deep copy.
    QImage out(map_.data(), W, H, W * 4, QImage::Format_RGBA8888);
    out.setDevicePixelRatio(b);
    return out;
}

void OVHistogramView::paintEvent(QPaintEvent*) {
    const QImage img = newHistogramImage(devicePixelRatioF());
    if (img.isNull()) return;
    QPainter p(this);
    p.drawImage(QRectF(rect()), img);
}

void OVHistogramView::mouseReleaseEvent(QMouseEvent*) {
    // Steps through the five display types and wraps from overlap (4) to all channels (0).
    type_ = int8_t((type_ + 1) % 5);
    update();
}

// No update() is needed, as Qt sends a paint event after a resize and that rebuilds the data.
void OVHistogramView::resizeEvent(QResizeEvent*) { destroyData(); }

void OVHistogramView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ScreenChangeInternal) {
        destroyData();
        update();
    }
    QWidget::changeEvent(event);
}

}  // namespace ov
