// The parameter rows of the adjustment outline.
#include "panels/adjust/OVParameterCells.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "controls/OVCategorySelectView.h"
#include "controls/OVSlider.h"
#include "engine/OVLayerCoordinator.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPanelSupport.h"
#include "panels/adjust/OVSliderCellRules.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// Builds the rows that show a group's parameters: a slider bound both ways to its parameter, a
// grooved separator line with an optional title, and a composite row that stacks both kinds under
// a tab selector. A slider row pushes user changes to the parameter through sliderChanged and
// follows outside changes through its bindings. The composite row takes its height, selected tab
// and parameters from a shared container, and deletes and remakes its child rows when the tab or
// the enabled state changes.
constexpr int kSliderX = 10;
constexpr int kSliderRightMargin = 12;

QList<QColor> trackColors(const std::string& parameterName) {
    QList<QColor> colors;
    for (const OVGradientColor& c : OVParameter::gradientColorsForParameterName(parameterName))
        colors.append(QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha)));
    return colors;
}

}  // namespace

// ---- OVSliderCellView

OVSliderCellView::OVSliderCellView(QWidget* parent) : OVCellView(parent) {
    setObjectName("OVSliderCellView");
    resize(kOVRightPanelWidth, int(kOVSliderCellHeight));
    slider_ = new OVSlider(this);
    placeSlider();
}

OVSliderCellView::~OVSliderCellView() {
    valueBinding_.unbind();
    defaultBinding_.unbind();
    enabledBinding_.unbind();
}

double OVSliderCellView::cellHeight() { return kOVSliderCellHeight; }

void OVSliderCellView::setParameter(const OVParameterPtr& parameter) {
    // The old parameter is unbound first, so its later changes cannot move a slider that now shows
    // another one.
    valueBinding_.unbind();
    defaultBinding_.unbind();
    parameter_ = parameter;
    // No reports while the slider is set up: the target comes last.
    slider_->setTarget(nullptr, OVSlider::Action());
    // With no parameter the cell stays without target and bindings, and the slider keeps its last
    // look.
    if (!parameter_) return;
    slider_->setMinValue(parameter_->minValue());
    slider_->setMaxValue(parameter_->maxValue());
    slider_->setDefaultValue(parameter_->defaultValue());
    slider_->setValue(parameter_->value());
    slider_->setLabel(OVQString(parameter_->name()));
    slider_->setShowsPlusSign(parameter_->maxValue() < 1000);
    slider_->setGradientColors(trackColors(parameter_->name()));
    slider_->setRepresentedObject(parameter_);
    slider_->setShowsValueWithColor(true);
    slider_->setTarget(this, &OVSliderCellView::sliderChanged);

    // The binding handlers hold weak references, so they keep neither the parameter nor the slider
    // alive and do nothing once either is gone.
    std::weak_ptr<OVParameter> weak = parameter_;
    QPointer<OVSlider> slider = slider_;
    valueBinding_.bind(parameter_, "value", [weak, slider] {
        auto p = weak.lock();
        // A slider within 0.01 of the parameter keeps its own position (its own report is coming back).
        if (p && slider && std::fabs(slider->value() - double(p->value())) > 0.01) slider->setValue(p->value());
    });
    defaultBinding_.bind(parameter_, "defaultValue", [weak, slider] {
        if (auto p = weak.lock(); p && slider) slider->setDefaultValue(p->defaultValue());
    });
}

bool OVSliderCellView::isEnabled() const { return slider_->isEnabled(); }

void OVSliderCellView::setEnabled(bool enabled) { slider_->setEnabled(enabled); }

void OVSliderCellView::setBottomCell(bool bottom) {
    bottomCell_ = bottom;
    placeSlider();
}

void OVSliderCellView::sliderChanged(OVSlider* slider) {
    if (!parameter_ || !slider) return;
    // The report's rules live in OVApplyParameterSliderReport; clearing the active preset is
    // handed over as a callback, not done here.
    OVApplyParameterSliderReport(*parameter_, slider->value(), slider->state(), slider->representedObject(),
                                 [] { OVLayerCoordinator::sharedCoordinator()->activatePreset(nullptr); });
}

void OVSliderCellView::resizeEvent(QResizeEvent* event) {
    OVCellView::resizeEvent(event);
    placeSlider();
}

