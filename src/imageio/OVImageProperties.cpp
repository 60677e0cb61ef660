// The metadata dictionary.
#include "imageio/OVImageProperties.h"

namespace ov {

OVPropertyValue::OVPropertyValue(const OVImageProperties& d) : v_(std::make_unique<OVImageProperties>(d)) {}
// v_ first starts out as integer 0, then the assignment below replaces it, so the deep-copy logic
// lives in one place.
OVPropertyValue::OVPropertyValue(const OVPropertyValue& o) { *this = o; }
OVPropertyValue::~OVPropertyValue() = default;

OVPropertyValue& OVPropertyValue::operator=(const OVPropertyValue& o) {
    if (this == &o) return *this;
    // A unique_ptr cannot be copied, so a nested dictionary is cloned into a new one; its own
    // nested values come back through this operator, which makes the copy deep.
    if (auto* d = std::get_if<std::unique_ptr<OVImageProperties>>(&o.v_)) v_ = std::make_unique<OVImageProperties>(**d);
    else
        std::visit(
            [this](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                // The pointer kind was handled above; the compile-time test is needed because
                // assigning a const unique_ptr would not compile.
                if constexpr (!std::is_same_v<T, std::unique_ptr<OVImageProperties>>) v_ = x;
            },
            o.v_);
    return *this;
}

bool OVPropertyValue::isNumber() const { return isInteger() || isReal() || isBool(); }

// Text is parsed too, up to the first character that does not fit: "12.5 mm" gives 12.5 and "abc"
// gives 0. Bytes, arrays and dictionaries give 0.
double OVPropertyValue::doubleValue() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return double(*i);
    if (auto* d = std::get_if<double>(&v_)) return *d;
    if (auto* b = std::get_if<bool>(&v_)) return *b ? 1.0 : 0.0;
    if (auto* s = std::get_if<std::string>(&v_)) return std::strtod(s->c_str(), nullptr);
    return 0.0;
}

int64_t OVPropertyValue::integerValue() const {
    if (auto* i = std::get_if<int64_t>(&v_)) return *i;
    double d = doubleValue();
    // NaN fails d == d. Both bounds lie just inside the int64_t range, because converting a double
    // outside it is undefined.
    if (!(d == d) || d >= 9.2e18 || d <= -9.2e18) return 0;
    return int64_t(d);
}

const OVImageProperties* OVPropertyValue::dictionary() const {
    auto* d = std::get_if<std::unique_ptr<OVImageProperties>>(&v_);
    return d ? d->get() : nullptr;
}
OVImageProperties* OVPropertyValue::mutableDictionary() {
    auto* d = std::get_if<std::unique_ptr<OVImageProperties>>(&v_);
    return d ? d->get() : nullptr;
}

// Kinds must match first, so integer 1 and real 1.0 differ. Dictionaries are compared by content,
// as comparing the pointers would compare addresses.
bool OVPropertyValue::operator==(const OVPropertyValue& o) const {
    if (v_.index() != o.v_.index()) return false;
    if (isDictionary()) return *dictionary() == *o.dictionary();
    return v_ == o.v_;
}

const OVPropertyValue* OVImageProperties::get(const std::string& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}
OVPropertyValue* OVImageProperties::get(const std::string& key) {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}
const OVImageProperties* OVImageProperties::dictionary(const std::string& key) const {
    auto* v = get(key);
    return v ? v->dictionary() : nullptr;
}
OVImageProperties* OVImageProperties::mutableDictionary(const std::string& key) {
    auto* v = get(key);
    return v ? v->mutableDictionary() : nullptr;
}
// Text does not count as a number here, although doubleValue() would parse it: "72" gives 0 with
// *present false.
double OVImageProperties::number(const std::string& key, bool* present) const {
    auto* v = get(key);
    bool ok = v && v->isNumber();
    if (present) *present = ok;
    return ok ? v->doubleValue() : 0.0;
}

}  // namespace ov
