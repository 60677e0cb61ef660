// The info-bar controls.
#include "controls/OVSliderControlView.h"

#include <QAction>
#include <QMenu>
#include <QMouseEvent>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "controls/OVBackgroundView.h"
#include "controls/OVButton.h"
#include "controls/OVSlider.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"

namespace ov {

namespace {

// Registers four views with the factory and implements compact controls made of a title, a value
// field on a well and a drop-down button. The button opens a panel with a slider, whose action
// rewrites the value field and then sends the control's own action. The info-bar variant adds
// dragging on the title and typed entry, both held to the range; the zoom variant offers a menu of
// fixed values instead of the panel. The current value is kept as the field's text, so what
// value() returns is a whole number. Event monitors run while a panel or a typed entry is open and
// are removed before either is closed.
template <class T>
OVViewBuilder builder() {
    return [](QObject*, QWidget* parent) -> QWidget* { return new T(parent); };
}
OVViewRegistration r1("OVSliderControlView", builder<OVSliderControlView>());
OVViewRegistration r2("OVInfoBarControlView", builder<OVInfoBarControlView>());
OVViewRegistration r3("OVInfoBarZoomControlView", builder<OVInfoBarZoomControlView>());
OVViewRegistration r4("OVInfoBarSizeControlView", builder<OVInfoBarSizeControlView>());

}  // namespace

// --- Rules ---------------------------------------------------------------------------------------------------

double OVInfoBarControlRules::validatedValue(double value, double minValue, double maxValue) {
    // Both limits are valid results. NaN fails both comparisons and comes back unchanged.
    if (value < minValue) return minValue;
    if (value > maxValue) return maxValue;
    return value;
}

QString OVInfoBarControlRules::labelText(double value, const QString& unit) {
    // Rounds to a whole number, so 99.6 with the unit "%" becomes "100%". A unit of any length
    // other than one character is left off.
    QString text = QString::asprintf("%.0f", value);
    if (unit.size() == 1) text += unit;
    return text;
}

double OVInfoBarControlRules::dragValue(double startValue, double startX, double x, double minValue, double maxValue) {
    // One pixel is one unit, counted from the press: a start of 100 pressed at x 40 gives 125 at x
    // 65. Working from the start and not from the last move means that overshoot beyond a limit is
    // not added up.
    return validatedValue(startValue + x - startX, minValue, maxValue);
}

// Centres the panel under the control and lets them overlap by 10 pixels. A control 100 by 20 at
// (50, 10) with a panel 180 by 40 gives x = 50 - 40 = 10 and y = 10 + 20 - 10 = 20. With the
// control at y 280 in an area 300 high, y would be 290 and the panel would end at 330, so it opens
// upwards at 280 + 10 - 40 = 250.
QPoint OVInfoBarControlRules::popupOrigin(QPoint p, QSize control, QSize panel, QRect area) {
    QPoint origin(p.x() - int(std::floor((panel.width() - control.width()) * 0.5)), p.y() + control.height() - 10);
    if (!area.isValid()) return origin;
    // No room below (a bar at the window's bottom edge): the panel opens upwards.
    if (origin.y() + panel.height() > area.bottom() + 1) origin.setY(p.y() + 10 - panel.height());
    // std::clamp needs its upper bound not to lie below the lower one; std::max ensures that when
    // the panel is larger than the area, which then pins it to the top or left edge. The + 1 is
    // there because QRect::bottom() and right() name the last pixel inside.
    origin.setY(std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - panel.height())));
    origin.setX(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - panel.width())));
    return origin;
}

// Clicks are tested against the panel's frame moved down by 6 pixels. For a panel at y 20 with
// height 40, rows 26 to 65 count as inside, so the top six rows count as outside.
QRect OVInfoBarControlRules::popupHitRect(const QRect& panel) { return panel.translated(0, 6); }

const QList<int>& OVInfoBarControlRules::predefinedZooms() {
    static const QList<int> zooms = {25, 50, 100, 150, 200, 300};
    return zooms;
}

// --- OVInfoBarControlEditField -------------------------------------------------------------------------------

