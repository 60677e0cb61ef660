// The slider and its working view.
#include "controls/OVSlider.h"

#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <cmath>

#include "controls/OVSliderParts.h"
#include "controls/OVTextField.h"
#include "foundation/OVNotificationCenter.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"

namespace ov {

namespace {

// Registers a builder under the name "OVSliderView" and implements a numeric slider in two layers.
// OVSlider keeps the range, default, options and target; the view it loads owns the parts and a
// gesture model. Mouse and key events go from the view into the model, which answers through hooks
// that send the owner's action, post the state notification and redraw. Settings travel the other
// way: an owner setter stores its field, then the view reads it back in ownerChanged() or
// layoutParts(). Teardown has an order too: the owner detaches the view while its own members
// still exist.
OVViewRegistration registerSliderView("OVSliderView",
                                      [](QObject*, QWidget* parent) -> QWidget* { return new OVSliderView(parent); });

// The pointer can be put back in place only where the window system lets programs move it.
bool platformWarpsPointer() { return QGuiApplication::platformName() == QLatin1String("xcb"); }

}  // namespace

// --- OVSlider ------------------------------------------------------------------------------------------------

OVSlider::OVSlider(QWidget* parent)
    : QWidget(parent), notificationObject_(std::make_shared<OVSliderNotificationObject>()) {
    // The holder is shared, so an observer may keep it longer than the slider lives; this back
    // pointer is what sliderFromNotificationObject() reads.
    notificationObject_->slider = this;
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    loadSliderView();
}

// The view is a child widget, deleted by the QWidget destructor after this class's members are
// gone. Detaching it here lets the closing notification still use notificationObject_.
OVSlider::~OVSlider() {
    // A drag cut short by the slider's end still posts its end, so that the engine does not stay "modifying";
    // the owner, which may be going away itself, gets no action.
    if (sliderView_) sliderView_->detachFromOwner();
}

void OVSlider::loadSliderView() {
    if (sliderView_) return;
    QWidget* view = OVViewFactory::loadView("OVSliderView", nullptr, this);
    // The factory returns a plain QWidget. A view of another class is deleted and sliderView_
    // stays null, so the other methods need to test the pointer and not the type.
    sliderView_ = qobject_cast<OVSliderView*>(view);
    if (!sliderView_) {
        delete view;
        return;
    }
    // The owner comes first, because setOwnerSlider() copies the range into the model before the
    // starting value is set against it.
    sliderView_->setOwnerSlider(this);
    sliderView_->setValue(defaultValue_);
    resize(width() > 0 ? width() : 240, int(OVSliderLayout::kHeight));
    // The view is fitted directly, since Qt holds back the resize event of a hidden widget until
    // it is shown.
    sliderView_->setGeometry(rect());
}

QSize OVSlider::sizeHint() const { return QSize(240, int(OVSliderLayout::kHeight)); }
QSize OVSlider::minimumSizeHint() const { return QSize(60, int(OVSliderLayout::kHeight)); }

void OVSlider::resizeEvent(QResizeEvent*) {
    if (sliderView_) sliderView_->setGeometry(rect());
}

void OVSlider::setMinValue(double value) {
    // Stored before the view is told: ownerChanged() takes no value but reads it back from this
    // field.
    minValue_ = value;
    if (sliderView_) sliderView_->ownerChanged();
}

void OVSlider::setMaxValue(double value) {
    maxValue_ = value;
    if (sliderView_) sliderView_->ownerChanged();
}

void OVSlider::setDefaultValue(double value) {
    defaultValue_ = value;
    if (!sliderView_) return;
    sliderView_->ownerChanged();
    // ownerChanged() has just put the old notch setting back over the new default. Setting the
    // default once more lets the model choose the notch for it.
    sliderView_->model().setDefaultValue(value);
    // Reads the model's choice back and passes it on, because the body view keeps a notch flag of
    // its own.
    sliderView_->setShowsNotch(sliderView_->model().showsNotch());
}

void OVSlider::setValue(double value) {
    if (sliderView_) sliderView_->setValue(value);
}

// Without a view the value is 0, whatever default was set.
double OVSlider::value() const { return sliderView_ ? sliderView_->value() : 0.0; }
int OVSlider::state() const { return sliderView_ ? sliderView_->state() : 0; }

void OVSlider::setTarget(QObject* target, Action action) {
    targetAction_.setTarget(target);
    targetAction_.setAction(std::move(action));
}

void OVSlider::sendEvent() { targetAction_.send(this); }

// Hides QWidget::setEnabled(), which is not virtual. Qt's own enabled flag stays untouched, so
// events keep arriving and the view's handlers check the model's flag themselves. A call through a
// QWidget pointer would reach Qt's version and skip all this.
void OVSlider::setEnabled(bool enabled) {
    enabled_ = enabled;
    if (!sliderView_) return;
    // The gesture ends while the model still counts as enabled; ownerChanged() on the next line is
    // what disables it.
    if (!enabled) sliderView_->model().cancelGesture();
    sliderView_->ownerChanged();
    if (enabled) {
        sliderView_->setGraphicsEffect(nullptr);
    } else {
        // The widget owns its effect and deletes the previous one when another is set, so
        // disabling twice does not stack two effects, and the null above frees the effect.
        auto* effect = new QGraphicsOpacityEffect(sliderView_);
        effect->setOpacity(0.4);
        sliderView_->setGraphicsEffect(effect);
    }
}

void OVSlider::setShowsPlusSign(bool on) {
    showsPlusSign_ = on;
    if (sliderView_) sliderView_->ownerChanged();
}

void OVSlider::setShowOnlyBody(bool on) {
    showOnlyBody_ = on;
    // This option concerns the layout alone: layoutParts() asks the owner for it, and the model
    // has no copy to bring up to date.
    if (sliderView_) sliderView_->layoutParts();
}

void OVSlider::setShowGrade(bool on) {
    showGrade_ = on;
    if (sliderView_) sliderView_->layoutParts();
}

bool OVSlider::showsNotch() const { return sliderView_ && sliderView_->showsNotch(); }

void OVSlider::setShowsNotch(bool on) {
    if (sliderView_) sliderView_->setShowsNotch(on);
}

void OVSlider::setTextWidth(double width) {
    textWidth_ = width;
    if (sliderView_) sliderView_->layoutParts();
}

void OVSlider::maximizeSliderRange() {
    if (sliderView_) sliderView_->setMaximizeSliderRange(true);
}

void OVSlider::setLabel(const QString& label) {
    if (sliderView_) sliderView_->setLabel(label);
}

QString OVSlider::label() const { return sliderView_ ? sliderView_->label() : QString(); }

void OVSlider::setGradientColors(const QList<QColor>& colors) {
    if (sliderView_) sliderView_->setGradientColors(colors);
}

void OVSlider::setShowsValueWithColor(bool on) {
    if (sliderView_) sliderView_->setShowsValueWithColor(on);
}

void OVSlider::setInvertColors(bool on) {
    if (sliderView_) sliderView_->setInvertColors(on);
}

// Read at the next press; a drag already under way keeps the cursor it began with.
void OVSlider::setSlidingCursor(const QCursor& cursor) { slidingCursor_ = cursor; }

// dynamic_cast turns a null pointer or another kind of object into null, so an observer can hand
// over whatever object its notification carries.
OVSlider* OVSlider::sliderFromNotificationObject(const OVObject* object) {
    auto* holder = dynamic_cast<const OVSliderNotificationObject*>(object);
    return holder ? holder->slider.data() : nullptr;
}

// --- OVSliderView --------------------------------------------------------------------------------------------

OVSliderView::OVSliderView(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt sends moves only while a button is down, and the hover cursor would not
    // follow the pointer.
    setMouseTracking(true);
    // The keyboard comes by a click or by enterEvent(), not by tabbing through the window.
    setFocusPolicy(Qt::ClickFocus);
    resize(240, int(OVSliderLayout::kHeight));

    // The parts, bottom to top.
    bodyView_ = new OVSliderBodyView(this);
    gradeView_ = new OVSliderGradeView(this);
    valueBackgroundView_ = new OVSliderColorView(this);
    textLabel_ = new OVTextField(this);
    textLabel_->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    enabledValueLabel_ = new OVTextField(this);
    enabledValueLabel_->setEditable(true);
    enabledValueLabel_->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    enabledValueLabel_->setFormatter(std::make_shared<OVSliderFormatter>());
    // This hidden flag is the editing state itself; isEditingText() has no other record of it.
    enabledValueLabel_->hide();
    disabledValueLabel_ = new OVTextField(this);
    disabledValueLabel_->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    thumbView_ = new OVSliderThumbView(this);
    // The thumb is sized once, here. layoutParts() reads its width for the model, and refresh()
    // moves it without resizing.
    thumbView_->resize(OVSliderThumbView::preferredSize());
    valueBackgroundView_->setColor(OVInterfaceColor(OVColorRole::SliderValueBackground));
    frames_ = OVSliderLayout::initial(width());

    // The field ending its own edit commits the text. If the edit was already closed,
    // endTextEditing() returns at once.
    connect(enabledValueLabel_, &OVTextField::editingEnded, this, [this] { endTextEditing(false); });

    OVSliderModel::Hooks hooks;
    hooks.send = [this] {
        if (ownerSlider_) ownerSlider_->sendEvent();
    };
    // The model's states and the posted gesture states share their numbers, so the post hook can
    // pass the state on unconverted.
    static_assert(OVSliderStateFirstChange == OVSliderGestureDidBegin &&
                  OVSliderStateReleased == OVSliderGestureDidEnd);
    hooks.post = [this](int state) {
        if (!ownerSlider_) return;
        OVNotificationCenter::defaultCenter().post(OVSliderDidChangeStateNotification,
                                                   ownerSlider_->notificationObject(),
                                                   {{OVSliderStateKey, int64_t(state)}});
    };
    hooks.beginTextEditing = [this] { beginTextEditing(); };
    hooks.fineTuningBegan = [this] {
        lastMousePosition_ = QCursor::pos();
        hiddenCursor_.activate(Qt::BlankCursor);
    };
    // Puts the pointer back after a move and measures the next delta from there. Held at x 500, a
    // move to 507 gives 7 and the pointer returns to 500; a move to 503 then gives 3. If
    // lastGlobalX_ stayed at 507, that second move would count as -4. Where the pointer cannot be
    // moved, mouseMoveEvent() keeps lastGlobalX_ going by itself.
    hooks.fineTuningMoved = [this] {
        if (!platformWarpsPointer()) return;
        QCursor::setPos(lastMousePosition_);
        lastGlobalX_ = lastMousePosition_.x();
    };
    hooks.fineTuningEnded = [this] {
        hiddenCursor_.deactivate();
        setCursor(Qt::SizeHorCursor);
    };
    hooks.displayChanged = [this] { refresh(); };
    model_.setHooks(std::move(hooks));

    setInvertColors(false);
    setHighlighted(false);
    setShowsNotch(true);
    // There is no owner yet, so this first layout hides the grade and shows title and value;
    // setOwnerSlider() lays out again with the real options.
    layoutParts();
}

// The monitor's handler and the hooks both hold this view's pointer, so they are dropped before
// its members are destroyed.
OVSliderView::~OVSliderView() {
    eventMonitor_.remove();
    model_.setHooks({});
}

// Ends a running gesture with a reduced set of hooks: the ones left post the notification and give
// the cursor back, while action, typed entry and redraw are cut off. ownerSlider_ is cleared last
// because the post hook returns early without it.
void OVSliderView::detachFromOwner() {
    OVSliderModel::Hooks hooks = model_.hooks_;
    hooks.send = nullptr;
    hooks.beginTextEditing = nullptr;
    hooks.displayChanged = nullptr;
    model_.setHooks(hooks);
    model_.cancelGesture();
    model_.setHooks({});
    eventMonitor_.remove();
    ownerSlider_ = nullptr;
}

void OVSliderView::setOwnerSlider(OVSlider* slider) {
    ownerSlider_ = slider;
    ownerChanged();
}

// Copies the whole set of options, so an owner setter need not say which one changed. The layout
// runs even without an owner.
void OVSliderView::ownerChanged() {
    if (ownerSlider_) {
        model_.setMinValue(ownerSlider_->minValue());
        model_.setMaxValue(ownerSlider_->maxValue());
        // Saved around setDefaultValue(), which makes its own choice of notch; otherwise an
        // unrelated change, such as a new minimum, would undo setShowsNotch().
        const bool notch = model_.showsNotch();
        model_.setDefaultValue(ownerSlider_->defaultValue());
        model_.setShowsNotch(notch);
        model_.setShowsPlusSign(ownerSlider_->showsPlusSign());
        model_.setEnabled(ownerSlider_->isEnabled());
    }
    layoutParts();
}

void OVSliderView::setValue(double value) { model_.setValue(value); }

void OVSliderView::setLabel(const QString& label) {
    textLabel_->setStringValue(label);
    // The body view gets the text as the field now holds it, so the two agree. The layout follows
    // because a maximized track depends on the title's width.
    bodyView_->setLabel(textLabel_->text());
    layoutParts();
}

QString OVSliderView::label() const { return textLabel_->text(); }

void OVSliderView::setGradientColors(const QList<QColor>& colors) {
    if (bodyView_->colors() == colors) return;
    bodyView_->setColors(colors);
    bodyView_->update();
}

void OVSliderView::setShowsValueWithColor(bool on) {
    bodyView_->setShowsValueWithColor(on);
    bodyView_->update();
}

void OVSliderView::setShowsNotch(bool on) {
    model_.setShowsNotch(on);
    bodyView_->setShowsNotch(on);
    bodyView_->update();
}

// Inverted, both text colours are black, so hovering no longer changes the text, and the shadows
// go. The closing setHighlighted() applies the new pair to the current hover state.
void OVSliderView::setInvertColors(bool on) {
    invertColors_ = on;
    if (!on) {
        highlightedTextColor_ = Qt::white;
        normalTextColor_ = OVInterfaceColor(OVColorRole::SliderText);
        for (OVTextField* f : {textLabel_, enabledValueLabel_, disabledValueLabel_}) f->setTextShadow(QPointF(1, 1));
    } else {
        highlightedTextColor_ = normalTextColor_ = Qt::black;
        for (OVTextField* f : {textLabel_, enabledValueLabel_, disabledValueLabel_}) f->setTextShadow(std::nullopt);
    }
    disabledValueLabel_->setTextColor(normalTextColor_);
    setHighlighted(highlighted_);
}

void OVSliderView::setMaximizeSliderRange(bool on) {
    maximizeSliderRange_ = on;
    layoutParts();
}

bool OVSliderView::dragging() const {
    return model_.thumbHighlighted() && (!ownerSlider_ || ownerSlider_->isEnabled());
}

// Tests the field's own hidden flag instead of isVisible(), which is also false while a parent is
// hidden; hideEvent() relies on this to find an edit still open.
bool OVSliderView::isEditingText() const { return !enabledValueLabel_->isHidden(); }

void OVSliderView::setHighlighted(bool on) {
    highlighted_ = on;
    const QColor c = on ? highlightedTextColor_ : normalTextColor_;
    textLabel_->setTextColor(c);
    disabledValueLabel_->setTextColor(c);
    valueBackgroundView_->setVisible(on);
}

// Computes the frames afresh from the current width, so nothing carries over from an earlier
// layout. The parts are placed first, then the model learns the track's position and width, and
// refresh() puts the thumb where the model says.
void OVSliderView::layoutParts() {
    const bool showGrade = ownerSlider_ && ownerSlider_->showGrade();
    const bool onlyBody = ownerSlider_ && ownerSlider_->showOnlyBody();
    gradeView_->setVisible(showGrade);
    double titleWidth = 0, valueWidth = 0;
    if (maximizeSliderRange_) {
        const double textWidth = ownerSlider_ ? ownerSlider_->textWidth() : kOVSliderNoTextWidth;
        // A width set by the owner wins; the kOVSliderNoTextWidth marker means the title's text is
        // measured instead.
        titleWidth = textWidth != kOVSliderNoTextWidth
                         ? textWidth
                         : QFontMetricsF(textLabel_->font()).horizontalAdvance(textLabel_->text());
        // The value's column is measured from the maximum and not from the current value, so the
        // track keeps its size while the value changes. A maximum of 100 measures "100", or the
        // same with three spaces in front to leave room for a sign.
        QString widest = QString::number(int(model_.maxValue()));
        if (model_.showsPlusSign()) widest.prepend(QStringLiteral("   "));
        valueWidth = QFontMetricsF(disabledValueLabel_->font()).horizontalAdvance(widest);
    }
    frames_ = OVSliderLayout::initial(width()).laidOut(width(), maximizeSliderRange_, titleWidth, valueWidth, onlyBody);
    // Frames are rounded to whole pixels, and a width that comes out negative becomes 0.
    auto place = [](QWidget* w, const QRectF& r) {
        w->setGeometry(QRect(qRound(r.x()), qRound(r.y()), std::max(0, qRound(r.width())), qRound(r.height())));
    };
    place(textLabel_, frames_.title);
    place(bodyView_, frames_.body);
    place(gradeView_, frames_.grade);
    place(enabledValueLabel_, frames_.entry);
    place(disabledValueLabel_, frames_.value);
    place(valueBackgroundView_, frames_.valueBackground);
    textLabel_->setVisible(!onlyBody);
    // The value label stays hidden during typed entry; otherwise a resize in mid-edit would bring
    // it back on top of the entry field.
    disabledValueLabel_->setVisible(!onlyBody && !isEditingText());

    // Read back after rounding, so the model works with the same whole pixels that are on screen.
    const QRect body = bodyView_->geometry();
    model_.setBodyFrame(body.x(), body.width());
    model_.setThumbWidth(thumbView_->width());
    model_.relayout();
    refresh();
}

// Copies the model's state into the parts. It runs after a layout and whenever the model reports a
// change, so it must not trigger a layout itself.
void OVSliderView::refresh() {
    const QRect body = bodyView_->geometry();
    thumbView_->move(qRound(model_.thumbX()), body.center().y() - thumbView_->height() / 2);
    thumbView_->setHighlighted(model_.thumbHighlighted());
    bodyView_->setSliderDefaultValueNormalized(model_.normalizedDefault());
    bodyView_->setSliderValue(model_.sliderValue());
    bodyView_->update();
    if (disabledValueLabel_->text() != model_.labels().shown) disabledValueLabel_->setText(model_.labels().shown);
    // While the user is typing, the entry field belongs to them; writing the model's text there
    // would wipe the input.
    if (!isEditingText() && enabledValueLabel_->text() != model_.labels().entry)
        enabledValueLabel_->setText(model_.labels().entry);
}

void OVSliderView::resizeEvent(QResizeEvent*) { layoutParts(); }

// Takes the position in this view's coordinates, which are also those of the parts' geometry, as
// they are its direct children. The aprons widen the frame on both sides.
bool OVSliderView::isOver(QWidget* part, QPointF position, double apronX, double apronY) const {
    const QRectF frame = QRectF(part->geometry()).adjusted(-apronX, -apronY, apronX, apronY);
    return frame.contains(position);
}

void OVSliderView::mousePressEvent(QMouseEvent* event) { press(event, 1); }

// For a double click Qt delivers the second press here and not in mousePressEvent(), so this is
// where the count of 2 comes from.
void OVSliderView::mouseDoubleClickEvent(QMouseEvent* event) { press(event, 2); }

void OVSliderView::press(QMouseEvent* event, int clickCount) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // Kept until the release, where the model receives it.
    clickCount_ = clickCount;
    lastGlobalX_ = event->globalPosition().x();
    // A disabled slider still accepts the press, so the click does not fall through to the parent.
    if (!model_.enabled()) return;
    const QPointF pos = event->position();
    OVSliderModel::Hit hit = OVSliderModel::Hit::Elsewhere;
    // The thumb is tested first because it lies over the body. The body's vertical apron covers
    // the view's full height wherever the body sits: with a view 20 high and a body 6 high, 14 on
    // either side reaches both edges.
    if (isOver(thumbView_, pos, 1.0, 1.0)) hit = OVSliderModel::Hit::Thumb;
    else if (isOver(bodyView_, pos, 0.0, height() - bodyView_->height())) hit = OVSliderModel::Hit::Body;
    model_.mouseDown(hit, pos.x());
    if (model_.thumbHighlighted() && ownerSlider_) slidingCursor_.activate(ownerSlider_->slidingCursor());
}

