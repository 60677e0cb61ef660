// Background and image views.
#include "controls/OVBackgroundView.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QWindow>

#include "controls/OVControlSupport.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"

namespace ov {

namespace {

// Paints backgrounds, stretched images, edge shadows and bordered plates, and turns presses on
// some of them into window moves or context menus. Sizes and insets are in points; device pixels
// come in where a pixmap's source part is chosen, and named images are looked up while painting,
// when the ratio is known. This registration runs during static initialisation and hands the view
// factory the function that builds a top bar, which topBarViewWithOwner later asks for by the same
// name.
OVViewRegistration registerTopBar("OVTopBarView", [](QObject*, QWidget* parent) -> QWidget* {
    auto* bar = new OVTopBarView(parent);
    bar->setBackgroundImageName("top_bar");
    bar->setCanMoveWindow(true);
    return bar;
});

// Draws a pixmap's part given in points.
void drawPart(QPainter& p, const QRectF& target, const QPixmap& pixmap, const QRectF& source) {
    // drawPixmap takes its source in the pixmap's own pixels, while the target stays in points: at
    // ratio 2 a source part at x 10, 5 wide, is read from pixel 20, 10 wide.
    const qreal r = pixmap.devicePixelRatio();
    p.drawPixmap(target, pixmap, QRectF(source.x() * r, source.y() * r, source.width() * r, source.height() * r));
}

}  // namespace

// Hands the drag to the window system, which then follows the pointer itself. A null widget, or a
// window that has no native handle yet, is left alone.
void OVStartWindowMove(QWidget* widget) {
    QWidget* window = widget ? widget->window() : nullptr;
    if (window && window->windowHandle()) window->windowHandle()->startSystemMove();
}

// --- OVBackgroundView ----------------------------------------------------------------------------------------

OVBackgroundView::OVBackgroundView(QWidget* parent) : QWidget(parent) {}

// An invalid colour turns the plain fill off, and that is what lets the pattern image show.
void OVBackgroundView::setBackgroundColor(const QColor& color) {
    backgroundColor_ = color;
    update();
}

void OVBackgroundView::setPatternImageName(const QString& name) {
    if (patternImageName_ == name) return;
    patternImageName_ = name;
    update();
}

// With no image name set the pixmap stays as given; with one, the next paint replaces it when its
// ratio differs from the one painted at.
void OVBackgroundView::setBackgroundImage(const QPixmap& image) {
    backgroundImage_ = image;
    update();
}

void OVBackgroundView::setBackgroundImageName(const QString& name) {
    backgroundImageName_ = name;
    update();
}

// While this name is set it takes the place of the single background image; an empty name brings
// that image back.
void OVBackgroundView::setBackgroundThreeImageName(const QString& name) {
    backgroundThreeImageName_ = name;
    update();
}

void OVBackgroundView::setDrawsSelectionFrame(bool on) {
    drawsSelectionFrame_ = on;
    update();
}

void OVBackgroundView::setOpacity(qreal opacity) {
    if (opacity_ == opacity) return;
    opacity_ = opacity;
    update();
}

// Paints from the bottom up: pattern or colour, selection frame, then the image, so an opaque
// image covers the frame. The opacity is set on the painter first and applies to each of these
// layers, but not to child widgets, which paint themselves.
void OVBackgroundView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setOpacity(opacity_);
    const QRectF b = rect();
    if (!backgroundColor_.isValid() && !patternImageName_.isEmpty()) {
        const QPixmap pattern = OVImageNamed(patternImageName_, OVPaintRatio(p));
        if (!pattern.isNull()) p.fillRect(b, QBrush(pattern));
    }
    if (backgroundColor_.isValid()) p.fillRect(b, backgroundColor_);
    if (drawsSelectionFrame_) {
        p.setPen(QPen(OVInterfaceColor(OVColorRole::SelectionFrame), 1.0));
        p.setBrush(Qt::NoBrush);
        // A pen 1 wide is centred on its path, so the half point inset keeps the line inside the
        // view: at width 100 it runs from 0.5 to 99.5 and fills the outermost points.
        p.drawRect(b.adjusted(0.5, 0.5, -0.5, -0.5));
    }
    // A named image is looked up at the ratio painted at (and kept as the background image).
    if (!backgroundImageName_.isEmpty() &&
        (backgroundImage_.isNull() || backgroundImage_.devicePixelRatio() != OVPaintRatio(p)))
        backgroundImage_ = OVImageNamed(backgroundImageName_, OVPaintRatio(p));
    if (!backgroundThreeImageName_.isEmpty()) {
        const QString n = backgroundThreeImageName_;
        // The base name stands for three images: "bar" would load "bar_left", "bar_center" and
        // "bar_right".
        OVDrawThreePartImage(p, b, n + "_left", n + "_center", n + "_right", OVThreePartOrientation::Horizontal);
    } else if (!backgroundImage_.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        // The source is the whole pixmap in its own pixels, so the image is stretched to the
        // view's bounds without keeping its proportions.
        p.drawPixmap(b, backgroundImage_, backgroundImage_.rect());
    }
}

