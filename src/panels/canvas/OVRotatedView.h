// A view placed by a frame in its parent's coordinates (points, origin at the bottom left, y up), mirrored left to
// right and turned about its frame's centre by multiples of 90 degrees, as the canvases, the gradient handle and
// the navigator's picture are shown in an image's orientation. Its own coordinates (bounds) are the unturned
// frame's, y up.
#pragma once
#include <QTransform>
#include <QWidget>
#include <cstdint>

#include "foundation/OVGeometry.h"

namespace ov {

class OVRotatedView : public QWidget {
    Q_OBJECT
public:
    explicit OVRotatedView(QWidget* parent = nullptr);

    // The frame before rotation; the bounds take its size. A changed size reaches boundsDidChange.
    void setFrame(const OVRect& frame);
    OVRect frame() const { return frame_; }
    OVRect bounds() const { return OVRect(0, 0, frame_.width(), frame_.height()); }
    // Counter-clockwise degrees about the frame's centre.
    void setFrameCenterRotation(double degrees);
    double frameCenterRotation() const { return rotation_; }
    // Mirrored left to right about the frame's centre before the turn.
    void setFrameMirrored(bool mirrored);
    bool frameMirrored() const { return mirrored_; }
    // The turn and mirror that show a picture of the EXIF orientation (1..8) upright.
    void setFrameOrientation(int64_t orientation);
    // Places the widget again (after the parent's size changed).
    void applyWidgetGeometry();

    // Widget pixels (y down, turned) to bounds points (y up) and back.
    OVPoint boundsPointFromWidget(QPointF widgetPoint) const;
    QPointF widgetPointFromBounds(OVPoint point) const;
    // Maps bounds coordinates with y down into the widget: set it on a painter to draw in bounds coordinates.
    QTransform paintTransform() const;
    // A bounds rectangle (y up) as a painter rectangle (y down) under paintTransform.
    QRectF paintRect(const OVRect& r) const {
        return QRectF(r.minX(), frame_.height() - r.maxY(), r.width(), r.height());
    }

protected:
    virtual void boundsDidChange(const OVRect& oldBounds, const OVRect& newBounds) {}

private:
    OVRect frame_;
    double rotation_ = 0;
    bool mirrored_ = false;
};

// Places a plain widget by a frame in its parent's coordinates (points, y up).
void OVSetWidgetFrame(QWidget* widget, const OVRect& frame);
// A widget's frame in its parent's coordinates (points, y up).
OVRect OVWidgetFrame(const QWidget* widget);
// The same against a parent of the given height (the height it had before a resize).
OVRect OVWidgetFrame(const QWidget* widget, double parentHeight);

}  // namespace ov