void OVSliderView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF pos = event->position();
    if (!(event->buttons() & Qt::LeftButton)) {
        updateHoverCursor(pos);
        return;
    }
    const double globalX = event->globalPosition().x();
    const double delta = globalX - lastGlobalX_;
    // Stored before the model is called, because the fine-tuning hook may overwrite it with the
    // held position during that call.
    lastGlobalX_ = globalX;
    model_.mouseDragged(pos.x(), isOver(enabledValueLabel_, pos), delta);
}

void OVSliderView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QPointF pos = event->position();
    slidingCursor_.deactivate();
    model_.mouseUp(isOver(enabledValueLabel_, pos), isOver(textLabel_, pos), clickCount_);
    clickCount_ = 1;
    updateHoverCursor(pos);
}

void OVSliderView::updateHoverCursor(QPointF position) {
    // The value's frame carries the fine-adjustment cursor while the slider takes input.
    if (model_.enabled() && !visibleRegion().isEmpty() && isOver(enabledValueLabel_, position))
        setCursor(Qt::SizeHorCursor);
    else unsetCursor();
}

// Leaves *key untouched when it returns false, so callers must test the result before using the
// key.
bool OVSliderView::stepKey(const QKeyEvent* event, OVSliderModel::Key* key) {
    // "=" and "+" share a key on most layouts; the key's character without modifiers decides.
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            *key = OVSliderModel::Key::Up;
            return true;
        case Qt::Key_Minus:
            *key = OVSliderModel::Key::Down;
            return true;
        default:
            return false;
    }
}