void OVBackgroundView::mousePressEvent(QMouseEvent* event) {
    // A control-click is a right click: the view's context menu.
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ControlModifier)) {
        QContextMenuEvent menu(QContextMenuEvent::Mouse, event->position().toPoint(), event->globalPosition().toPoint(),
                               event->modifiers());
        // sendEvent delivers before it returns, so the event can live on the stack. Returning
        // afterwards keeps a control-click from also moving the window.
        QCoreApplication::sendEvent(this, &menu);
        return;
    }
    if (event->button() == Qt::LeftButton && canMoveWindow_) {
        OVStartWindowMove(this);
        return;
    }
    // QWidget's own handler ignores the press, which passes it on to the parent widget.
    QWidget::mousePressEvent(event);
}

// --- OVTopBarView --------------------------------------------------------------------------------------------

OVTopBarView::OVTopBarView(QWidget* parent) : OVBackgroundView(parent) {}

// The factory hands back a plain QWidget. One of another type is deleted here, so the caller gets
// either a top bar or null and has nothing to clean up.
OVTopBarView* OVTopBarView::topBarViewWithOwner(QObject* owner, QWidget* parent) {
    QWidget* view = OVViewFactory::loadView("OVTopBarView", owner, parent);
    auto* bar = qobject_cast<OVTopBarView*>(view);
    if (!bar) delete view;
    return bar;
}

// --- OVBackgroundGradientView --------------------------------------------------------------------------------

OVBackgroundGradientView::OVBackgroundGradientView(QWidget* parent) : QWidget(parent) {
    // Lets clicks through to the widgets underneath, which this view may cover entirely.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Lays four gradients over each other on a clear image, so the shades add up towards the corners.
// The image has size times ratio pixels but is painted in points, because the ratio is set before
// the painter opens.
QImage OVBackgroundGradientView::render(QSize size, qreal ratio) {
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    const double x = 0, y = 0, w = size.width(), h = size.height(), cx = w / 2, cy = h / 2;
    const QRectF b(0, 0, w, h);
    // Each gradient runs from an edge (black at 0.25) to clear a fifth of the size past the centre.
    auto edge = [&](QPointF from, QPointF to) {
        QLinearGradient g(from, to);
        g.setColorAt(0, OVInterfaceColor(OVColorRole::EdgeShadow));
        g.setColorAt(1, OVInterfaceColor(OVColorRole::EdgeShadow, 0.0));
        p.fillRect(b, g);
    };
    // At width 100 the left shade runs from 0 to 70 and the right one from 100 to 30, so they
    // overlap in the middle. Beyond its end a gradient keeps its last colour, which is clear.
    edge(QPointF(x, cy), QPointF(cx + 0.2 * w, cy));
    edge(QPointF(x + w, cy), QPointF(cx - 0.2 * w, cy));
    edge(QPointF(cx, y), QPointF(cx, cy + 0.2 * h));
    edge(QPointF(cx, y + h), QPointF(cx, cy - 0.2 * h));
    return image;
}

void OVBackgroundGradientView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const qreal ratio = OVPaintRatio(p);
    // Four full-size gradient fills are costly to repeat, so the picture is kept until the size or
    // ratio changes. The cached size is rounded before the comparison, since a fractional ratio
    // does not divide back exactly.
    if (cache_.isNull() || cache_.deviceIndependentSize().toSize() != size() || cache_.devicePixelRatio() != ratio)
        cache_ = QPixmap::fromImage(render(size(), ratio));
    p.drawPixmap(0, 0, cache_);
}

// --- OVStretchImageView --------------------------------------------------------------------------------------

OVStretchImageView::OVStretchImageView(QWidget* parent) : QWidget(parent) {}

OVStretchImageView::OVStretchImageView(const QPixmap& image, QWidget* parent) : QWidget(parent), image_(image) {
    // The view starts at the image's size in points: 200 x 100 pixels at ratio 2 make it 100 x 50.
    resize(image.deviceIndependentSize().toSize());
}

void OVStretchImageView::setImage(const QPixmap& image) {
    // Copies of one pixmap share a cache key, so setting the same image again costs no repaint;
    // equal pixels loaded separately still count as a new image.
    if (image.cacheKey() == image_.cacheKey()) return;
    image_ = image;
    update();
}

void OVStretchImageView::setCapInsets(double left, double right, double top, double bottom) {
    left_ = left;
    right_ = right;
    top_ = top;
    bottom_ = bottom;
}

// Cuts the image into up to four edge strips, which keep their thickness, and a centre that
// stretches both ways. An inset of 0 gives no strip on that side. The strips run the whole length
// of their side and so overlap in the corners, where the list's order decides which is painted
// last.
std::vector<OVStretchImageView::Piece> OVStretchImageView::pieces(QSizeF is, QSizeF bs, double l, double r, double t,
                                                                  double b) {
    const double iw = is.width(), ih = is.height(), w = bs.width(), h = bs.height();
    std::vector<Piece> out;
    if (t > 0) out.push_back({QRectF(0, 0, iw, t), QRectF(0, 0, w, t)});
    if (r > 0) out.push_back({QRectF(iw - r, 0, r, ih), QRectF(w - r, 0, r, h)});
    if (l > 0) out.push_back({QRectF(0, 0, l, ih), QRectF(0, 0, l, h)});
    if (b > 0) out.push_back({QRectF(0, ih - b, iw, b), QRectF(0, h - b, w, b)});
    // With insets of 10 all round, an image 30 x 30 in a view 100 x 50 stretches its middle 10 x
    // 10 to 80 x 30.
    out.push_back({QRectF(l, t, iw - l - r, ih - t - b), QRectF(l, t, w - l - r, h - t - b)});
    return out;
}

void OVStretchImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    for (const Piece& piece : pieces(image_.deviceIndependentSize(), size(), left_, right_, top_, bottom_))
        drawPart(p, piece.target, image_, piece.source);
}

// --- OVUIImageView -------------------------------------------------------------------------------------------

OVUIImageView::OVUIImageView(QWidget* parent) : QWidget(parent) {}

void OVUIImageView::setImage(const QPixmap& image) {
    image_ = image;
    update();
}

void OVUIImageView::paintEvent(QPaintEvent*) {
    if (image_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QSizeF s = image_.deviceIndependentSize();
    // Bounding the view's size by the image's own means the image shrinks to fit but never grows:
    // 200 x 100 in a 100 x 100 view becomes 100 x 50 at (0, 25), while 40 x 20 keeps its size and
    // sits at (30, 40).
    s.scale(QSizeF(size()).boundedTo(s), Qt::KeepAspectRatio);
    p.drawPixmap(QRectF(QPointF((width() - s.width()) / 2, (height() - s.height()) / 2), s), image_, image_.rect());
}

void OVUIImageView::mousePressEvent(QMouseEvent* event) {
    // The image never starts a drag or a selection; it moves the window unless told not to.
    if (event->button() == Qt::LeftButton && mouseDownCanMoveWindow()) OVStartWindowMove(this);
    // Accepted even when no move starts, so the press does not travel on to the parent.
    event->accept();
}

void OVUIImageView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }

// --- OVMenuView ----------------------------------------------------------------------------------------------

OVMenuView::OVMenuView(QWidget* parent) : OVSView(parent) { OVMenuView::commonInit(); }

void OVMenuView::commonInit() {
    // The base setup comes first, so the plate's own values are set last and stand.
    OVSView::commonInit();
    border_ = 0;
    needsWhiteLine_ = true;
    setBackgroundColor(OVInterfaceColor(OVColorRole::PlateBackground));
    setBorderColor(OVInterfaceColor(OVColorRole::PlateBorder));
    setBorderWidth(1);
}

// A set of the flags Top, Bottom, Left and Right; 0 draws no border strips.
void OVMenuView::setBorder(unsigned border) {
    if (border_ == border) return;
    border_ = border;
    update();
}

void OVMenuView::setNeedsWhiteLine(bool on) {
    needsWhiteLine_ = on;
    update();
}

// Works the strips out from the current size and border width, so nothing has to be refreshed on a
// resize. The side strips come last and cover the ends of the top and bottom ones where they meet.
std::vector<OVMenuView::Strip> OVMenuView::borderStrips() const {
    const double bw = borderWidth(), w = width(), h = height();
    std::vector<Strip> out;
    if (border_ & Top) {
        out.push_back({QRectF(0, 0, w, bw), OVInterfaceColor(OVColorRole::PlateEdge)});
        // The highlight lies directly under the top edge: with a border width of 1 the edge fills
        // 0 to 1 and the highlight 1 to 2. Without the Top flag there is none.
        if (needsWhiteLine_) out.push_back({QRectF(0, bw, w, bw), OVInterfaceColor(OVColorRole::PlateHighlight)});
    }
    if (border_ & Bottom) out.push_back({QRectF(0, h - bw, w, bw), OVInterfaceColor(OVColorRole::PlateEdge)});
    if (border_ & Left) out.push_back({QRectF(0, 0, bw, h), borderColor()});
    if (border_ & Right) out.push_back({QRectF(w - bw, 0, bw, h), borderColor()});
    return out;
}

void OVMenuView::drawBorder(QPainter& painter) {
    for (const Strip& s : borderStrips()) painter.fillRect(s.rect, s.color);
}

// --- OVMenuShadowView ----------------------------------------------------------------------------------------

OVMenuShadowView::OVMenuShadowView(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OVMenuShadowView::setVerticallyFlipped(bool on) {
    if (flipped_ == on) return;
    flipped_ = on;
    update();
}

void OVMenuShadowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRectF b = rect();
    // The gradient's first point is the dark end: the bottom edge normally, the top edge when
    // flipped. The shade fades to clear over the view's full height.
    QLinearGradient g(flipped_ ? b.topLeft() : b.bottomLeft(), flipped_ ? b.bottomLeft() : b.topLeft());
    g.setColorAt(0, OVInterfaceColor(OVColorRole::BottomShade));
    g.setColorAt(1, OVInterfaceColor(OVColorRole::BottomShade, 0.0));
    p.fillRect(b, g);
}

}  // namespace ov
