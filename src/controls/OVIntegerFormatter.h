// The formatter of integer entry fields with optional bounds. While typing it accepts every step on the way to
// a number (nothing, a lone "-", 0, values outside the bounds); the bounds hold when the edit is committed.
#pragma once
#include <optional>

#include "controls/OVFormatter.h"

namespace ov {

class OVIntegerFormatter : public OVFormatter {
public:
    std::optional<long long> minValue() const { return minValue_; }
    void setMinValue(std::optional<long long> value) { minValue_ = value; }
    std::optional<long long> maxValue() const { return maxValue_; }
    void setMaxValue(std::optional<long long> value) { maxValue_ = value; }

    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const override;
    // Nothing, "-" and any optional sign with digits; anything else is refused (with a beep).
    bool isPartialStringValid(const QString& partial, QString* newEditingString,
                              QString* errorDescription) const override;
    // A number is held to [minValue, maxValue] when both are set; a lone "-" becomes nothing.
    QString committedString(const QString& string) const override;
    bool beepsOnRefusal() const override { return true; }

private:
    std::optional<long long> minValue_, maxValue_;
};

}  // namespace ov
