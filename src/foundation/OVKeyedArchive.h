// Keyed archiving in the platform's layout (a binary property list with "$archiver", "$version", "$top" and
// "$objects"), so that documents and presets move between platforms.
//
// Layout written and read:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {"root": UID 1}, "$objects": [...]}
//   "$objects"[0] is the string "$null" (UID 0 stands for nil). An archived object is a dictionary
//   {"$class": UID, key: value, ...} whose "$class" entry points at {"$classname": name, "$classes": [name, super,
//   ..., "NSObject"]}. Strings, numbers and data stand directly in "$objects"; arrays are {"NS.objects": [UIDs]}
//   (class NSArray or NSMutableArray), dictionaries {"NS.keys": [UIDs], "NS.objects": [UIDs]} (NSDictionary or
//   NSMutableDictionary), dates {"NS.time": real} (NSDate). Scalars (bool, integers, reals, inline bytes, sizes as
//   the string "{w, h}") stand directly in the object's dictionary; 32-bit floats are 4-byte reals. Values encoded
//   without a key take the keys "$0", "$1", ... in order.
//
// Writing is deterministic: the same object graph gives the same bytes (preset identifiers are digests of them).
// Objects get their UIDs in the order they are first met (depth first), a class dictionary right after the first
// object of its class has been written, and the same shared_ptr encoded twice is stored once. Equal strings and
// numbers are stored once.
//
// Reading is closed: only the platform collections above and classes registered with an OVCodingRegistry are
// made. An unknown class, a value of the wrong type, a dangling or cyclic UID, nesting deeper than
// kOVArchiveMaxDepth or a damaged property list is an error (domain "com.orvane.crestel", code
// kOVCoderReadCorruptError), never a crash and never an object of an unexpected class. Decoding errors are sticky:
// the first one is kept, later decode calls answer empty values, and the whole unarchiving fails with it.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "foundation/OVError.h"
#include "foundation/OVGeometry.h"
#include "foundation/OVObject.h"
#include "foundation/OVPlist.h"

namespace ov {

// Error code of an archive that cannot be decoded (the platform's "corrupt archive" code).
inline constexpr int64_t kOVCoderReadCorruptError = 4864;
// Objects nested deeper than this are refused when decoding.
inline constexpr size_t kOVArchiveMaxDepth = 256;

class OVKeyedArchiver;
class OVKeyedUnarchiver;

// A class that stores itself in a keyed archive. Implemented beside OVObject by the archived classes; decoding
// goes through a factory registered with OVCodingRegistry under the same class name.
class OVCoding {
public:
    virtual ~OVCoding() = default;
    // "$classname" of the archived object; its superclasses for "$classes" come from OVClassNames.
    virtual std::string classNameForCoder() const = 0;
    virtual void encodeWithCoder(OVKeyedArchiver& coder) const = 0;
};

enum class OVCollectionClass { Immutable, Mutable };  // NSArray/NSDictionary or their mutable subclasses

// A value that an archive holds as an object: nil, a coded object, a property-list scalar (string, integer, real,
// boolean, data, date), or an array or string-keyed dictionary of such values. Copies share their elements.
class OVArchiveItem {
public:
    enum class Kind { Nil, Object, Value, Array, Dictionary };
    using Entry = std::pair<std::string, OVArchiveItem>;

    OVArchiveItem() = default;
    OVArchiveItem(std::shared_ptr<OVObject> object);  // nil when empty
    OVArchiveItem(OVPlistValue value);  // null is nil; arrays and dictionaries become Array and Dictionary items
    static OVArchiveItem array(std::vector<OVArchiveItem> items, OVCollectionClass cls = OVCollectionClass::Immutable);
    static OVArchiveItem dictionary(std::vector<Entry> entries, OVCollectionClass cls = OVCollectionClass::Immutable);
    template <typename T>
    static OVArchiveItem arrayOfObjects(const std::vector<std::shared_ptr<T>>& objects,
                                        OVCollectionClass cls = OVCollectionClass::Immutable) {
        std::vector<OVArchiveItem> items;
        items.reserve(objects.size());
        for (const auto& o : objects) items.emplace_back(std::shared_ptr<OVObject>(o));
        return array(std::move(items), cls);
    }