OVInfoBarControlEditField::OVInfoBarControlEditField(QWidget* parent) : OVTextField(parent) {
    setEditable(true);
    // Typed entry begins with a click on the value, never by the window handing out the keyboard.
    setFocusPolicy(Qt::ClickFocus);
    setFrame(false);
    // A transparent base lets the well image beneath the field show through.
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

void OVInfoBarControlEditField::focusInEvent(QFocusEvent* event) {
    OVTextField::focusInEvent(event);
    // Tells the control that entry has begun, so that it can note the value to go back to and
    // start watching events.
    emit becameFirstResponder(this);
    QPointer<OVInfoBarControlEditField> self(this);
    // Put off to the next turn of the event loop: the click that gave the focus has yet to reach
    // the field and would clear a selection made now.
    QTimer::singleShot(0, this, [self] {
        if (self) self->selectAll();
    });
}

// --- OVSliderControlView -------------------------------------------------------------------------------------

OVSliderControlView::OVSliderControlView(QWidget* parent) : OVSliderControlView(parent, new OVTextField()) {}

OVSliderControlView::OVSliderControlView(QWidget* parent, OVTextField* valueField) : OVCellView(parent) {
    // Created first, so it lies beneath the value field, which joins the children later.
    imageView_ = new OVStretchImageView(OVImageNamed("info_value_back"), this);
    imageView_->setCapInsets(5, 5, 5, 5);
    imageView_->setAttribute(Qt::WA_TransparentForMouseEvents);
    titleLabel_ = new OVTextField(this);
    titleLabel_->setTextColor(OVInterfaceColor(OVColorRole::SliderTitleText));
    titleLabel_->setTextShadow(QPointF(1, 1));
    valueLabel_ = valueField;
    // The field comes in without a parent; from here on the control owns it.
    valueLabel_->setParent(this);
    valueLabel_->setTextAlignment(Qt::AlignCenter);
    valueLabel_->setTextColor(OVInterfaceColor(OVColorRole::SliderValueText));
    dropdownButton_ = new OVMouseOverButton(this);
    dropdownButton_->setNormalImage(OVImageNamed("dropdown_arrow"));
    dropdownButton_->setMouseOverImage(OVImageNamed("dropdown_arrow_over"));
    dropdownButton_->setCursor(Qt::ArrowCursor);
    // Acts on the press and not on the release, which is why the monitor in buttonPressed() has to
    // deal with the press that closes the pop-up.
    connect(dropdownButton_, &QAbstractButton::pressed, this, [this] { buttonPressed(); });
    adjustSize();
}

OVSliderControlView::~OVSliderControlView() {
    monitor_.remove();
    // The panel is a child of the window and not of this control, so it would otherwise stay
    // behind.
    delete backgroundView_.data();
}

QRect OVSliderControlView::titleFrame() const { return QRect(0, 3, titleWidth_, 16); }
// A unit moves the left edge and leaves the right one in place. With a title 40 wide the well
// covers x 42 to 81; with an offset of 4 it covers 38 to 81, so the button does not move.
QRect OVSliderControlView::imageFrame() const { return QRect(titleWidth_ + 2 - unitOffset_, 2, 40 + unitOffset_, 18); }
QRect OVSliderControlView::valueFrame() const {
    // The value sits on its well, inset vertically by half the difference of their heights.
    const QRect well = imageFrame();
    // The well is 18 high and the text 16, so the inset is 1 and the value starts at y 3, level
    // with the title.
    const int inset = int(std::ceil((well.height() - 16) * 0.5));
    return QRect(well.x(), well.y() + inset, well.width(), 16);
}
QRect OVSliderControlView::buttonFrame() const { return QRect(imageFrame().right() + 3, 4, 16, 14); }

void OVSliderControlView::layoutParts() {
    titleLabel_->setGeometry(titleFrame());
    imageView_->setGeometry(imageFrame());
    valueLabel_->setGeometry(valueFrame());
    dropdownButton_->setGeometry(buttonFrame());
}

void OVSliderControlView::resizeEvent(QResizeEvent*) { layoutParts(); }

void OVSliderControlView::adjustSize() {
    // A unit widens the value's well 4 points to the left, taken from the title.
    unitOffset_ = specialSymbol_.isEmpty() ? 0 : 4;
    titleWidth_ = kBuiltTitleWidth - unitOffset_;
    // sizeToFit() also lays the parts out, so unitOffset_ has to be set by then.
    sizeToFit();
}

void OVSliderControlView::sizeToFit() {
    // The title fits its text; everything after it moves with it and the control takes their width.
    titleWidth_ = int(std::ceil(QFontMetricsF(titleLabel_->font()).horizontalAdvance(titleLabel_->text()))) + 6;
    // A title measuring 33.4 gives a width of 34 + 6 = 40; the button then covers x 84 to 99 and
    // the control becomes 102 wide.
    resize(buttonFrame().right() + 3, kHeight);
    // Called directly as well, because resize() brings no event when the size is unchanged or the
    // control is hidden.
    layoutParts();
}

// Sets the three numbers together. Typed entry and title drags use the new limits at once, while a
// slider already made keeps the range it was built with.
void OVSliderControlView::setMinValue(double minValue, double maxValue, double defaultValue) {
    minValue_ = minValue;
    maxValue_ = maxValue;
    defaultValue_ = defaultValue;
}

// Does not change the control's width; sizeToFit() does that.
void OVSliderControlView::setTitle(const QString& title) { titleLabel_->setStringValue(title); }

void OVSliderControlView::setValue(double value) {
    // While the pop-up slider is in a gesture, its state is not 0 and it is left alone, so a value
    // written back by the owner does not disturb the drag. The label is updated in either case.
    if (!slider_ || slider_->state() == 0) {
        if (slider_) slider_->setValue(value);
    }
    setLabelValue(value);
}

void OVSliderControlView::setLabelValue(double value) {
    valueLabel_->setText(OVInfoBarControlRules::labelText(value, specialSymbol_));
}

// Reads the number back from the label, so a value set as 99.6 returns as 100.
double OVSliderControlView::value() const { return valueLabel_->intValue(); }

void OVSliderControlView::setSpecialSymbol(const QString& symbol) {
    if (symbol == specialSymbol_) return;
    specialSymbol_ = symbol;
    adjustSize();
}

void OVSliderControlView::setSlidingCursor(const QCursor& cursor) {
    slidingCursor_ = cursor;
    if (slider_) slider_->setSlidingCursor(cursor);
}

OVSlider* OVSliderControlView::slider() const { return slider_.data(); }
OVBackgroundView* OVSliderControlView::backgroundView() const { return backgroundView_.data(); }

// A pop-up closed by closePopUp() still exists but is hidden, so the pointer alone does not tell
// whether it is open.
bool OVSliderControlView::isPopUpOpen() const { return backgroundView_ && backgroundView_->isVisible(); }

void OVSliderControlView::buttonPressed() {
    QWidget* content = window();
    if (!content) return;
    // A pop-up closed by a click or Escape is still at hand; a new one replaces it.
    if (backgroundView_) backgroundView_->deleteLater();
    const QPixmap panelImage = OVImageNamed("param_drop_down_back");
    // The size is in logical units, so a high-resolution image does not enlarge the panel; without
    // an image the panel is 180 by 40.
    const QSize panelSize = panelImage.isNull() ? QSize(180, 40) : panelImage.deviceIndependentSize().toSize();
    // The window is the parent, so the panel can reach beyond this control's own bounds without
    // being clipped.
    auto* panel = new OVBackgroundView(content);
    panel->resize(panelSize);
    panel->setBackgroundImageName("param_drop_down_back");
    auto* slider = new OVSlider(panel);
    // The range goes in before the default and the value, the order that OVSlider asks for.
    slider->setMinValue(minValue_);
    slider->setMaxValue(maxValue_);
    slider->setDefaultValue(defaultValue_);
    slider->setValue(value());
    // Leaves 7 pixels on either side and sits 2 below the middle: in a panel 180 by 40, a slider
    // 20 high is placed at (7, 12) and is 166 wide.
    slider->setGeometry(7, int(std::floor((panelSize.height() - slider->height()) * 0.5)) + 2, panelSize.width() - 14,
                        slider->height());
    // Connected after the starting value is set, so that opening the pop-up cannot send the
    // action.
    slider->setTarget(this, &OVSliderControlView::sliderChanged);
    slider->setShowOnlyBody(true);
    slider_ = slider;
    backgroundView_ = panel;
    panel->move(OVInfoBarControlRules::popupOrigin(mapTo(content, QPoint(0, 0)), size(), panelSize, content->rect()));
    panel->show();
    panel->raise();

    // A handler that returns true swallows the event. Escape is swallowed; a click inside the
    // panel goes on to the slider; a click elsewhere closes the pop-up and still reaches its
    // target, except on the drop-down button.
    monitor_.install(OVEventMonitor::LeftMouseDown | OVEventMonitor::RightMouseDown | OVEventMonitor::KeyDown,
                     [this, content](const OVEventMonitor::Event& e) {
                         if (e.type == QEvent::KeyPress) {
                             if (e.key != Qt::Key_Escape) return false;
                             closePopUp();
                             return true;
                         }
                         if (!backgroundView_) return false;
                         const QPoint local = content->mapFromGlobal(e.globalPosition).toPoint();
                         if (OVInfoBarControlRules::popupHitRect(backgroundView_->geometry()).contains(local))
                             return false;
                         closePopUp();
                         // The click that closes the pop-up on its own button does not open it again.
                         const QPoint onButton = dropdownButton_->mapFromGlobal(e.globalPosition).toPoint();
                         return dropdownButton_->rect().contains(onButton);
                     });
}

// Hides the panel without deleting it, so slider() still works until the next press replaces it or
// the control goes away.
void OVSliderControlView::closePopUp() {
    monitor_.remove();
    if (backgroundView_) backgroundView_->hide();
}

void OVSliderControlView::sliderChanged(OVSlider* slider) {
    // Written before the action is sent, so a target that asks for value() gets the new number.
    setLabelValue(slider->value());
    sendLeftAction();
}

void OVSliderControlView::hideSlider() {
    if (!isPopUpOpen()) return;
    monitor_.remove();
    // Owners call this from the pop-up slider's own action: the panel goes once that has returned.
    backgroundView_->hide();
    backgroundView_->deleteLater();
    // Cleared at once, as the panel lives on until the event loop deletes it; a press before then
    // must start with a new one.
    backgroundView_ = nullptr;
}

// --- OVInfoBarControlView ------------------------------------------------------------------------------------

OVInfoBarControlView::OVInfoBarControlView(QWidget* parent)
    : OVSliderControlView(parent, new OVInfoBarControlEditField()) {
    setMouseTracking(true);
    // The cast holds because this constructor has just passed in a field of that type.
    auto* field = static_cast<OVInfoBarControlEditField*>(valueLabel_);
    connect(field, &OVInfoBarControlEditField::becameFirstResponder, this,
            [this](OVInfoBarControlEditField* f) { fieldDidBecomeFirstResponder(f); });
    connect(field, &OVTextField::editingEnded, this, [this] { onValueDidChange(); });
}

OVInfoBarControlView::~OVInfoBarControlView() { eventsMonitor_.remove(); }

double OVInfoBarControlView::validatedValueForValue(double value) const {
    return OVInfoBarControlRules::validatedValue(value, minValue_, maxValue_);
}

void OVInfoBarControlView::setChangeValueCursor(const QCursor& cursor) {
    changeValueCursor_ = cursor;
    // A cursor changed in the middle of a drag takes effect immediately.
    if (changeValueMode_) dragCursor_.activate(cursor);
}

void OVInfoBarControlView::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !changeValueMode_ &&
        titleLabel_->geometry().contains(event->position().toPoint())) {
        changeValueMode_ = true;
        changeValueStartValue_ = value();
        changeValueStartLocation_ = event->position();
        // The cursor stays the drag cursor wherever the pointer goes.
        dragCursor_.activate(changeValueCursor_);
        // The base class does not hear of a press that starts a title drag; mouseReleaseEvent()
        // holds back the matching release in the same way.
        return;
    }
    OVSliderControlView::mousePressEvent(event);
}

