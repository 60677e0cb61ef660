// Activity indicators.
#include "controls/OVProgressIndicator.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "controls/OVControlSupport.h"
#include "foundation/OVLog.h"
#include "services/OVImages.h"

namespace ov {

// The lit position moves down and wraps: from 0 it goes to numFins_ and then numFins_ - 1, keeping
// the index in range. As paintEvent lays the fins out anticlockwise, the light runs clockwise.
void OVProgressFins::step(bool displayedWhenStopped) {
    if (position_ < 1) position_ = numFins_;
    --position_;
    const double floor = displayedWhenStopped ? 0.15 : 0.01;
    // A fin lit at 1.0 fades to 0.85, then 0.7225, and so on down to the floor.
    for (double& a : alphas_) a = std::max(floor, a * 0.85);
    alphas_[size_t(position_)] = 1.0;
}

// --- OVProgressIndicator -------------------------------------------------------------------------------------

OVProgressIndicator::OVProgressIndicator(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(kStepMilliseconds);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &OVProgressIndicator::updateFrame);
}

OVProgressIndicator::~OVProgressIndicator() { timer_.stop(); }

// A second start while running is ignored, so the fins are not reset. A determinate indicator has
// nothing to animate.
void OVProgressIndicator::startAnimation(QObject*) {
    if (!indeterminate_ || animating_) return;
    actuallyStartAnimation();
}

void OVProgressIndicator::stopAnimation(QObject*) { actuallyStopAnimation(); }

void OVProgressIndicator::setStyle(int style) {
    if (style != 1) OVLog("Non-spinning styles not available.");
    OVParameterAssert(style == 1);
}

void OVProgressIndicator::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;  // the fins keep their alphas in the new colour
    update();
}

void OVProgressIndicator::setBackgroundColor(const QColor& color) {
    if (color == backgroundColor_) return;
    backgroundColor_ = color;
    update();
}

void OVProgressIndicator::setDrawsBackground(bool on) {
    drawsBackground_ = on;
    update();
}

// Switching back to indeterminate does not restart the fins; startAnimation must be called again.
void OVProgressIndicator::setIndeterminate(bool on) {
    indeterminate_ = on;
    if (!on && animating_) actuallyStopAnimation();
    update();
}

void OVProgressIndicator::setDoubleValue(double value) {
    if (indeterminate_) setIndeterminate(false);
    doubleValue_ = value;
    update();
}

void OVProgressIndicator::setMaxValue(double value) {
    maxValue_ = value;
    update();
}

void OVProgressIndicator::setUsesThreadedAnimation(bool on) {
    if (usesThreadedAnimation_ == on) return;
    usesThreadedAnimation_ = on;
    if (animating_) {
        actuallyStopAnimation();
        actuallyStartAnimation();
    }
}

void OVProgressIndicator::setDisplayedWhenStopped(bool on) {
    displayedWhenStopped_ = on;
    if (!animating_) setVisible(on);
}

void OVProgressIndicator::actuallyStartAnimation() {
    actuallyStopAnimation();
    // Set after the stop above, which clears it, and before show(), whose showEvent starts the
    // timer only while this is true.
    animating_ = true;
    fins_.start();
    if (!displayedWhenStopped_) show();
    if (isVisible()) timer_.start();  // a hidden indicator starts when it is shown
}

void OVProgressIndicator::actuallyStopAnimation() {
    animating_ = false;
    if (!displayedWhenStopped_) hide();
    timer_.stop();
    update();
}

void OVProgressIndicator::updateFrame() {
    fins_.step(displayedWhenStopped_);
    update();
}

void OVProgressIndicator::showEvent(QShowEvent*) {
    if (animating_ && !timer_.isActive()) timer_.start();
}

void OVProgressIndicator::hideEvent(QHideEvent*) {
    // Out of sight the fins stop stepping; they go on where they were when shown again.
    timer_.stop();
}

