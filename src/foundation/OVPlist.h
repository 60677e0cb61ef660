// Property-list values (with dictionary insertion order and float/double width kept) and their binary and XML forms.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "foundation/OVError.h"

namespace ov {

// Error code of a property list that cannot be read (the platform's "corrupt property list" code).
inline constexpr int64_t kOVPropertyListReadCorruptError = 3840;
// Error code of a value that the XML form cannot hold (null).
inline constexpr int64_t kOVPropertyListWriteInvalidError = 3851;

// Nesting deeper than this is refused when reading.
inline constexpr size_t kOVPlistMaxDepth = 512;
// Memory a binary list may take once read: this much, plus so many bytes a byte of input. Shared containers are
// expanded once per reference; our own keyed archives take 4 to 17 bytes of memory a byte of file (documents of
// one to four layers, presets; measured), so a list that would take several times that is refused rather than
// allowed to exhaust memory.
inline constexpr uint64_t kOVPlistMemoryBase = uint64_t(1) << 20;
inline constexpr uint64_t kOVPlistMemoryPerByte = 80;

enum class OVPlistType { Null, Boolean, Integer, Real, String, Data, Date, Array, Dictionary, UID };

class OVPlistValue;
using OVPlistArray = std::vector<OVPlistValue>;

// String-keyed dictionary that keeps its keys in insertion order. Setting an existing key replaces the value in
// place. Equality ignores order, as the platform's dictionaries do.
class OVPlistDictionary {
public:
    OVPlistDictionary() = default;
    OVPlistDictionary(const OVPlistDictionary& other);
    OVPlistDictionary(OVPlistDictionary&&) noexcept = default;
    OVPlistDictionary& operator=(const OVPlistDictionary& other);
    OVPlistDictionary& operator=(OVPlistDictionary&&) noexcept = default;
    ~OVPlistDictionary();

    size_t size() const { return keys_.size(); }
    bool empty() const { return keys_.empty(); }
    const std::vector<std::string>& keys() const { return keys_; }
    const std::string& keyAt(size_t i) const { return keys_[i]; }
    const OVPlistValue& valueAt(size_t i) const;
    OVPlistValue& valueAt(size_t i);

    const OVPlistValue* find(std::string_view key) const;
    OVPlistValue* find(std::string_view key);
    bool contains(std::string_view key) const { return indexOf(key) != npos; }
    void set(std::string key, OVPlistValue value);
    bool remove(std::string_view key);

    bool operator==(const OVPlistDictionary& other) const;

private:
    static constexpr size_t npos = size_t(-1);
    static constexpr size_t kIndexThreshold = 8;  // dictionaries larger than this keep a hash index
    size_t indexOf(std::string_view key) const;
    void rebuildIndex();

    std::vector<std::string> keys_;
    std::vector<OVPlistValue> values_;
    std::unique_ptr<std::unordered_map<std::string, size_t>> index_;
};

// One property-list value. Accessors of another type than the value's answer an empty or zero value.
class OVPlistValue {
public:
    OVPlistValue() = default;  // null (binary form only)

    static OVPlistValue null() { return OVPlistValue(); }
    static OVPlistValue boolean(bool v);
    static OVPlistValue integer(int64_t v);
    static OVPlistValue unsignedInteger(uint64_t v);  // stored signed when it fits in 63 bits
    static OVPlistValue real(double v);  // written as an 8-byte real
    static OVPlistValue float32(float v);  // written as a 4-byte real
    static OVPlistValue string(std::string v);
    static OVPlistValue data(std::vector<uint8_t> v);
    static OVPlistValue data(std::span<const uint8_t> v);
    static OVPlistValue date(double secondsSince2001);
    static OVPlistValue array(OVPlistArray v = {});
    static OVPlistValue dictionary(OVPlistDictionary v = {});
    static OVPlistValue uid(uint64_t v);

    OVPlistType type() const;
    bool isNull() const { return type() == OVPlistType::Null; }
    bool isBoolean() const { return type() == OVPlistType::Boolean; }
    bool isInteger() const { return type() == OVPlistType::Integer; }
    bool isReal() const { return type() == OVPlistType::Real; }
    bool isNumber() const { return isInteger() || isReal(); }
    bool isString() const { return type() == OVPlistType::String; }
    bool isData() const { return type() == OVPlistType::Data; }
    bool isDate() const { return type() == OVPlistType::Date; }
    bool isArray() const { return type() == OVPlistType::Array; }
    bool isDictionary() const { return type() == OVPlistType::Dictionary; }
    bool isUID() const { return type() == OVPlistType::UID; }

