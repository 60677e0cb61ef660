// The group header row.
#include "panels/OVOutlineHeaderView.h"

#include <QAbstractButton>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "controls/OVControlSupport.h"
#include "controls/OVOutlineDisclosureView.h"
#include "engine/OVGroup.h"
#include "foundation/OVObservable.h"
#include "panels/OVPanelMetrics.h"
#include "panels/OVPanelViews.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// Assembles a group header row from child widgets and routes clicks, hover and model changes
// between them. The arrow holds the expanded state and the checkbox the checked state; the row
// keeps no copy of either. A press in the title area flips the arrow and sends the left action,
// while a change of the group's "expanded" key arrives through a binding and sets the arrow
// directly.
constexpr int kArrowX = 8, kArrowSize = 14;
constexpr int kTitleX = 26;
constexpr int kButtonSize = 20;

}  // namespace

OVOutlineHeaderView::OVOutlineHeaderView(QWidget* parent) : OVCellView(parent) {
    setObjectName("OVOutlineHeaderView");
    // The row is still hidden here, so Qt holds the resize event back until it is shown, and
    // layoutParts does not run before the children exist.
    resize(int(kOVRightPanelWidth), int(kOVOutlineHeaderHeight));
    disclosureView_ = new OVOutlineDisclosureView(this);
    disclosureView_->setImageName("arrow_group");
    // The arrow and the title let mouse events through to the row, so mousePressEvent also gets
    // the clicks made on them.
    disclosureView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleField_ = new QLabel(this);
    titleField_->setFont(OVInterfaceFont(13, QFont::DemiBold));
    titleField_->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* shadow = new QGraphicsDropShadowEffect(titleField_);
    shadow->setColor(Qt::black);
    shadow->setOffset(1, 1);
    // Without blur the shadow is a sharp black copy of the text, one point right and down.
    shadow->setBlurRadius(0);
    titleField_->setGraphicsEffect(shadow);
    auto* state = new OVImageToggle("panel_check", "panel_check_on", this);
    state->setObjectName("ovGroupCheck");
    state->setCheckable(true);
    // Qt flips a checkable button before it emits clicked, so the right action's receiver reads
    // the new state from checked().
    connect(state, &QAbstractButton::clicked, this, [this] { sendRightAction(); });
    stateButton_ = state;
    auto* reset = new OVImageToggle("group_reset", nullptr, this);
    reset->setObjectName("ovGroupReset");
    reset->setToolTip(OVLocalized("Reset"));
    connect(reset, &QAbstractButton::clicked, this, [this] {
        // The action is looked up at click time, so it may be set or replaced after construction.
        if (resetAction_) resetAction_(target(), this);
    });
    resetButton_ = reset;
    applyHover();
    // Places all four children, so it has to come after the last of them is created.
    layoutParts();
}

OVOutlineHeaderView::~OVOutlineHeaderView() {
    // The bindings are released while the child widgets still exist; QWidget's destructor deletes
    // those later.
    expandedBinding_.unbind();
    checkedBinding_.unbind();
}

double OVOutlineHeaderView::cellHeight() { return kOVOutlineHeaderHeight; }

void OVOutlineHeaderView::setItem(std::shared_ptr<OVObject> item) {
    // Released first, so the previous item can no longer move the arrow of a reused row.
    expandedBinding_.unbind();
    OVCellView::setItem(item);
    // Adjustment groups announce "expanded": the arrow follows the model's flag.
    auto observable = std::dynamic_pointer_cast<OVGroup>(item);
    // An item that is no group, or null, leaves the row unbound and the arrow as it was.
    if (!observable) return;
    std::weak_ptr<OVObject> weak = item;
    QPointer<OVOutlineHeaderView> self = this;
    // The callback holds both sides weakly: it neither keeps the item alive nor touches a
    // destroyed row. It reads the flag from the group itself.
    expandedBinding_.bind(observable, "expanded", [self, weak] {
        auto it = weak.lock();
        if (!self || !it) return;
        if (auto* group = dynamic_cast<OVGroup*>(it.get())) self->setExpanded(group->expanded());
    });
}

