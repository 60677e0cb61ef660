// Drawing of the slider's pieces and the entry field's formatter.
#include "controls/OVSliderParts.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

#include "controls/OVControlSupport.h"
#include "controls/OVSliderModel.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

// Paints the layers that make up a slider and checks what is typed into its entry field. Each view
// ignores the mouse, so clicks reach whatever lies beneath, and each keeps plain state that its
// paintEvent reads later. In the body, only a changed slider value asks for a repaint; colours,
// label, default value and the two switches are merely stored, so set them before something else
// triggers the drawing. The localised titles listed here steer the body: they decide between a
// colour track and a value bar with notch.
const QStringList& OVSliderColorGradientNames() {
    // Built once, on the first call, and kept in the language of that moment. The order matters,
    // since drawsColorTrack picks the first two entries by index.
    static const QStringList names = {
        OVLocalized("Temperature", "Temperature"),
        OVLocalized("Tint", "Tint"),
        OVLocalized("Vibrance", "Vibrance"),
        OVLocalized("Saturation", "Saturation"),
    };
    return names;
}

// --- Body ----------------------------------------------------------------------------------------------------

OVSliderBodyView::OVSliderBodyView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OVSliderBodyView::setSliderValue(double value) {
    if (sliderValue_ == value) return;
    sliderValue_ = value;
    update();
}

// Based on geometry(), so the result is in the parent's coordinates, not the body's own. A body at
// x 10 with width 100 gives x 11 and width 98.
QRectF OVSliderBodyView::workFrame() const {
    const QRectF f = geometry();
    return QRectF(f.x() + 1.0, f.y(), f.width() - 2.0, f.height());
}

// The first two titles get a gradient even with the two default greys. Any other label needs at
// least three colours, so the greys alone leave its plain track visible.
bool OVSliderBodyView::drawsColorTrack() const {
    const auto& names = OVSliderColorGradientNames();
    return colors_.size() > 2 || label_ == names[0] || label_ == names[1];
}

// paintEvent repeats this condition in its own nested tests rather than calling this method, so a
// change here has to be made there too.
bool OVSliderBodyView::drawsValueBar() const {
    return sliderValue_ != defaultNormalized_ && showsValueWithColor_ && !OVSliderColorGradientNames().contains(label_);
}

bool OVSliderBodyView::drawsNotch() const { return showsNotch_ && !OVSliderColorGradientNames().contains(label_); }

void OVSliderBodyView::paintEvent(QPaintEvent*) {
    // The defaults are stored, not just used for this pass, so colors() returns two entries after
    // the first paint. It also means the gradient below has at least one colour to work with.
    if (colors_.isEmpty())
        colors_ = {OVInterfaceColor(OVColorRole::SliderTrackDark), OVInterfaceColor(OVColorRole::SliderTrackLight)};
    QPainter p(this);
    const QRectF b = rect();
    const double W = b.width();
    const qreal ratio = OVPaintRatio(p);
    p.save();
    p.setClipRect(b);
    OVDrawThreePartImage(p, b, "slider_left", "slider_center", "slider_right", OVThreePartOrientation::Horizontal);

    if (drawsColorTrack()) {
        QRectF r = b.adjusted(2.0, 2.0, -2.0, -2.0);
        if (ratio == 1.0) r.setWidth(r.width() + 1.0);
        // The gradient runs over the full width while the filled shape is inset by 2, so the
        // outermost bits of the end colours are cut off.
        QLinearGradient g(QPointF(b.left(), b.center().y()), QPointF(b.right(), b.center().y()));
        const int n = int(colors_.size());
        // Spreads the stops evenly: three colours land at 0, 0.5 and 1. A single colour goes to 0,
        // which avoids dividing by zero.
        for (int i = 0; i < n; ++i) g.setColorAt(n > 1 ? double(i) / (n - 1) : 0.0, colors_[i]);
        g.setSpread(QGradient::PadSpread);
        QPainterPath clip;
        const double radius = ratio == 1.0 ? 3.0 : 1.5;
        clip.addRoundedRect(r, radius, radius);
        p.setRenderHint(QPainter::Antialiasing);
        p.fillPath(clip, g);
        p.setRenderHint(QPainter::Antialiasing, false);
    }

    if (sliderValue_ != defaultNormalized_ && showsValueWithColor_) {
        const bool clear = OVSliderColorGradientNames().contains(label_);
        if (!clear) {
            const OVSliderValueBar bar = OVSliderValueBarFor(W, defaultNormalized_, sliderValue_);
            // Position and width come from the bar calculation; only the height is set here, 2
            // points short at top and bottom, so a body 16 high gets a bar 12 high.
            const QRectF r(bar.x, b.top() + 2.0, bar.width, b.height() - 4.0);
            const QColor gold = OVInterfaceColor(OVColorRole::SliderValueBar);
            if (bar.rounded) {
                p.setRenderHint(QPainter::Antialiasing);
                QPainterPath path;
                path.addRoundedRect(r, 2.5, 2.5);
                p.fillPath(path, gold);
                p.setRenderHint(QPainter::Antialiasing, false);
            } else {
                p.fillRect(r, gold);
            }
        }
    }
    p.restore();

    if (drawsNotch()) {
        const QPixmap notch = OVImageNamed("slider_notch", ratio);
        if (!notch.isNull()) {
            const QSizeF ns = notch.deviceIndependentSize();
            // Rounding down keeps the notch on a whole x: a body 101 wide and a notch 4 wide give
            // 50.5 - 2 = 48.5, drawn at 48.
            p.drawPixmap(QPointF(std::floor(b.center().x() - ns.width() * 0.5), b.top() + 1.0), notch);
        }
    }
}