    bool boolValue() const;
    // Integer value when it is representable; empty for other types or out-of-range values.
    std::optional<int64_t> int64Value() const;
    std::optional<uint64_t> uint64Value() const;
    bool isUnsignedInteger() const;  // an integer above INT64_MAX
    double realValue() const;  // reals only
    bool isFloat32() const;  // a real held as a 4-byte float
    double numberValue() const;  // booleans, integers and reals as a double
    const std::string& stringValue() const;
    const std::vector<uint8_t>& dataValue() const;
    double dateValue() const;  // seconds since 2001-01-01 00:00:00 UTC
    const OVPlistArray& arrayValue() const;
    OVPlistArray& arrayValue();
    const OVPlistDictionary& dictionaryValue() const;
    OVPlistDictionary& dictionaryValue();
    uint64_t uidValue() const;

    // Same type and same content; reals also compare their width; dictionaries ignore key order.
    bool operator==(const OVPlistValue& other) const;

private:
    struct Integer {
        int64_t bits;
        bool isUnsigned;
        bool operator==(const Integer&) const = default;
    };
    struct Real {
        double value;
        bool isFloat;
    };
    struct Date {
        double seconds;
    };
    // Strings and data are immutable once made and shared between copies, so a value referenced many times (a
    // binary list may share one object between any number of parents) costs its bytes once.
    struct Text {
        std::shared_ptr<const std::string> text;
    };
    struct Data {
        std::shared_ptr<const std::vector<uint8_t>> bytes;
    };
    struct UID {
        uint64_t value;
    };
    std::variant<std::monostate, bool, Integer, Real, Text, Data, Date, OVPlistArray, OVPlistDictionary, UID> storage_;
};

enum class OVPlistFormat { Binary, XML };

// Text as UTF-8: valid UTF-8 comes back unchanged; anything else is taken as Latin-1 (ISO 8859-1), byte for
// character, the encoding older cameras and programs write metadata text in. Both writers store strings through
// this rule, so no text is replaced by U+FFFD and the binary reader's own rule for single-byte strings matches.
std::string OVTextAsUTF8(std::string_view text);

// Reads a binary ("bplist00") or XML property list. Malformed input, nesting beyond kOVPlistMaxDepth, reference
// cycles and shared references that would expand beyond a budget proportional to the input are refused with an
// error (domain "com.orvane.crestel", code kOVPropertyListReadCorruptError).
OVResult<OVPlistValue> OVPlistRead(std::span<const uint8_t> bytes, OVPlistFormat* formatOut = nullptr);
OVResult<OVPlistValue> OVPlistReadBinary(std::span<const uint8_t> bytes);
OVResult<OVPlistValue> OVPlistReadXML(std::span<const uint8_t> bytes);

// Binary property list, byte for byte the same for equal values: objects are laid out depth first (a
// dictionary's keys before its values), equal strings, numbers, data, dates, booleans and UIDs are stored once,
// references and offsets use the fewest bytes that hold them.
std::vector<uint8_t> OVPlistWriteBinary(const OVPlistValue& value);

// XML property list (version 1.0, tab-indented). Null and dates outside the years 0 to 9999 cannot be written in
// this form and give an error; a UID is written as {"CF$UID": integer}, which the reader turns back into a UID.
// The output is well-formed XML for any string: text that is not UTF-8 is taken as Latin-1 (OVTextAsUTF8) and
// characters XML 1.0 cannot hold become U+FFFD (see OVPlistXMLText).
OVResult<std::vector<uint8_t>> OVPlistWriteXML(const OVPlistValue& value);

// The text a string reads back as from the XML form: the text as UTF-8 (OVTextAsUTF8) with each character XML 1.0
// cannot hold (control characters other than tab, line feed and carriage return; U+FFFE, U+FFFF) replaced by
// U+FFFD.
std::string OVPlistXMLText(std::string_view text);

}  // namespace ov