void OVInfoBarControlView::mouseMoveEvent(QMouseEvent* event) {
    if (!changeValueMode_) {
        // The title carries the drag cursor.
        if (titleLabel_->geometry().contains(event->position().toPoint())) setCursor(changeValueCursor_);
        else unsetCursor();
        return OVSliderControlView::mouseMoveEvent(event);
    }
    // Qt keeps sending moves to the widget that took the press, so x may lie outside the control
    // or be negative. The label rounds what it shows, but the next move starts from
    // changeValueStartValue_ again, so rounding does not build up.
    const double v = OVInfoBarControlRules::dragValue(changeValueStartValue_, changeValueStartLocation_.x(),
                                                      event->position().x(), minValue_, maxValue_);
    setValue(v);
    sendLeftAction();
}

void OVInfoBarControlView::mouseReleaseEvent(QMouseEvent* event) {
    if (changeValueMode_) {
        changeValueMode_ = false;
        dragCursor_.deactivate();
        return;
    }
    OVSliderControlView::mouseReleaseEvent(event);
}

void OVInfoBarControlView::fieldDidBecomeFirstResponder(OVTextField* field) {
    // The value that cancelEnteringValue() restores.
    currentValue_ = value();
    if (field == valueLabel_) startMonitorEvents();
}

void OVInfoBarControlView::startMonitorEvents() {
    // An installed monitor also serves as the sign that an entry is under way, which
    // onValueDidChange() checks; gaining the focus again during an entry must not add a second
    // one.
    if (eventsMonitor_.isInstalled()) return;
    eventsMonitor_.install(OVEventMonitor::LeftMouseDown | OVEventMonitor::KeyDown,
                           [this](const OVEventMonitor::Event& e) {
                               if (e.type == QEvent::KeyPress) {
                                   if (e.key == Qt::Key_Escape) cancelEnteringValue();
                                   return false;
                               }
                               const QPoint local = mapFromGlobal(e.globalPosition).toPoint();
                               // A click outside the field discards the text here, whereas in
                               // OVSliderView it commits.
                               if (!valueLabel_->geometry().contains(local)) cancelEnteringValue();
                               return false;
                           });
}