    Kind kind() const { return kind_; }
    bool isNil() const { return kind_ == Kind::Nil; }
    bool isMutableCollection() const { return cls_ == OVCollectionClass::Mutable; }
    const std::shared_ptr<OVObject>& object() const { return object_; }
    template <typename T>
    std::shared_ptr<T> objectAs() const {
        return std::dynamic_pointer_cast<T>(object_);
    }
    const OVPlistValue& value() const { return value_; }  // Value items
    const std::vector<OVArchiveItem>& items() const;  // Array items (empty otherwise)
    const std::vector<Entry>& entries() const;  // Dictionary items, in stored order (empty otherwise)
    const OVArchiveItem* valueForKey(std::string_view key) const;  // the first entry with the key

private:
    Kind kind_ = Kind::Nil;
    OVCollectionClass cls_ = OVCollectionClass::Immutable;
    std::shared_ptr<OVObject> object_;
    OVPlistValue value_;
    std::shared_ptr<const std::vector<OVArchiveItem>> items_;
    std::shared_ptr<const std::vector<Entry>> entries_;
};

// Makes a registered class from the coder positioned at its archived dictionary. A factory reports a failure by
// returning an error or through coder.failWithError; an empty pointer without an error is also a failure.
using OVCodingFactory = std::function<OVResult<std::shared_ptr<OVObject>>(OVKeyedUnarchiver& coder)>;

// The classes an unarchiver may make, by archived class name.
class OVCodingRegistry {
public:
    OVCodingRegistry() = default;
    static OVCodingRegistry& shared();

    // Also records the class under its superclass in OVClassNames (which supplies "$classes" when writing).
    void registerClass(const std::string& className, const std::string& superclassName, OVCodingFactory factory);
    bool contains(const std::string& className) const;
    OVCodingFactory factoryFor(const std::string& className) const;  // empty when unknown

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::string, OVCodingFactory> factories_;
};

class OVKeyedArchiver {
public:
    // The archive of a graph whose root is an OVCoding object (or nil).
    static std::vector<uint8_t> archivedDataWithRootObject(const std::shared_ptr<OVObject>& root);
    // The archive of any item, for example a dictionary of dictionaries of objects.
    static std::vector<uint8_t> archivedDataWithRootItem(const OVArchiveItem& root);

    // Keyed values, called from encodeWithCoder. Keys beginning with "$" are reserved. Encoding a key twice
    // replaces the first value.
    // Objects (stored in "$objects", referenced by UID); an empty pointer stores a nil reference.
    void encodeObject(const std::shared_ptr<OVObject>& object, const std::string& key);
    void encodeItem(const OVArchiveItem& item, const std::string& key);
    template <typename T>
    void encodeArray(const std::vector<std::shared_ptr<T>>& objects, const std::string& key,
                     OVCollectionClass cls = OVCollectionClass::Immutable) {
        encodeItem(OVArchiveItem::arrayOfObjects(objects, cls), key);
    }
    void encodeString(const std::string& value, const std::string& key);
    void encodeData(std::span<const uint8_t> bytes, const std::string& key);  // a data object
    // A property-list value as the platform's objects: scalars stand in "$objects" (a boolean there is a number
    // object), arrays and dictionaries become NSArray and NSDictionary, dates NSDate.
    void encodePropertyList(const OVPlistValue& value, const std::string& key);

    // Scalars, stored inline in the object's dictionary.
    void encodeBool(bool value, const std::string& key);
    void encodeInt32(int32_t value, const std::string& key);
    void encodeInt64(int64_t value, const std::string& key);
    void encodeInteger(int64_t value, const std::string& key);
    void encodeFloat(float value, const std::string& key);  // a 4-byte real
    void encodeDouble(double value, const std::string& key);
    void encodeBytes(std::span<const uint8_t> bytes, const std::string& key);  // inline data
    void encodeSize(OVSize size, const std::string& key);  // the string "{w, h}"

    // Values without a key: "$0", "$1", ... within the current object.
    void encodeObject(const std::shared_ptr<OVObject>& object);
    void encodeItem(const OVArchiveItem& item);

private:
    OVKeyedArchiver();
    struct Frame {
        OVPlistDictionary values;
        uint64_t unkeyed = 0;
    };
    uint64_t uidFor(const OVArchiveItem& item);
    uint64_t uidForScalar(const OVPlistValue& value);
    uint64_t uidForClass(const std::string& className);
    uint64_t reserveSlot();
    void setFrameValue(const std::string& key, OVPlistValue value);
    std::string nextUnkeyedKey();
    std::vector<uint8_t> finish(uint64_t rootUID);