bool OVOutlineHeaderView::expanded() const { return disclosureView_->expanded(); }

void OVOutlineHeaderView::setExpanded(bool expanded) { disclosureView_->setExpanded(expanded, false); }

bool OVOutlineHeaderView::checked() const { return stateButton_->isChecked(); }

void OVOutlineHeaderView::setChecked(bool checked) {
    // setChecked does not emit clicked, so setting the state from code sends no right action.
    stateButton_->setChecked(checked);
    stateButton_->update();
}

void OVOutlineHeaderView::setShowsRightItem(bool shows) {
    showsRightItem_ = shows;
    // layoutParts ignores visibility, so a hidden checkbox keeps its place and the reset button
    // does not move.
    stateButton_->setVisible(shows);
}

QString OVOutlineHeaderView::title() const { return titleField_->text(); }

void OVOutlineHeaderView::setTitle(const QString& title) { titleField_->setText(title); }

void OVOutlineHeaderView::setResetButtonHidden(bool hidden) {
    if (hidden == resetButtonHidden_) return;
    resetButtonHidden_ = hidden;
    resetButton_->setVisible(!hidden);
}

QColor OVOutlineHeaderView::textColor() const {
    // Editing takes precedence over hover: the text stays black even under the pointer.
    if (isEditing()) return Qt::black;
    return hovered_ ? QColor(Qt::white) : OVInterfaceColor(OVColorRole::PanelTitleText);
}

void OVOutlineHeaderView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(rect(), OVImageNamed("header"));
}

void OVOutlineHeaderView::resizeEvent(QResizeEvent* event) {
    OVCellView::resizeEvent(event);
    layoutParts();
}

void OVOutlineHeaderView::mousePressEvent(QMouseEvent* event) {
    // The title area (from the left edge to the title field's right edge) opens and closes the group; the
    // checkbox and the reset button take their own clicks.
    if (event->button() == Qt::LeftButton && event->position().x() <= titleField_->geometry().right()) {
        // The arrow flips before the action goes out, so the receiver asks for the state after the
        // change.
        disclosureView_->setExpanded(!disclosureView_->expanded(), true);
        sendLeftAction();
        event->accept();
        return;
    }
    OVCellView::mousePressEvent(event);
}

void OVOutlineHeaderView::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    applyHover();
    OVCellView::enterEvent(event);
}

void OVOutlineHeaderView::leaveEvent(QEvent* event) {
    hovered_ = false;
    applyHover();
    OVCellView::leaveEvent(event);
}

void OVOutlineHeaderView::layoutParts() {
    const int h = height();
    disclosureView_->setGeometry(kArrowX, (h - kArrowSize) / 2, kArrowSize, kArrowSize);
    const int right = width() - 8;
    stateButton_->setGeometry(right - kButtonSize, (h - kButtonSize) / 2, kButtonSize, kButtonSize);
    resetButton_->setGeometry(right - 2 * kButtonSize - 4, (h - kButtonSize) / 2, kButtonSize, kButtonSize);
    // The title takes the space left of the reset button, whatever its text. At 290 wide the
    // checkbox starts at 262, the reset button at 238 and the title is 206 wide, so presses up to
    // x = 231 toggle the group. The max keeps a narrow row from giving a negative width.
    titleField_->setGeometry(kTitleX, 0, std::max(0, resetButton_->x() - 6 - kTitleX), h);
}

void OVOutlineHeaderView::applyHover() {
    disclosureView_->setImageName(hovered_ ? "arrow_group_over" : "arrow_group");
    QPalette pal = titleField_->palette();
    // The colour is stored in the palette here, so a change in what textColor() returns shows only
    // after this runs again.
    pal.setColor(QPalette::WindowText, textColor());
    titleField_->setPalette(pal);
}

}  // namespace ov