void OVProgressIndicator::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double size = std::min(width(), height());
    if (drawsBackground_) p.fillRect(rect(), backgroundColor_);
    p.translate(width() / 2.0, height() / 2.0);
    if (indeterminate_) {
        // One stroke, turned twelve times; the first fin points up and the next ones follow anticlockwise.
        QPen pen(Qt::black, 0.0859375 * size, Qt::SolidLine, Qt::RoundCap);
        // At size 32 the fin runs from 7.5 to 13.5 above the centre with a pen 2.75 wide, so its
        // round end stays inside the widget.
        const QLineF fin(0, -0.234375 * size, 0, -0.421875 * size);
        const double step = 6.282185 / fins_.numFins() * 180.0 / M_PI;
        for (int i = 0; i < fins_.numFins(); ++i) {
            QColor c = color_;
            c.setAlphaF(color_.alphaF() * (animating_ ? fins_.alpha(i) : 0.15));
            pen.setColor(c);
            p.setPen(pen);
            p.drawLine(fin);
            p.rotate(-step);
        }
    } else {
        // At size 32 the line is 1.32 wide and the radius about 14.6, which keeps the outer edge,
        // about 15.3, within the half size of 16.
        const double w = 1 + 0.01 * size, r = (size - w) / 2.1;
        p.setPen(QPen(color_, w));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QPointF(0, 0), r, r);
        // A zero maximum gives an empty pie instead of a division by zero, and values outside the
        // range are clamped.
        const double fraction = maxValue_ != 0 ? std::clamp(doubleValue_ / maxValue_, 0.0, 1.0) : 0.0;
        p.setPen(Qt::NoPen);
        p.setBrush(color_);
        // Qt counts pie angles in sixteenths of a degree, anticlockwise from three o'clock. So the
        // pie starts at the top and the minus sign fills it clockwise: 30 of 120 sweeps -1440, a
        // quarter turn.
        p.drawPie(QRectF(-r, -r, 2 * r, 2 * r), 90 * 16, -int(std::lround(360.0 * 16 * fraction)));
    }
}

// --- OVSpinner -----------------------------------------------------------------------------------------------

OVSpinner::OVSpinner(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(kPeriodMilliseconds / kFrames / 2);  // twice per frame, so no frame is skipped
    connect(&timer_, &QTimer::timeout, this, &OVSpinner::tick);
    commonInit();
}

QString OVSpinner::frameName(int index) { return QStringLiteral("spinner%1").arg(index, 2, 10, QLatin1Char('0')); }

// Multiplies before dividing, since the integer division done first would give 0. The remainder is
// below the period, so the result stays below kFrames; negative times count as 0.
int OVSpinner::frameAt(qint64 ms) {
    if (ms < 0) ms = 0;
    return int((ms % kPeriodMilliseconds) * kFrames / kPeriodMilliseconds);
}

void OVSpinner::commonInit() {
    frames_.clear();
    for (int i = 0; i < kFrames; ++i) {
        QPixmap image = OVImageNamed(frameName(i), devicePixelRatioF());
        OVParameterAssert(!image.isNull());
        frames_.push_back(image);
    }
    // The clock runs on while the spinner is hidden, so it comes back at the frame the time calls
    // for, not where it stopped.
    clock_.start();
    frame_ = 0;
    if (isVisible()) timer_.start();
}

void OVSpinner::tick() {
    const int frame = frameAt(clock_.elapsed());
    if (frame == frame_) return;
    frame_ = frame;
    update();
}

void OVSpinner::showEvent(QShowEvent*) { timer_.start(); }
void OVSpinner::hideEvent(QHideEvent*) { timer_.stop(); }

void OVSpinner::paintEvent(QPaintEvent*) {
    if (frames_.empty() || frames_.back().isNull()) return;
    QPainter p(this);
    // Looked up again at the painter's ratio, which may differ from the one at construction. Here
    // frames_ serves only for the presence check and the size; using the last frame's size
    // throughout gives every frame the same origin.
    const QPixmap image = OVImageNamed(frameName(frame_), OVPaintRatio(p));
    const QSizeF s = frames_.back().deviceIndependentSize();
    p.drawPixmap(QPointF(std::round((width() - s.width()) / 2), std::round((height() - s.height()) / 2)), image);
}

}  // namespace ov
