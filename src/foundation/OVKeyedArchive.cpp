// Keyed archiver and unarchiver over our binary property lists.
#include "foundation/OVKeyedArchive.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

#include "foundation/OVClassNames.h"
#include "foundation/OVLog.h"

namespace ov {
namespace {

// Turns a graph of objects, collections and plain values into a flat table of property list
// entries that refer to each other by index (UID), and back again. When writing, uidFor walks the
// graph depth first, gives each item a table entry and keeps a stack of frames, one per object
// being encoded, into which the encode methods put their values. When reading, itemForUID follows
// the references from the root, builds each entry at most once and pushes a frame for the decode
// methods to read from. UID 0 stands for nil in both directions. The first error while reading is
// kept and turns the whole result into a failure.
constexpr const char* kArchiverName = "NSKeyedArchiver";
constexpr int64_t kArchiveVersion = 100000;

bool isArrayClass(const std::string& c) { return c == "NSArray" || c == "NSMutableArray"; }
bool isDictionaryClass(const std::string& c) { return c == "NSDictionary" || c == "NSMutableDictionary"; }

// Seventeen significant digits are enough for any finite double to read back as the same value, at
// the price of longer text: 0.1 is written as 0.10000000000000001. to_chars ignores the locale, so
// the decimal separator is a point everywhere.
std::string formatNumber(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

// "{w, h}" as the platform writes sizes; spaces around the numbers are allowed when reading.
std::optional<OVSize> parseSize(std::string_view s) {
    // Blanks are skipped by hand because from_chars accepts no leading white space.
    auto skip = [&](size_t& i) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) ++i;
    };
    auto number = [&](size_t& i, double& out) {
        skip(i);
        auto r = std::from_chars(s.data() + i, s.data() + s.size(), out);
        // from_chars also parses "inf" and "nan", so the finite test is what keeps them out of a
        // size.
        if (r.ec != std::errc() || !std::isfinite(out)) return false;
        i = size_t(r.ptr - s.data());
        skip(i);
        return true;
    };
    size_t i = 0;
    OVSize size;
    skip(i);
    // The bounds test comes first in each of these conditions, so text that ends early is refused
    // without reading past its end. For "{12, 34.5}" the steps take the brace, 12, the comma, 34.5
    // and the closing brace.
    if (i >= s.size() || s[i++] != '{') return std::nullopt;
    if (!number(i, size.width) || i >= s.size() || s[i++] != ',') return std::nullopt;
    if (!number(i, size.height) || i >= s.size() || s[i++] != '}') return std::nullopt;
    skip(i);
    // Anything left after the closing brace makes the whole text invalid.
    if (i != s.size()) return std::nullopt;
    return size;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// OVArchiveItem

OVArchiveItem::OVArchiveItem(std::shared_ptr<OVObject> object) : object_(std::move(object)) {
    kind_ = object_ ? Kind::Object : Kind::Nil;
}

// Converts a property list recursively: arrays and dictionaries become collection items whose
// elements are items themselves, null becomes nil, and other values are kept as they are. The
// argument is taken by value so that its contents can be moved out piece by piece.
OVArchiveItem::OVArchiveItem(OVPlistValue value) {
    if (value.isArray()) {
        std::vector<OVArchiveItem> items;
        for (auto& e : value.arrayValue()) items.emplace_back(std::move(e));
        *this = array(std::move(items));
    } else if (value.isDictionary()) {
        std::vector<Entry> entries;
        OVPlistDictionary& d = value.dictionaryValue();
        for (size_t i = 0; i < d.size(); ++i) entries.emplace_back(d.keyAt(i), OVArchiveItem(std::move(d.valueAt(i))));
        *this = dictionary(std::move(entries));
    } else {
        value_ = std::move(value);
        kind_ = value_.isNull() ? Kind::Nil : Kind::Value;
    }
}

// The elements sit behind a shared pointer to a const vector, so copies of an item share one
// vector and none of them can change it. The unarchiver's cache relies on this to hand out the
// same collection many times cheaply.
OVArchiveItem OVArchiveItem::array(std::vector<OVArchiveItem> items, OVCollectionClass cls) {
    OVArchiveItem item;
    item.kind_ = Kind::Array;
    item.cls_ = cls;
    item.items_ = std::make_shared<const std::vector<OVArchiveItem>>(std::move(items));
    return item;
}

// Entries keep the order given, and repeated keys are not removed here.
OVArchiveItem OVArchiveItem::dictionary(std::vector<Entry> entries, OVCollectionClass cls) {
    OVArchiveItem item;
    item.kind_ = Kind::Dictionary;
    item.cls_ = cls;
    item.entries_ = std::make_shared<const std::vector<Entry>>(std::move(entries));
    return item;
}

// Gives an empty list for an item of another kind, so callers can loop over the result without
// checking the kind first. The static vector keeps the returned reference valid.
const std::vector<OVArchiveItem>& OVArchiveItem::items() const {
    static const std::vector<OVArchiveItem> kEmpty;
    return items_ ? *items_ : kEmpty;
}

const std::vector<OVArchiveItem::Entry>& OVArchiveItem::entries() const {
    static const std::vector<Entry> kEmpty;
    return entries_ ? *entries_ : kEmpty;
}

// A linear search in entry order; with a repeated key the first entry wins. The pointer refers
// into the shared entries and lasts only as long as some item holds them.
const OVArchiveItem* OVArchiveItem::valueForKey(std::string_view key) const {
    for (const auto& e : entries())
        if (e.first == key) return &e.second;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// OVCodingRegistry

OVCodingRegistry& OVCodingRegistry::shared() {
    // Allocated once and never deleted, so the registry can still be used by code that runs while
    // static objects are being destroyed. Initialising a local static is thread-safe.
    static OVCodingRegistry* registry = new OVCodingRegistry;
    return *registry;
}

void OVCodingRegistry::registerClass(const std::string& className, const std::string& superclassName,
                                     OVCodingFactory factory) {
    OVParameterAssert(factory != nullptr);
    // makeItem handles the array and dictionary names itself before it asks the registry, so a
    // factory registered under one of them would never be called.
    OVParameterAssert(!isArrayClass(className) && !isDictionaryClass(className));
    OVClassNames::registerClass(className, superclassName);
    std::unique_lock lock(mutex_);
    // Registering a name a second time replaces its factory.
    factories_[className] = std::move(factory);
}

bool OVCodingRegistry::contains(const std::string& className) const {
    std::shared_lock lock(mutex_);
    return factories_.count(className) != 0;
}

// Returns a copy, so the lock is released before the factory runs. A factory may decode nested
// objects, which come back here for their own factories. An unknown name gives an empty function.
OVCodingFactory OVCodingRegistry::factoryFor(const std::string& className) const {
    std::shared_lock lock(mutex_);
    auto it = factories_.find(className);
    return it == factories_.end() ? OVCodingFactory() : it->second;
}

// ---------------------------------------------------------------------------------------------------------------
// OVKeyedArchiver

OVKeyedArchiver::OVKeyedArchiver() { objects_.push_back(OVPlistValue::string("$null")); }

std::vector<uint8_t> OVKeyedArchiver::archivedDataWithRootObject(const std::shared_ptr<OVObject>& root) {
    return archivedDataWithRootItem(OVArchiveItem(root));
}

// Each archive gets an archiver of its own. The whole graph has to be walked before finish(),
// which needs the complete table and the root's UID.
std::vector<uint8_t> OVKeyedArchiver::archivedDataWithRootItem(const OVArchiveItem& root) {
    OVKeyedArchiver archiver;
    uint64_t uid = archiver.uidFor(root);
    return archiver.finish(uid);
}

// Moves the object table out, so the archiver cannot be used again afterwards.
std::vector<uint8_t> OVKeyedArchiver::finish(uint64_t rootUID) {
    OVPlistDictionary top;
    top.set("root", OVPlistValue::uid(rootUID));
    OVPlistDictionary archive;
    archive.set("$archiver", OVPlistValue::string(kArchiverName));
    archive.set("$version", OVPlistValue::integer(kArchiveVersion));
    archive.set("$top", OVPlistValue::dictionary(std::move(top)));
    archive.set("$objects", OVPlistValue::array(std::move(objects_)));
    return OVPlistWriteBinary(OVPlistValue::dictionary(std::move(archive)));
}

// Claims the next index with an empty entry, which the caller fills once its contents are encoded.
// Callers keep the index and not a reference, because encoding the contents appends to the table
// and may move it in memory.
uint64_t OVKeyedArchiver::reserveSlot() {
    objects_.emplace_back();
    return objects_.size() - 1;
}

// Writes a class description the first time a class name is used and returns the same UID from
// then on. The description lists the class hierarchy as registered with OVClassNames.
uint64_t OVKeyedArchiver::uidForClass(const std::string& className) {
    auto it = classUIDs_.find(className);
    if (it != classUIDs_.end()) return it->second;
    OVPlistArray chain;
    for (auto& name : OVClassNames::classHierarchy(className)) chain.push_back(OVPlistValue::string(name));
    OVPlistDictionary cls;
    cls.set("$classname", OVPlistValue::string(className));
    cls.set("$classes", OVPlistValue::array(std::move(chain)));
    uint64_t uid = objects_.size();
    objects_.push_back(OVPlistValue::dictionary(std::move(cls)));
    classUIDs_.emplace(className, uid);
    return uid;
}

// Appends the value as a table entry of its own, unless an equal one was written before and can be
// referred to again.
uint64_t OVKeyedArchiver::uidForScalar(const OVPlistValue& value) {
    // Equal strings and numbers share one entry; the key keeps types and real widths apart. Data is not shared.
    std::string key;
    switch (value.type()) {
        case OVPlistType::String:
            key = "s" + value.stringValue();
            break;
        case OVPlistType::Boolean:
            key = value.boolValue() ? "b1" : "b0";
            break;
        case OVPlistType::Integer:
            key = value.isUnsignedInteger() ? "u" + std::to_string(*value.uint64Value())
                                            : "i" + std::to_string(*value.int64Value());
            break;
        case OVPlistType::Real: {
            double d = value.realValue();
            uint64_t bits;
            // Reals are compared by their bits, so 0.0 and -0.0 stay separate entries and a NaN
            // can match an identical NaN, which comparing with == would never allow.
            std::memcpy(&bits, &d, 8);
            key = (value.isFloat32() ? "f" : "d") + std::to_string(bits);
            break;
        }
        default:
            break;
    }
    // An empty key means that the value is not shared: types not listed above, such as data, get a
    // new entry each time.
    if (!key.empty()) {
        auto it = scalarUIDs_.find(key);
        if (it != scalarUIDs_.end()) return it->second;
    }
    uint64_t uid = objects_.size();
    objects_.push_back(value);
    if (!key.empty()) scalarUIDs_.emplace(std::move(key), uid);
    return uid;
}

// Returns the table index for an item, writing the item and all it refers to first. Containers
// take their slot before their contents, so the dictionary {a: "x"} as root gets 1, the key "a" 2,
// the string "x" 3 and the class description 4. Index 0 is the "$null" entry made by the
// constructor.
uint64_t OVKeyedArchiver::uidFor(const OVArchiveItem& item) {
    switch (item.kind()) {
        case OVArchiveItem::Kind::Nil:
            return 0;
        case OVArchiveItem::Kind::Value: {
            const OVPlistValue& v = item.value();
            if (v.isDate()) {
                // A date becomes a small object with a class and a number, because the object
                // table is read back without bare date entries. Dates are not shared: equal ones
                // get an entry each.
                uint64_t slot = reserveSlot();
                OVPlistDictionary dict;
                dict.set("$class", OVPlistValue::uid(uidForClass("NSDate")));
                dict.set("NS.time", OVPlistValue::real(v.dateValue()));
                objects_[slot] = OVPlistValue::dictionary(std::move(dict));
                return slot;
            }
            // UIDs are the archive's own and cannot be stored as values.
            OVParameterAssert(!v.isUID());
            // Taken when execution goes on past the assertion; the value is then written as nil.
            if (v.isUID()) return 0;
            return uidForScalar(v);
        }
        case OVArchiveItem::Kind::Object: {
            // Objects are matched by address, not by equality, so one object reached along two
            // paths is written once and is a single object again after reading.
            const OVObject* key = item.object().get();
            auto found = objectUIDs_.find(key);
            if (found != objectUIDs_.end()) return found->second;
            auto* coding = dynamic_cast<const OVCoding*>(key);
            OVParameterAssert(coding != nullptr);
            // An object that does not implement OVCoding cannot be written and turns into nil.
            if (!coding) return 0;
            uint64_t slot = reserveSlot();
            // The slot must be recorded before encodeWithCoder runs. An object that leads back to
            // itself then finds its own UID here instead of recursing without end. The unarchiver
            // below refuses such a loop when it reads it.
            objectUIDs_.emplace(key, slot);
            retained_.push_back(item.object());  // keeps the address from being reused by a later object
            // The frame collects what the object encodes. Nested objects push and pop their own
            // frames during the call, so this one is on top again when it returns.
            frames_.emplace_back();
            coding->encodeWithCoder(*this);
            OVPlistDictionary values = std::move(frames_.back().values);
            frames_.pop_back();
            OVPlistDictionary dict;
            // The class goes in first and the object's own values follow in the order in which
            // they were encoded.
            dict.set("$class", OVPlistValue::uid(uidForClass(coding->classNameForCoder())));
            for (size_t i = 0; i < values.size(); ++i) dict.set(values.keyAt(i), values.valueAt(i));
            objects_[slot] = OVPlistValue::dictionary(std::move(dict));
            return slot;
        }
        case OVArchiveItem::Kind::Array: {
            uint64_t slot = reserveSlot();
            OVPlistArray refs;
            refs.reserve(item.items().size());
            // Arrays are not matched against earlier ones: the same array item encoded twice takes
            // two slots, though the objects and scalars inside are still shared.
            for (const auto& element : item.items()) {
                uint64_t uid = uidFor(element);
                // A UID of 0 in a collection is refused when the archive is read.
                OVParameterAssert(uid != 0);  // collections hold no nil
                refs.push_back(OVPlistValue::uid(uid));
            }
            OVPlistDictionary dict;
            dict.set("$class",
                     OVPlistValue::uid(uidForClass(item.isMutableCollection() ? "NSMutableArray" : "NSArray")));
            dict.set("NS.objects", OVPlistValue::array(std::move(refs)));
            objects_[slot] = OVPlistValue::dictionary(std::move(dict));
            return slot;
        }
        case OVArchiveItem::Kind::Dictionary: {
            uint64_t slot = reserveSlot();
            OVPlistArray keys, values;
            // All keys are encoded before the first value, so they come first in the table. The
            // two lists must stay parallel, as the reader pairs them by position.
            for (const auto& [k, v] : item.entries())
                keys.push_back(OVPlistValue::uid(uidForScalar(OVPlistValue::string(k))));
            for (const auto& [k, v] : item.entries()) {
                uint64_t uid = uidFor(v);
                OVParameterAssert(uid != 0);
                values.push_back(OVPlistValue::uid(uid));
            }
            OVPlistDictionary dict;
            dict.set("$class", OVPlistValue::uid(
                                   uidForClass(item.isMutableCollection() ? "NSMutableDictionary" : "NSDictionary")));
            dict.set("NS.keys", OVPlistValue::array(std::move(keys)));
            dict.set("NS.objects", OVPlistValue::array(std::move(values)));
            objects_[slot] = OVPlistValue::dictionary(std::move(dict));
            return slot;
        }
    }
    return 0;
}

// Stores into the innermost frame, that is, into the object whose encodeWithCoder is running.
// Outside of one there is nothing to store into, and the value is dropped.
void OVKeyedArchiver::setFrameValue(const std::string& key, OVPlistValue value) {
    OVParameterAssert(!frames_.empty());
    if (frames_.empty()) return;
    frames_.back().values.set(key, std::move(value));
}

// Values encoded without a key are numbered per object: "$0", "$1" and so on. The decoder counts
// in the same way, so a class must decode them in the order in which it encoded them.
std::string OVKeyedArchiver::nextUnkeyedKey() {
    OVParameterAssert(!frames_.empty());
    if (frames_.empty()) return "$0";
    return "$" + std::to_string(frames_.back().unkeyed++);
}

void OVKeyedArchiver::encodeItem(const OVArchiveItem& item, const std::string& key) {
    // Keys that begin with "$" are kept for the format itself: "$class" and the numbered names of
    // unkeyed values.
    OVParameterAssert(!key.empty() && key[0] != '$');
    uint64_t uid = uidFor(item);  // may push frames of its own: take the UID before touching ours
    setFrameValue(key, OVPlistValue::uid(uid));
}

void OVKeyedArchiver::encodeObject(const std::shared_ptr<OVObject>& object, const std::string& key) {
    encodeItem(OVArchiveItem(object), key);
}

// Strings go through the object table, so equal strings in an archive share one entry and the
// frame holds only a reference.
void OVKeyedArchiver::encodeString(const std::string& value, const std::string& key) {
    encodeItem(OVArchiveItem(OVPlistValue::string(value)), key);
}

// Stored as a reference to a table entry, to be read with decodeData. decodeBytes expects the
// bytes in the object itself and fails on a reference; encodeBytes is its counterpart.
void OVKeyedArchiver::encodeData(std::span<const uint8_t> bytes, const std::string& key) {
    encodeItem(OVArchiveItem(OVPlistValue::data(bytes)), key);
}

// Arrays and dictionaries inside the value are written as collection objects, and a null value
// becomes a nil reference, which decodePropertyList reports as no value.
void OVKeyedArchiver::encodePropertyList(const OVPlistValue& value, const std::string& key) {
    encodeItem(OVArchiveItem(value), key);
}

// From here on, the keyed methods for plain values store them directly in the object's frame and
// add no table entry, so equal ones are not shared.
void OVKeyedArchiver::encodeBool(bool value, const std::string& key) {
    setFrameValue(key, OVPlistValue::boolean(value));
}
void OVKeyedArchiver::encodeInt32(int32_t value, const std::string& key) {
    setFrameValue(key, OVPlistValue::integer(value));
}
void OVKeyedArchiver::encodeInt64(int64_t value, const std::string& key) {
    setFrameValue(key, OVPlistValue::integer(value));
}
void OVKeyedArchiver::encodeInteger(int64_t value, const std::string& key) {
    setFrameValue(key, OVPlistValue::integer(value));
}
// Kept as a 32-bit real, so the value is not widened in the archive.
void OVKeyedArchiver::encodeFloat(float value, const std::string& key) {
    setFrameValue(key, OVPlistValue::float32(value));
}
void OVKeyedArchiver::encodeDouble(double value, const std::string& key) {
    setFrameValue(key, OVPlistValue::real(value));
}

// Stored directly in the object and read with decodeBytes, unlike encodeData.
void OVKeyedArchiver::encodeBytes(std::span<const uint8_t> bytes, const std::string& key) {
    setFrameValue(key, OVPlistValue::data(bytes));
}

// Stored as text such as "{12, 34.5}", which parseSize reads back.
void OVKeyedArchiver::encodeSize(OVSize size, const std::string& key) {
    setFrameValue(key, OVPlistValue::string("{" + formatNumber(size.width) + ", " + formatNumber(size.height) + "}"));
}

void OVKeyedArchiver::encodeObject(const std::shared_ptr<OVObject>& object) { encodeItem(OVArchiveItem(object)); }

// Nil takes a number too, with a reference to UID 0, so the values after it keep their positions.
void OVKeyedArchiver::encodeItem(const OVArchiveItem& item) {
    uint64_t uid = uidFor(item);
    setFrameValue(nextUnkeyedKey(), OVPlistValue::uid(uid));
}

// ---------------------------------------------------------------------------------------------------------------
// OVKeyedUnarchiver

OVError OVKeyedUnarchiver::corruptError(const std::string& reason) {
    return OVError(kOVErrorDomainCrestel, kOVCoderReadCorruptError, "The archive is damaged: " + reason + ".");
}

// Only the first error is kept. Later ones are often consequences of it, since every decode after
// a failure yields an empty value.
void OVKeyedUnarchiver::failWithError(OVError error) {
    if (!error_) error_ = std::move(error);
}

void OVKeyedUnarchiver::fail(const std::string& reason) { failWithError(corruptError(reason)); }

void OVKeyedUnarchiver::failUnexpected(const std::string& key, const char* expected) {
    fail("the value for \"" + key + "\" is not " + expected);
}

// Checks the outer structure first, then decodes from the root. Entries that the root does not
// lead to are never decoded, so damage in them goes unnoticed unless the property list itself
// cannot be read.
OVResult<OVArchiveItem> OVKeyedUnarchiver::unarchivedRootItem(std::span<const uint8_t> data,
                                                              const OVCodingRegistry& registry) {
    auto plist = OVPlistRead(data);
    if (!plist) return corruptError(plist.error().localizedDescription);
    if (!plist->isDictionary()) return corruptError("the top level is not a dictionary");
    OVPlistDictionary& top = plist->dictionaryValue();
    const OVPlistValue* archiver = top.find("$archiver");
    const OVPlistValue* version = top.find("$version");
    const OVPlistValue* topObjects = top.find("$top");
    OVPlistValue* objects = top.find("$objects");
    if (!archiver || !archiver->isString() || archiver->stringValue() != kArchiverName)
        return corruptError("not a keyed archive");
    if (!version || version->int64Value() != kArchiveVersion) return corruptError("unknown archive version");
    if (!topObjects || !topObjects->isDictionary()) return corruptError("\"$top\" is missing");
    const OVPlistValue* root = topObjects->dictionaryValue().find("root");
    if (!root || !root->isUID()) return corruptError("the root reference is missing");
    // UID 0 is taken as nil without a look at the table, so entry 0 has to be the "$null" marker
    // and not a real object.
    if (!objects || !objects->isArray() || objects->arrayValue().empty() ||
        objects->arrayValue()[0] != OVPlistValue::string("$null"))
        return corruptError("the object table is missing");

    OVKeyedUnarchiver coder(registry);
    // Only the table's contents are moved out; the root reference lies in "$top" and stays valid
    // for the call below.
    coder.objects_ = std::move(objects->arrayValue());
    // One state per entry: 0 for not started, 1 for a dictionary entry being decoded, 2 for
    // finished and kept in decoded_.
    coder.state_.assign(coder.objects_.size(), 0);
    coder.decoded_.resize(coder.objects_.size());
    // Converting to property lists visits shared collections again; this bounds it to a multiple of the table.
    coder.conversionBudget_ = uint64_t(coder.objects_.size()) * 8 + 4096;
    OVArchiveItem item = coder.itemForUID(root->uidValue());
    // An error anywhere in the graph discards the result, even if a factory ignored it and
    // returned an object.
    if (coder.error_) return *coder.error_;
    return item;
}

// Decodes one table entry on first use and returns the kept item afterwards, so shared references
// lead to the same object. Once an error is recorded it gives nil at once, which lets a deep
// recursion unwind quickly.
OVArchiveItem OVKeyedUnarchiver::itemForUID(uint64_t uid) {
    if (error_ || uid == 0) return OVArchiveItem();
    if (uid >= objects_.size()) {
        fail("a reference points outside the object table");
        return OVArchiveItem();
    }
    if (state_[uid] == 2) return decoded_[uid];
    // Meeting an entry that is still being decoded means that the references form a loop, directly
    // or through other objects. A factory could not be given an object that does not exist yet.
    if (state_[uid] == 1) {
        fail("an object refers to itself");
        return OVArchiveItem();
    }
    // There is one frame per open object or collection, so the stack's size is the nesting depth.
    // The limit keeps a long chain of references from exhausting the call stack.
    if (frames_.size() >= kOVArchiveMaxDepth) {
        fail("objects are nested too deeply");
        return OVArchiveItem();
    }
    // The table is not resized while decoding, so this reference and the dictionary pointers in
    // the frames stay valid through the recursion.
    const OVPlistValue& entry = objects_[uid];
    OVArchiveItem item;
    switch (entry.type()) {
        case OVPlistType::String:
        case OVPlistType::Integer:
        case OVPlistType::Real:
        case OVPlistType::Boolean:
        case OVPlistType::Data:
            item = OVArchiveItem(entry);
            break;
        case OVPlistType::Dictionary:
            // Only dictionary entries can refer to other entries, so only they need the mark that
            // detects loops.
            state_[uid] = 1;
            item = makeItem(entry.dictionaryValue());
            break;
        // Arrays and other types may not stand in the table by themselves; an array has to be
        // wrapped in an object with a class.
        default:
            fail("an object table entry is not an object");
            return OVArchiveItem();
    }
    if (error_) return OVArchiveItem();
    state_[uid] = 2;
    decoded_[uid] = item;
    return item;
}

// Chooses by class name how to build the item: arrays and dictionaries here, then objects that box
// a single value, then the registered factories.
OVArchiveItem OVKeyedUnarchiver::makeItem(const OVPlistDictionary& dict) {
    const OVPlistValue* classRef = dict.find("$class");
    // UID 0 is the nil marker and cannot describe a class.
    if (!classRef || !classRef->isUID() || classRef->uidValue() == 0 || classRef->uidValue() >= objects_.size()) {
        fail("an object has no class");
        return OVArchiveItem();
    }
    const OVPlistValue& cls = objects_[classRef->uidValue()];
    const OVPlistValue* nameValue = cls.dictionaryValue().find("$classname");
    const OVPlistValue* chain = cls.dictionaryValue().find("$classes");
    if (!cls.isDictionary() || !nameValue || !nameValue->isString()) {
        fail("a class description is damaged");
        return OVArchiveItem();
    }
    if (chain) {
        bool ok = chain->isArray();
        for (const auto& c : chain->arrayValue()) ok = ok && c.isString();
        if (!ok) {
            fail("a class description is damaged");
            return OVArchiveItem();
        }
    }
    const std::string& className = nameValue->stringValue();

    // Collects the references stored under a key; false when the key is missing, is not an array
    // or holds something other than a reference.
    auto uidArray = [&](const char* key, std::vector<uint64_t>& out) {
        const OVPlistValue* v = dict.find(key);
        if (!v || !v->isArray()) return false;
        for (const auto& e : v->arrayValue()) {
            if (!e.isUID()) return false;
            out.push_back(e.uidValue());
        }
        return true;
    };
    // The name must start with "NSMutable", so mutability survives a round trip for collections.
    const auto collection =
        className.rfind("NSMutable", 0) == 0 ? OVCollectionClass::Mutable : OVCollectionClass::Immutable;

    if (isArrayClass(className)) {
        std::vector<uint64_t> refs;
        if (!uidArray("NS.objects", refs)) {
            fail("an array is damaged");
            return OVArchiveItem();
        }
        // No decode method reads from this frame; it makes the collection count towards the
        // nesting limit in itemForUID.
        frames_.push_back(Frame{&dict});
        std::vector<OVArchiveItem> items;
        items.reserve(refs.size());
        for (uint64_t r : refs) {
            items.push_back(itemForUID(r));
            // itemForUID also returns nil after an error, so a nil is reported here only when no
            // error is known yet.
            if (!error_ && items.back().isNil()) fail("an array holds nil");
            // Leaves the loop rather than the method, so that the frame is popped on this path as
            // well.
            if (error_) break;
        }
        frames_.pop_back();
        return OVArchiveItem::array(std::move(items), collection);
    }
    if (isDictionaryClass(className)) {
        std::vector<uint64_t> keys, values;
        if (!uidArray("NS.keys", keys) || !uidArray("NS.objects", values) || keys.size() != values.size()) {
            fail("a dictionary is damaged");
            return OVArchiveItem();
        }
        frames_.push_back(Frame{&dict});
        std::vector<OVArchiveItem::Entry> entries;
        std::unordered_map<std::string, size_t> positions;  // a repeated key keeps the last value, as a set would
        entries.reserve(keys.size());
        for (size_t i = 0; i < keys.size() && !error_; ++i) {
            OVArchiveItem key = itemForUID(keys[i]);
            if (!error_ && (key.kind() != OVArchiveItem::Kind::Value || !key.value().isString()))
                fail("a dictionary key is not a string");
            OVArchiveItem value = itemForUID(values[i]);
            if (!error_ && value.isNil()) fail("a dictionary holds nil");
            if (error_) break;
            // The position stays that of the key's first appearance: keys a, b, a with values 1,
            // 2, 3 give a = 3, b = 2. The map finds it without searching the entries again.
            auto [at, added] = positions.emplace(key.value().stringValue(), entries.size());
            if (added) entries.emplace_back(key.value().stringValue(), std::move(value));
            else entries[at->second].second = std::move(value);
        }
        frames_.pop_back();
        return OVArchiveItem::dictionary(std::move(entries), collection);
    }
    // Platform objects that box one value.
    struct Boxed {
        const char* className;
        const char* key;
        bool (OVPlistValue::*accepts)() const;
        const char* what;
    };
    // uidFor writes strings and data as bare table entries, but their boxed forms are read as
    // well. Each row names the class, the key of its value and the type test that the value must
    // pass.
    static const Boxed kBoxed[] = {
        {"NSDate", "NS.time", &OVPlistValue::isNumber, "a date"},
        {"NSString", "NS.string", &OVPlistValue::isString, "a string"},
        {"NSMutableString", "NS.string", &OVPlistValue::isString, "a string"},
        {"NSData", "NS.bytes", &OVPlistValue::isData, "a data object"},
        {"NSMutableData", "NS.bytes", &OVPlistValue::isData, "a data object"},
    };
    for (const Boxed& boxed : kBoxed) {
        if (className != boxed.className) continue;
        const OVPlistValue* v = dict.find(boxed.key);
        if (!v || !(v->*boxed.accepts)()) {
            fail(std::string(boxed.what) + " is damaged");
            return OVArchiveItem();
        }
        // A date is rebuilt from its number; the others yield the stored value itself, so a
        // mutable string or data object reads as a plain one.
        return OVArchiveItem(className == "NSDate" ? OVPlistValue::date(v->numberValue()) : *v);
    }

    OVCodingFactory factory = registry_.factoryFor(className);
    if (!factory) {
        fail("it names the unknown class " + className);
        return OVArchiveItem();
    }
    // The factory reads its values through this frame, and the decode calls it makes may push more
    // on top.
    frames_.push_back(Frame{&dict});
    OVResult<std::shared_ptr<OVObject>> made = factory(*this);
    frames_.pop_back();
    // An error recorded while decoding comes before the factory's own result, so the original
    // cause is reported even when the factory returned an object built from empty values.
    if (error_) return OVArchiveItem();
    if (!made) {
        failWithError(made.error());
        return OVArchiveItem();
    }
    // A factory that succeeds with a null pointer is treated as a failure, so nil always means
    // that nil was stored.
    if (!*made) {
        fail("an object of class " + className + " could not be made");
        return OVArchiveItem();
    }
    return OVArchiveItem(*made);
}

// True also for a key whose reference is nil, which tells a stored nil from a missing key;
// decodeItem returns nil for both.
bool OVKeyedUnarchiver::containsValueForKey(const std::string& key) const {
    return !frames_.empty() && frames_.back().values->contains(key);
}

// Looks in the object being decoded and returns null for a missing key, outside an object or after
// an error. The decode methods turn null into their default, so a missing key is not an error.
const OVPlistValue* OVKeyedUnarchiver::inlineValue(const std::string& key) {
    if (error_ || frames_.empty()) return nullptr;
    return frames_.back().values->find(key);
}

OVArchiveItem OVKeyedUnarchiver::decodeItem(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return OVArchiveItem();
    // A value stored directly, such as one from encodeBool, is not a reference and fails here.
    if (!v->isUID()) {
        failUnexpected(key, "an object reference");
        return OVArchiveItem();
    }
    return itemForUID(v->uidValue());
}

std::string OVKeyedUnarchiver::nextUnkeyedKey() {
    // The count belongs to the current object's frame, so decoding nested objects does not disturb
    // it.
    if (frames_.empty()) return "$0";
    return "$" + std::to_string(frames_.back().unkeyed++);
}

OVArchiveItem OVKeyedUnarchiver::decodeItem() { return decodeItem(nextUnkeyedKey()); }

// A missing key and a stored nil give no value without an error; an item of another type gives no
// value and records one.
std::optional<std::string> OVKeyedUnarchiver::decodeString(const std::string& key) {
    OVArchiveItem item = decodeItem(key);
    if (item.isNil()) return std::nullopt;
    if (item.kind() != OVArchiveItem::Kind::Value || !item.value().isString()) {
        failUnexpected(key, "a string");
        return std::nullopt;
    }
    return item.value().stringValue();
}

std::optional<std::vector<uint8_t>> OVKeyedUnarchiver::decodeData(const std::string& key) {
    OVArchiveItem item = decodeItem(key);
    if (item.isNil()) return std::nullopt;
    // Data is accepted both as a bare entry and from a boxed data object, since both decode to the
    // same kind of item.
    if (item.kind() != OVArchiveItem::Kind::Value || !item.value().isData()) {
        failUnexpected(key, "data");
        return std::nullopt;
    }
    return item.value().dataValue();
}

// Rebuilds a nested property list from decoded items, copying shared collections out in full
// wherever they are used.
std::optional<OVPlistValue> OVKeyedUnarchiver::toPropertyList(const OVArchiveItem& item, const std::string& key,
                                                              size_t depth) {
    // Thirty arrays that each hold the next one twice take few table entries but expand to about a
    // billion values. The budget is shared by all conversions of one archive: a table of 100
    // entries allows 4,896 visits.
    if (conversionBudget_ == 0) {
        fail("shared collections expand beyond the size limit");
        return std::nullopt;
    }
    --conversionBudget_;
    if (depth > kOVPlistMaxDepth) {
        fail("collections are nested too deeply");
        return std::nullopt;
    }
    switch (item.kind()) {
        case OVArchiveItem::Kind::Value:
            return item.value();
        case OVArchiveItem::Kind::Array: {
            OVPlistArray out;
            for (const auto& e : item.items()) {
                auto v = toPropertyList(e, key, depth + 1);
                if (!v) return std::nullopt;
                out.push_back(std::move(*v));
            }
            return OVPlistValue::array(std::move(out));
        }
        case OVArchiveItem::Kind::Dictionary: {
            OVPlistDictionary out;
            for (const auto& [k, e] : item.entries()) {
                auto v = toPropertyList(e, key, depth + 1);
                if (!v) return std::nullopt;
                out.set(k, std::move(*v));
            }
            return OVPlistValue::dictionary(std::move(out));
        }
        // Nil and custom objects have no property list form. The key in the message is that of the
        // outermost value, as inner ones are not tracked.
        default:
            failUnexpected(key, "a property list");
            return std::nullopt;
    }
}

std::optional<OVPlistValue> OVKeyedUnarchiver::decodePropertyList(const std::string& key) {
    OVArchiveItem item = decodeItem(key);
    if (item.isNil()) return std::nullopt;
    return toPropertyList(item, key, 0);
}

bool OVKeyedUnarchiver::decodeBool(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return false;
    // Numbers are accepted too, and any value other than zero counts as true.
    if (v->isBoolean() || v->isNumber()) return v->numberValue() != 0;
    failUnexpected(key, "a boolean");
    return false;
}

namespace {
// Integers, booleans and integral reals within [lo, hi].
std::optional<int64_t> integerInRange(const OVPlistValue& v, int64_t lo, int64_t hi) {
    // A boolean becomes 1 or 0 without a range test, since both bounds pairs used below include
    // these values.
    if (v.isBoolean()) return v.boolValue() ? 1 : 0;
    if (v.isInteger()) {
        auto i = v.int64Value();
        if (i && *i >= lo && *i <= hi) return *i;
        return std::nullopt;
    }
    if (v.isReal()) {
        double d = std::trunc(v.realValue());
        // The upper bound is -double(lo) and exclusive because INT64_MAX has no exact double: it
        // rounds up to 2^63, and casting that to int64_t would be undefined. With lo = INT64_MIN
        // the bound is exactly 2^63, with INT32_MIN it is 2^31.
        if (std::isfinite(d) && d >= double(lo) && d < -double(lo)) {
            int64_t i = int64_t(d);
            if (i >= lo && i <= hi) return i;
        }
    }
    return std::nullopt;
}
}  // namespace

// A value out of range is an error and is not wrapped or clamped: 3000000000 records a failure and
// returns 0.
int32_t OVKeyedUnarchiver::decodeInt32(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return 0;
    auto i = integerInRange(*v, INT32_MIN, INT32_MAX);
    if (!i) failUnexpected(key, "a 32-bit integer");
    return int32_t(i.value_or(0));
}

int64_t OVKeyedUnarchiver::decodeInt64(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return 0;
    auto i = integerInRange(*v, INT64_MIN, INT64_MAX);
    if (!i) failUnexpected(key, "a 64-bit integer");
    return i.value_or(0);
}

int64_t OVKeyedUnarchiver::decodeInteger(const std::string& key) { return decodeInt64(key); }

float OVKeyedUnarchiver::decodeFloat(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return 0.0f;
    if (!v->isNumber() && !v->isBoolean()) {
        failUnexpected(key, "a number");
        return 0.0f;
    }
    double d = v->numberValue();
    // Finite values beyond the range of a float, such as 1e39, are refused before the conversion;
    // infinities and NaN pass through.
    if (std::isfinite(d) && std::fabs(d) > double(FLT_MAX)) {
        failUnexpected(key, "a number in the range of a float");
        return 0.0f;
    }
    return float(d);
}

// Accepts integers and booleans as well as reals, so a value encoded as an integer can be read as
// a double.
double OVKeyedUnarchiver::decodeDouble(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return 0.0;
    if (!v->isNumber() && !v->isBoolean()) {
        failUnexpected(key, "a number");
        return 0.0;
    }
    return v->numberValue();
}

// Empty for a missing key and after a failure alike; only the failure leaves an error behind.
std::vector<uint8_t> OVKeyedUnarchiver::decodeBytes(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return {};
    if (!v->isData()) {
        failUnexpected(key, "bytes");
        return {};
    }
    return v->dataValue();
}

OVSize OVKeyedUnarchiver::decodeSize(const std::string& key) {
    const OVPlistValue* v = inlineValue(key);
    if (!v) return OVSize();
    // A value that is not text takes the same path as text that does not parse, so both are
    // reported as not being a size. A missing key gives a zero size without an error.
    std::optional<OVSize> size = v->isString() ? parseSize(v->stringValue()) : std::nullopt;
    if (!size) {
        failUnexpected(key, "a size");
        return OVSize();
    }
    return *size;
}

}  // namespace ov
