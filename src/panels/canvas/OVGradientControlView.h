// OVGradientControlView: the on-image handle of the gradient mask tool: three parallel lines (the gradient's
// centre line and its two edges) with a move thumb, which the user moves, rotates or widens. After every change it
// reports tilt, relative height and relative origin through its callback. The handle's rules live in
// OVGradientHandleModel (view coordinates: points, origin at the bottom left, y up).
#pragma once
#include <QCursor>
#include <functional>

#include "foundation/OVGeometry.h"
#include "panels/canvas/OVRotatedView.h"

namespace ov {

// The part of the handle under the pointer.
enum OVGradientHandleState : int {
    OVGradientNone = 0,
    OVGradientMove = 1,
    OVGradientRotate = 2,
    OVGradientUpperEdge = 3,
    OVGradientLowerEdge = 4
};

class OVGradientHandleModel {
public:
    OVGradientHandleModel() { reset(); }
    void reset();

    void setViewSize(OVSize size) { size_ = size; }
    OVSize viewSize() const { return size_; }
    double tilt() const { return tilt_; }
    // Stored as fmod(value, 2 pi).
    void setTilt(double tilt);
    OVPoint relativeOrigin() const { return relativeOrigin_; }
    void setRelativeOrigin(OVPoint origin) { relativeOrigin_ = origin; }
    double relativeHeight() const { return relativeHeight_; }
    void setRelativeHeight(double height) { relativeHeight_ = height; }

    // The centre O in view points and the half distance h between the edges.
    OVPoint center() const { return OVPoint{relativeOrigin_.x * size_.width, relativeOrigin_.y * size_.height}; }
    double halfHeight() const { return relativeHeight_ * size_.height; }
    // Local frame (turned about O by the tilt) to view, or back.
    OVPoint tiltedPoint(OVPoint p, bool backwards) const;
    // The pointer's angle about O, from straight up towards the right.
    double angleAt(OVPoint p) const;

    // The hover test: the state a press at p would start (0 outside the view).
    int hoverState(OVPoint p) const;
    int state() const { return state_; }
    void setState(int state) { state_ = state; }
    // A press at p in the current state.
    void mouseDown(OVPoint p);
    // A drag to p; true when the geometry changed.
    bool mouseDragged(OVPoint p);

private:
    OVSize size_;
    OVPoint relativeOrigin_;
    double relativeHeight_ = 0.1;
    double tilt_ = 0;
    double sinT_ = 0, cosT_ = 1, sinBack_ = 0, cosBack_ = 1;
    int state_ = OVGradientNone;
    OVPoint lastDragLocation_;
    double lastAngle_ = 0;
};

class OVGradientControlView : public OVRotatedView {
    Q_OBJECT
public:
    using Callback = std::function<void(double tilt, double relativeHeight, double originX, double originY)>;

    explicit OVGradientControlView(QWidget* parent = nullptr);
    ~OVGradientControlView() override;
    void reset();
    void setTilt(double tilt);
    double tilt() const { return model_.tilt(); }
    void setRelativeOrigin(OVPoint origin);
    OVPoint relativeOrigin() const { return model_.relativeOrigin(); }
    void setRelativeHeight(double height);
    double relativeHeight() const { return model_.relativeHeight(); }
    const Callback& callback() const { return callback_; }
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    void sendCallback();
    const OVGradientHandleModel& model() const { return model_; }
    // The rotate cursor for the pointer at p (view points).
    QCursor tiltCursorAt(OVPoint p) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;
    // The extension's pointer watch over the rest of the host window.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void boundsDidChange(const OVRect& oldBounds, const OVRect& newBounds) override;

private:
    void hoverTest(OVPoint p);

    OVGradientHandleModel model_;
    Callback callback_;
    bool pressed_ = false;
};

}  // namespace ov
