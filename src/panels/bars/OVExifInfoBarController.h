// The EXIF information bar: the shooting data of the open image on the left (ISO speed, focal length, aperture,
// exposure time), its pixel size and bit depth on the right, thin separators between the shown fields, and in the
// middle a zoom control in percent. The texts are made by OVExifStrings; the bar is built in code.
#pragma once
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controls/OVSliderControlView.h"

namespace ov {

class OVImage;

// The bar's texts, with the spaces their formats put around them. Values read from a file that are not finite,
// negative or too large for an integer count as missing (an empty text).
struct OVExifStrings {
    static std::string iso(double isoSpeed);
    static std::string focalLength(double millimetres);
    // f-numbers below 1 are shown too when positive ("  f/0.9  ").
    static std::string aperture(double fNumber);
    static std::string exposure(double seconds);
    static std::string bitDepth(int64_t bits);
    static std::string size(uint64_t width, uint64_t height);
};

class OVExifInfoBarController : public QObject {
    Q_OBJECT
public:
    explicit OVExifInfoBarController(QObject* parent = nullptr);
    ~OVExifInfoBarController() override;

    QWidget* view();
    void loadView();
    // The size shown is the picture's as turned by `orientation` (an EXIF orientation: 5 to 8 swap the sides).
    void presentImageData(const std::shared_ptr<OVImage>& image, int32_t orientation = 1);
    // Percent; the control's range with default 100.
    void setMinZoom(double minZoom, double maxZoom);
    void setZoom(double zoom);
    double zoom() const;
    void setShowZoom(bool show);
    bool showZoom() const;
    const std::function<void(int64_t percent)>& zoomSwitchCallback() const { return zoomSwitchCallback_; }
    void setZoomSwitchCallback(std::function<void(int64_t percent)> callback) {
        zoomSwitchCallback_ = std::move(callback);
    }
    void zoomChanged(double value);

    // The fields, left to right, and the separators made for them (for tests); a field or separator that does not
    // fit the bar's width is hidden.
    QLabel* isoLabel() const { return isoLabel_.data(); }
    QLabel* FLLabel() const { return FLLabel_.data(); }
    QLabel* AVLabel() const { return AVLabel_.data(); }
    QLabel* TVLabel() const { return TVLabel_.data(); }
    QLabel* resolutionLabel() const { return resolutionLabel_.data(); }
    QLabel* bitLabel() const { return bitLabel_.data(); }
    const std::vector<QPointer<QWidget>>& separators() const { return separators_; }
    OVInfoBarZoomControlView* zoomView() const { return zoomView_.data(); }

private:
    void putSeparator(double x, bool followsRightEdge);
    void layoutRight();
    // On a bar too narrow for every field the less important ones are hidden: the bit depth always shows whole,
    // the size goes before it, and the shooting data goes from its last field back.
    void fitToWidth();

    // The bar's views belong to the window that shows the bar.
    QPointer<QWidget> view_;
    QPointer<QLabel> isoLabel_, FLLabel_, AVLabel_, TVLabel_, resolutionLabel_, bitLabel_;
    QPointer<OVInfoBarZoomControlView> zoomView_;
    std::vector<QPointer<QWidget>> separators_;
    std::function<void(int64_t)> zoomSwitchCallback_;
};

}  // namespace ov
