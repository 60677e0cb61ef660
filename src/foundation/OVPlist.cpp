// Property-list values and our own readers and writers of the binary and XML forms.
//
// Both readers are ours rather than a library's: a binary list may share one object between many parents, and a
// reader that expands shared objects into copies can be made to allocate without bound by a few hundred bytes;
// ours expands against a budget, refuses cycles and deep nesting, and keeps what the value type needs (real
// width, integer signedness, key order).
#include "foundation/OVPlist.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>

namespace ov {

// ---------------------------------------------------------------------------------------------------------------
// Dictionary

OVPlistDictionary::OVPlistDictionary(const OVPlistDictionary& other) : keys_(other.keys_), values_(other.values_) {
    // The index is built anew from the copied keys rather than copied along. A dictionary small
    // enough to have none is searched linearly, so nothing needs building for it.
    if (other.index_) rebuildIndex();
}

OVPlistDictionary& OVPlistDictionary::operator=(const OVPlistDictionary& other) {
    if (this != &other) {
        keys_ = other.keys_;
        values_ = other.values_;
        // The old index describes the replaced keys. It has to go even when the other dictionary
        // has none, or indexOf() would answer with positions from the former contents.
        index_.reset();
        if (other.index_) rebuildIndex();
    }
    return *this;
}

OVPlistDictionary::~OVPlistDictionary() = default;

const OVPlistValue& OVPlistDictionary::valueAt(size_t i) const { return values_[i]; }
OVPlistValue& OVPlistDictionary::valueAt(size_t i) { return values_[i]; }

// Finds the position of a key in the parallel vectors keys_ and values_, or npos. Large
// dictionaries answer from the hash index and small ones by a linear scan; both give the same
// result because the index, when present, holds every key with its current position.
size_t OVPlistDictionary::indexOf(std::string_view key) const {
    if (index_) {
        auto it = index_->find(std::string(key));
        return it == index_->end() ? npos : it->second;
    }
    for (size_t i = 0; i < keys_.size(); ++i)
        if (keys_[i] == key) return i;
    return npos;
}

// Brings index_ in line with keys_. At or below kIndexThreshold entries the index is dropped, so
// its mere presence tells indexOf() which search to use. The index owns copies of the keys, so
// growth of keys_ does not disturb it.
void OVPlistDictionary::rebuildIndex() {
    if (keys_.size() <= kIndexThreshold) {
        index_.reset();
        return;
    }
    index_ = std::make_unique<std::unordered_map<std::string, size_t>>();
    index_->reserve(keys_.size());
    for (size_t i = 0; i < keys_.size(); ++i) (*index_)[keys_[i]] = i;
}

const OVPlistValue* OVPlistDictionary::find(std::string_view key) const {
    size_t i = indexOf(key);
    return i == npos ? nullptr : &values_[i];
}

OVPlistValue* OVPlistDictionary::find(std::string_view key) {
    size_t i = indexOf(key);
    return i == npos ? nullptr : &values_[i];
}

// Replacing a value keeps the key at its old position, and a new key goes to the end, so the order
// is that of first insertion. Setting a=1, b=2, a=3 leaves a=3, b=2. This also keeps keys unique,
// on which operator== relies.
void OVPlistDictionary::set(std::string key, OVPlistValue value) {
    size_t i = indexOf(key);
    if (i != npos) {
        values_[i] = std::move(value);
        return;
    }
    keys_.push_back(std::move(key));
    values_.push_back(std::move(value));
    // An existing index takes just the new entry. The full build happens once, when the count
    // first passes the threshold.
    if (index_) (*index_)[keys_.back()] = keys_.size() - 1;
    else if (keys_.size() > kIndexThreshold) rebuildIndex();
}

bool OVPlistDictionary::remove(std::string_view key) {
    size_t i = indexOf(key);
    if (i == npos) return false;
    keys_.erase(keys_.begin() + ptrdiff_t(i));
    values_.erase(values_.begin() + ptrdiff_t(i));
    // Every entry after the erased one has moved down by one, so the stored positions are stale.
    // The rebuild also drops the index if the dictionary has shrunk to the threshold.
    if (index_) rebuildIndex();
    return true;
}

bool OVPlistDictionary::operator==(const OVPlistDictionary& other) const {
    if (size() != other.size()) return false;
    // Order does not matter: {a, b} equals {b, a}. Looking up this side's keys in the other is
    // enough, since the sizes are equal and the keys on each side are unique.
    for (size_t i = 0; i < keys_.size(); ++i) {
        const OVPlistValue* v = other.find(keys_[i]);
        if (!v || !(*v == values_[i])) return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------
// Value

OVPlistValue OVPlistValue::boolean(bool v) {
    OVPlistValue p;
    p.storage_ = v;
    return p;
}

OVPlistValue OVPlistValue::integer(int64_t v) {
    OVPlistValue p;
    p.storage_ = Integer{v, false};
    return p;
}

OVPlistValue OVPlistValue::unsignedInteger(uint64_t v) {
    OVPlistValue p;
    // The flag is set just for values above INT64_MAX, whose bits would otherwise read as
    // negative. A smaller value is stored exactly as integer() stores it, so unsignedInteger(5)
    // equals integer(5).
    p.storage_ = Integer{int64_t(v), v > uint64_t(INT64_MAX)};
    return p;
}

OVPlistValue OVPlistValue::real(double v) {
    OVPlistValue p;
    p.storage_ = Real{v, false};
    return p;
}

OVPlistValue OVPlistValue::float32(float v) {
    OVPlistValue p;
    // The value is widened to double without loss, and the flag remembers the width. The binary
    // writer uses it to write four bytes again, and equality takes it into account.
    p.storage_ = Real{double(v), true};
    return p;
}

OVPlistValue OVPlistValue::string(std::string v) {
    OVPlistValue p;
    // The text is held by a shared pointer to a constant string, so copies of the value share one
    // buffer and none of them can change it for the others. The data payload works the same way,
    // and the binary reader's cache depends on it.
    p.storage_ = Text{std::make_shared<const std::string>(std::move(v))};
    return p;
}

OVPlistValue OVPlistValue::data(std::vector<uint8_t> v) {
    OVPlistValue p;
    p.storage_ = Data{std::make_shared<const std::vector<uint8_t>>(std::move(v))};
    return p;
}

OVPlistValue OVPlistValue::data(std::span<const uint8_t> v) { return data(std::vector<uint8_t>(v.begin(), v.end())); }

OVPlistValue OVPlistValue::date(double secondsSince2001) {
    OVPlistValue p;
    p.storage_ = Date{secondsSince2001};
    return p;
}

OVPlistValue OVPlistValue::array(OVPlistArray v) {
    OVPlistValue p;
    p.storage_ = std::move(v);
    return p;
}

OVPlistValue OVPlistValue::dictionary(OVPlistDictionary v) {
    OVPlistValue p;
    p.storage_ = std::move(v);
    return p;
}

OVPlistValue OVPlistValue::uid(uint64_t v) {
    OVPlistValue p;
    p.storage_ = UID{v};
    return p;
}

OVPlistType OVPlistValue::type() const {
    // This table is indexed by the position of the active alternative in storage_, so its order
    // must follow the variant's declaration. An alternative added or moved there needs the same
    // change here.
    static constexpr OVPlistType kTypes[] = {OVPlistType::Null, OVPlistType::Boolean, OVPlistType::Integer,
                                             OVPlistType::Real, OVPlistType::String,  OVPlistType::Data,
                                             OVPlistType::Date, OVPlistType::Array,   OVPlistType::Dictionary,
                                             OVPlistType::UID};
    return kTypes[storage_.index()];
}

bool OVPlistValue::boolValue() const {
    // Reads a boolean strictly: an integer 1 gives false here. numberValue() is the reader that
    // converts between kinds.
    auto* b = std::get_if<bool>(&storage_);
    return b && *b;
}

std::optional<int64_t> OVPlistValue::int64Value() const {
    auto* i = std::get_if<Integer>(&storage_);
    // A value above INT64_MAX gives no result rather than a wrapped negative number.
    if (!i || i->isUnsigned) return std::nullopt;
    return i->bits;
}

std::optional<uint64_t> OVPlistValue::uint64Value() const {
    auto* i = std::get_if<Integer>(&storage_);
    // A negative number gives no result. Both ordinary non-negative integers and those flagged
    // unsigned pass, and their bits are already the right pattern.
    if (!i || (!i->isUnsigned && i->bits < 0)) return std::nullopt;
    return uint64_t(i->bits);
}

bool OVPlistValue::isUnsignedInteger() const {
    auto* i = std::get_if<Integer>(&storage_);
    return i && i->isUnsigned;
}

double OVPlistValue::realValue() const {
    auto* r = std::get_if<Real>(&storage_);
    return r ? r->value : 0.0;
}

bool OVPlistValue::isFloat32() const {
    auto* r = std::get_if<Real>(&storage_);
    return r && r->isFloat;
}

// The lenient reader of numbers: reals as they are, integers converted, true as 1 and false as 0,
// anything else as 0. Integers beyond 2^53 may be rounded by the conversion to double. The flag
// decides how the bits are read, as the same 64 bits can mean a huge unsigned number or a negative
// one.
double OVPlistValue::numberValue() const {
    if (auto* r = std::get_if<Real>(&storage_)) return r->value;
    if (auto* i = std::get_if<Integer>(&storage_)) return i->isUnsigned ? double(uint64_t(i->bits)) : double(i->bits);
    if (auto* b = std::get_if<bool>(&storage_)) return *b ? 1.0 : 0.0;
    return 0.0;
}

const std::string& OVPlistValue::stringValue() const {
    // A value of another kind yields a reference to this one shared empty string, so the caller
    // gets a valid reference without testing the type first.
    static const std::string kEmpty;
    auto* s = std::get_if<Text>(&storage_);
    return s ? *s->text : kEmpty;
}

const std::vector<uint8_t>& OVPlistValue::dataValue() const {
    static const std::vector<uint8_t> kEmpty;
    auto* d = std::get_if<Data>(&storage_);
    return d ? *d->bytes : kEmpty;
}

double OVPlistValue::dateValue() const {
    auto* d = std::get_if<Date>(&storage_);
    return d ? d->seconds : 0.0;
}

const OVPlistArray& OVPlistValue::arrayValue() const {
    static const OVPlistArray kEmpty;
    auto* a = std::get_if<OVPlistArray>(&storage_);
    return a ? *a : kEmpty;
}

// Unlike the const overload, this one changes the value: anything other than an array is discarded
// and replaced by an empty array, so that a caller can append at once. Calling it merely to read a
// non-const value of another kind would therefore lose its contents.
OVPlistArray& OVPlistValue::arrayValue() {
    if (!std::holds_alternative<OVPlistArray>(storage_)) storage_ = OVPlistArray();
    return std::get<OVPlistArray>(storage_);
}

const OVPlistDictionary& OVPlistValue::dictionaryValue() const {
    static const OVPlistDictionary kEmpty;
    auto* d = std::get_if<OVPlistDictionary>(&storage_);
    return d ? *d : kEmpty;
}

OVPlistDictionary& OVPlistValue::dictionaryValue() {
    // As with arrayValue(), a value of another kind is replaced by an empty dictionary here, while
    // the const overload leaves it alone.
    if (!std::holds_alternative<OVPlistDictionary>(storage_)) storage_ = OVPlistDictionary();
    return std::get<OVPlistDictionary>(storage_);
}

uint64_t OVPlistValue::uidValue() const {
    auto* u = std::get_if<UID>(&storage_);
    return u ? u->value : 0;
}

// Kinds are compared first, so integer 1, real 1.0 and true are all different. Containers compare
// recursively, with dictionaries ignoring order.
bool OVPlistValue::operator==(const OVPlistValue& other) const {
    if (storage_.index() != other.storage_.index()) return false;
    switch (type()) {
        case OVPlistType::Null:
            return true;
        case OVPlistType::Boolean:
            return boolValue() == other.boolValue();
        case OVPlistType::Integer:
            return std::get<Integer>(storage_) == std::get<Integer>(other.storage_);
        case OVPlistType::Real: {
            auto& a = std::get<Real>(storage_);
            auto& b = std::get<Real>(other.storage_);
            // The width counts, so real(1.5) and float32(1.5f) differ although the numbers agree.
            // Two NaNs are taken as equal, against the usual floating-point rule, so that a list
            // holding one equals its own copy.
            return a.isFloat == b.isFloat && (a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
        }
        case OVPlistType::String:
            return stringValue() == other.stringValue();
        case OVPlistType::Data:
            return dataValue() == other.dataValue();
        case OVPlistType::Date:
            return dateValue() == other.dateValue();
        case OVPlistType::Array:
            return arrayValue() == other.arrayValue();
        case OVPlistType::Dictionary:
            return dictionaryValue() == other.dictionaryValue();
        case OVPlistType::UID:
            return uidValue() == other.uidValue();
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------------------
// Text helpers

namespace {

// Both readers report their failures through this one error, with the same domain and code; just
// the reason in the message varies.
OVError corrupt(const std::string& why) {
    return OVError(kOVErrorDomainCrestel, kOVPropertyListReadCorruptError,
                   "The property list is damaged: " + why + ".");
}

// Appends one code point as one to four bytes: the lead byte carries the length and the top bits,
// and the following bytes carry six bits each. U+00E9 gives 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
// The range is not checked here, so callers pass a code point that is valid.
void appendUTF8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Decodes one UTF-8 sequence at s[i]; returns false for a malformed, overlong or surrogate sequence.
bool nextUTF8(std::string_view s, size_t& i, uint32_t& cp) {
    auto c = uint8_t(s[i]);
    int extra;
    // The smallest code point that needs this sequence length. Comparing with it below refuses
    // overlong forms: C0 80 decodes to 0, which is less than 0x80.
    uint32_t min;
    if (c < 0x80) {
        cp = c;
        ++i;
        return true;
    } else if ((c & 0xE0) == 0xC0) {
        extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
        return false;
    }
    // The lead byte and its followers must all lie within the text, so a sequence cut off at the
    // end is refused before any byte past it is read.
    if (s.size() - i <= size_t(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
        auto d = uint8_t(s[i + size_t(k)]);
        if ((d & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (d & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // The position moves only on success. After a false return i still points at the bad sequence,
    // so a loop that ignores the result would stand still.
    i += size_t(extra) + 1;
    return true;
}

bool isValidUTF8(std::string_view s) {
    size_t i = 0;
    uint32_t cp;
    while (i < s.size())
        if (!nextUTF8(s, i, cp)) return false;
    return true;
}

// UTF-8 to UTF-16 code units. Text that is not UTF-8 is taken as Latin-1 as a whole (OVTextAsUTF8).
std::vector<uint16_t> toUTF16(std::string_view s) {
    std::vector<uint16_t> out;
    // A UTF-8 sequence never yields more UTF-16 units than it has bytes, so this reservation is
    // enough for both branches.
    out.reserve(s.size());
    if (!isValidUTF8(s)) {
        for (char c : s) out.push_back(uint8_t(c));
        return out;
    }
    size_t i = 0;
    while (i < s.size()) {
        uint32_t cp;
        nextUTF8(s, i, cp);
        if (cp >= 0x10000) {
            // Characters above U+FFFF become a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
            // upper ten bits, 0x3D, give D83D, and its lower ten, 0x200, give DE00.
            cp -= 0x10000;
            out.push_back(uint16_t(0xD800 | (cp >> 10)));
            out.push_back(uint16_t(0xDC00 | (cp & 0x3FF)));
        } else {
            out.push_back(uint16_t(cp));
        }
    }
    return out;
}

// Seconds between 1970-01-01 and 2001-01-01.
constexpr int64_t kSecondsFrom1970To2001 = 978307200;

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, negative before it. The year
// is counted from March, so that a leap day falls at its end, and is split into 400-year eras of
// 146097 days. For 2001-01-01 the year becomes 2000, era 5, day 306 of its year: 5 * 146097 + 306
// - 719468 = 11323.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    // Integer division truncates towards zero; the shift by 399 makes it round down for negative
    // years, which keeps yoe within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// The inverse of daysFromCivil(), by the same March-based eras. For 11323 the shifted day is
// 730791, which is era 5 and day 306; mp is then 10, giving month 1 and day 1. January and
// February belong to the following calendar year, so the last step raises 2000 to 2001.
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    // The corrections take out the leap days before dividing by 365: one per 1460 days, except at
    // the centuries, and the last day of the era. The result stays within 0 to 399.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// ---------------------------------------------------------------------------------------------------------------
// Binary reader

uint64_t readBE(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// Reads a binary property list by following object references from the top object. read() checks
// the trailer and sets up the limits, after which parse() can index the offset table without
// further tests. Methods return false after fail() has stored the reason in error_, and read()
// turns that into the result.
class BinaryReader {
public:
    explicit BinaryReader(std::span<const uint8_t> bytes) : b_(bytes) {}

    OVResult<OVPlistValue> read() {
        const size_t len = b_.size();
        // The smallest length is the 8-byte header, the 32-byte trailer and one byte between them.
        // This test comes first because the trailer is located from the end of the data.
        if (len < 8 + 32 + 1 || std::memcmp(b_.data(), "bplist00", 8) != 0)
            return corrupt("not a binary property list");
        const uint8_t* t = b_.data() + len - 32;
        offsetSize_ = t[6];
        refSize_ = t[7];
        count_ = readBE(t + 8, 8);
        const uint64_t top = readBE(t + 16, 8);
        tableOffset_ = readBE(t + 24, 8);
        const uint64_t tableLimit = len - 32;
        if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8)
            return corrupt("invalid offset or reference size");
        // An empty list has no top object, so a count of zero is refused along with a top
        // reference outside the table.
        if (count_ == 0 || top >= count_) return corrupt("invalid object count or top object");
        // Offset 9 is the earliest place for the table: 8 bytes of header and an object of at
        // least one byte.
        if (tableOffset_ < 9 || tableOffset_ >= tableLimit) return corrupt("offset table outside the file");
        // Dividing instead of multiplying avoids overflow with a huge count. The check also bounds
        // count_ by the file's length, so the allocation of onStack_ below cannot be larger than
        // the input justifies.
        if (count_ > (tableLimit - tableOffset_) / offsetSize_) return corrupt("offset table runs past its end");
        // Every container is expanded once per reference; the budget, in bytes of memory the values take, stops
        // shared containers from expanding without bound (see kOVPlistMemoryPerByte).
        budget_ = kOVPlistMemoryBase + uint64_t(len) * kOVPlistMemoryPerByte;
        onStack_.assign(size_t(count_), false);
        OVPlistValue out;
        if (!parse(top, 0, out)) return error_;
        return out;
    }

private:
    bool fail(const std::string& why) {
        error_ = corrupt(why);
        return false;
    }

    // What a dictionary entry's key costs beyond its value: the key's copy, and an index node in large ones.
    static uint64_t keyCost(const std::string& key) {
        // A key longer than 15 characters is charged for two heap copies with their terminators,
        // one in the key list and one in the index: a key of 20 characters adds 2 * 21 = 42.
        // Shorter ones are counted within the string objects themselves.
        return sizeof(std::string) * 2 + 32 + (key.size() > 15 ? 2 * (key.size() + 1) : 0);
    }

    // Charges a cost against the budget before the memory is taken. Comparing first keeps the
    // unsigned budget from wrapping round when it runs out.
    bool spend(uint64_t cost) {
        if (cost > budget_) return fail("shared objects expand beyond the size limit");
        budget_ -= cost;
        return true;
    }

    // Bytes [pos, pos + n) must lie before the offset table.
    bool have(uint64_t pos, uint64_t n) const { return pos <= tableOffset_ && n <= tableOffset_ - pos; }

    // Gets the length of a string, data object or container. A low nibble below 15 is the length
    // itself; 15 means that an integer object with the length follows, and pos is moved past it.
    // For the bytes 5F 10 14 the marker's nibble is F, 10 announces one byte and the length is 20.
    bool readCount(uint64_t& pos, uint8_t low, uint64_t& count) {
        if (low != 0x0F) {
            count = low;
            return true;
        }
        if (!have(pos, 1)) return fail("truncated length");
        uint8_t m = b_[size_t(pos)];
        if ((m & 0xF0) != 0x10 || (m & 0x0F) > 3) return fail("invalid length marker");
        size_t n = size_t(1) << (m & 0x0F);
        if (!have(pos + 1, n)) return fail("truncated length");
        count = readBE(&b_[size_t(pos + 1)], n);
        pos += 1 + n;
        return true;
    }

    // Reads one object by reference into out, recursing for containers. The limits are tested
    // before the object's bytes are touched: depth, the reference's range, a cycle, and the
    // offset. A container met again through another parent is read again and paid for again from
    // the budget.
    bool parse(uint64_t ref, size_t depth, OVPlistValue& out) {
        if (depth > kOVPlistMaxDepth) return fail("nested too deeply");
        if (ref >= count_) return fail("object reference out of range");
        // Just the containers now being read are marked, so this catches an object that contains
        // itself while still letting siblings share one.
        if (onStack_[size_t(ref)]) return fail("reference cycle");
        const uint64_t off = readBE(&b_[size_t(tableOffset_ + ref * offsetSize_)], offsetSize_);
        if (off < 8 || off >= tableOffset_) return fail("object offset out of range");
        const uint8_t marker = b_[size_t(off)];
        const uint8_t low = marker & 0x0F;
        uint64_t pos = off + 1;
        // Each reference costs at least one value, cached or not, because every parent's element
        // takes memory of its own.
        if (!spend(sizeof(OVPlistValue))) return false;
        // A string or data object met again shares the payload read the first time.
        if (auto cached = payloads_.find(ref); cached != payloads_.end()) {
            out = cached->second;
            return true;
        }
        switch (marker >> 4) {
            case 0x0:
                if (marker == 0x00) out = OVPlistValue::null();
                else if (marker == 0x08) out = OVPlistValue::boolean(false);
                else if (marker == 0x09) out = OVPlistValue::boolean(true);
                else return fail("unknown object type");
                return true;
            case 0x1: {
                // The nibble is the power of two of the size, so the sizes are 1, 2, 4, 8 and 16
                // bytes.
                if (low > 4) return fail("invalid integer size");
                size_t n = size_t(1) << low;
                if (!have(pos, n)) return fail("truncated integer");
                const uint8_t* p = &b_[size_t(pos)];
                if (n < 8) {
                    // Integers of 1, 2 and 4 bytes are unsigned in this format: the byte FF means
                    // 255. Negative numbers take at least 8 bytes, which the next branch reads as
                    // two's complement.
                    out = OVPlistValue::integer(int64_t(readBE(p, n)));
                } else if (n == 8) {
                    out = OVPlistValue::integer(int64_t(readBE(p, 8)));
                } else {
                    // Sixteen bytes hold a 128-bit number, of which the value type can keep only
                    // 64 bits. An upper half of zero means an unsigned value; all ones with the
                    // lower half's top bit set means a sign-extended negative. Everything else is
                    // out of range.
                    uint64_t hi = readBE(p, 8), lo = readBE(p + 8, 8);
                    if (hi == 0) out = OVPlistValue::unsignedInteger(lo);
                    else if (hi == UINT64_MAX && (lo >> 63)) out = OVPlistValue::integer(int64_t(lo));
                    else return fail("integer out of range");
                }
                return true;
            }
            case 0x2: {
                if (low == 2 && have(pos, 4)) {
                    uint32_t bits = uint32_t(readBE(&b_[size_t(pos)], 4));
                    float f;
                    // The bit pattern is copied rather than converted, so the stored float is
                    // reproduced exactly, NaNs and negative zero included.
                    std::memcpy(&f, &bits, 4);
                    out = OVPlistValue::float32(f);
                    return true;
                }
                if (low == 3 && have(pos, 8)) {
                    uint64_t bits = readBE(&b_[size_t(pos)], 8);
                    double d;
                    std::memcpy(&d, &bits, 8);
                    out = OVPlistValue::real(d);
                    return true;
                }
                return fail("invalid or truncated real");
            }
            case 0x3: {
                if (marker != 0x33 || !have(pos, 8)) return fail("invalid or truncated date");
                uint64_t bits = readBE(&b_[size_t(pos)], 8);
                double d;
                std::memcpy(&d, &bits, 8);
                out = OVPlistValue::date(d);
                return true;
            }
            case 0x4: {
                uint64_t n;
                if (!readCount(pos, low, n)) return false;
                if (!have(pos, n)) return fail("truncated data");
                // The budget is charged after the length has been checked against the file, so n
                // is small enough for the sum not to overflow, and before the bytes are copied.
                if (!spend(n + 64)) return false;
                const uint8_t* p = &b_[size_t(pos)];
                out = OVPlistValue::data(std::vector<uint8_t>(p, p + n));
                payloads_.emplace(ref, out);
                return true;
            }
            case 0x5: {
                uint64_t n;
                if (!readCount(pos, low, n)) return false;
                if (!have(pos, n)) return fail("truncated string");
                // Twice the length, as a byte of 0x80 or above becomes two bytes of UTF-8.
                if (!spend(2 * n + 64)) return false;
                std::string s;
                s.reserve(size_t(n));
                // Single-byte strings are ASCII; stray high bytes are taken as Latin-1.
                for (uint64_t i = 0; i < n; ++i) appendUTF8(s, b_[size_t(pos + i)]);
                out = OVPlistValue::string(std::move(s));
                payloads_.emplace(ref, out);
                return true;
            }
            case 0x6: {
                uint64_t n;
                if (!readCount(pos, low, n)) return false;
                // The length counts 16-bit units. The division comes first because n * 2 could
                // wrap: a count of 2^63 would give 0 and pass have().
                if (n > tableOffset_ / 2 || !have(pos, n * 2)) return fail("truncated string");
                if (!spend(n * 4 + 64)) return false;
                std::string s;
                s.reserve(size_t(n) * 2);
                for (uint64_t i = 0; i < n; ++i) {
                    uint32_t u = uint32_t(readBE(&b_[size_t(pos + 2 * i)], 2));
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        if (i + 1 >= n) return fail("unpaired surrogate in string");
                        uint32_t v = uint32_t(readBE(&b_[size_t(pos + 2 * (i + 1))], 2));
                        if (v < 0xDC00 || v > 0xDFFF) return fail("unpaired surrogate in string");
                        // Joins a surrogate pair. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
                        // 0x1F600. The extra step of i passes over the second unit, which has been
                        // used here.
                        u = 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00);
                        ++i;
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        return fail("unpaired surrogate in string");
                    }
                    appendUTF8(s, u);
                }
                out = OVPlistValue::string(std::move(s));
                payloads_.emplace(ref, out);
                return true;
            }
            case 0x8: {
                // The nibble holds the size less one, so 0x80 is a one-byte UID and 0x87 an
                // eight-byte one.
                size_t n = size_t(low) + 1;
                if (n > 8 || !have(pos, n)) return fail("invalid or truncated UID");
                out = OVPlistValue::uid(readBE(&b_[size_t(pos)], n));
                return true;
            }
            case 0xA:
            case 0xD: {
                const bool isDict = (marker >> 4) == 0xD;
                uint64_t n;
                if (!readCount(pos, low, n)) return false;
                const uint64_t refs = isDict ? 2 : 1;
                // The references are bounded by division first, for the same overflow reason as
                // with strings. This also limits n by the file's size before the array reserves
                // room for it.
                if (n > tableOffset_ / (refSize_ * refs) || !have(pos, n * refSize_ * refs))
                    return fail("container runs past the object area");
                // The mark is set before the children are read and taken off after them. It stays
                // set on a failure, which is harmless because a failure ends the whole read.
                onStack_[size_t(ref)] = true;
                if (isDict) {
                    OVPlistDictionary dict;
                    for (uint64_t i = 0; i < n; ++i) {
                        uint64_t kref = readBE(&b_[size_t(pos + i * refSize_)], refSize_);
                        // All the keys' references come first, then all the values'. With three
                        // entries, the value of entry 0 is therefore reference 3.
                        uint64_t vref = readBE(&b_[size_t(pos + (n + i) * refSize_)], refSize_);
                        OVPlistValue key, value;
                        if (!parse(kref, depth + 1, key)) return false;
                        if (!key.isString()) return fail("dictionary key is not a string");
                        // The key's cost is paid before the value is read and stored, so a shared
                        // key that is long cannot be copied into many dictionaries for free.
                        if (!spend(keyCost(key.stringValue()))) return false;
                        if (!parse(vref, depth + 1, value)) return false;
                        dict.set(key.stringValue(), std::move(value));
                    }
                    out = OVPlistValue::dictionary(std::move(dict));
                } else {
                    OVPlistArray array;
                    array.reserve(size_t(n));
                    for (uint64_t i = 0; i < n; ++i) {
                        uint64_t eref = readBE(&b_[size_t(pos + i * refSize_)], refSize_);
                        OVPlistValue element;
                        if (!parse(eref, depth + 1, element)) return false;
                        array.push_back(std::move(element));
                    }
                    out = OVPlistValue::array(std::move(array));
                }
                onStack_[size_t(ref)] = false;
                return true;
            }
            default:
                return fail("unsupported object type");
        }
    }

    std::span<const uint8_t> b_;
    size_t offsetSize_ = 0, refSize_ = 0;
    uint64_t count_ = 0, tableOffset_ = 0, budget_ = 0;
    std::vector<bool> onStack_;
    std::unordered_map<uint64_t, OVPlistValue> payloads_;  // strings and data by object reference
    OVError error_;
};

// ---------------------------------------------------------------------------------------------------------------
// XML reader

class XMLReader {
public:
    explicit XMLReader(std::string_view text) : s_(text) {}

    OVResult<OVPlistValue> read() {
        // A UTF-8 byte order mark is passed over. The rest is checked as UTF-8 once, here, so the
        // scanners below can copy runs of bytes without looking at the encoding again.
        if (s_.size() >= 3 && std::memcmp(s_.data(), "\xEF\xBB\xBF", 3) == 0) p_ = 3;
        if (!isValidUTF8(s_.substr(p_))) return corrupt("the XML text is not valid UTF-8");
        if (!skipMisc()) return error_;
        Tag tag;
        if (!readTag(tag)) return error_;
        OVPlistValue out;
        if (tag.name == "plist" && !tag.closing) {
            if (tag.selfClosing) return corrupt("empty plist element");
            if (!skipMisc()) return error_;
            Tag inner;
            if (!readTag(inner)) return error_;
            if (inner.closing) return corrupt("empty plist element");
            if (!parseValue(inner, 0, out)) return error_;
            if (!skipMisc()) return error_;
            if (!readTag(inner)) return error_;
            if (!inner.closing || inner.name != "plist") return corrupt("more than one value in the plist element");
        } else {
            // A value without the surrounding plist element is accepted as the whole list.
            if (tag.closing) return corrupt("unexpected closing tag");
            if (!parseValue(tag, 0, out)) return error_;
        }
        if (!skipMisc()) return error_;
        // Comments and white space may follow the list; anything else means that the input is not
        // one property list.
        if (p_ != s_.size()) return corrupt("text after the property list");
        return out;
    }

private:
    struct Tag {
        std::string name;
        bool closing = false;
        bool selfClosing = false;
    };

    bool fail(const std::string& why) {
        error_ = corrupt(why);
        return false;
    }

    bool startsWith(std::string_view what) const { return s_.substr(p_, what.size()) == what; }

    bool skipPast(std::string_view terminator) {
        size_t e = s_.find(terminator, p_);
        if (e == std::string_view::npos) return fail("unterminated markup");
        p_ = e + terminator.size();
        return true;
    }

    // Skips white space, comments, processing instructions and the document type declaration.
    bool skipMisc() {
        // The loop goes round until none of the forms matches, because they may follow each other
        // in any order. Reaching the end of the text is not an error here; the next readTag()
        // reports it if an element was still due.
        for (;;) {
            while (p_ < s_.size() && (s_[p_] == ' ' || s_[p_] == '\t' || s_[p_] == '\n' || s_[p_] == '\r')) ++p_;
            if (startsWith("<!--")) {
                if (!skipPast("-->")) return false;
            } else if (startsWith("<?")) {
                if (!skipPast("?>")) return false;
            } else if (startsWith("<!DOCTYPE")) {
                // A declaration may hold an internal subset in brackets.
                size_t depth = 0;
                for (;; ++p_) {
                    if (p_ >= s_.size()) return fail("unterminated document type");
                    // A '>' inside the brackets closes an inner declaration and not the document
                    // type, so just one at depth zero ends it. The subset is skipped unread: an
                    // entity declared there stays unknown to readText().
                    if (s_[p_] == '[') ++depth;
                    else if (s_[p_] == ']' && depth) --depth;
                    else if (s_[p_] == '>' && !depth) break;
                }
                ++p_;
            } else {
                return true;
            }
        }
    }

    // Reads an opening, closing or self-closing tag and leaves p_ just after its '>'. White space
    // before the tag must already have been skipped, since the first character has to be '<'. The
    // name is kept and the attributes are dropped.
    bool readTag(Tag& tag) {
        tag = Tag();
        if (p_ >= s_.size() || s_[p_] != '<') return fail("expected an element");
        ++p_;
        if (p_ < s_.size() && s_[p_] == '/') {
            tag.closing = true;
            ++p_;
        }
        size_t start = p_;
        while (p_ < s_.size() && (std::isalnum(uint8_t(s_[p_])) || s_[p_] == '_' || s_[p_] == '-' || s_[p_] == ':'))
            ++p_;
        tag.name = std::string(s_.substr(start, p_ - start));
        if (tag.name.empty()) return fail("element without a name");
        // Attributes are skipped; a quoted value may hold '>' or '/'.
        for (;;) {
            if (p_ >= s_.size()) return fail("unterminated element");
            char c = s_[p_];
            // Jumping to the matching quote keeps a '>' within an attribute value from ending the
            // tag early.
            if (c == '"' || c == '\'') {
                size_t e = s_.find(c, p_ + 1);
                if (e == std::string_view::npos) return fail("unterminated attribute");
                p_ = e + 1;
            } else if (c == '/' && p_ + 1 < s_.size() && s_[p_ + 1] == '>') {
                if (tag.closing) return fail("malformed closing tag");
                tag.selfClosing = true;
                p_ += 2;
                return true;
            } else if (c == '>') {
                ++p_;
                return true;
            } else if (c == '<') {
                return fail("malformed element");
            } else {
                ++p_;
            }
        }
    }

    // Character data up to the next element, with entities replaced, CDATA kept and comments dropped.
    bool readText(std::string& out) {
        out.clear();
        for (;;) {
            if (p_ >= s_.size()) return fail("unterminated text");
            char c = s_[p_];
            if (c == '<') {
                if (startsWith("<![CDATA[")) {
                    size_t e = s_.find("]]>", p_ + 9);
                    if (e == std::string_view::npos) return fail("unterminated CDATA section");
                    // CDATA content goes in as it stands: entities within it are not replaced. The
                    // loop then continues, so a text may mix CDATA, comments and ordinary
                    // characters.
                    out.append(s_.substr(p_ + 9, e - p_ - 9));
                    p_ = e + 3;
                } else if (startsWith("<!--")) {
                    if (!skipPast("-->")) return false;
                } else {
                    // Another tag ends the text and is left unread for the caller, usually
                    // expectClose(). An element nested in a scalar therefore fails there, as its
                    // name does not match a closing tag.
                    return true;
                }
            } else if (c == '&') {
                size_t e = s_.find(';', p_);
                // The distance limit keeps a stray '&' from pairing with a semicolon far away in
                // the text.
                if (e == std::string_view::npos || e - p_ > 12) return fail("malformed entity");
                std::string_view ent = s_.substr(p_ + 1, e - p_ - 1);
                if (ent == "lt") out += '<';
                else if (ent == "gt") out += '>';
                else if (ent == "amp") out += '&';
                else if (ent == "quot") out += '"';
                else if (ent == "apos") out += '\'';
                else if (ent.size() >= 2 && ent[0] == '#') {
                    bool hex = ent[1] == 'x' || ent[1] == 'X';
                    std::string_view digits = ent.substr(hex ? 2 : 1);
                    uint32_t cp = 0;
                    // For "&#x41;" the digits are "41" in base 16, giving 'A'. The conversion must
                    // consume all the digits and fit 32 bits; zero, surrogates and anything above
                    // 10FFFF are refused, so that appendUTF8() gets valid code points.
                    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
                    if (digits.empty() || r.ec != std::errc() || r.ptr != digits.data() + digits.size() || cp == 0 ||
                        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                        return fail("invalid character reference");
                    appendUTF8(out, cp);
                } else {
                    return fail("unknown entity");
                }
                p_ = e + 1;
            } else {
                size_t e = s_.find_first_of("<&", p_);
                if (e == std::string_view::npos) e = s_.size();
                out.append(s_.substr(p_, e - p_));
                p_ = e;
            }
        }
    }

    bool expectClose(const std::string& name) {
        Tag tag;
        if (!readTag(tag)) return false;
        if (!tag.closing || tag.name != name) return fail("expected </" + name + ">");
        return true;
    }

    // Text content of a scalar element, empty for a self-closing one.
    bool scalarText(const Tag& tag, std::string& text) {
        text.clear();
        if (tag.selfClosing) return true;
        return readText(text) && expectClose(tag.name);
    }

    // Numbers, dates and the boolean elements ignore surrounding white space through this; the
    // content of a string element is kept exactly.
    static std::string_view trim(std::string_view v) {
        const char* ws = " \t\r\n";
        size_t a = v.find_first_not_of(ws);
        if (a == std::string_view::npos) return {};
        size_t b = v.find_last_not_of(ws);
        return v.substr(a, b - a + 1);
    }

    // Accepts an optional sign, then decimal digits or 0x with hexadecimal ones: "-0x10" gives
    // -16. The sign is taken off by hand because the magnitude is read as unsigned, which lets the
    // range reach from INT64_MIN to UINT64_MAX.
    bool parseInteger(std::string_view text, OVPlistValue& out) {
        text = trim(text);
        bool negative = false;
        if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
            negative = text[0] == '-';
            text.remove_prefix(1);
        }
        int base = 10;
        // A prefix without digits stays in place, and "0x" then fails as decimal because the
        // conversion stops at the x.
        if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
            base = 16;
            text.remove_prefix(2);
        }
        uint64_t magnitude = 0;
        auto r = std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
        if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return fail("invalid integer");
        if (negative) {
            // The lowest signed value has a magnitude one above INT64_MAX. Subtracting from zero
            // in unsigned arithmetic gives the right bits for it, where negating a signed number
            // would overflow.
            if (magnitude > uint64_t(INT64_MAX) + 1) return fail("integer out of range");
            out = OVPlistValue::integer(int64_t(0 - magnitude));
        } else {
            out = OVPlistValue::unsignedInteger(magnitude);
        }
        return true;
    }

    bool parseReal(std::string_view text, OVPlistValue& out) {
        text = trim(text);
        std::string lower;
        for (char c : text) lower += char(std::tolower(uint8_t(c)));
        // The special values are matched without regard to case, and they include the spellings
        // that formatReal() writes. A real read from XML is double width, since the text does not
        // record the width.
        if (lower == "nan") out = OVPlistValue::real(std::numeric_limits<double>::quiet_NaN());
        else if (lower == "inf" || lower == "+inf" || lower == "infinity" || lower == "+infinity")
            out = OVPlistValue::real(std::numeric_limits<double>::infinity());
        else if (lower == "-inf" || lower == "-infinity")
            out = OVPlistValue::real(-std::numeric_limits<double>::infinity());
        else {
            // from_chars does not accept a leading plus sign, so it is removed first.
            if (!text.empty() && text[0] == '+') text.remove_prefix(1);
            double d = 0;
            auto r = std::from_chars(text.data(), text.data() + text.size(), d);
            if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) return fail("invalid real");
            out = OVPlistValue::real(d);
        }
        return true;
    }

    bool parseDate(std::string_view text, OVPlistValue& out) {
        text = trim(text);
        // YYYY-MM-DDTHH:MM:SSZ
        static constexpr char kPattern[] = "dddd-dd-ddTdd:dd:ddZ";
        // The exact length is checked before the pattern, so the indexing here and in num() stays
        // within the text. No fraction of a second and no other time zone is accepted.
        if (text.size() != sizeof kPattern - 1) return fail("invalid date");
        for (size_t i = 0; i < text.size(); ++i) {
            if (kPattern[i] == 'd' ? !std::isdigit(uint8_t(text[i])) : text[i] != kPattern[i])
                return fail("invalid date");
        }
        auto num = [&](size_t at, size_t n) {
            int v = 0;
            for (size_t i = 0; i < n; ++i) v = v * 10 + (text[at + i] - '0');
            return v;
        };
        int year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2), minute = num(14, 2),
            second = num(17, 2);
        // February is listed with 29 days, and the leap test refuses the 29th in other years:
        // 2000-02-29 passes, while 1900-02-29 does not.
        static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        if (month < 1 || month > 12 || day < 1 || day > kDays[month - 1] || (month == 2 && day == 29 && !leap) ||
            hour > 23 || minute > 59 || second > 59)
            return fail("invalid date");
        int64_t days = daysFromCivil(year, unsigned(month), unsigned(day));
        // The stored date counts from 2001. For 2001-01-01T00:00:01Z this is 11323 * 86400 + 1 -
        // 978307200 = 1.
        int64_t seconds = days * 86400 + hour * 3600 + minute * 60 + second - kSecondsFrom1970To2001;
        out = OVPlistValue::date(double(seconds));
        return true;
    }

    // Decodes base64 while ignoring white space between the characters. Each character adds six
    // bits to acc, and a byte is taken out as soon as eight are there. "TQ==" gives 19 and 16, so
    // twelve bits: one byte, 0x4D, with four bits left over.
    bool parseData(std::string_view text, OVPlistValue& out) {
        std::vector<uint8_t> bytes;
        bytes.reserve(text.size() * 3 / 4);
        uint32_t acc = 0;
        int bits = 0, pad = 0;
        for (char c : text) {
            int v;
            if (c >= 'A' && c <= 'Z') v = c - 'A';
            else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
            else if (c >= '0' && c <= '9') v = c - '0' + 52;
            else if (c == '+') v = 62;
            else if (c == '/') v = 63;
            else if (c == '=') {
                ++pad;
                continue;
            } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
            else return fail("invalid base64 data");
            // Once padding has begun, just more padding and white space may follow.
            if (pad) return fail("invalid base64 data");
            acc = (acc << 6) | uint32_t(v);
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                bytes.push_back(uint8_t(acc >> bits));
                acc &= (1u << bits) - 1;
            }
        }
        // Six bits left over mean that a single character stood in the last group, which cannot
        // make a byte. Two or four left-over bits are the normal remainder and are dropped.
        if (bits >= 6 || pad > 2) return fail("invalid base64 data");
        out = OVPlistValue::data(std::move(bytes));
        return true;
    }

    // Turns an element whose opening tag has been read into a value, and consumes everything up to
    // and including its closing tag. Containers call it again for their children with the depth
    // raised, so deep nesting ends in an error and not in an exhausted stack.
    bool parseValue(const Tag& tag, size_t depth, OVPlistValue& out) {
        if (depth > kOVPlistMaxDepth) return fail("nested too deeply");
        if (tag.closing) return fail("unexpected </" + tag.name + ">");
        const std::string& n = tag.name;
        std::string text;
        if (n == "true" || n == "false") {
            if (!tag.selfClosing) {
                if (!readText(text)) return false;
                if (!trim(text).empty()) return fail("text inside <" + n + ">");
                if (!expectClose(n)) return false;
            }
            out = OVPlistValue::boolean(n == "true");
            return true;
        }
        if (n == "string") {
            if (!scalarText(tag, text)) return false;
            out = OVPlistValue::string(std::move(text));
            return true;
        }
        if (n == "integer") return scalarText(tag, text) && parseInteger(text, out);
        if (n == "real") return scalarText(tag, text) && parseReal(text, out);
        if (n == "date") return scalarText(tag, text) && parseDate(text, out);
        if (n == "data") return scalarText(tag, text) && parseData(text, out);
        if (n == "array") {
            OVPlistArray array;
            if (!tag.selfClosing) {
                for (;;) {
                    if (!skipMisc()) return false;
                    Tag child;
                    if (!readTag(child)) return false;
                    if (child.closing) {
                        // The closing tag that ends the loop must be the container's own;
                        // mismatched nesting is an error.
                        if (child.name != "array") return fail("expected </array>");
                        break;
                    }
                    OVPlistValue v;
                    if (!parseValue(child, depth + 1, v)) return false;
                    array.push_back(std::move(v));
                }
            }
            out = OVPlistValue::array(std::move(array));
            return true;
        }
        if (n == "dict") {
            OVPlistDictionary dict;
            if (!tag.selfClosing) {
                for (;;) {
                    if (!skipMisc()) return false;
                    Tag keyTag;
                    if (!readTag(keyTag)) return false;
                    if (keyTag.closing) {
                        if (keyTag.name != "dict") return fail("expected </dict>");
                        break;
                    }
                    if (keyTag.name != "key") return fail("dictionary value without a key");
                    std::string key;
                    if (!scalarText(keyTag, key)) return false;
                    if (!skipMisc()) return false;
                    Tag valueTag;
                    if (!readTag(valueTag)) return false;
                    OVPlistValue v;
                    if (!parseValue(valueTag, depth + 1, v)) return false;
                    // A repeated key replaces the earlier value and keeps the earlier position, as
                    // set() does.
                    dict.set(std::move(key), std::move(v));
                }
            }
            // The XML form writes a UID as {"CF$UID": integer}.
            if (dict.size() == 1 && dict.keyAt(0) == "CF$UID" && dict.valueAt(0).uint64Value()) {
                // The test above lets through just a non-negative integer as the sole entry. A
                // negative number or a second key leaves an ordinary dictionary.
                out = OVPlistValue::uid(*dict.valueAt(0).uint64Value());
                return true;
            }
            out = OVPlistValue::dictionary(std::move(dict));
            return true;
        }
        return fail("unknown element <" + n + ">");
    }

    std::string_view s_;
    size_t p_ = 0;
    OVError error_;
};

// ---------------------------------------------------------------------------------------------------------------
// Binary writer

void putBE(std::string& out, uint64_t v, size_t n) {
    for (size_t i = n; i-- > 0;) out += char(uint8_t(v >> (8 * i)));
}

// The smallest of the widths 1, 2, 4 and 8 that holds v. Integer markers store the width as a
// power of two, which is why there is no width of 3.
size_t byteCount(uint64_t v) {
    if (v <= UINT8_MAX) return 1;
    if (v <= UINT16_MAX) return 2;
    if (v <= UINT32_MAX) return 4;
    return 8;
}

// Writes an integer object in the shortest form that the reader takes back unchanged: 200 as 10
// C8, 300 as 11 01 2C.
void putInteger(std::string& out, uint64_t v, bool negative, bool isUnsigned) {
    // An eight-byte integer is read as signed, so a value above INT64_MAX takes sixteen bytes with
    // an upper half of zero.
    if (isUnsigned && v > uint64_t(INT64_MAX)) {
        out += char(0x14);
        putBE(out, 0, 8);
        putBE(out, v, 8);
        return;
    }
    // A negative number needs all eight bytes, because the shorter forms are read as unsigned and
    // -1 in one byte would come back as 255.
    size_t n = negative ? 8 : byteCount(v);
    out += char(0x10 | (n == 1 ? 0 : n == 2 ? 1 : n == 4 ? 2 : 3));
    putBE(out, v, n);
}

// Counts up to 14 fit in the marker's low nibble, where 15 is reserved to say that an integer
// object follows. A string of 3 starts with 53, one of 20 with 5F 10 14.
void putMarkerCount(std::string& out, uint8_t type, uint64_t count) {
    if (count < 15) {
        out += char((type << 4) | uint8_t(count));
    } else {
        out += char((type << 4) | 0x0F);
        putInteger(out, count, false, false);
    }
}

std::string encodeString(const std::string& s) {
    std::string out;
    // Pure ASCII is written with one byte per character. Any other text becomes UTF-16, and the
    // count is then in units rather than bytes: a lone U+00E9 is written as 61 00 E9.
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return uint8_t(c) < 0x80; });
    if (ascii) {
        putMarkerCount(out, 0x5, s.size());
        out += s;
    } else {
        std::vector<uint16_t> units = toUTF16(s);
        putMarkerCount(out, 0x6, units.size());
        for (uint16_t u : units) putBE(out, u, 2);
    }
    return out;
}

// Writes the binary form in two passes. flatten() numbers the objects and records the references
// between them, and write() then lays them out with the offset table and trailer. The numbering
// stays in the members, so one writer serves one list.
class BinaryWriter {
public:
    std::vector<uint8_t> write(const OVPlistValue& root) {
        flatten(root);
        const uint64_t count = objects_.size();
        // The width of a reference depends on the number of objects, which is why the containers
        // are not encoded until the whole tree has been flattened.
        refSize_ = byteCount(count);
        std::string out = "bplist00";
        std::vector<uint64_t> offsets;
        offsets.reserve(objects_.size());
        for (auto& obj : objects_) {
            offsets.push_back(out.size());
            if (obj.scalar) {
                out += *obj.scalar;
            } else {
                putMarkerCount(out, obj.isDict ? 0xD : 0xA, obj.isDict ? obj.refs.size() / 2 : obj.refs.size());
                for (uint64_t r : obj.refs) putBE(out, r, refSize_);
            }
        }
        const uint64_t tableOffset = out.size();
        // The table starts after the last object, so a width that holds its own offset holds each
        // object's offset as well.
        const size_t offsetSize = byteCount(tableOffset);
        for (uint64_t o : offsets) putBE(out, o, offsetSize);
        // The trailer is 32 bytes: six zeros, the two widths, then the object count, the top
        // object and the table's offset in eight bytes each. BinaryReader::read() takes it apart
        // in the same layout.
        out.append(6, '\0');
        out += char(offsetSize);
        out += char(refSize_);
        putBE(out, count, 8);
        // The top object is number 0 because flatten() gives the root its place before any other
        // object.
        putBE(out, 0, 8);
        putBE(out, tableOffset, 8);
        return std::vector<uint8_t>(out.begin(), out.end());
    }

private:
    struct Object {
        const std::string* scalar = nullptr;  // encoded bytes of a scalar
        bool isDict = false;
        std::vector<uint64_t> refs;  // container references (a dictionary's keys, then its values)
    };

    // Gives equal scalars one shared object. The encoded bytes, marker included, are the identity,
    // so true and the integer 1 stay apart while a key and a string value with the same text are
    // shared.
    uint64_t addScalar(std::string encoded) {
        auto it = unique_.find(encoded);
        if (it != unique_.end()) return it->second;
        scalars_.push_back(std::move(encoded));
        // The table's key must view the stored string and not the argument, which is gone after
        // the call.
        const std::string* stored = &scalars_.back();
        uint64_t index = objects_.size();
        objects_.push_back(Object{stored, false, {}});
        unique_.emplace(std::string_view(*stored), index);
        return index;
    }

    // Numbers a value and everything below it, and returns the value's own reference. Scalars fall
    // through to addScalar() with their encoded bytes; containers return from within the switch
    // and are not shared, even when equal.
    uint64_t flatten(const OVPlistValue& v) {
        std::string enc;
        switch (v.type()) {
            case OVPlistType::Null:
                enc = std::string(1, '\0');
                break;
            case OVPlistType::Boolean:
                enc = std::string(1, char(v.boolValue() ? 0x09 : 0x08));
                break;
            case OVPlistType::Integer:
                if (v.isUnsignedInteger()) putInteger(enc, *v.uint64Value(), false, true);
                else putInteger(enc, uint64_t(*v.int64Value()), *v.int64Value() < 0, false);
                break;
            case OVPlistType::Real:
                if (v.isFloat32()) {
                    float f = float(v.realValue());
                    uint32_t bits;
                    std::memcpy(&bits, &f, 4);
                    enc += char(0x22);
                    putBE(enc, bits, 4);
                } else {
                    double d = v.realValue();
                    uint64_t bits;
                    std::memcpy(&bits, &d, 8);
                    enc += char(0x23);
                    putBE(enc, bits, 8);
                }
                break;
            case OVPlistType::Date: {
                double d = v.dateValue();
                uint64_t bits;
                std::memcpy(&bits, &d, 8);
                enc += char(0x33);
                putBE(enc, bits, 8);
                break;
            }
            case OVPlistType::String:
                enc = encodeString(v.stringValue());
                break;
            case OVPlistType::Data:
                putMarkerCount(enc, 0x4, v.dataValue().size());
                enc.append(reinterpret_cast<const char*>(v.dataValue().data()), v.dataValue().size());
                break;
            case OVPlistType::UID: {
                uint64_t u = v.uidValue();
                size_t n = byteCount(u);
                enc += char(0x80 | (n - 1));
                putBE(enc, u, n);
                break;
            }
            case OVPlistType::Array: {
                uint64_t index = objects_.size();
                // The place is taken before the children are numbered, so that a parent precedes
                // them and the root becomes 0. The references are filled in afterwards through the
                // index, as the recursion can make objects_ reallocate and a reference held across
                // it would dangle.
                objects_.push_back(Object{});
                std::vector<uint64_t> refs;
                refs.reserve(v.arrayValue().size());
                for (const auto& e : v.arrayValue()) refs.push_back(flatten(e));
                objects_[index].refs = std::move(refs);
                return index;
            }
            case OVPlistType::Dictionary: {
                uint64_t index = objects_.size();
                objects_.push_back(Object{nullptr, true, {}});
                const auto& d = v.dictionaryValue();
                std::vector<uint64_t> refs;
                refs.reserve(d.size() * 2);
                // Keys go first and values in a second loop, the order in which the reader expects
                // a dictionary's references.
                for (const auto& k : d.keys()) refs.push_back(addScalar(encodeString(k)));
                for (size_t i = 0; i < d.size(); ++i) refs.push_back(flatten(d.valueAt(i)));
                objects_[index].refs = std::move(refs);
                return index;
            }
        }
        return addScalar(std::move(enc));
    }

    std::deque<std::string> scalars_;  // stable addresses for the uniquing table's keys
    std::unordered_map<std::string_view, uint64_t> unique_;
    std::vector<Object> objects_;
    size_t refSize_ = 1;
};

// ---------------------------------------------------------------------------------------------------------------
// XML writer

bool isXMLChar(uint32_t cp) {
    return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

// Calls fn with each character of the text as XML can hold it (see OVPlistXMLText).
template <typename Fn>
void forEachXMLChar(std::string_view text, Fn fn) {
    // Converting first guarantees that nextUTF8() succeeds at each step; on malformed text it
    // would not advance and the loop would not end.
    const std::string s = OVTextAsUTF8(text);
    size_t i = 0;
    uint32_t cp;
    while (i < s.size())
        if (nextUTF8(s, i, cp)) fn(isXMLChar(cp) ? cp : 0xFFFD);
}

// Element text: markup characters escaped; a carriage return as a reference, which parsers keep (a literal one
// they would turn into a line feed).
std::string xmlEscape(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    forEachXMLChar(s, [&](uint32_t cp) {
        if (cp == '&') out += "&amp;";
        else if (cp == '<') out += "&lt;";
        else if (cp == '>') out += "&gt;";
        else if (cp == '\r') out += "&#13;";
        else appendUTF8(out, cp);
    });
    return out;
}

std::string base64(const std::vector<uint8_t>& bytes) {
    static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each group of three bytes, also an incomplete one, takes four characters: four bytes give (4
    // + 2) / 3 * 4 = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v = uint32_t(bytes[i]) << 16 | uint32_t(bytes[i + 1]) << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    if (i < bytes.size()) {
        // One or two bytes remain; the missing ones count as zero and their characters become '='.
        // The single byte 0x4D gives "TQ==".
        uint32_t v = uint32_t(bytes[i]) << 16 | (i + 1 < bytes.size() ? uint32_t(bytes[i + 1]) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string formatReal(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "+infinity" : "-infinity";
    char buf[64];
    // Seventeen significant digits are enough to read any double back exactly, at the price of
    // text such as 0.10000000000000001 for 0.1. to_chars does not depend on the locale, so the
    // decimal sign is a point.
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

// Whether the form YYYY-MM-DDTHH:MM:SSZ can write the date: years 0000 to 9999 (false for NaN).
bool printableDate(double secondsSince2001) {
    const double first = double(daysFromCivil(0, 1, 1) * 86400 - kSecondsFrom1970To2001);
    const double end = double(daysFromCivil(10000, 1, 1) * 86400 - kSecondsFrom1970To2001);
    // The upper bound is excluded, so the last second of 9999 still passes with its fraction. The
    // test also keeps infinities and huge numbers away from the conversion to an integer in
    // formatDate().
    return secondsSince2001 >= first && secondsSince2001 < end;
}

std::string formatDate(double secondsSince2001) {
    // The floor drops fractions of a second towards the past, so -0.5 becomes the last second of
    // 2000.
    int64_t total = int64_t(std::floor(secondsSince2001)) + kSecondsFrom1970To2001;
    // Division that rounds down for times before 1970 as well: a total of -1 gives day -1 with
    // 86399 seconds left, which is 23:59:59 of the day before.
    int64_t days = total >= 0 ? total / 86400 : (total - 86399) / 86400;
    int64_t rest = total - days * 86400;
    int64_t y;
    unsigned m, d;
    civilFromDays(days, y, m, d);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02dZ", (long long)y, m, d, int(rest / 3600),
                  int(rest / 60 % 60), int(rest % 60));
    return buf;
}

// Appends one value as XML, indented by its depth in tabs. It returns false at the first null or
// unprintable date, with out already partly written, so the caller must throw the text away.
bool writeXMLValue(std::string& out, const OVPlistValue& v, size_t depth) {
    const std::string indent(depth, '\t');
    switch (v.type()) {
        case OVPlistType::Null:
            return false;
        case OVPlistType::Boolean:
            out += indent + (v.boolValue() ? "<true/>\n" : "<false/>\n");
            return true;
        case OVPlistType::Integer:
            out += indent + "<integer>" +
                   (v.isUnsignedInteger() ? std::to_string(*v.uint64Value()) : std::to_string(*v.int64Value())) +
                   "</integer>\n";
            return true;
        case OVPlistType::Real:
            // The text does not record the width, so a 32-bit float comes back from the XML form
            // as a double.
            out += indent + "<real>" + formatReal(v.realValue()) + "</real>\n";
            return true;
        case OVPlistType::String:
            out += indent + "<string>" + xmlEscape(v.stringValue()) + "</string>\n";
            return true;
        case OVPlistType::Date:
            if (!printableDate(v.dateValue())) return false;
            out += indent + "<date>" + formatDate(v.dateValue()) + "</date>\n";
            return true;
        case OVPlistType::Data: {
            out += indent + "<data>\n";
            std::string b64 = base64(v.dataValue());
            // The base64 text is broken into lines of 76 characters, which parseData() rejoins by
            // ignoring white space. Empty data writes no line at all between the tags.
            for (size_t i = 0; i < b64.size(); i += 76) out += indent + b64.substr(i, 76) + "\n";
            out += indent + "</data>\n";
            return true;
        }
        case OVPlistType::UID:
            // XML has no element for a UID, so it is written as a dictionary with one key;
            // XMLReader turns that shape back into a UID.
            out += indent + "<dict>\n" + indent + "\t<key>CF$UID</key>\n" + indent + "\t<integer>" +
                   std::to_string(v.uidValue()) + "</integer>\n" + indent + "</dict>\n";
            return true;
        case OVPlistType::Array:
            if (v.arrayValue().empty()) {
                out += indent + "<array/>\n";
                return true;
            }
            out += indent + "<array>\n";
            for (const auto& e : v.arrayValue())
                if (!writeXMLValue(out, e, depth + 1)) return false;
            out += indent + "</array>\n";
            return true;
        case OVPlistType::Dictionary: {
            const auto& d = v.dictionaryValue();
            if (d.empty()) {
                out += indent + "<dict/>\n";
                return true;
            }
            out += indent + "<dict>\n";
            for (size_t i = 0; i < d.size(); ++i) {
                out += indent + "\t<key>" + xmlEscape(d.keyAt(i)) + "</key>\n";
                if (!writeXMLValue(out, d.valueAt(i), depth + 1)) return false;
            }
            out += indent + "</dict>\n";
            return true;
        }
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------
// Entry points

std::string OVTextAsUTF8(std::string_view text) {
    if (isValidUTF8(text)) return std::string(text);
    std::string out;
    // Each Latin-1 byte becomes at most two bytes of UTF-8.
    out.reserve(text.size() * 2);
    for (char c : text) appendUTF8(out, uint8_t(c));
    return out;
}

OVResult<OVPlistValue> OVPlistReadBinary(std::span<const uint8_t> bytes) { return BinaryReader(bytes).read(); }

OVResult<OVPlistValue> OVPlistReadXML(std::span<const uint8_t> bytes) {
    return XMLReader(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())).read();
}

OVResult<OVPlistValue> OVPlistRead(std::span<const uint8_t> bytes, OVPlistFormat* formatOut) {
    // Six characters choose the reader, while the binary reader itself demands the full
    // "bplist00". A list with another version is therefore reported as damaged binary data and is
    // not tried as XML.
    if (bytes.size() >= 6 && std::memcmp(bytes.data(), "bplist", 6) == 0) {
        // The format is stored before reading, so the caller learns it even when the read fails.
        if (formatOut) *formatOut = OVPlistFormat::Binary;
        return OVPlistReadBinary(bytes);
    }
    if (formatOut) *formatOut = OVPlistFormat::XML;
    return OVPlistReadXML(bytes);
}

std::vector<uint8_t> OVPlistWriteBinary(const OVPlistValue& value) { return BinaryWriter().write(value); }

std::string OVPlistXMLText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The same replacements as in xmlEscape() but without the escaping, so the result is the text
    // that a reader gets back after a string has gone through the XML form.
    forEachXMLChar(text, [&](uint32_t cp) { appendUTF8(out, cp); });
    return out;
}

OVResult<std::vector<uint8_t>> OVPlistWriteXML(const OVPlistValue& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // The partly written text in out is dropped on this return, so no incomplete list reaches the
    // caller.
    if (!writeXMLValue(out, value, 0))
        return OVError(kOVErrorDomainCrestel, kOVPropertyListWriteInvalidError,
                       "The property list holds a null value or a date outside the years 0 to 9999, which the XML "
                       "form cannot store.");
    out += "</plist>\n";
    return std::vector<uint8_t>(out.begin(), out.end());
}

}  // namespace ov