void OVSliderView::keyPressEvent(QKeyEvent* event) {
    OVSliderModel::Key key;
    if (!stepKey(event, &key) || !model_.enabled()) {
        event->ignore();  // on to the parent, as the next responder
        return;
    }
    model_.keyDown(key);
}

void OVSliderView::keyReleaseEvent(QKeyEvent* event) {
    OVSliderModel::Key key;
    if (stepKey(event, &key) && model_.enabled()) {
        // Qt reports auto-repeat as releases and presses; the gesture ends with the real release.
        if (!event->isAutoRepeat()) model_.keyUp();
        return;
    }
    // Passes other releases on to the widget that had the keyboard before the pointer came in. An
    // ancestor is left out, since the ignored event reaches it through the parents and would
    // arrive twice; another slider view is left out so that sliders do not pass keys among
    // themselves.
    if (lastResponder_ && !lastResponder_->isAncestorOf(this) && !qobject_cast<OVSliderView*>(lastResponder_.data())) {
        QKeyEvent copy(event->type(), event->key(), event->modifiers(), event->text(), event->isAutoRepeat(),
                       ushort(event->count()));
        QCoreApplication::sendEvent(lastResponder_, &copy);
    }
    event->ignore();
}

void OVSliderView::enterEvent(QEnterEvent* event) {
    if (model_.enabled()) setHighlighted(true);
    // The step keys reach the slider under the pointer, unless the user is typing somewhere.
    if (!OVFocusIsInTextEditor() && window()->isActiveWindow()) {
        QWidget* focus = QApplication::focusWidget();
        // Remembers who had the keyboard, for keyReleaseEvent(). If this view already has it, the
        // earlier widget is kept.
        if (focus != this) lastResponder_ = focus;
        setFocus(Qt::OtherFocusReason);
    }
    updateHoverCursor(event->position());
}

