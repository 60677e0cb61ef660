// OVError: a failure a user must see (domain, code, localised description), returned beside results.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace ov {

struct OVError {
    std::string domain;
    int64_t code = 0;
    std::string localizedDescription;

    OVError() = default;
    OVError(std::string d, int64_t c, std::string desc)
        : domain(std::move(d)), code(c), localizedDescription(std::move(desc)) {}
};

// Error domains used across the system.
inline constexpr const char* kOVErrorDomainBexley = "com.orvane.bexley";
inline constexpr const char* kOVErrorDomainBexxley = "com.orvane.bexxley";
inline constexpr const char* kOVErrorDomainCalder = "com.orvane.calder";
inline constexpr const char* kOVErrorDomainCrestel = "com.orvane.crestel";

// A value or an error. `ok()` tells which.
template <typename T>
class OVResult {
public:
    OVResult(T value) : value_(std::move(value)) {}
    OVResult(OVError error) : error_(std::move(error)) {}
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    T& value() { return *value_; }
    const T& value() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    const OVError& error() const { return *error_; }

private:
    std::optional<T> value_;
    std::optional<OVError> error_;
};

}  // namespace ov
