// OVHistogramView: the colour histogram of an image (the adjust panel hands it the rendered thumbnail). The red,
// green and blue values are counted into 256 bins per screen pixel ratio, scaled so that a few extreme bins do not
// flatten the rest, and painted into a bitmap at the screen's pixel resolution. A click cycles the display type:
// all channels, red, green, blue, overlap. Counting and painting are plain functions (OVHistogram).
#pragma once
#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace ov {

class OVImage;

enum OVHistogramType : int8_t {
    OVHistogramAll = 0,
    OVHistogramRed = 1,
    OVHistogramGreen = 2,
    OVHistogramBlue = 3,
    OVHistogramOverlap = 4
};

struct OVHistogram {
    // Counts of lanes A, R, G, B of the image's float pixels over `bins` equal bins of 0..1 (values outside fall
    // into the end bins).
    static std::array<std::vector<uint64_t>, 4> count(const OVImage& image, int bins);
    // The scale maximum of each colour channel (R, G, B): its largest count over bins 1..N-2, at most a fortieth
    // of the pixel count (at least 1, so small images still draw).
    static std::array<uint64_t, 3> maxima(const std::array<std::vector<uint64_t>, 4>& counts, uint64_t pixelCount);
    // The bitmap: W x H pixels of 4 bytes (red, green, blue, alpha, not premultiplied), rows from the top.
    static void paint(const std::array<std::vector<uint64_t>, 4>& counts, const std::array<uint64_t, 3>& max, int W,
                      int H, int8_t type, uint8_t* rgba);
};

class OVHistogramView : public QWidget {
    Q_OBJECT
public:
    explicit OVHistogramView(QWidget* parent = nullptr);
    void setImage(const std::shared_ptr<OVImage>& image);
    const std::shared_ptr<OVImage>& image() const { return image_; }
    int8_t type() const { return type_; }
    // The histogram as an image at the given pixel ratio (null without an image or an empty view).
    QImage newHistogramImage(qreal devicePixelRatio);
    void buildData(int W, int H, int N);
    void destroyData();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    int8_t type_ = OVHistogramAll;
    std::shared_ptr<OVImage> image_;
    std::array<std::vector<uint64_t>, 4> histogram_;
    std::vector<uint8_t> map_;
    int mapWidth_ = 0, mapHeight_ = 0, bins_ = 0;
    bool counted_ = false;
};

}  // namespace ov
