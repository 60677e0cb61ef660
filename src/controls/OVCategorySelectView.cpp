// The category selector and the page control.
#include "controls/OVCategorySelectView.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>
#include <numeric>

#include "services/OVInterfaceStyle.h"

namespace ov {

// Titles 30, 50 and 40 wide in a view of 200 give 50, 83 and 66, one less than the view in total.
// The test `!(sum > 0)` guards the division when the titles have no width, and it catches NaN as
// well.
double OVSegmentGeometry::widthForIndex(const std::vector<double>& widths, double viewWidth, size_t index) {
    const double sum = std::accumulate(widths.begin(), widths.end(), 0.0);
    if (index >= widths.size() || !(sum > 0)) return 0;
    return std::floor(widths[index] * viewWidth / sum);
}

int OVSegmentGeometry::indexAt(const std::vector<double>& widths, double viewWidth, double x) {
    if (widths.empty() || x < 0 || x >= viewWidth) return -1;
    double right = 0;
    for (size_t i = 0; i < widths.size(); ++i) {
        right += widthForIndex(widths, viewWidth, i);
        // The comparison is strict, so a shared edge belongs to the segment on its right. With
        // widths 50, 83 and 66, x = 49 gives 0, x = 50 gives 1, and x = 199 passes all edges and
        // falls to the last segment below.
        if (right > x) return int(i);
    }
    return int(widths.size()) - 1;
}

// --- OVCategorySelectView ------------------------------------------------------------------------------------

OVCategorySelectView::OVCategorySelectView(QWidget* parent) : QWidget(parent) { commonInit(); }

// Sets the defaults and reads the interface colours once into members. Calling it again discards
// colours, font size and offset set since, and puts the selection back to 0 without a signal.
void OVCategorySelectView::commonInit() {
    selected_ = 0;
    fontSize_ = 12;
    font_ = OVInterfaceFont(fontSize_);
    normalTextColor_ = OVInterfaceColor(OVColorRole::CategoryText);
    selectedTextColor_ = OVInterfaceColor(OVColorRole::CategorySelected);
    normalFillColor_ = OVInterfaceColor(OVColorRole::CategoryFill);
    selectedFillColor_ = OVInterfaceColor(OVColorRole::CategoryFillSelected);
    borderColor_ = OVInterfaceColor(OVColorRole::CategoryBorder);
    topLineColor_ = OVInterfaceColor(OVColorRole::CategoryTopLine);
    // y counts upwards, so -2 moves the titles down by 2, which cancels the fixed 2 that
    // paintEvent() takes off.
    textOffset_ = QPointF(0, -2);
}

void OVCategorySelectView::setTarget(QObject* target, Action action) {
    targetAction_.setTarget(target);
    targetAction_.setAction(std::move(action));
}

// The index is not compared with the number of names; one that matches no segment, such as -1,
// leaves all segments painted as unselected. The value is stored before the signal, so receivers
// read the new selection.
void OVCategorySelectView::setSelectedSegmentIndex(int index) {
    if (index == selected_) return;
    selected_ = index;
    emit selectedSegmentIndexChanged(index);
    update();
}

// titleWidths() measures with font_, so the segment widths and the areas that react to the mouse
// change together with the size.
void OVCategorySelectView::setFontSize(double size) {
    fontSize_ = size;
    font_ = OVInterfaceFont(size);
}

void OVCategorySelectView::setTextOffset(QPointF offset) {
    textOffset_ = offset;
    update();
}

// Measured afresh on each call rather than cached, so new names or a new font cannot leave old
// widths behind.
std::vector<double> OVCategorySelectView::titleWidths() const {
    const QFontMetricsF m(font_);
    std::vector<double> widths;
    for (const QString& name : names_) widths.push_back(m.horizontalAdvance(name));
    return widths;
}

double OVCategorySelectView::widthForIndex(int index) const {
    return index < 0 ? 0 : OVSegmentGeometry::widthForIndex(titleWidths(), width(), size_t(index));
}

// A press on the selected segment does nothing, unlike in OVPageControl. Otherwise the selection
// changes before the action is sent, so the target can already read the new index.
void OVCategorySelectView::mousePressEvent(QMouseEvent* event) {
    if (names_.isEmpty()) return;
    const int index = OVSegmentGeometry::indexAt(titleWidths(), width(), event->position().x());
    if (index < 0 || index == selected_) return;
    setSelectedSegmentIndex(index);
    targetAction_.send(this);
}

void OVCategorySelectView::paintEvent(QPaintEvent*) {
    if (names_.isEmpty()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const std::vector<double> widths = titleWidths();
    const double h = height();
    const QFontMetricsF m(font_);
    // Left edge of the current segment, advanced by the same floored widths that indexAt() adds
    // up, so the painted edges and the clickable ones agree.
    double x = 0;
    const int n = int(names_.size());
    for (int i = 0; i < n; ++i) {
        const double w = OVSegmentGeometry::widthForIndex(widths, width(), size_t(i));
        const QRectF seg(x, 0, w, h);
        const bool first = i == 0, last = i == n - 1, selected = i == selected_;
        // The segment's shape (the clip) and its outline: the first closed with rounded left corners, the last
        // with rounded right corners, and every segment after the first without its left edge.
        const double r = 3;
        QPainterPath shape, outline;
        if (first && last) {
            shape.addRoundedRect(seg, r, r);
            outline = shape;
        } else if (first) {
            // Runs from the top right corner along the top, down the left side and back along the
            // bottom. In the curves the true corner is the control point, which rounds it off by
            // r.
            shape.moveTo(seg.right(), seg.top());
            shape.lineTo(seg.left() + r, seg.top());
            shape.quadTo(seg.topLeft(), QPointF(seg.left(), seg.top() + r));
            shape.lineTo(seg.left(), seg.bottom() - r);
            shape.quadTo(seg.bottomLeft(), QPointF(seg.left() + r, seg.bottom()));
            shape.lineTo(seg.right(), seg.bottom());
            shape.closeSubpath();
            outline = shape;
        } else {
            // Starts at the top left and ends at the bottom left without closing, so no left edge
            // is stroked; the right edge of the segment before serves as the divider.
            outline.moveTo(seg.left(), seg.top());
            if (last) {
                outline.lineTo(seg.right() - r, seg.top());
                outline.quadTo(seg.topRight(), QPointF(seg.right(), seg.top() + r));
                outline.lineTo(seg.right(), seg.bottom() - r);
                outline.quadTo(seg.bottomRight(), QPointF(seg.right() - r, seg.bottom()));
            } else {
                outline.lineTo(seg.right(), seg.top());
                outline.lineTo(seg.right(), seg.bottom());
            }
            outline.lineTo(seg.left(), seg.bottom());
            // Copied before closing, so the fill and the clip get the full area while the outline
            // stays open.
            shape = outline;
            shape.closeSubpath();
        }
        // The save and restore pair limits the clip to the background; the title drawn afterwards
        // is not cut at the segment's edge.
        p.save();
        p.setClipPath(shape);
        p.fillPath(shape, selected ? selectedFillColor_ : normalFillColor_);
        // The pen is centred on the path and the clip removes its outer half, so about 1 of the 2
        // units shows, inside the segment.
        p.strokePath(outline, QPen(borderColor_, 2));
        if (selected) p.fillRect(QRectF(seg.left(), 0, w - 1, 1), topLineColor_);
        p.restore();

        // The title centred, with a soft shadow below it.
        const double tw = widths[size_t(i)], th = m.height();
        // With x = 50, w = 83 and a title 50 wide, the text starts at floor(16.5 + 50) = 66 before
        // the offset. The floor keeps the centred position on a whole unit.
        const double tx = std::floor((w - tw) / 2 + x) + textOffset_.x();
        const double ty = std::floor((h - th) / 2) - 2 - textOffset_.y();
        p.setFont(font_);
        p.setPen(OVInterfaceColor(OVColorRole::CategoryTextShadow));
        // drawText() places the baseline, so the ascent is added to the top of the text. The
        // shadow goes first, one unit right and down, so that the title covers it.
        p.drawText(QPointF(tx + 1, ty + 1 + m.ascent()), names_[i]);
        p.setPen(selected ? selectedTextColor_ : normalTextColor_);
        p.drawText(QPointF(tx, ty + m.ascent()), names_[i]);
        x += w;
    }
}

// --- OVPageControl -------------------------------------------------------------------------------------------

OVPageControl::OVPageControl(QWidget* parent) : QWidget(parent) {}

void OVPageControl::setNumberOfItems(int n) {
    if (n == numberOfItems_) return;
    numberOfItems_ = n;
    emit numberOfItemsChanged(n);
    update();
}

void OVPageControl::setSelectedIndex(int index) {
    if (index == selectedIndex_) return;
    selectedIndex_ = index;
    emit selectedIndexChanged(index);
    update();
}

// d / 2 is an integer division. Three dots in 100 x 9 give d = 9, gaps of 4 and a row of 35, which
// starts at floor(65 / 2) = 32; the last dot is at 32 + 18 + 8 = 58 and ends at 67.
QRectF OVPageControl::rectForItemIndex(QSizeF bounds, int n, int index) {
    const long d = long(bounds.height());
    const double rowWidth = double(n * d + (n - 1) * (d / 2));
    const double start = std::floor((bounds.width() - rowWidth) / 2);
    return QRectF(start + index * d + index * (d / 2), 0, double(d), double(d));
}

void OVPageControl::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // A count of zero or less draws nothing, and a selected index outside the row leaves all dots
    // in the plain colour.
    for (int i = 0; i < numberOfItems_; ++i) {
        p.setBrush(i == selectedIndex_ ? OVInterfaceColor(OVColorRole::CategorySelected)
                                       : OVInterfaceColor(OVColorRole::CategoryDot));
        p.drawEllipse(rectForItemIndex(i));
    }
}

void OVPageControl::mousePressEvent(QMouseEvent* event) {
    for (int i = 0; i < numberOfItems_; ++i) {
        // Uses the same squares as the painting, so the corners around a dot react too, while a
        // press in a gap between dots matches none and is ignored.
        if (!rectForItemIndex(i).contains(event->position())) continue;
        setSelectedIndex(i);
        targetAction_.send(this);  // also when it was already selected
        return;
    }
}

}  // namespace ov