    OVPlistArray objects_;
    std::vector<Frame> frames_;
    std::unordered_map<const OVObject*, uint64_t> objectUIDs_;
    std::vector<std::shared_ptr<OVObject>> retained_;
    std::unordered_map<std::string, uint64_t> scalarUIDs_;
    std::unordered_map<std::string, uint64_t> classUIDs_;
};

class OVKeyedUnarchiver {
public:
    // The root item of an archive. Objects inside are made by the registry's factories.
    static OVResult<OVArchiveItem> unarchivedRootItem(std::span<const uint8_t> data,
                                                      const OVCodingRegistry& registry = OVCodingRegistry::shared());
    // The root object, which must exist and be a T.
    template <typename T>
    static OVResult<std::shared_ptr<T>> unarchivedObject(
        std::span<const uint8_t> data, const OVCodingRegistry& registry = OVCodingRegistry::shared()) {
        auto root = unarchivedRootItem(data, registry);
        if (!root) return root.error();
        auto typed = root->objectAs<T>();
        if (!typed) return corruptError("the root object is missing or of an unexpected class");
        return typed;
    }

    // Keyed values of the object being decoded. An absent key gives nil, zero, NO or an empty value; a value of
    // another type, or out of range for the asked type, is a decoding error.
    bool containsValueForKey(const std::string& key) const;
    OVArchiveItem decodeItem(const std::string& key);
    // The object under the key, nil when absent; an object of another class than T is an error.
    template <typename T>
    std::shared_ptr<T> decodeObject(const std::string& key) {
        return checkedObject<T>(decodeItem(key), key);
    }
    // An array whose elements are all T objects; empty optional when the key is absent or nil.
    template <typename T>
    std::optional<std::vector<std::shared_ptr<T>>> decodeArrayOfObjects(const std::string& key) {
        OVArchiveItem item = decodeItem(key);
        if (item.isNil()) return std::nullopt;
        if (item.kind() != OVArchiveItem::Kind::Array) {
            failUnexpected(key, "an array");
            return std::nullopt;
        }
        std::vector<std::shared_ptr<T>> out;
        out.reserve(item.items().size());
        for (const auto& element : item.items()) {
            auto typed = element.objectAs<T>();
            if (!typed) {
                failUnexpected(key, "an array of objects of the expected class");
                return std::nullopt;
            }
            out.push_back(std::move(typed));
        }
        return out;
    }
    std::optional<std::string> decodeString(const std::string& key);
    std::optional<std::vector<uint8_t>> decodeData(const std::string& key);  // a data object
    std::optional<OVPlistValue> decodePropertyList(const std::string& key);  // scalars, arrays, dictionaries, dates

    bool decodeBool(const std::string& key);
    int32_t decodeInt32(const std::string& key);
    int64_t decodeInt64(const std::string& key);
    int64_t decodeInteger(const std::string& key);
    float decodeFloat(const std::string& key);
    double decodeDouble(const std::string& key);
    std::vector<uint8_t> decodeBytes(const std::string& key);  // inline data
    OVSize decodeSize(const std::string& key);

    // Values without a key, in the order they were encoded.
    OVArchiveItem decodeItem();
    template <typename T>
    std::shared_ptr<T> decodeObject() {
        std::string key = nextUnkeyedKey();
        return checkedObject<T>(decodeItem(key), key);
    }

    // Failing: the first error is kept and ends the unarchiving.
    void failWithError(OVError error);
    bool hasError() const { return error_.has_value(); }
    const std::optional<OVError>& error() const { return error_; }
    // An error of this module's kind, for factories that find a value they cannot use.
    static OVError corruptError(const std::string& reason);

private:
    OVKeyedUnarchiver(const OVCodingRegistry& registry) : registry_(registry) {}
    struct Frame {
        const OVPlistDictionary* values;
        uint64_t unkeyed = 0;
    };
    OVArchiveItem itemForUID(uint64_t uid);
    OVArchiveItem makeItem(const OVPlistDictionary& dict);
    const OVPlistValue* inlineValue(const std::string& key);
    std::optional<OVPlistValue> toPropertyList(const OVArchiveItem& item, const std::string& key, size_t depth);
    std::string nextUnkeyedKey();
    void fail(const std::string& reason);
    void failUnexpected(const std::string& key, const char* expected);
    template <typename T>
    std::shared_ptr<T> checkedObject(const OVArchiveItem& item, const std::string& key) {
        if (item.isNil()) return nullptr;
        auto typed = item.objectAs<T>();
        if (!typed) failUnexpected(key, "an object of the expected class");
        return typed;
    }

    const OVCodingRegistry& registry_;
    OVPlistArray objects_;
    std::vector<uint8_t> state_;  // per UID: 0 not yet decoded, 1 being decoded, 2 decoded
    std::vector<OVArchiveItem> decoded_;
    std::vector<Frame> frames_;
    uint64_t conversionBudget_ = 0;
    std::optional<OVError> error_;
};

}  // namespace ov