// The keyboard focus stays here when the pointer leaves; just the look and the cursor are reset.
void OVSliderView::leaveEvent(QEvent*) {
    setHighlighted(false);
    unsetCursor();
}

void OVSliderView::focusOutEvent(QFocusEvent* event) {
    // A step key held while the focus goes elsewhere never sees its release: end its gesture now.
    if (model_.state() == OVSliderStateChanging && !model_.thumbHighlighted() && !model_.fineTuning()) model_.keyUp();
    QWidget::focusOutEvent(event);
}

// A hidden view does not see the release that would end its gesture or restore the cursor, so both
// are done here. Typed entry is dropped, not committed.
void OVSliderView::hideEvent(QHideEvent* event) {
    model_.cancelGesture();
    slidingCursor_.deactivate();
    if (isEditingText()) endTextEditing(true);
    QWidget::hideEvent(event);
}

void OVSliderView::beginTextEditing() {
    if (isEditingText()) return;
    disabledValueLabel_->hide();
    // Filled while the field is still hidden; once it is shown, refresh() leaves its text alone.
    enabledValueLabel_->setText(model_.labels().entry);
    enabledValueLabel_->show();
    // Comes after show(), because Qt does not give the focus to a hidden widget until it becomes
    // visible.
    enabledValueLabel_->setFocus(Qt::MouseFocusReason);
    enabledValueLabel_->selectAll();
    model_.textEditingBegan(enabledValueLabel_->intValue());
    // Escape anywhere cancels; a click anywhere outside the field commits. Events go on to their targets.
    eventMonitor_.install(OVEventMonitor::LeftMouseDown | OVEventMonitor::KeyDown,
                          [this](const OVEventMonitor::Event& e) {
                              if (e.type == QEvent::KeyPress) {
                                  if (e.key == Qt::Key_Escape) endTextEditing(true);
                                  return false;
                              }
                              const QPointF local = enabledValueLabel_->mapFromGlobal(e.globalPosition);
                              if (!QRectF(enabledValueLabel_->rect()).contains(local)) endTextEditing(false);
                              return false;
                          });
}

void OVSliderView::endTextEditing(bool cancelled) {
    if (!isEditingText()) return;
    eventMonitor_.remove();
    const QString text = enabledValueLabel_->text();
    // Hidden first, so that the focus leaving the field does not end the edit a second time.
    enabledValueLabel_->hide();
    disabledValueLabel_->setVisible(!(ownerSlider_ && ownerSlider_->showOnlyBody()));
    // Hiding a focused field can make Qt pass the focus to another widget; clearing it leaves the
    // keyboard with none of them.
    if (QWidget* focus = window()->focusWidget()) focus->clearFocus();
    // Comes last, so that a refresh it causes finds the edit closed and may update the entry field
    // too.
    model_.endTextEditing(text, cancelled);
}

}  // namespace ov
