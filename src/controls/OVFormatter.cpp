// The formatter base and its validator adapter.
#include "controls/OVFormatter.h"

#include <QApplication>

#include "controls/OVControlSupport.h"

namespace ov {

// Converts between field values and text, and lets a Qt validator put its questions to a
// formatter. The validator sends partial texts to isPartialStringValid() and texts to fix up to
// committedString(); without a formatter it accepts and keeps what it gets. The conversion here
// goes by the variant's type, so an invalid variant or an unlisted type gives no text, which
// differs from an empty one.
std::optional<QString> OVFormatter::stringForObjectValue(const QVariant& value) const {
    if (!value.isValid()) return std::nullopt;
    if (value.typeId() == QMetaType::QString) return value.toString();
    switch (value.typeId()) {
        case QMetaType::Int:
        case QMetaType::UInt:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
        case QMetaType::Double:
        case QMetaType::Float:
        case QMetaType::Bool:
            return value.toString();
        default:
            return std::nullopt;
    }
}

bool OVFormatter::floatObjectValue(QVariant* value, const QString& string, QString* errorDescription) {
    int end = 0;
    const auto v = OVScanDouble(string, true, &end);
    // What follows the scanned number may only be white space; anything else fails the whole text.
    if (v && string.mid(end).trimmed().isEmpty()) {
        if (value) *value = QVariant(float(*v));
        return true;
    }
    if (errorDescription)
        *errorDescription = OVLocalized(QStringLiteral("Couldn\u2019t convert to float"), "Error converting");
    return false;
}

OVFormatterValidator::OVFormatterValidator(std::shared_ptr<const OVFormatter> formatter, QObject* parent)
    : QValidator(parent), formatter_(std::move(formatter)) {}

QValidator::State OVFormatterValidator::validate(QString& input, int& pos) const {
    if (!formatter_) return Acceptable;
    QString replacement;
    if (formatter_->isPartialStringValid(input, &replacement, nullptr)) return Acceptable;
    // Null means no replacement was offered; an empty but non-null one is an offer and clears the
    // field.
    if (!replacement.isNull()) {
        input = replacement;
        // The old cursor position may lie beyond the replacement's end.
        pos = int(input.size());
        return Acceptable;
    }
    if (formatter_->beepsOnRefusal()) QApplication::beep();
    return Invalid;
}

void OVFormatterValidator::fixup(QString& input) const {
    if (formatter_) input = formatter_->committedString(input);
}

}  // namespace ov
