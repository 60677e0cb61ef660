// Property-list values: exact binary layout, round trips, agreement with an independent reader, and refusal of
// damaged input.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "foundation/OVPlist.h"
#include "plist_print.h"

using namespace ov;

namespace {

using Bytes = std::vector<uint8_t>;

// Checks the property-list value type, its binary and XML writers and their readers. Expected
// bytes are spelled out, or files are assembled by makeBinary, which can also damage them by
// overriding trailer fields. sampleValue feeds the round trips; crossCheckValue leaves out what
// the second reader cannot hold, and widened and fromLibplist bring both sides to a form that can
// be compared. The last groups feed in damaged, deeply nested and truncated input, and expect an
// error result, not a crash.
Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Appends the low n bytes of v, highest first: 300 with n = 2 gives 01 2C. The loop tests i before
// lowering it, so the body sees n - 1 down to 0 and the unsigned index does not wrap.
void putBE(Bytes& out, uint64_t v, size_t n) {
    for (size_t i = n; i-- > 0;) out.push_back(uint8_t(v >> (8 * i)));
}

// Builds a binary list from already encoded objects: one-byte offsets and references unless told otherwise.
Bytes makeBinary(const std::vector<Bytes>& objects, uint64_t top = 0, size_t refSize = 1,
                 std::optional<uint64_t> countOverride = {}, std::optional<uint64_t> tableOverride = {}) {
    Bytes out = bytesOf("bplist00");
    std::vector<uint64_t> offsets;
    for (const auto& o : objects) {
        // Taken before the object is appended, so it is the position of its first byte. The first
        // object starts at 8, right after the header.
        offsets.push_back(out.size());
        out.insert(out.end(), o.begin(), o.end());
    }
    uint64_t table = out.size();
    // Offsets lie below the table position, so one byte is enough while the table starts before
    // 256. The file with 200,000 references still fits two-byte offsets, because its three objects
    // start at 8, 10 and 13.
    size_t offsetSize = table < 256 ? 1 : 2;
    for (uint64_t o : offsets) putBE(out, o, offsetSize);
    // The trailer takes 32 bytes: six zeros, the offset size, the reference size, then the object
    // count, the top object and the table position in eight bytes each. The two overrides change
    // what the trailer claims without changing the objects.
    out.insert(out.end(), 6, 0);
    out.push_back(uint8_t(offsetSize));
    out.push_back(uint8_t(refSize));
    putBE(out, countOverride.value_or(objects.size()), 8);
    putBE(out, top, 8);
    putBE(out, tableOverride.value_or(table), 8);
    return out;
}

// Entries are set in the order listed, and the tests on key order rely on that. A repeated key
// would replace the earlier value.
OVPlistValue dict(std::initializer_list<std::pair<const char*, OVPlistValue>> entries) {
    OVPlistDictionary d;
    for (auto& [k, v] : entries) d.set(k, v);
    return OVPlistValue::dictionary(std::move(d));
}

// A value with every type, widths of reals, signed and unsigned extremes, non-ASCII text and a key order that is
// not alphabetical.
OVPlistValue sampleValue() {
    // Positions matter: the binary round trip reads element 8 as the unsigned extreme, 9 as the
    // 32-bit real and 10 as the double.
    OVPlistArray numbers = {OVPlistValue::integer(0),
                            OVPlistValue::integer(255),
                            OVPlistValue::integer(256),
                            OVPlistValue::integer(65536),
                            OVPlistValue::integer(4294967296LL),
                            OVPlistValue::integer(-1),
                            OVPlistValue::integer(INT64_MIN),
                            OVPlistValue::integer(INT64_MAX),
                            OVPlistValue::unsignedInteger(UINT64_MAX),
                            OVPlistValue::float32(0.1f),
                            OVPlistValue::real(0.1),
                            OVPlistValue::real(-2.5e300),
                            OVPlistValue::boolean(true),
                            OVPlistValue::boolean(false)};
    return dict({{"zeta", OVPlistValue::string("plain")},
                 {"alpha", OVPlistValue::string("Grüße \xF0\x9F\x93\xB7 <&>")},
                 {"numbers", OVPlistValue::array(numbers)},
                 {"data", OVPlistValue::data(Bytes{0, 1, 2, 255, 254})},
                 {"empty data", OVPlistValue::data(Bytes{})},
                 {"date", OVPlistValue::date(86400.0 * 365)},
                 {"uid", OVPlistValue::uid(70000)},
                 {"nested", dict({{"b", OVPlistValue::array()}, {"a", OVPlistValue::dictionary()}})},
                 {"long string", OVPlistValue::string(std::string(40, 'x'))},
                 {"empty", OVPlistValue::string("")}});
}

// Reals as doubles, so that values read by a reader that does not keep the width compare equal.
OVPlistValue widened(const OVPlistValue& v) {
    // The float 0.1f becomes about 0.1000000015 as a double, not 0.1, so the expected side has to
    // go through the same conversion as the value that was written.
    if (v.isReal()) return OVPlistValue::real(v.realValue());
    // Containers are rebuilt, because reals may sit at any depth inside them.
    if (v.isArray()) {
        OVPlistArray a;
        for (auto& e : v.arrayValue()) a.push_back(widened(e));
        return OVPlistValue::array(a);
    }
    if (v.isDictionary()) {
        OVPlistDictionary d;
        for (size_t i = 0; i < v.dictionaryValue().size(); ++i)
            d.set(v.dictionaryValue().keyAt(i), widened(v.dictionaryValue().valueAt(i)));
        return OVPlistValue::dictionary(d);
    }
    return v;
}

// The independent reader's tree as our value (integers as signed, reals as doubles).
OVPlistValue fromLibplist(plist_t node) {
    switch (plist_get_node_type(node)) {
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return OVPlistValue::boolean(b != 0);
        }
        case PLIST_UINT: {
            uint64_t v = 0;
            plist_get_uint_val(node, &v);
            // The library hands integers over as unsigned. The cast brings negative ones back:
            // 2^64 - 7 becomes -7.
            return OVPlistValue::integer(int64_t(v));
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return OVPlistValue::real(d);
        }
        case PLIST_STRING: {
            // The library allocates the text and the caller owns it, so it is copied before it is
            // freed. A pointer left null becomes an empty string.
            char* s = nullptr;
            plist_get_string_val(node, &s);
            std::string str(s ? s : "");
            free(s);
            return OVPlistValue::string(str);
        }
        case PLIST_DATA: {
            char* d = nullptr;
            uint64_t n = 0;
            plist_get_data_val(node, &d, &n);
            // Copied by length, since data may contain zero bytes.
            Bytes b(d, d + n);
            free(d);
            return OVPlistValue::data(b);
        }
        case PLIST_UID: {
            uint64_t v = 0;
            plist_get_uid_val(node, &v);
            return OVPlistValue::uid(v);
        }
        case PLIST_ARRAY: {
            OVPlistArray a;
            for (uint32_t i = 0; i < plist_array_get_size(node); ++i)
                a.push_back(fromLibplist(plist_array_get_item(node, i)));
            return OVPlistValue::array(a);
        }
        case PLIST_DICT: {
            OVPlistDictionary d;
            // The iterator and each key belong to the caller and are freed here. The values still
            // belong to the dictionary node and must not be freed. A null key marks the end.
            plist_dict_iter it = nullptr;
            plist_dict_new_iter(node, &it);
            for (;;) {
                char* key = nullptr;
                plist_t value = nullptr;
                plist_dict_next_item(node, it, &key, &value);
                if (!key) break;
                d.set(key, fromLibplist(value));
                free(key);
            }
            free(it);
            // That reader leaves the XML form of a UID as a dictionary.
            if (d.size() == 1 && d.keyAt(0) == "CF$UID") return OVPlistValue::uid(*d.valueAt(0).uint64Value());
            return OVPlistValue::dictionary(d);
        }
        default:
            // Records a failure without leaving the function, so a value still has to be returned.
            // Dates have no case above and would end up here.
            ADD_FAILURE() << "unexpected node type";
            return OVPlistValue();
    }
}

