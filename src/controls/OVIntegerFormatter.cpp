// The integer formatter.
#include "controls/OVIntegerFormatter.h"

#include <algorithm>

#include "controls/OVControlSupport.h"

namespace ov {

// Checks typed and committed text as integers, while the value itself is read by the base class as
// a float.
bool OVIntegerFormatter::getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const {
    return floatObjectValue(value, string, errorDescription);
}

bool OVIntegerFormatter::isPartialStringValid(const QString& partial, QString*, QString*) const {
    if (partial.isEmpty() || partial == QStringLiteral("-")) return true;
    int end = 0;
    return OVScanInteger(partial, false, &end) && end == partial.size();
}

QString OVIntegerFormatter::committedString(const QString& string) const {
    int end = 0;
    const auto v = OVScanInteger(string, false, &end);
    // Text that is not wholly a number stays as typed, except the lone minus.
    if (!v || end != string.size()) return string == QStringLiteral("-") ? QString() : string;
    long long n = *v;
    // std::clamp needs ordered bounds: with 10 and 5 the upper one is raised to 10.
    if (minValue_ && maxValue_) n = std::clamp(n, *minValue_, std::max(*minValue_, *maxValue_));
    return QString::number(n);
}

}  // namespace ov