void OVInfoBarControlView::stopMonitorEvents() { eventsMonitor_.remove(); }

void OVInfoBarControlView::cancelEnteringValue() {
    // The monitor goes first, so the field losing the keyboard below does not commit anything.
    stopMonitorEvents();
    setValue(currentValue_);
    if (QWidget* focus = window()->focusWidget()) focus->clearFocus();
}

void OVInfoBarControlView::onValueDidChange() {
    if (!eventsMonitor_.isInstalled()) return;  // the entry was cancelled or never began
    // Removed before the focus is cleared below, so that the field losing the keyboard does not
    // commit the entry again.
    stopMonitorEvents();
    // Typed numbers are held to the range: with 25 to 300, typing 500 gives 300.
    const double v = validatedValueForValue(valueLabel_->doubleValue());
    setValue(v);
    sendLeftAction();
    QPointer<QWidget> win = window();
    // Put off because this runs inside the field's own signal; the weak pointer covers a window
    // that closes before the timer fires.
    QTimer::singleShot(0, this, [win] {
        if (win && win->focusWidget()) win->focusWidget()->clearFocus();
    });
}

void OVInfoBarControlView::zoomMenuItemDidClick(QAction* item) {
    // The number comes from the item's data, so its text can carry a unit without being parsed. It
    // is held to the range as well: with a minimum of 50, choosing 25 gives 50.
    const double v = validatedValueForValue(item->data().toDouble());
    setValue(v);
    sendLeftAction();
}