// A value the independent reader represents without loss (no dates, no unsigned values above 2^63).
OVPlistValue crossCheckValue() {
    OVPlistValue v = sampleValue();
    v.dictionaryValue().remove("date");
    // A reference into v, so that the erase below changes the value that is returned.
    auto& numbers = v.dictionaryValue().find("numbers")->arrayValue();
    numbers.erase(std::remove(numbers.begin(), numbers.end(), OVPlistValue::unsignedInteger(UINT64_MAX)),
                  numbers.end());
    return v;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

TEST(OVPlistBinaryLayout, SmallDictionaryIsWrittenByteForByte) {
    Bytes expected = bytesOf("bplist00");
    // One dictionary entry with key reference 1 and value reference 2, then the string a, then the
    // integer 1: objects of 3, 2 and 2 bytes.
    Bytes objects = {0xD1, 0x01, 0x02, 0x51, 'a', 0x10, 0x01};
    expected.insert(expected.end(), objects.begin(), objects.end());
    // The offsets follow from those sizes: 8, 8 + 3 = 11 and 11 + 2 = 13. Then come the six zeros
    // of the trailer and the offset and reference sizes, both 1.
    Bytes tail = {0x08, 0x0B, 0x0D, 0, 0, 0, 0, 0, 0, 1, 1};
    expected.insert(expected.end(), tail.begin(), tail.end());
    // Three objects, object 0 on top, and the table at 8 + 7 = 15.
    putBE(expected, 3, 8);
    putBE(expected, 0, 8);
    putBE(expected, 15, 8);
    EXPECT_EQ(OVPlistWriteBinary(dict({{"a", OVPlistValue::integer(1)}})), expected);
}

TEST(OVPlistBinaryLayout, RealsKeepTheirWidthWhateverTheValue) {
    // 1.5 fits a float exactly; it is still written as 8 bytes when it is a double.
    Bytes out = OVPlistWriteBinary(OVPlistValue::array({OVPlistValue::float32(1.5f), OVPlistValue::real(1.5)}));
    // Skips the 8-byte header and takes 3 bytes for the array, 5 for the float (a marker and 4
    // bytes) and 9 for the double (a marker and 8 bytes).
    Bytes objects(out.begin() + 8, out.begin() + 8 + 3 + 5 + 9);
    Bytes expected = {0xA2, 0x01, 0x02, 0x22, 0x3F, 0xC0, 0, 0, 0x23, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(objects, expected);
}

// The positive integers here take 1, 2 or 4 bytes as needed, a negative one takes 8, and
// UINT64_MAX takes 16. A length of 15 no longer fits the low half of the marker, so 15 bytes of
// data start with 4F and the length follows as an integer object, 10 0F.
TEST(OVPlistBinaryLayout, IntegersStringsAndCountsUseThePlatformEncodings) {
    struct Case {
        OVPlistValue value;
        Bytes encoding;
    } cases[] = {
        {OVPlistValue::integer(200), {0x10, 200}},
        {OVPlistValue::integer(300), {0x11, 0x01, 0x2C}},
        {OVPlistValue::integer(70000), {0x12, 0x00, 0x01, 0x11, 0x70}},
        {OVPlistValue::integer(-2), {0x13, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
        {OVPlistValue::unsignedInteger(UINT64_MAX),
         {0x14, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {OVPlistValue::string("\xC3\xA9"), {0x61, 0x00, 0xE9}},  // non-ASCII text as UTF-16BE
        {OVPlistValue::uid(300), {0x81, 0x01, 0x2C}},
        {OVPlistValue::data(Bytes(15, 7)),
         [] {
             Bytes b = {0x4F, 0x10, 15};
             b.insert(b.end(), 15, 7);
             return b;
         }()},
        {OVPlistValue::null(), {0x00}},
        {OVPlistValue::boolean(true), {0x09}},
    };
    for (const auto& c : cases) {
        Bytes out = OVPlistWriteBinary(c.value);
        Bytes object(out.begin() + 8, out.end() - 32 - 1);  // one object, one offset byte
        EXPECT_EQ(object, c.encoding);
        // Each value also has to come back equal, so the expected bytes are checked against the
        // reader as well as the writer.
        auto back = OVPlistReadBinary(out);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(*back, c.value);
    }
}

TEST(OVPlistBinaryLayout, EqualScalarsAreStoredOnceAndOutputIsDeterministic) {
    OVPlistValue v =
        OVPlistValue::array({dict({{"k", OVPlistValue::string("same")}}), dict({{"k", OVPlistValue::string("same")}}),
                             OVPlistValue::integer(1), OVPlistValue::real(1.0), OVPlistValue::boolean(true)});
    Bytes a = OVPlistWriteBinary(v), b = OVPlistWriteBinary(v);
    EXPECT_EQ(a, b);
    // array, two dictionaries, "k", "same", 1, 1.0, true: the integer, real and boolean stay distinct.
    uint64_t count = 0;
    // The object count starts 24 bytes before the end and is stored highest byte first, so each
    // step shifts the total by one byte and adds the next.
    for (size_t i = 0; i < 8; ++i) count = (count << 8) | a[a.size() - 24 + i];
    EXPECT_EQ(count, 8u);
}

TEST(OVPlistBinaryLayout, ManyObjectsUseWiderReferencesAndOffsets) {
    OVPlistArray many;
    // With the array this makes 301 objects, more than a one-byte reference can number, and the
    // strings run well past offset 255.
    for (int i = 0; i < 300; ++i) many.push_back(OVPlistValue::string("s" + std::to_string(i)));
    Bytes out = OVPlistWriteBinary(OVPlistValue::array(many));
    EXPECT_EQ(out[out.size() - 26], 2);  // offsets
    EXPECT_EQ(out[out.size() - 25], 2);  // references
    auto back = OVPlistRead(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(*back, OVPlistValue::array(many));
}

TEST(OVPlistRoundTrip, BinaryKeepsEveryTypeWidthAndKeyOrder) {
    OVPlistValue v = sampleValue();
    // Starts as the other format, so the check below shows that OVPlistRead has set it.
    OVPlistFormat format = OVPlistFormat::XML;
    auto back = OVPlistRead(OVPlistWriteBinary(v), &format);
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
    EXPECT_EQ(format, OVPlistFormat::Binary);
    EXPECT_EQ(*back, v);
    // Key order gets a check of its own, so the test does not depend on whether == takes order
    // into account.
    EXPECT_EQ(back->dictionaryValue().keys(), v.dictionaryValue().keys());
    const auto& numbers = back->dictionaryValue().find("numbers")->arrayValue();
    EXPECT_TRUE(numbers[9].isFloat32());
    EXPECT_FALSE(numbers[10].isFloat32());
    EXPECT_EQ(numbers[8].uint64Value(), UINT64_MAX);
    // A number above the signed range has no signed form, so the optional is empty and does not
    // hold a wrapped negative value.
    EXPECT_FALSE(numbers[8].int64Value().has_value());
}

TEST(OVPlistRoundTrip, XMLKeepsEverythingButTheRealWidth) {
    OVPlistValue v = sampleValue();
    auto xml = OVPlistWriteXML(v);
    ASSERT_TRUE(xml.ok());
    OVPlistFormat format = OVPlistFormat::Binary;
    auto back = OVPlistRead(*xml, &format);
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
    EXPECT_EQ(format, OVPlistFormat::XML);
    // The XML text does not record the width of a real, so the 32-bit one returns as a double and
    // the expected value is widened first.
    EXPECT_EQ(*back, widened(v));
    EXPECT_EQ(back->dictionaryValue().keys(), v.dictionaryValue().keys());
    // Writing the value that was read must give the same text again, so further passes through XML
    // change nothing.
    EXPECT_EQ(*OVPlistWriteXML(*back), *OVPlistWriteXML(widened(v)));
}

TEST(OVPlistRoundTrip, XMLTextHasTheExpectedForms) {
    auto xml = OVPlistWriteXML(dict({{"a&b", OVPlistValue::string("<x>")},
                                     {"d", OVPlistValue::date(0)},
                                     {"r", OVPlistValue::real(0.5)},
                                     {"e", OVPlistValue::array()},
                                     {"t", OVPlistValue::boolean(true)}}));
    ASSERT_TRUE(xml.ok());
    std::string text(xml->begin(), xml->end());
    // The ampersand in the key and the angle brackets in the text have to be escaped, or the
    // result would not parse.
    EXPECT_NE(text.find("<plist version=\"1.0\">\n<dict>\n\t<key>a&amp;b</key>\n\t<string>&lt;x&gt;</string>\n"),
              std::string::npos)
        << text;
    // Dates count seconds from the start of 2001 in UTC, so 0 prints as that midnight.
    EXPECT_NE(text.find("<date>2001-01-01T00:00:00Z</date>"), std::string::npos);
    EXPECT_NE(text.find("<real>0.5</real>"), std::string::npos);
    EXPECT_NE(text.find("<array/>"), std::string::npos);
    EXPECT_NE(text.find("<true/>"), std::string::npos);
}

TEST(OVPlistRoundTrip, DatesTheXMLFormCannotPrintAreRefused) {
    const double year0 = -63145526400.0;  // 0000-01-01T00:00:00Z
    const double year10000 = 252423993600.0;  // 10000-01-01T00:00:00Z
    // The XML date has a four-digit year, so year 0 is the first moment allowed and year 10000 the
    // first one refused. The cases sit on the limits and one second outside or inside them. NaN
    // compares false with both limits, so a test for values outside the range would let it
    // through.
    struct Case {
        double seconds;
        bool written;
    } cases[] = {{year0, true},  {year10000 - 1, true}, {year0 - 1, false},    {year10000, false},
                 {1e300, false}, {-1e300, false},       {std::nan(""), false}, {INFINITY, false}};
    for (const Case& c : cases) {
        auto xml = OVPlistWriteXML(OVPlistValue::array({OVPlistValue::date(c.seconds)}));
        // Has to end the test on a mismatch, because the lines below read either the error or the
        // text, depending on this outcome.
        ASSERT_EQ(xml.ok(), c.written) << c.seconds;
        if (!c.written) {
            EXPECT_EQ(xml.error().code, kOVPropertyListWriteInvalidError);
            continue;
        }
        auto back = OVPlistReadXML(*xml);
        ASSERT_TRUE(back.ok()) << c.seconds;
        EXPECT_EQ(back->arrayValue()[0].dateValue(), c.seconds);
    }
}

TEST(OVPlistRoundTrip, TextThatIsNotUTF8IsKeptAsLatin1) {
    // "Caf\xe9" as an older camera writes its EXIF text: both forms store it as Latin-1, never as U+FFFD.
    const OVPlistValue value = dict({{"Artist", OVPlistValue::string("Caf\xe9 \xa9")}});
    const OVPlistValue expected = dict({{"Artist", OVPlistValue::string("Caf\xc3\xa9 \xc2\xa9")}});
    auto binary = OVPlistReadBinary(OVPlistWriteBinary(value));
    ASSERT_TRUE(binary.ok());
    EXPECT_EQ(*binary, expected);
    auto xml = OVPlistWriteXML(value);
    ASSERT_TRUE(xml.ok());
    auto fromXML = OVPlistReadXML(*xml);
    ASSERT_TRUE(fromXML.ok()) << fromXML.error().localizedDescription;
    EXPECT_EQ(*fromXML, expected);
    EXPECT_EQ(OVTextAsUTF8("plain \xc3\xa9"), "plain \xc3\xa9");  // valid UTF-8 stays as it is
}

TEST(OVPlistRoundTrip, XMLRefusesNull) {
    // The binary form has a marker for null, but the XML form has no element for it, so the writer
    // has to return an error.
    auto xml = OVPlistWriteXML(OVPlistValue::array({OVPlistValue::null()}));
    ASSERT_FALSE(xml.ok());
    EXPECT_EQ(xml.error().code, kOVPropertyListWriteInvalidError);
}

TEST(OVPlistIndependentReader, ReadsOurBinaryAndXMLAsWeMeantThem) {
    OVPlistValue v = crossCheckValue();
    for (bool binary : {true, false}) {
        // The binary writer returns bytes directly, while the XML writer returns a result that may
        // hold an error. The dereference relies on crossCheckValue holding nothing the XML writer
        // refuses.
        Bytes out = binary ? OVPlistWriteBinary(v) : *OVPlistWriteXML(v);
        plist_t node = nullptr;
        if (binary) plist_from_bin(reinterpret_cast<const char*>(out.data()), uint32_t(out.size()), &node);
        else plist_from_xml(reinterpret_cast<const char*>(out.data()), uint32_t(out.size()), &node);
        ASSERT_NE(node, nullptr) << (binary ? "binary" : "xml");
        // The library returns doubles whatever the stored width, so our side is widened before the
        // comparison.
        EXPECT_EQ(fromLibplist(node), widened(v)) << (binary ? "binary" : "xml");
        plist_free(node);
    }
}

TEST(OVPlistIndependentReader, WeReadWhatTheIndependentWriterWrites) {
    // Nodes added to a dictionary or an array belong to it from then on, so freeing root at the
    // end frees the whole tree.
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "name", plist_new_string("Grüße"));
    // Passed as the unsigned number with the same bits, 2^64 - 7, and expected back as the signed
    // value -7.
    plist_dict_set_item(root, "n", plist_new_uint(uint64_t(-7)));
    plist_dict_set_item(root, "big", plist_new_uint(1ull << 40));
    plist_dict_set_item(root, "r", plist_new_real(0.25));
    plist_dict_set_item(root, "u", plist_new_uid(9));
    plist_t arr = plist_new_array();
    plist_array_append_item(arr, plist_new_bool(1));
    // The length is given separately because the data begins with a zero byte.
    plist_array_append_item(arr, plist_new_data("\x00\x01\x02", 3));
    plist_dict_set_item(root, "list", arr);
    OVPlistValue expected =
        dict({{"name", OVPlistValue::string("Grüße")},
              {"n", OVPlistValue::integer(-7)},
              {"big", OVPlistValue::integer(1ll << 40)},
              {"r", OVPlistValue::real(0.25)},
              {"u", OVPlistValue::uid(9)},
              {"list", OVPlistValue::array({OVPlistValue::boolean(true), OVPlistValue::data(Bytes{0, 1, 2})})}});
    for (bool binary : {true, false}) {
        char* buf = nullptr;
        uint32_t len = 0;
        if (binary) plist_to_bin(root, &buf, &len);
        else plist_to_xml(root, &buf, &len);
        auto back = OVPlistRead(std::span<const uint8_t>(reinterpret_cast<uint8_t*>(buf), len));
        ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
        // Our reader may keep a narrower real than the expected double. 0.25 is exact in both
        // widths, so widening gives equal values.
        EXPECT_EQ(widened(*back), expected) << (binary ? "binary" : "xml");
        // The library allocates a new buffer on each pass, so it is freed inside the loop.
        free(buf);
    }
    plist_free(root);
}

// ---------------------------------------------------------------------------------------------------------------

TEST(OVPlistDictionaryTest, KeepsInsertionOrderReplacesInPlaceAndIndexesLargeDictionaries) {
    OVPlistDictionary d;
    // Inserted from k20 down to k1, so k20 stands at position 0, k10 at 10 and k9 at 11.
    for (int i = 20; i > 0; --i) d.set("k" + std::to_string(i), OVPlistValue::integer(i));
    // Setting an existing key replaces its value in place: the size stays 20 and the key stays
    // first.
    d.set("k20", OVPlistValue::string("replaced"));
    EXPECT_EQ(d.size(), 20u);
    EXPECT_EQ(d.keyAt(0), "k20");
    EXPECT_EQ(d.valueAt(0).stringValue(), "replaced");
    EXPECT_TRUE(d.remove("k10"));
    EXPECT_FALSE(d.contains("k10"));
    // Removing k10 moves the later entries up by one. Lookup by key must follow that move, and k9
    // is now at position 10.
    EXPECT_EQ(d.find("k9")->int64Value(), 9);
    EXPECT_EQ(d.keyAt(10), "k9");
    OVPlistDictionary copy = d;
    // A copy has to answer lookups by key as well, down to the last entry.
    EXPECT_EQ(copy.find("k1")->int64Value(), 1);
    EXPECT_EQ(copy, d);
}

TEST(OVPlistDictionaryTest, DuplicateKeysInAFileKeepTheLastValue) {
    // {"a": 1, "a": 2} with the key stored once and referenced twice.
    Bytes file = makeBinary({{0xD2, 1, 1, 2, 3}, {0x51, 'a'}, {0x10, 1}, {0x10, 2}});
    // In a dictionary object the key references come first and the value references after them:
    // keys 1 and 1, then values 2 and 3. Those hold the integers 1 and 2, and the later one wins.
    auto v = OVPlistReadBinary(file);
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->dictionaryValue().size(), 1u);
    EXPECT_EQ(v->dictionaryValue().find("a")->int64Value(), 2);
}

// ---------------------------------------------------------------------------------------------------------------

TEST(OVPlistDamagedBinary, HandBuiltFilesAreRefused) {
    // Changes one byte counted from the end of the file: 26 is the offset size and 25 the
    // reference size. The bytes are passed by value, so good stays as it was.
    auto withTrailerByte = [](Bytes b, size_t fromEnd, uint8_t value) {
        b[b.size() - fromEnd] = value;
        return b;
    };
    const Bytes good = makeBinary({{0xA1, 1}, {0x10, 5}});
    // The unchanged file has to be readable, or the refusals below could have another cause than
    // the damage.
    ASSERT_TRUE(OVPlistReadBinary(good).ok());
    // The huge lengths are close to 2^63, so doubling one for UTF-16 and adding a position can
    // wrap past 64 bits; a reader has to compare with the bytes left before it calculates. In the
    // indirect cycle, object 0 is an array holding object 1, a dictionary whose value refers back
    // to object 0.
    struct Case {
        const char* name;
        Bytes file;
    } cases[] = {
        {"bad magic",
         [&] {
             Bytes b = good;
             b[7] = '1';
             return b;
         }()},
        {"too short", bytesOf("bplist00")},
        {"zero offset size", withTrailerByte(good, 26, 0)},
        {"reference size 9", withTrailerByte(good, 25, 9)},
        {"no objects", makeBinary({{0x10, 5}}, 0, 1, 0)},
        {"top beyond count", makeBinary({{0x10, 5}}, 1)},
        {"object count beyond table", makeBinary({{0x10, 5}}, 0, 1, 1000)},
        {"absurd object count", makeBinary({{0x10, 5}}, 0, 1, UINT64_MAX / 2)},
        {"table offset past end", makeBinary({{0x10, 5}}, 0, 1, {}, 5000)},
        {"table offset in header", makeBinary({{0x10, 5}}, 0, 1, {}, 3)},
        {"offset into trailer",
         [] {
             Bytes b = makeBinary({{0x10, 5}});
             // The header takes 8 bytes and the integer 2, so the table starts at index 10. The
             // whole file has 43 bytes, which leaves offset 200 far outside the objects.
             b[10] = 200;  // the single offset byte
             return b;
         }()},
        {"reference out of range", makeBinary({{0xA1, 7}, {0x10, 5}})},
        {"array refers to itself", makeBinary({{0xA1, 0}})},
        {"indirect cycle", makeBinary({{0xA1, 1}, {0xD1, 2, 0}, {0x51, 'k'}})},
        {"array count runs past the objects", makeBinary({{0xAE, 1}, {0x10, 5}})},
        {"absurd array count", makeBinary({{0xAF, 0x13, 0x10, 0, 0, 0, 0, 0, 0, 0}, {0x10, 5}})},
        {"absurd data length", makeBinary({{0x4F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}})},
        {"absurd UTF-16 length", makeBinary({{0x6F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}})},
        {"length marker not an integer", makeBinary({{0x4F, 0x22, 0, 0, 0, 0}})},
        {"truncated string", makeBinary({{0x55, 'a', 'b'}})},
        {"truncated integer", makeBinary({{0x13, 1, 2}})},
        {"integer size 32 bytes", makeBinary({{0x15, 1}})},
        {"16-byte integer beyond 64 bits", makeBinary({{0x14, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}})},
        {"real of 2 bytes", makeBinary({{0x21, 0, 0}})},
        {"unknown marker", makeBinary({{0x70}})},
        {"fill byte", makeBinary({{0x0F}})},
        {"set", makeBinary({{0xC1, 1}, {0x10, 5}})},
        {"dictionary key not a string", makeBinary({{0xD1, 1, 1}, {0x10, 5}})},
        {"unpaired high surrogate", makeBinary({{0x61, 0xD8, 0x00}})},
        {"lone low surrogate", makeBinary({{0x62, 0xDC, 0x00, 0x00, 0x41}})},
        {"UID of 16 bytes", makeBinary({{0x8F, 1}})},
    };
    for (const auto& c : cases) {
        // Goes through the reader that detects the format, so the file with the bad magic must
        // also end in the same error code and domain.
        auto r = OVPlistRead(c.file);
        EXPECT_FALSE(r.ok()) << c.name;
        // The error is read just when there is one, so an unexpected success is reported by name
        // and the remaining cases still run.
        if (!r.ok()) {
            EXPECT_EQ(r.error().code, kOVPropertyListReadCorruptError) << c.name;
            EXPECT_EQ(r.error().domain, kOVErrorDomainCrestel) << c.name;
        }
    }
}

TEST(OVPlistDamagedBinary, SharedObjectsThatWouldExpandExponentiallyAreRefused) {
    // Object i is [i+1, i+1]; 60 levels would expand to 2^60 nodes if every reference were copied.
    std::vector<Bytes> objects;
    // The last of these arrays, object 58, refers to object 59, the integer added after the loop.
    // There is no cycle, so a cycle check alone would not stop the expansion.
    for (uint8_t i = 0; i < 59; ++i) objects.push_back({0xA2, uint8_t(i + 1), uint8_t(i + 1)});
    objects.push_back({0x10, 1});
    auto r = OVPlistReadBinary(makeBinary(objects));
    ASSERT_FALSE(r.ok());
    // The message is checked too, so a refusal for another reason, such as depth, does not pass.
    EXPECT_NE(r.error().localizedDescription.find("size limit"), std::string::npos);
}

TEST(OVPlistDamagedBinary, SharedLeavesWithinReasonAreRead) {
    // One string referenced by many arrays is normal: writers store equal strings once.
    std::vector<Bytes> objects = {{0xAF, 0x10, 100}};
    // The count of 100 does not fit the marker, so it follows as an integer object. After it come
    // one hundred references to object 1, the string.
    for (int i = 0; i < 100; ++i) objects[0].push_back(1);
    objects.push_back({0x53, 'a', 'b', 'c'});
    auto r = OVPlistReadBinary(makeBinary(objects));
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->arrayValue().size(), 100u);
}

TEST(OVPlistDamagedBinary, SharedContainersAreChargedTheMemoryTheyTake) {
    // [a, a, a, ...] with a = [x, x]: each one-byte reference expands into three values. Counted as objects this
    // stayed within a budget per byte while taking about 200 bytes of memory a byte of file.
    auto file = [](size_t references) {
        // Object 0 is the integer 7, object 1 is the array [7, 7], and object 2 is the outer
        // array, whose count follows as a four-byte integer.
        std::vector<Bytes> objects = {{0x10, 7}, {0xA2, 0, 0}, {0xAF, 0x12}};
        putBE(objects[2], references, 4);
        objects[2].insert(objects[2].end(), references, 1);
        // The outer array is the last object here, so the top object is 2 and not the default 0.
        return makeBinary(objects, 2);
    };
    // About 200 KB of file that would expand into 200,000 inner arrays and 400,000 integers.
    const Bytes big = file(200000);
    auto refused = OVPlistReadBinary(big);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().localizedDescription.find("size limit"), std::string::npos);
    // The same shape at a size whose memory stays within the fixed allowance is read.
    auto small = OVPlistReadBinary(file(2000));
    ASSERT_TRUE(small.ok()) << small.error().localizedDescription;
    EXPECT_EQ(small->arrayValue().size(), 2000u);
    // Looks at the second number of the last inner array, so the expansion is checked to its end.
    EXPECT_EQ(small->arrayValue()[1999].arrayValue()[1], OVPlistValue::integer(7));
}

TEST(OVPlistDamagedBinary, NestingBeyondTheLimitIsRefused) {
    // A chain of one-element arrays, deeper than the limit, with two-byte references.
    std::vector<Bytes> objects;
    const size_t depth = kOVPlistMaxDepth + 10;
    // Object i refers to object i + 1, with the high byte first, because the numbers may pass 255.
    // The last array refers to the integer added after the loop.
    for (size_t i = 0; i < depth; ++i) objects.push_back({0xA1, uint8_t((i + 1) >> 8), uint8_t(i + 1)});
    objects.push_back({0x10, 1});
    // The reference size has to be 2 to match the two-byte references built above.
    auto r = OVPlistReadBinary(makeBinary(objects, 0, 2));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().localizedDescription.find("nested too deeply"), std::string::npos);
}

TEST(OVPlistDamagedBinary, EveryTruncationAndSingleByteChangeIsHandled) {
    const Bytes good = OVPlistWriteBinary(crossCheckValue());
    // Starts with empty input and stops one byte short of the whole file, which is valid.
    for (size_t n = 0; n < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + ptrdiff_t(n));
        EXPECT_FALSE(OVPlistRead(cut).ok()) << n;
    }
    // Changed bytes may still form a readable list; they must never crash or read out of bounds.
    for (size_t i = 8; i < good.size(); ++i) {
        // Tries zero, all bits set, and a flip of the lowest and of the highest bit. The 8 header
        // bytes are left alone, so the data keeps being recognised as binary.
        for (uint8_t x : {uint8_t(0x00), uint8_t(0xFF), uint8_t(good[i] ^ 0x01), uint8_t(good[i] ^ 0x80)}) {
            Bytes b = good;
            b[i] = x;
            (void)OVPlistRead(b);
        }
    }
}

// ---------------------------------------------------------------------------------------------------------------

TEST(OVPlistXMLReader, AcceptsTheMarkupWritersUse) {
    // Before the root come a byte-order mark, the XML declaration, a document type with an
    // internal entity and a comment, which the reader has to get past.
    const char* text =
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist [ <!ENTITY x \"y\"> ]>\n<!-- comment -->\n"
        "<plist version=\"1.0\"><dict>\n"
        "<key>s</key><string>a&amp;b&#x41;&#66;&lt;<![CDATA[<raw>]]><!-- c --></string>\n"
        "<key>e</key><string/>\n"
        "<key>i</key><integer> -42 </integer>\n"
        "<key>h</key><integer>0x1F</integer>\n"
        "<key>r</key><real>-1.5e3</real>\n"
        "<key>n</key><real>NaN</real>\n"
        "<key>inf</key><real>-infinity</real>\n"
        "<key>d</key><date>2020-02-29T12:30:45Z</date>\n"
        "<key>b</key><data>\n  AAEC\n  /w==\n</data>\n"
        "<key>u</key><dict><key>CF$UID</key><integer>12</integer></dict>\n"
        "<key>t</key><true/><key>f</key><false></false>\n"
        "<key>a</key><array><integer>1</integer><array/></array>\n"
        "</dict></plist>\n";
    auto r = OVPlistRead(bytesOf(text));
    ASSERT_TRUE(r.ok()) << r.error().localizedDescription;
    const auto& d = r->dictionaryValue();
    // The two numeric references give A and B, the CDATA section is taken literally, and the
    // comment inside the string vanishes: a&b, AB, < and <raw> joined together.
    EXPECT_EQ(d.find("s")->stringValue(), "a&bAB<<raw>");
    EXPECT_EQ(d.find("e")->stringValue(), "");
    EXPECT_EQ(d.find("i")->int64Value(), -42);
    EXPECT_EQ(d.find("h")->int64Value(), 31);
    EXPECT_EQ(d.find("r")->realValue(), -1500.0);
    // NaN is not equal to itself, so a comparison with EXPECT_EQ would fail.
    EXPECT_TRUE(std::isnan(d.find("n")->realValue()));
    EXPECT_EQ(d.find("inf")->realValue(), -std::numeric_limits<double>::infinity());
    // 2020-02-29T12:30:45Z: 19 years (4 leap days) and 59 days after 2001-01-01.
    EXPECT_EQ(d.find("d")->dateValue(), double((19 * 365 + 4 + 59) * 86400 + 12 * 3600 + 30 * 60 + 45));
    // Line breaks and spaces inside the data are skipped. AAEC decodes to 0, 1, 2 and the padded
    // /w== to 255.
    EXPECT_EQ(d.find("b")->dataValue(), (Bytes{0, 1, 2, 255}));
    // A dictionary whose single key is CF$UID stands for a UID in the XML form and is not returned
    // as a dictionary.
    EXPECT_TRUE(d.find("u")->isUID());
    EXPECT_EQ(d.find("u")->uidValue(), 12u);
    EXPECT_TRUE(d.find("t")->boolValue());
    EXPECT_TRUE(d.find("f")->isBoolean());
    EXPECT_EQ(d.find("a")->arrayValue().size(), 2u);
}

TEST(OVPlistXMLReader, DatesBeforeTheReferenceDateRoundTrip) {
    // The first value is the start of 1970. One second before the reference date is
    // 2000-12-31T23:59:59Z, where a division rounding toward zero would pick the wrong day.
    for (double seconds : {-978307200.0, -1.0, 0.0, 1e9}) {
        auto xml = OVPlistWriteXML(OVPlistValue::date(seconds));
        auto back = OVPlistRead(*xml);
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back->dateValue(), seconds);
    }
}

TEST(OVPlistXMLReader, DamagedTextIsRefused) {
    // The integer limits are passed by one: 18446744073709551616 is 2^64, and -9223372036854775809
    // is one below the smallest signed value. 2021 is not a leap year, so it has no 29 February.
    // The bytes C0 AF spell a slash in two bytes, and UTF-8 allows just the shortest form.
    struct Case {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not xml", "hello"},
        {"unterminated", "<plist><array><integer>1</integer>"},
        {"mismatched close", "<plist><array></dict></plist>"},
        {"value without key", "<plist><dict><string>x</string></dict></plist>"},
        {"key without value", "<plist><dict><key>a</key></dict></plist>"},
        {"two values", "<plist><true/><false/></plist>"},
        {"text after", "<plist><true/></plist>junk"},
        {"empty plist", "<plist></plist>"},
        {"bad integer", "<integer>12a</integer>"},
        {"integer too large", "<integer>18446744073709551616</integer>"},
        {"integer too small", "<integer>-9223372036854775809</integer>"},
        {"bad real", "<real>1.5.5</real>"},
        {"bad date", "<date>2021-02-29T00:00:00Z</date>"},
        {"date without zone", "<date>2021-01-01T00:00:00</date>"},
        {"bad base64", "<data>AA*A</data>"},
        {"base64 after padding", "<data>AA==AA</data>"},
        {"unknown element", "<plist><set/></plist>"},
        {"unknown entity", "<string>&nbsp;</string>"},
        {"character reference zero", "<string>&#0;</string>"},
        {"surrogate reference", "<string>&#xD800;</string>"},
        {"invalid UTF-8", "<string>\xC3\x28</string>"},
        {"overlong UTF-8", "<string>\xC0\xAF</string>"},
        {"unterminated comment", "<!-- <true/>"},
        {"unterminated CDATA", "<string><![CDATA[x</string>"},
        {"text in true", "<true>yes</true>"},
    };
    for (const auto& c : cases) {
        auto r = OVPlistRead(bytesOf(c.text));
        EXPECT_FALSE(r.ok()) << c.name;
        if (!r.ok()) {
            EXPECT_EQ(r.error().code, kOVPropertyListReadCorruptError) << c.name;
        }
    }
}

TEST(OVPlistXMLReader, DeepNestingIsRefusedWithoutExhaustingTheStack) {
    std::string text;
    // None of the arrays is closed, so the text is incomplete as well. The depth limit must be
    // reached first, as the check of the message shows.
    for (int i = 0; i < 100000; ++i) text += "<array>";
    auto r = OVPlistRead(bytesOf(text));
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().localizedDescription.find("nested too deeply"), std::string::npos);
}

TEST(OVPlistXMLReader, EveryTruncationIsHandled) {
    Bytes good = *OVPlistWriteXML(crossCheckValue());
    // The cut that loses just the final byte is left out, so the longest input tried lacks two
    // bytes.
    for (size_t n = 0; n + 1 < good.size(); ++n) {
        Bytes cut(good.begin(), good.begin() + ptrdiff_t(n));
        EXPECT_FALSE(OVPlistRead(cut).ok()) << n;
    }
}