void OVSliderCellView::placeSlider() {
    const int sliderHeight = int(OVSliderLayout::kHeight);
    // The half margin is cut to a whole number: a difference of 7 gives 3.
    const int margin = int(std::round(cellHeight() - sliderHeight) * 0.5);
    // Matters when the row is taller than a plain cell. In a row of 40 with a slider of 20 and a
    // margin of 3, the slider sits at 3 normally, leaving the spare height below, and at 17 in a
    // bottom cell, leaving it above.
    const int y = bottomCell_ ? height() - sliderHeight - margin : margin;
    // A row narrower than the two side margins gets a slider of width 0 instead of a negative one.
    slider_->setGeometry(kSliderX, y, std::max(0, width() - kSliderX - kSliderRightMargin), sliderHeight);
}

// ---- OVSepparatorCellView

OVSepparatorCellView::OVSepparatorCellView(QWidget* parent) : OVCellView(parent) {
    setObjectName("OVSepparatorCellView");
    resize(100, int(kOVSepparatorCellHeight));
}

double OVSepparatorCellView::cellHeight() { return kOVSepparatorCellHeight; }

OVSepparatorCellView* OVSepparatorCellView::cell(QWidget* parent) {
    // The new cell belongs to its Qt parent, which deletes it.
    auto* c = new OVSepparatorCellView(parent);
    c->setGeometry(0, 0, 100, int(kOVSepparatorCellHeight));
    return c;
}

void OVSepparatorCellView::setTitle(const QString& title) {
    title_ = title;
    update();
}

void OVSepparatorCellView::setEnabled(bool enabled) {
    enabled_ = enabled;
    update();
}

// Splits the line around a centred title with a gap of 3% on either side. For width 309 and a
// title of 60, the line area is 300 wide from 9, the gap is 9 and the title starts at 129, giving
// pieces 9 to 120 and 198 to 309. A title that leaves no room drops the pieces, so none comes out
// with negative length.
std::vector<std::pair<double, double>> OVSepparatorCellView::lineSegments(double width, double titleWidth,
                                                                          bool hasTitle) {
    const double x = 9, w = width - 9;
    if (!hasTitle) return {{x, x + w}};
    const double gap = std::floor(w * 0.03);
    const double titleX = x + (w - titleWidth) * 0.5;
    std::vector<std::pair<double, double>> pieces;
    if (titleX - gap > x) pieces.push_back({x, titleX - gap});
    if (titleX + titleWidth + gap < x + w) pieces.push_back({titleX + titleWidth + gap, x + w});
    return pieces;
}

void OVSepparatorCellView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    // The drawing rectangle is the top 22 points from x = 9; the line sits at its middle.
    const double rw = width() - 9.0;
    const int lineY = int(std::floor(kOVSepparatorCellHeight * 0.5));
    double titleWidth = 0;
    const bool hasTitle = !title_.isEmpty();
    const QFont font = OVInterfaceFont(12, QFont::Medium);
    if (hasTitle) {
        // Wraps at the line's width with practically unlimited height, so the measured bounds show
        // the title's real extent.
        const QRectF bounds = QFontMetricsF(font).boundingRect(QRectF(0, 0, rw, 1e6), Qt::TextWordWrap, title_);
        titleWidth = bounds.width();
        // Centred by the same formula as in lineSegments; the two must agree or the line would run
        // into the text.
        const QRectF at(9 + (rw - bounds.width()) * 0.5, (kOVSepparatorCellHeight - bounds.height()) * 0.5,
                        bounds.width(), bounds.height());
        p.setFont(font);
        // The shadow goes first, half a unit down and right, so the title is painted over it.
        p.setPen(OVInterfaceColor(OVColorRole::TitleShadow));
        p.drawText(at.translated(0.5, 0.5), Qt::AlignCenter, title_);
        p.setPen(OVInterfaceColor(OVColorRole::PanelTitleText, enabled_ ? 1.0 : 0.6));
        p.drawText(at, Qt::AlignCenter, title_);
    }
    for (const auto& [from, to] : lineSegments(width(), titleWidth, hasTitle)) {
        // Two strips one unit high, dark directly above light, give the line its engraved look; at
        // a cell height of 22 they lie at 10 and 11.
        p.fillRect(QRectF(from, lineY - 1, to - from, 1), OVInterfaceColor(OVColorRole::GrooveDark));
        p.fillRect(QRectF(from, lineY, to - from, 1), OVInterfaceColor(OVColorRole::GrooveLight));
    }
}

// ---- OVCompositeCell

