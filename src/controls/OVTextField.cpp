// Labels and entry fields of the controls.
#include "controls/OVTextField.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>

#include "controls/OVControlSupport.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

// Provides two line-edit widgets and the text drawing they share. Both leave the text itself in
// QLineEdit and keep a separate style; when not being edited they paint through this function,
// otherwise QLineEdit draws from its palette, so colours live in two places. In the first widget a
// key press or incoming focus opens an edit, and Return or loss of focus closes it, applying the
// formatter before the signal goes out. The second restyles itself when its text or decoration
// changes and passes double clicks to a delegate.
void OVDrawTextLine(QPainter& painter, const QRectF& rect, const QString& text, const OVTextStyle& style) {
    if (text.isEmpty()) return;
    QFont font = style.font;
    // Grey-scale antialiasing only: the labels sit on dark translucent surfaces.
    font.setStyleStrategy(QFont::StyleStrategy(font.styleStrategy() | QFont::NoSubpixelAntialias));
    font.setUnderline(style.underline);
    painter.save();
    painter.setFont(font);
    // Drawn first so that the text itself lies over its shadow.
    if (style.shadowOffset) {
        painter.setPen(style.shadowColor);
        painter.drawText(rect.translated(*style.shadowOffset), int(style.alignment), text);
    }
    painter.setPen(style.color);
    painter.drawText(rect, int(style.alignment), text);
    painter.restore();
}

// --- OVTextField ---------------------------------------------------------------------------------------------

OVTextField::OVTextField(QWidget* parent) : QLineEdit(parent) {
    style_.font = OVInterfaceFont(11);
    style_.color = OVInterfaceColor(OVColorRole::TextPrimary);
    setFont(style_.font);
    // Comes after the style is filled in, since setEditable copies the style's colour into the
    // palette.
    setEditable(false);
}

void OVTextField::setStringValue(const QString& text) {
    setText(text.isEmpty() ? text : OVLocalized(text, "LocalizedTextFieldValue"));
    update();
}

int OVTextField::intValue() const { return OVTextIntValue(text()); }
double OVTextField::doubleValue() const { return OVTextDoubleValue(text()); }

void OVTextField::setEditable(bool editable) {
    editable_ = editable;
    setReadOnly(!editable);
    setFrame(editable);
    setFocusPolicy(editable ? Qt::StrongFocus : Qt::NoFocus);
    // A label lets clicks through to the control it belongs to.
    setAttribute(Qt::WA_TransparentForMouseEvents, !editable);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    QPalette p = palette();
    p.setColor(QPalette::Base,
               editable ? OVInterfaceColor(OVColorRole::EditingFieldBackground) : QColor(Qt::transparent));
    // Editing uses white, but the style keeps the label's own colour, which returns when the field
    // becomes a label again.
    p.setColor(QPalette::Text, editable ? QColor(Qt::white) : style_.color);
    setPalette(p);
    setTextMargins(editable ? QMargins(2, 0, 2, 0) : QMargins());
    update();
}

void OVTextField::setTextColor(const QColor& color) {
    if (style_.color == color) return;
    style_.color = color;
    // An editable field keeps its white text; the new colour waits in the style until
    // setEditable(false) applies it.
    if (!editable_) {
        QPalette p = palette();
        p.setColor(QPalette::Text, color);
        setPalette(p);
    }
    update();
}

void OVTextField::setTextShadow(std::optional<QPointF> offset, const QColor& color) {
    style_.shadowOffset = offset;
    style_.shadowColor = color;
    update();
}

void OVTextField::setTextAlignment(Qt::Alignment alignment) {
    style_.alignment = alignment;
    setAlignment(alignment);
    update();
}

void OVTextField::setFormatter(std::shared_ptr<const OVFormatter> formatter) {
    formatter_ = std::move(formatter);
    // A null formatter removes the validator. The new validator is a child of the field, which
    // deletes it in its own destructor.
    setValidator(formatter_ ? new OVFormatterValidator(formatter_, this) : nullptr);
}

void OVTextField::changeEvent(QEvent* event) {
    // Labels are painted with the style's font, not the widget's, so a setFont from outside would
    // not show without this copy.
    if (event->type() == QEvent::FontChange) style_.font = font();
    QLineEdit::changeEvent(event);
}

void OVTextField::paintEvent(QPaintEvent* event) {
    if (editable_) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    // The inset of 2 matches the text margins of the editable state, so the text keeps its
    // distance from the edges in both.
    OVDrawTextLine(painter, QRectF(rect()).adjusted(2, 0, -2, 0), text(), style_);
}

void OVTextField::keyPressEvent(QKeyEvent* event) {
    // The key is not passed on to QLineEdit, so its own returnPressed signal does not fire for it;
    // listeners use editingEnded.
    if (editable_ && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        editing_ = true;  // Return ends an edit even when the field never had the focus reported
        endEdit();
        event->accept();
        return;
    }
    // After Return the field may still have the focus, so the next key has to open a new edit
    // without a focus event.
    if (editable_) editing_ = true;
    QLineEdit::keyPressEvent(event);
}