// --- OVInfoBarZoomControlView --------------------------------------------------------------------------------

OVInfoBarZoomControlView::OVInfoBarZoomControlView(QWidget* parent) : OVInfoBarControlView(parent) {}

QMenu* OVInfoBarZoomControlView::zoomMenu() {
    // Built on first use and then kept, so the items show the unit that was set when the menu was
    // first opened.
    if (zoomMenu_) return zoomMenu_;
    auto* menu = new QMenu(this);
    for (int zoom : predefinedZooms()) {
        QAction* item = menu->addAction(QString::asprintf("%d", zoom) + specialSymbol_);
        item->setData(zoom);
        connect(item, &QAction::triggered, this, [this, item] { zoomMenuItemDidClick(item); });
    }
    zoomMenu_ = menu;
    return menu;
}

void OVInfoBarZoomControlView::buttonPressed() {
    const QRect button = dropdownButton_->geometry();
    // Opens 40 pixels left of the button and 5 below it: a button at (84, 4) and 14 high puts the
    // menu at (44, 23). popup() returns at once, and the choice arrives later through the item's
    // signal.
    zoomMenu()->popup(mapToGlobal(QPoint(button.x() - 40, button.bottom() + 1 + 5)));
}

// --- OVInfoBarSizeControlView --------------------------------------------------------------------------------

OVInfoBarSizeControlView::OVInfoBarSizeControlView(QWidget* parent) : OVInfoBarControlView(parent) {}

// Uses one cursor for both ways of dragging: on the pop-up slider and on the title.
void OVInfoBarSizeControlView::setSlidingCursor(const QCursor& cursor) {
    OVInfoBarControlView::setSlidingCursor(cursor);
    setChangeValueCursor(cursor);
}

}  // namespace ov
