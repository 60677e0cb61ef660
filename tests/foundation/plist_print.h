// Readable test output for property-list values.
#pragma once
#include <ostream>
#include <string>

#include "foundation/OVPlist.h"

namespace ov {

// Turns a property-list value into short text on a stream, calling itself for array elements and
// dictionary values. GoogleTest finds PrintTo through the namespace of its argument, so it has to
// stay in this one; it hands over to PrintPlist. The suffixes u and f show differences that plain
// numbers would hide: unsigned integers and 32-bit reals. Strings are written without escaping,
// and data appears as its size alone.
inline void PrintPlist(const OVPlistValue& v, std::ostream* os) {
    switch (v.type()) {
        case OVPlistType::Null:
            *os << "null";
            break;
        case OVPlistType::Boolean:
            *os << (v.boolValue() ? "true" : "false");
            break;
        case OVPlistType::Integer:
            // The unsigned test comes first because int64Value is empty for a number such as
            // UINT64_MAX, and an empty optional must not be dereferenced.
            if (v.isUnsignedInteger()) *os << *v.uint64Value() << "u";
            else *os << *v.int64Value();
            break;
        case OVPlistType::Real:
            *os << v.realValue() << (v.isFloat32() ? "f" : "");
            break;
        case OVPlistType::String:
            *os << '"' << v.stringValue() << '"';
            break;
        case OVPlistType::Data:
            *os << "<" << v.dataValue().size() << " bytes>";
            break;
        case OVPlistType::Date:
            *os << "date(" << v.dateValue() << ")";
            break;
        case OVPlistType::UID:
            *os << "UID(" << v.uidValue() << ")";
            break;
        case OVPlistType::Array:
            *os << "[";
            for (size_t i = 0; i < v.arrayValue().size(); ++i) {
                // Written before each element but the first, so an empty array prints as [].
                if (i) *os << ", ";
                PrintPlist(v.arrayValue()[i], os);
            }
            *os << "]";
            break;
        case OVPlistType::Dictionary: {
            const auto& d = v.dictionaryValue();
            *os << "{";
            for (size_t i = 0; i < d.size(); ++i) {
                if (i) *os << ", ";
                *os << '"' << d.keyAt(i) << "\": ";
                PrintPlist(d.valueAt(i), os);
            }
            *os << "}";
            break;
        }
    }
}

inline void PrintTo(const OVPlistValue& v, std::ostream* os) { PrintPlist(v, os); }

}  // namespace ov