// --- Thumb ---------------------------------------------------------------------------------------------------

OVSliderThumbView::OVSliderThumbView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The extra point of height is the gap paintEvent leaves under the picture. Without a picture a
// fixed size is returned, so the layout still has a usable thumb area.
QSize OVSliderThumbView::preferredSize() {
    const QSizeF s = OVImageNamed("slider_thumb", 1.0).deviceIndependentSize();
    if (s.isEmpty()) return QSize(11, 16);
    return QSize(qRound(s.width()), qRound(s.height()) + 1);
}

void OVSliderThumbView::setHighlighted(bool on) {
    if (highlighted_ == on) return;
    highlighted_ = on;
    update();
}

void OVSliderThumbView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QPixmap thumb = OVImageNamed("slider_thumb", OVPaintRatio(p));
    if (thumb.isNull()) return;
    // One point below the picture, as the picture sits one point above the view's bottom.
    p.drawPixmap(QPointF(0, height() - thumb.deviceIndependentSize().height() - 1.0), thumb);
}

// --- Grade ---------------------------------------------------------------------------------------------------

OVSliderGradeView::OVSliderGradeView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

std::vector<OVSliderGradeView::Tick> OVSliderGradeView::ticks(QSizeF size) {
    std::vector<Tick> out;
    // One less than the width, so the last tick stays inside the view. A size of 81 by 10 puts
    // ticks at 0, 10, 20 up to 80; ordinary ones run from 2 to 8, the end ones from 0 to 8 and the
    // middle one from 0 to 10.
    const double w = size.width() - 1.0, h = size.height();
    for (int i = 0; i <= 8; ++i) {
        double x = w * 0.125 * i, top = 2.0, bottom = h - 2.0;
        if (i == 0 || i == 8) top = 0.0;  // the end ticks reach up to the track
        if (i == 4) {
            x = size.width() * 0.5 - 0.5;
            top = 0.0;
            bottom = h;
        }
        out.push_back({int(std::floor(x)), int(std::floor(top)), int(std::floor(bottom))});
    }
    return out;
}

void OVSliderGradeView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setPen(QPen(Qt::black, 1.0));
    // The half point centres the one-point pen on a pixel column: a tick at 10 covers 10 to 11.
    for (const Tick& t : ticks(size())) p.drawLine(QPointF(t.x + 0.5, t.top), QPointF(t.x + 0.5, t.bottom));
}

// --- Colour view ---------------------------------------------------------------------------------------------

OVSliderColorView::OVSliderColorView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OVSliderColorView::setColor(const QColor& color) {
    if (color_ == color) return;
    color_ = color;
    update();
}

void OVSliderColorView::paintEvent(QPaintEvent* event) {
    // A colour never set is invalid, so the view stays empty until setColor gets a visible one.
    if (!color_.isValid() || color_.alpha() == 0) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A soft pill rather than a hard box behind the value.
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 3.0, 3.0);
    p.fillPath(path, color_);
}

// --- Formatter -----------------------------------------------------------------------------------------------

bool OVSliderFormatter::getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const {
    return floatObjectValue(value, string, errorDescription);
}

bool OVSliderFormatter::isPartialStringValid(const QString& partial, QString*, QString*) const {
    // Both are steps on the way to a number; refusing them would stop the user from clearing the
    // field or starting a negative value.
    if (partial.isEmpty() || partial == QStringLiteral("-")) return true;
    int end = 0;
    return OVScanInteger(partial, false, &end) && end == partial.size();
}

}  // namespace ov