OVCompositeCell::OVCompositeCell(std::shared_ptr<OVParametersContainer> container, double width, bool, QWidget* parent)
    : QWidget(parent), container_(std::move(container)) {
    setObjectName("OVCompositeCell");
    resize(int(width), int(container_->currentHeight()));
    // The container outlives its cells, which is why the destructor has to take this pointer back.
    container_->setOwnerCell(this);
    tabView_ = new OVCategorySelectView(this);
    tabView_->setGeometry(0, 0, int(width), int(kOVTabStripHeight));
    QStringList names;
    for (const std::string& n : container_->tabNames()) names.append(OVQString(n));
    tabView_->setNames(names);
    tabView_->setSelectedSegmentIndex(int(container_->selectedTabIndex()));
    // The target is set after the names and selection, so that filling the selector does not come
    // back through groupChanged.
    tabView_->setTarget(this, &OVCompositeCell::groupChanged);
    buildCellView();
}

OVCompositeCell::~OVCompositeCell() {
    // Another cell may have become the owner in the meantime; its registration must not be cleared
    // by the old cell's end.
    if (container_->ownerCell() == this) container_->setOwnerCell(nullptr);
}

void OVCompositeCell::setEnabled(bool enabled) {
    // Without this check each repeated call would delete and remake the rows, as the rebuild is
    // what carries the flag to them.
    if (enabled == enabled_) return;
    enabled_ = enabled;
    buildCellView();
}

QRect OVCompositeCell::tabViewFrame() const { return tabView_->geometry(); }

void OVCompositeCell::setTabViewFrame(const QRect& frame) { tabView_->setGeometry(frame); }

void OVCompositeCell::groupChanged(OVCategorySelectView* selector) {
    // The container must switch first: buildCellView reads both the height and the parameters of
    // the selected tab from it.
    container_->setSelectedTabIndex(selector->selectedSegmentIndex());
    buildCellView();
}

void OVCompositeCell::validateParameterState(const OVParameterPtr& parameter) {
    // Only the matching slider is touched, without a rebuild. The cast gives null for separators
    // and for rows already deleted, so both are passed over.
    for (const QPointer<QWidget>& w : cells_)
        if (auto* slider = qobject_cast<OVSliderCellView*>(w.data()); slider && slider->parameter() == parameter)
            slider->setEnabled(parameter->enabled());
}

void OVCompositeCell::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Only the width follows; the vertical places were fixed by buildCellView from the container's
    // height.
    for (const QPointer<QWidget>& w : cells_)
        if (w) w->resize(width(), w->height());
}

void OVCompositeCell::buildCellView() {
    // The rows are deleted and the list emptied before the resize below, whose resizeEvent walks
    // the same list.
    for (const QPointer<QWidget>& w : cells_) delete w.data();
    cells_.clear();
    const int height = int(container_->currentHeight());
    if (this->height() != height) resize(this->width(), height);
    // Rows stack upwards from the bottom edge (y counted from the bottom), each list from its last element.
    double y = kOVSliderViewBottomEdgeOffset;
    auto place = [&](QWidget* row, double rowHeight) {
        // Converts from a bottom-based y to Qt's top-based one: in a cell 200 high, a row of 30 at
        // y = 7 gets its top at 163.
        row->setGeometry(0, int(height - y - rowHeight), width(), int(rowHeight));
        // A child added to a parent already on screen stays hidden until it is shown explicitly.
        row->show();
        cells_.emplace_back(row);
        y += rowHeight;
    };
    auto stack = [&](const std::vector<OVParameterPtr>& list) {
        for (auto it = list.rbegin(); it != list.rend(); ++it) {
            const OVParameterPtr& parameter = *it;
            if (auto sep = std::dynamic_pointer_cast<OVSepparatorParameter>(parameter)) {
                auto* row = OVSepparatorCellView::cell(this);
                row->setEnabled(enabled_);
                row->setTitle(OVQString(sep->name()));
                place(row, OVSepparatorCellView::cellHeight());
            } else {
                auto* row = new OVSliderCellView(this);
                row->setParameter(parameter);
                // A slider is live only when both the whole cell and its own parameter are
                // enabled.
                row->setEnabled(enabled_ && parameter->enabled());
                place(row, OVSliderCellView::cellHeight());
            }
        }
    };
    // These parameters are placed first and so end up lowest, below an untitled separator. With
    // L1, L2 here and T1, T2 in the tab, the cell reads from the top T1, T2, separator, L1, L2.
    // The list does not depend on the tab's parameters, and when it is null or empty the separator
    // is left out too.
    if (auto lose = container_->loseParameters(); lose && !lose->empty()) {
        stack(*lose);
        auto* separator = OVSepparatorCellView::cell(this);
        separator->setEnabled(enabled_);
        place(separator, OVSepparatorCellView::cellHeight());
    }
    stack(container_->currentTabParameters());
    // New child widgets are stacked above older ones, so the selector is lifted back to the front
    // after each rebuild.
    tabView_->raise();
}

}  // namespace ov
