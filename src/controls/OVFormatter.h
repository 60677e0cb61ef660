// Formatters of typed entry: how a field's value becomes text and back, which partial texts may stand while the
// user types, and what a text becomes when the edit is committed. A validator adapter puts one on a line edit.
#pragma once
#include <QString>
#include <QValidator>
#include <QVariant>
#include <memory>
#include <optional>

namespace ov {

class OVFormatter {
public:
    virtual ~OVFormatter() = default;

    // A string is returned unchanged; a number gives its text; anything else gives nothing.
    virtual std::optional<QString> stringForObjectValue(const QVariant& value) const;
    // The value of a whole text; false with a localised description when it is not one.
    virtual bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const = 0;
    // Whether a partial text may stand while typing. A refusal may offer a replacement in newEditingString,
    // which is shown instead.
    virtual bool isPartialStringValid(const QString& partial, QString* newEditingString,
                                      QString* errorDescription) const = 0;
    // The text a field keeps when the edit is committed (for example a number held to bounds).
    virtual QString committedString(const QString& string) const { return string; }
    // Whether a refused keystroke beeps.
    virtual bool beepsOnRefusal() const { return false; }

protected:
    // The whole text read as one float (white space around it allowed), or the localised error.
    static bool floatObjectValue(QVariant* value, const QString& string, QString* errorDescription);
};

// The formatter's partial-text rule as a Qt validator: refused keystrokes do not reach the text.
class OVFormatterValidator : public QValidator {
public:
    OVFormatterValidator(std::shared_ptr<const OVFormatter> formatter, QObject* parent);
    State validate(QString& input, int& pos) const override;
    void fixup(QString& input) const override;
    const OVFormatter* formatter() const { return formatter_.get(); }

private:
    std::shared_ptr<const OVFormatter> formatter_;
};

}  // namespace ov
