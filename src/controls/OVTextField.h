// OVTextField: a label whose text always passes through localisation and is drawn without subpixel smoothing,
// which can also be made editable (the slider's entry field) and carry a formatter. OVAttributedTextField: a
// styled field with a shadow, an optional underline, localised text and placeholder, and a double-click hook.
#pragma once
#include <QLineEdit>
#include <QPointer>
#include <memory>
#include <optional>

#include "controls/OVFormatter.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

// Draws one line of text into rect the way the labels do: grey-scale antialiasing only, an optional shadow and
// underline.
struct OVTextStyle {
    QFont font;
    QColor color;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    std::optional<QPointF> shadowOffset;  // in points, y downwards
    QColor shadowColor = OVInterfaceColor(OVColorRole::TextShadow);
    bool underline = false;
};
void OVDrawTextLine(QPainter& painter, const QRectF& rect, const QString& text, const OVTextStyle& style);

class OVTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit OVTextField(QWidget* parent = nullptr);

    // Shows the localised text (comment "LocalizedTextFieldValue").
    void setStringValue(const QString& text);
    QString stringValue() const { return text(); }
    int intValue() const;
    double doubleValue() const;

    // A label (the default) takes no input: clicks go to the view beneath. An editable field is a line edit
    // with a square bezel.
    void setEditable(bool editable);
    bool isEditable() const { return editable_; }

    void setTextColor(const QColor& color);
    QColor textColor() const { return style_.color; }
    void setTextShadow(std::optional<QPointF> offset,
                       const QColor& color = OVInterfaceColor(OVColorRole::TextShadow, 1.0));
    void setTextAlignment(Qt::Alignment alignment);

    // The formatter's partial rule is applied to every keystroke; its commit rule when the edit ends.
    void setFormatter(std::shared_ptr<const OVFormatter> formatter);
    const OVFormatter* formatter() const { return formatter_.get(); }

signals:
    // The edit ended: Return or Enter, or the field lost the focus while editing. Once per edit.
    void editingEnded();

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void endEdit();
    bool editable_ = false;
    bool editing_ = false;
    OVTextStyle style_;
    std::shared_ptr<const OVFormatter> formatter_;
};

class OVAttributedTextField;

// Told about double clicks in an attributed field.
class OVAttributedTextFieldDelegate {
public:
    virtual ~OVAttributedTextFieldDelegate() = default;
    virtual void doubleClickFromTextField(OVAttributedTextField* field) = 0;
};

class OVAttributedTextField : public QLineEdit {
    Q_OBJECT
public:
    explicit OVAttributedTextField(QWidget* parent = nullptr);

    // Localises the text and builds the styled text again.
    void setStringValue(const QString& text);
    void setPlaceholder(const QString& text);  // localised
    // Styled once the text is not empty: shadow unless noNeedShadow, underline when asked.
    void customInitialization();
    bool isStyled() const { return styled_; }
    void setTextColor(const QColor& color);
    QColor textColor() const { return style_.color; }

    bool drawHorizontalLine() const { return drawHorizontalLine_; }
    void setDrawHorizontalLine(bool on) { drawHorizontalLine_ = on; }  // no visible effect
    bool noNeedShadow() const { return noNeedShadow_; }
    void setNoNeedShadow(bool on);
    bool underlineText() const { return underlineText_; }
    void setUnderlineText(bool on);

    // Not owned; may be null.
    void setTextFieldDelegate(OVAttributedTextFieldDelegate* delegate) { delegate_ = delegate; }
    OVAttributedTextFieldDelegate* textFieldDelegate() const { return delegate_; }

    // The size the styled text needs.
    QSizeF textSize() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;

private:
    OVTextStyle style_;
    OVAttributedTextFieldDelegate* delegate_ = nullptr;
    bool drawHorizontalLine_ = false, noNeedShadow_ = false, underlineText_ = false;
    bool styled_ = false, cursorColourSet_ = false, doubleClicked_ = false;
};

}  // namespace ov