void OVTextField::focusInEvent(QFocusEvent* event) {
    if (editable_) editing_ = true;
    QLineEdit::focusInEvent(event);
}

void OVTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    // A pop-up menu of the field itself takes the focus for a while without ending the edit.
    if (event->reason() != Qt::PopupFocusReason) endEdit();
}

void OVTextField::endEdit() {
    if (!editing_) return;
    // Cleared before the signal: a slot that moves the focus away brings focusOutEvent back here,
    // and the edit would otherwise be reported twice.
    editing_ = false;
    if (formatter_) {
        const QString committed = formatter_->committedString(text());
        // Listeners of editingEnded thus read the committed text. It is set directly, not through
        // setStringValue, so typed input is not localised.
        if (committed != text()) setText(committed);
    }
    emit editingEnded();
}

// --- OVAttributedTextField -----------------------------------------------------------------------------------

OVAttributedTextField::OVAttributedTextField(QWidget* parent) : QLineEdit(parent) {
    style_.font = OVInterfaceFont(12);
    style_.color = OVInterfaceColor(OVColorRole::TextPrimary);
    setFont(style_.font);
    setFrame(false);
    QPalette p = palette();
    p.setColor(QPalette::Base, Qt::transparent);
    setPalette(p);
}

void OVAttributedTextField::setStringValue(const QString& text) {
    setText(text.isEmpty() ? text : OVLocalized(text, ""));
    // Forces a restyle for the new text. With empty text the field stays unstyled, so QLineEdit
    // paints it and can show the placeholder.
    styled_ = false;
    customInitialization();
    update();
}

void OVAttributedTextField::setPlaceholder(const QString& text) {
    setPlaceholderText(text.isEmpty() ? text : OVLocalized(text, ""));
}

// Takes a snapshot of the font and alignment, so changing them later shows only after the next
// restyle. The colour is not part of it, as setTextColor writes to the style directly.
void OVAttributedTextField::customInitialization() {
    if (styled_ || text().isEmpty()) return;
    style_.font = font();
    style_.alignment = alignment();
    style_.shadowOffset = noNeedShadow_ ? std::nullopt : std::optional<QPointF>(QPointF(1, 1));
    style_.shadowColor = OVInterfaceColor(OVColorRole::TextShadow);
    style_.underline = underlineText_;
    styled_ = true;
}

void OVAttributedTextField::setNoNeedShadow(bool on) {
    noNeedShadow_ = on;
    // Without this reset customInitialization would return at once and the old shadow would stay.
    styled_ = false;
    customInitialization();
    update();
}

void OVAttributedTextField::setUnderlineText(bool on) {
    underlineText_ = on;
    styled_ = false;
    customInitialization();
    update();
}

void OVAttributedTextField::setTextColor(const QColor& color) {
    style_.color = color;
    update();
}

// Measures the bare text; the inset of 2 on each side used in paintEvent and the shadow's offset
// are not included.
QSizeF OVAttributedTextField::textSize() const {
    const QFontMetricsF metrics(font());
    return QSizeF(metrics.horizontalAdvance(text()), metrics.height());
}

void OVAttributedTextField::paintEvent(QPaintEvent* event) {
    // While the user types, the line edit draws the text with its cursor and selection.
    if (hasFocus() || !styled_) {
        QLineEdit::paintEvent(event);
        return;
    }
    QPainter painter(this);
    OVDrawTextLine(painter, QRectF(rect()).adjusted(2, 0, -2, 0), text(), style_);
}

void OVAttributedTextField::mouseDoubleClickEvent(QMouseEvent* event) {
    if (delegate_) {
        // Only noted here and reported on the release that follows, so the delegate runs when the
        // mouse button is already up. With a delegate set, QLineEdit does not see the double click
        // and selects no word.
        doubleClicked_ = true;
        event->accept();
        return;
    }
    QLineEdit::mouseDoubleClickEvent(event);
}

void OVAttributedTextField::mouseReleaseEvent(QMouseEvent* event) {
    if (doubleClicked_) {
        doubleClicked_ = false;
        // Checked again because the delegate may have been removed between the double click and
        // the release.
        if (delegate_) delegate_->doubleClickFromTextField(this);
        event->accept();
        return;
    }
    QLineEdit::mouseReleaseEvent(event);
}

void OVAttributedTextField::focusInEvent(QFocusEvent* event) {
    // While focused, QLineEdit draws from the palette, so the style's colour is copied there on
    // the first focus only.
    if (!cursorColourSet_) {
        QPalette p = palette();
        p.setColor(QPalette::Text, style_.color);
        setPalette(p);
        cursorColourSet_ = true;
    }
    QLineEdit::focusInEvent(event);
}

}  // namespace ov
