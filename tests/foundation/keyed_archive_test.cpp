// Keyed archive: the exact layout we write, archives built by hand in the platform's layout, typed decoding, and
// refusal of damaged, cyclic, oversized and unknown-class archives.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/OVClassNames.h"
#include "foundation/OVKeyedArchive.h"
#include "plist_print.h"

using namespace ov;

namespace {

using Bytes = std::vector<uint8_t>;

// A parameter-like class: identifier and name objects, four 32-bit floats.
class TestParameter : public OVObject, public OVCoding {
public:
    // The defaults matter: the separator in the layout test sets only its name, and its expected
    // entry holds an empty identifier and four zero floats.
    std::string identifier, name;
    float minValue = 0, maxValue = 0, value = 0, defaultValue = 0;

    std::string classNameForCoder() const override { return "TestParameter"; }
    // The keys must match those read in decodeFields. Their order matters too: strings take the
    // next free slots of the object table as they are met, so swapping the first two calls would
    // change the slot numbers and the key order that the layout test expects.
    void encodeWithCoder(OVKeyedArchiver& coder) const override {
        coder.encodeString(identifier, "_identifier");
        coder.encodeString(name, "_name");
        coder.encodeFloat(minValue, "_minValue");
        coder.encodeFloat(maxValue, "_maxValue");
        coder.encodeFloat(value, "_value");
        coder.encodeFloat(defaultValue, "_defaultValue");
    }
    // Fills an object the factory has already made, so the factories of TestParameter and
    // TestSeparator can share it. A missing string becomes empty and a missing float becomes 0,
    // which lets the hand-built archive store just an identifier and a value.
    void decodeFields(OVKeyedUnarchiver& coder) {
        identifier = coder.decodeString("_identifier").value_or("");
        name = coder.decodeString("_name").value_or("");
        minValue = coder.decodeFloat("_minValue");
        maxValue = coder.decodeFloat("_maxValue");
        value = coder.decodeFloat("_value");
        defaultValue = coder.decodeFloat("_defaultValue");
    }
};

// Gives the tests a class chain of three names, and an object whose dynamic type must survive
// decoding inside an array declared to hold TestParameter.
class TestSeparator : public TestParameter {
public:
    bool representsTab = false;
    std::string classNameForCoder() const override { return "TestSeparator"; }
    void encodeWithCoder(OVKeyedArchiver& coder) const override {
        // The inherited fields go first, so _representsTab is the last key of the stored
        // dictionary.
        TestParameter::encodeWithCoder(coder);
        coder.encodeBool(representsTab, "_representsTab");
    }
};

class TestEffect : public OVObject, public OVCoding {
public:
    std::vector<std::shared_ptr<TestParameter>> parameters;
    std::string classNameForCoder() const override { return "TestEffect"; }
    // No collection class is passed, so the array is recorded as NSArray. TestLayer asks for the
    // mutable form instead, and the layout tests check both names.
    void encodeWithCoder(OVKeyedArchiver& coder) const override { coder.encodeArray(parameters, "_parameters"); }
};

// A layer-like class with every other kind of value.
class TestLayer : public OVObject, public OVCoding {
public:
    std::vector<std::shared_ptr<TestEffect>> effects;
    std::shared_ptr<TestEffect> favourite;  // also one of `effects`: stored once
    std::shared_ptr<TestEffect> missing;  // nil
    std::string name;
    bool enabled = true;
    OVSize size;
    // The mask and inlineBytes hold the same kind of data but travel differently: the mask becomes
    // an object table entry reached by reference, while inlineBytes sits directly in the layer's
    // own dictionary. The matching decode calls do not accept each other's form.
    Bytes mask;
    Bytes inlineBytes;
    int32_t orientation = 0;
    int64_t big = 0;
    double ratio = 0;
    OVPlistValue properties;
    // These two have no key. The archiver names them by position, "$0" and "$1", so they come back
    // correctly only if they are decoded in the order in which they were encoded.
    std::shared_ptr<TestParameter> unkeyedFirst, unkeyedSecond;

    std::string classNameForCoder() const override { return "TestLayer"; }
    void encodeWithCoder(OVKeyedArchiver& coder) const override {
        coder.encodeArray(effects, "_effects", OVCollectionClass::Mutable);
        coder.encodeObject(favourite, "_favourite");
        coder.encodeObject(missing, "_missing");
        coder.encodeString(name, "_name");
        // Passing the flag as a property list stores it as a table entry of its own with a
        // reference to it, unlike encodeBool, which puts the value inline. The decoder must
        // therefore use decodePropertyList for this key.
        coder.encodePropertyList(OVPlistValue::boolean(enabled), "_enabled");
        coder.encodeSize(size, "_size");
        coder.encodeData(mask, "_data");
        coder.encodeBytes(inlineBytes, "_bytes");
        coder.encodeInt32(orientation, "_orientation");
        coder.encodeInt64(big, "_big");
        coder.encodeDouble(ratio, "_ratio");
        coder.encodePropertyList(properties, "_properties");
        // The order of these two calls is their only identity in the archive: the first becomes
        // "$0", the second "$1".
        coder.encodeObject(unkeyedFirst);
        coder.encodeObject(unkeyedSecond);
    }
};

// Decodes with a function the test supplies, so tests can probe single decode calls on hand-built objects.
class Probe : public OVObject {};

// Builds a fresh registry for a test, so that what can be decoded does not depend on the
// process-wide one. When a probe is given, only its address is kept: the function must outlive the
// registry's use, and must hold a callable before a Probe object is decoded. A test can assign a
// new function between archives without building another registry.
std::unique_ptr<OVCodingRegistry> makeRegistry(std::function<void(OVKeyedUnarchiver&)>* probe = nullptr) {
    auto registry = std::make_unique<OVCodingRegistry>();
    OVCodingRegistry& r = *registry;
    // The factories do not look at the coder's error state. A failed decode call is remembered by
    // the coder and makes the whole unarchiving fail, even though the factory still returns its
    // half-filled object.
    r.registerClass("TestParameter", "NSObject", [](OVKeyedUnarchiver& c) -> OVResult<std::shared_ptr<OVObject>> {
        auto p = std::make_shared<TestParameter>();
        p->decodeFields(c);
        return std::shared_ptr<OVObject>(p);
    });
    // A factory is chosen by the stored class name, so the subclass needs one of its own. It must
    // create a TestSeparator, or the cast in the round-trip test would give null and the tab flag
    // would be lost.
    r.registerClass("TestSeparator", "TestParameter", [](OVKeyedUnarchiver& c) -> OVResult<std::shared_ptr<OVObject>> {
        auto p = std::make_shared<TestSeparator>();
        p->decodeFields(c);
        p->representsTab = c.decodeBool("_representsTab");
        return std::shared_ptr<OVObject>(p);
    });
    r.registerClass("TestEffect", "NSObject", [](OVKeyedUnarchiver& c) -> OVResult<std::shared_ptr<OVObject>> {
        auto e = std::make_shared<TestEffect>();
        // An absent array is no error and leaves the effect without parameters. An array with an
        // element of another class also gives no value here, but it marks the coder as failed, so
        // the empty list never reaches the caller as a success.
        e->parameters = c.decodeArrayOfObjects<TestParameter>("_parameters")
                            .value_or(std::vector<std::shared_ptr<TestParameter>>{});
        return std::shared_ptr<OVObject>(e);
    });
    r.registerClass("TestLayer", "NSObject", [](OVKeyedUnarchiver& c) -> OVResult<std::shared_ptr<OVObject>> {
        auto l = std::make_shared<TestLayer>();
        l->effects =
            c.decodeArrayOfObjects<TestEffect>("_effects").value_or(std::vector<std::shared_ptr<TestEffect>>{});
        l->favourite = c.decodeObject<TestEffect>("_favourite");
        l->missing = c.decodeObject<TestEffect>("_missing");
        l->name = c.decodeString("_name").value_or("");
        auto enabled = c.decodePropertyList("_enabled");
        // A layer without the key counts as enabled. The hand-built archive leaves the key out and
        // relies on this fallback, while sampleLayer stores false so that a lost value would show.
        l->enabled = enabled ? enabled->boolValue() : true;
        l->size = c.decodeSize("_size");
        l->mask = c.decodeData("_data").value_or(Bytes{});
        l->inlineBytes = c.decodeBytes("_bytes");
        l->orientation = c.decodeInt32("_orientation");
        l->big = c.decodeInt64("_big");
        l->ratio = c.decodeDouble("_ratio");
        l->properties = c.decodePropertyList("_properties").value_or(OVPlistValue());
        // Each call without a key takes the next position, "$0" and then "$1". If a position is
        // absent the result is null and decoding goes on, as the hand-built archive with a single
        // unkeyed value shows.
        l->unkeyedFirst = c.decodeObject<TestParameter>();
        l->unkeyedSecond = c.decodeObject<TestParameter>();
        return std::shared_ptr<OVObject>(l);
    });
    // Known to the registry only on request. The lambda copies the pointer and not the function,
    // so it calls whatever the test has assigned at the moment of decoding.
    if (probe)
        r.registerClass("Probe", "NSObject", [probe](OVKeyedUnarchiver& c) -> OVResult<std::shared_ptr<OVObject>> {
            (*probe)(c);
            return std::shared_ptr<OVObject>(std::make_shared<Probe>());
        });
    // Has an error domain and code of its own, so a test can tell an error passed through from a
    // factory apart from one raised by the unarchiver.
    r.registerClass("Failing", "NSObject", [](OVKeyedUnarchiver&) -> OVResult<std::shared_ptr<OVObject>> {
        return OVError("test.domain", 7, "refused by the class");
    });
    // Reports success but returns a null object. The unarchiver must turn that into a
    // corrupt-archive error instead of handing null to the caller.
    r.registerClass("Empty", "NSObject", [](OVKeyedUnarchiver&) -> OVResult<std::shared_ptr<OVObject>> {
        return std::shared_ptr<OVObject>();
    });
    return registry;
}

// Makes a parameter with the fixed range -100 to 100 and default 0, so the callers vary just the
// strings and the value. Each call returns a new object, which is what keeps equal-looking
// parameters separate in the archive.
std::shared_ptr<TestParameter> parameter(const std::string& id, const std::string& name, float value) {
    auto p = std::make_shared<TestParameter>();
    p->identifier = id;
    p->name = name;
    p->minValue = -100;
    p->maxValue = 100;
    p->value = value;
    p->defaultValue = 0;
    return p;
}

// Builds a new graph at each call, with values picked to expose losses: a shared effect, a null
// member, a subclass among the parameters, an effect with an empty list and a nested property
// list. Two calls give equal content at different addresses, which the comparison of bytes depends
// on.
std::shared_ptr<TestLayer> sampleLayer() {
    auto layer = std::make_shared<TestLayer>();
    auto e1 = std::make_shared<TestEffect>();
    e1->parameters = {parameter("E_a", "Amount", 12.5f), parameter("E_b", "Radius", -3.25f)};
    auto sep = std::make_shared<TestSeparator>();
    sep->representsTab = true;
    e1->parameters.push_back(sep);
    auto e2 = std::make_shared<TestEffect>();
    layer->effects = {e1, e2};
    layer->favourite = e1;
    layer->name = "Layer 1";
    layer->enabled = false;
    // One whole and one fractional number, so the stored text must be "{3000, 2000.5}": no
    // decimals added to the first, none lost from the second.
    layer->size = {3000, 2000.5};
    layer->mask = Bytes{0, 128, 255, 7};
    layer->inlineBytes = Bytes{9, 8};
    layer->orientation = 6;
    // Minus 2 to the power of 40 lies far outside the 32-bit range, so a path that narrowed the
    // value to 32 bits would change it.
    layer->big = -(int64_t(1) << 40);
    // One third has no exact binary form and uses the full precision of a double. Passing through
    // a 32-bit float on the way would make the later equality check fail.
    layer->ratio = 1.0 / 3.0;
    OVPlistDictionary props;
    props.set("Orientation", OVPlistValue::integer(6));
    // The nested dictionary brings an array, a date and raw data into one property list, so a
    // single member covers the container and leaf kinds that the plain fields do not.
    props.set("{Exif}", OVPlistValue::dictionary([] {
                  OVPlistDictionary d;
                  d.set("ISO", OVPlistValue::array({OVPlistValue::integer(200)}));
                  d.set("When", OVPlistValue::date(1000.0));
                  d.set("Raw", OVPlistValue::data(Bytes{1, 2}));
                  return d;
              }()));
    layer->properties = OVPlistValue::dictionary(props);
    layer->unkeyedFirst = parameter("U_1", "First", 1);
    layer->unkeyedSecond = parameter("U_2", "Second", 2);
    return layer;
}

// Entries keep the order in which they are listed. This helper and the ones after it let an object
// table be written out as literals, with uid(n) pointing at the entry at index n, counted from 0.
OVPlistValue dict(std::initializer_list<std::pair<const char*, OVPlistValue>> entries) {
    OVPlistDictionary d;
    for (auto& [k, v] : entries) d.set(k, v);
    return OVPlistValue::dictionary(std::move(d));
}
OVPlistValue uid(uint64_t v) { return OVPlistValue::uid(v); }
OVPlistValue str(const char* s) { return OVPlistValue::string(s); }
// The chain is given separately from the name, so a test can write short or odd chains. The tests
// that nest arrays use a chain of just the class itself, which the unarchiver accepts.
OVPlistValue classDict(const char* name, std::vector<const char*> chain) {
    OVPlistArray c;
    for (auto* n : chain) c.push_back(str(n));
    return dict({{"$classname", str(name)}, {"$classes", OVPlistValue::array(c)}});
}

// An archive in the platform's layout from a hand-written object table.
Bytes archiveOf(OVPlistArray objects, OVPlistValue root = OVPlistValue::uid(1)) {
    // Index 0 of the table is reserved for "$null", which is why the root is entry 1 unless a test
    // says otherwise. Nothing is checked here, so broken tables and roots can be written as easily
    // as good ones.
    return OVPlistWriteBinary(dict({{"$version", OVPlistValue::integer(100000)},
                                    {"$objects", OVPlistValue::array(std::move(objects))},
                                    {"$top", dict({{"root", root}})},
                                    {"$archiver", str("NSKeyedArchiver")}}));
}

// An archive whose root is one Probe object with the given inline entries.
Bytes probeArchive(std::initializer_list<std::pair<const char*, OVPlistValue>> entries, OVPlistArray extra = {}) {
    // The fixed slots are 0 for "$null", 1 for the Probe object and 2 for its class. The extra
    // entries therefore start at 3, and references inside the extra entries and the probe's own
    // entries must be numbered from there.
    OVPlistDictionary d;
    d.set("$class", uid(2));
    for (auto& [k, v] : entries) d.set(k, v);
    OVPlistArray objects = {str("$null"), OVPlistValue::dictionary(d), classDict("Probe", {"Probe", "NSObject"})};
    for (auto& e : extra) objects.push_back(e);
    return archiveOf(objects);
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

TEST(OVKeyedArchiveLayout, OurOutputHasExactlyThePlatformStructure) {
    // An object takes its slot before its members are stored, and its class entry follows after
    // them. The effect is 1, its array 2, the first parameter 3 with strings 4 and 5 and class 6,
    // the separator 7 with its empty string 8 and class 9. The classes of the array and the effect
    // close the table as 10 and 11.
    auto effect = std::make_shared<TestEffect>();
    auto sep = std::make_shared<TestSeparator>();
    sep->name = "X";
    effect->parameters = {parameter("A_x", "X", 1.5f), sep};
    OVClassNames::registerClass("TestEffect", "NSObject");
    OVClassNames::registerClass("TestParameter", "NSObject");
    // The superclass must be known before archiving. The chain of an unregistered name is just
    // itself and NSObject, so TestParameter would be missing from the separator's expected
    // "$classes".
    OVClassNames::registerClass("TestSeparator", "TestParameter");

    auto plist = OVPlistRead(OVKeyedArchiver::archivedDataWithRootObject(effect));
    ASSERT_TRUE(plist.ok());
    // Lists the four floats in the order TestParameter encodes them. They are float32 values
    // inside the object's dictionary, not references, so they use up no slots in the table.
    auto floats = [](float mn, float mx, float v, float d) {
        return std::vector<std::pair<const char*, OVPlistValue>>{{"_minValue", OVPlistValue::float32(mn)},
                                                                 {"_maxValue", OVPlistValue::float32(mx)},
                                                                 {"_value", OVPlistValue::float32(v)},
                                                                 {"_defaultValue", OVPlistValue::float32(d)}};
    };
    OVPlistDictionary p1;
    p1.set("$class", uid(6));
    p1.set("_identifier", uid(4));
    p1.set("_name", uid(5));
    for (auto& [k, v] : floats(-100, 100, 1.5f, 0)) p1.set(k, v);
    OVPlistDictionary p2;
    p2.set("$class", uid(9));
    p2.set("_identifier", uid(8));
    p2.set("_name", uid(5));  // the equal string "X" is stored once
    for (auto& [k, v] : floats(0, 0, 0, 0)) p2.set(k, v);
    p2.set("_representsTab", OVPlistValue::boolean(false));
    OVPlistValue expected = dict({
        {"$archiver", str("NSKeyedArchiver")},
        {"$version", OVPlistValue::integer(100000)},
        {"$top", dict({{"root", uid(1)}})},
        {"$objects", OVPlistValue::array({
                         str("$null"),
                         dict({{"$class", uid(11)}, {"_parameters", uid(2)}}),
                         dict({{"$class", uid(10)}, {"NS.objects", OVPlistValue::array({uid(3), uid(7)})}}),
                         OVPlistValue::dictionary(p1),
                         str("A_x"),
                         str("X"),
                         classDict("TestParameter", {"TestParameter", "NSObject"}),
                         OVPlistValue::dictionary(p2),
                         str(""),
                         classDict("TestSeparator", {"TestSeparator", "TestParameter", "NSObject"}),
                         classDict("NSArray", {"NSArray", "NSObject"}),
                         classDict("TestEffect", {"TestEffect", "NSObject"}),
                     })},
    });
    EXPECT_EQ(*plist, expected);
    // Key order is part of the deterministic output.
    EXPECT_EQ(plist->dictionaryValue().keys(), (std::vector<std::string>{"$archiver", "$version", "$top", "$objects"}));
    // Entry 3 is the first parameter. Its keys must begin with "$class" and then follow the order
    // of the encode calls.
    EXPECT_EQ(plist->dictionaryValue().find("$objects")->arrayValue()[3].dictionaryValue().keys(), p1.keys());
}

TEST(OVKeyedArchiveLayout, SameGraphGivesSameBytesAndSharedObjectsAreStoredOnce) {
    // The two graphs are built separately, so their objects live at different addresses. Equal
    // bytes show that neither slot numbers nor key order depend on pointers.
    Bytes a = OVKeyedArchiver::archivedDataWithRootObject(sampleLayer());
    Bytes b = OVKeyedArchiver::archivedDataWithRootObject(sampleLayer());
    EXPECT_EQ(a, b);
    auto plist = OVPlistRead(a);
    ASSERT_TRUE(plist.ok());
    const auto& objects = plist->dictionaryValue().find("$objects")->arrayValue();
    const auto& layer = objects[1].dictionaryValue();
    const auto& effects = objects[layer.find("_effects")->uidValue()].dictionaryValue();
    // Both sides are references, so equality means the same table index: the favourite effect was
    // not written a second time.
    EXPECT_EQ(effects.find("NS.objects")->arrayValue()[0], *layer.find("_favourite"));
    // A null member is still written, as a reference to entry 0. It is thus present with the value
    // nil, which a decoder can tell from an absent key.
    EXPECT_EQ(*layer.find("_missing"), uid(0));
    EXPECT_EQ(*layer.find("_size"), str("{3000, 2000.5}"));
    // The flag was encoded as a property list and is reached through a reference, whereas the size
    // above is text stored directly in the layer.
    EXPECT_EQ(objects[layer.find("_enabled")->uidValue()], OVPlistValue::boolean(false));
    EXPECT_TRUE(layer.contains("$0") && layer.contains("$1"));
    EXPECT_EQ(objects[effects.find("$class")->uidValue()].dictionaryValue().find("$classname")->stringValue(),
              "NSMutableArray");
}

TEST(OVKeyedArchiveLayout, TemporaryObjectsAtTheSameAddressAreNotMerged) {
    // Objects made inside encodeWithCoder die right after; a later one may reuse the address.
    class Maker : public OVObject, public OVCoding {
    public:
        std::string classNameForCoder() const override { return "Maker"; }
        void encodeWithCoder(OVKeyedArchiver& coder) const override {
            // Each temporary parameter is destroyed at the end of its statement, so the next may
            // be built at the same address. An archiver that knew objects by address alone,
            // without keeping them alive, could take the second for the first and store one entry
            // where four are due.
            for (int i = 0; i < 4; ++i) coder.encodeObject(parameter("T", "t" + std::to_string(i), float(i)));
        }
    };
    auto plist = OVPlistRead(OVKeyedArchiver::archivedDataWithRootObject(std::make_shared<Maker>()));
    ASSERT_TRUE(plist.ok());
    const auto& root = plist->dictionaryValue().find("$objects")->arrayValue()[1].dictionaryValue();
    std::set<uint64_t> uids;
    // Unkeyed values are named by position from "$0", so four calls give "$0" to "$3". Four
    // different references prove four separate entries, although the parameters share the
    // identifier "T".
    for (const char* k : {"$0", "$1", "$2", "$3"}) uids.insert(root.find(k)->uidValue());
    EXPECT_EQ(uids.size(), 4u);
}

// ---------------------------------------------------------------------------------------------------------------

TEST(OVKeyedArchiveRoundTrip, EveryKindOfValueComesBack) {
    auto registry = makeRegistry();
    auto original = sampleLayer();
    // Decoding uses the local registry, so the classes that can appear are those makeRegistry
    // lists. The result is a typed pointer inside a result object, hence the double dereference
    // below.
    auto back = OVKeyedUnarchiver::unarchivedObject<TestLayer>(OVKeyedArchiver::archivedDataWithRootObject(original),
                                                               *registry);
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
    const TestLayer& l = **back;
    ASSERT_EQ(l.effects.size(), 2u);
    // This compares pointers, not contents. The two references to one table entry must give the
    // same object, or a change made through the favourite would not show in the list.
    EXPECT_EQ(l.favourite, l.effects[0]);  // one object, decoded once
    EXPECT_EQ(l.missing, nullptr);
    ASSERT_EQ(l.effects[0]->parameters.size(), 3u);
    EXPECT_EQ(l.effects[0]->parameters[1]->identifier, "E_b");
    EXPECT_EQ(l.effects[0]->parameters[1]->value, -3.25f);
    // The array is declared with the base class, so the cast shows that the stored class name, and
    // not the type asked for, decided which object was made.
    auto sep = std::dynamic_pointer_cast<TestSeparator>(l.effects[0]->parameters[2]);
    ASSERT_NE(sep, nullptr);
    EXPECT_TRUE(sep->representsTab);
    EXPECT_EQ(l.name, "Layer 1");
    EXPECT_FALSE(l.enabled);
    EXPECT_EQ(l.size, (OVSize{3000, 2000.5}));
    EXPECT_EQ(l.mask, original->mask);
    EXPECT_EQ(l.inlineBytes, original->inlineBytes);
    EXPECT_EQ(l.orientation, 6);
    EXPECT_EQ(l.big, original->big);
    EXPECT_EQ(l.ratio, original->ratio);
    EXPECT_EQ(l.properties, original->properties);
    EXPECT_EQ(l.unkeyedFirst->name, "First");
    EXPECT_EQ(l.unkeyedSecond->name, "Second");
}

TEST(OVKeyedArchiveRoundTrip, RootItemsOfNestedDictionariesAndTheNullStringComeBack) {
    auto registry = makeRegistry();
    auto p = parameter("G_p", "P", 4);
    // An archive item can mix dictionaries, coded objects and plain values, which a property list
    // cannot. The object here lies three dictionaries deep, and the text lies beside them at the
    // top.
    OVArchiveItem root = OVArchiveItem::dictionary(
        {{"Params", OVArchiveItem::dictionary({{"Group", OVArchiveItem::dictionary({{"G_p", OVArchiveItem(p)}})}})},
         {"Text", OVArchiveItem(OVPlistValue::string("$null"))}});
    auto back = OVKeyedUnarchiver::unarchivedRootItem(OVKeyedArchiver::archivedDataWithRootItem(root), *registry);
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
    const OVArchiveItem* inner = back->valueForKey("Params")->valueForKey("Group")->valueForKey("G_p");
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(inner->objectAs<TestParameter>()->value, 4.0f);
    // A string that happens to read "$null" is a string, not nil.
    ASSERT_EQ(back->valueForKey("Text")->kind(), OVArchiveItem::Kind::Value);
    // Entry 0 of the table is the same text and stands for nil. If the archiver merged this string
    // with that entry, as it merges other equal strings, the value would come back as nil.
    EXPECT_EQ(back->valueForKey("Text")->value().stringValue(), "$null");
}

TEST(OVKeyedArchiveRoundTrip, ANilRootIsRefusedWhereAnObjectIsExpected) {
    auto registry = makeRegistry();
    // A null root can be written. It is valid for the caller who asks for an item, since an item
    // can be nil, but an error for the caller who asks for an object, who so never receives a null
    // pointer as a success.
    Bytes data = OVKeyedArchiver::archivedDataWithRootObject(nullptr);
    auto item = OVKeyedUnarchiver::unarchivedRootItem(data, *registry);
    ASSERT_TRUE(item.ok());
    EXPECT_TRUE(item->isNil());
    EXPECT_FALSE(OVKeyedUnarchiver::unarchivedObject<TestLayer>(data, *registry).ok());
}

// ---------------------------------------------------------------------------------------------------------------

TEST(OVKeyedArchivePlatformLayout, HandBuiltArchiveWithOtherOrderAndMutableFormsIsRead) {
    // Class dictionaries first, "$class" last, mutable string and data objects, a dictionary and an unkeyed value:
    // forms another writer may produce.
    auto registry = makeRegistry();
    // Slots run from 0. The layer is 1; its array is 4, holding effect 5; its name, data and
    // properties are 6, 7 and 8; the unkeyed parameter is 11. Entry 14, the text "key", serves
    // both as the dictionary's key and as the parameter's identifier. Inserting an entry shifts
    // the numbers after it.
    OVPlistArray objects = {
        str("$null"),
        dict({{"_effects", uid(4)},
              {"_name", uid(6)},
              {"_data", uid(7)},
              {"_properties", uid(8)},
              {"_size", str("{ 10 ,20 }")},
              {"_orientation", OVPlistValue::integer(3)},
              {"_ratio", OVPlistValue::float32(0.5f)},
              {"$0", uid(11)},
              {"$class", uid(3)}}),
        classDict("NSMutableArray", {"NSMutableArray", "NSArray", "NSObject"}),
        classDict("TestLayer", {"TestLayer", "NSObject"}),
        dict({{"NS.objects", OVPlistValue::array({uid(5)})}, {"$class", uid(2)}}),
        dict({{"_parameters", uid(13)}, {"$class", uid(12)}}),
        dict({{"NS.string", str("Hand made")}, {"$class", uid(9)}}),
        dict({{"NS.bytes", OVPlistValue::data(Bytes{1, 2, 3})}, {"$class", uid(10)}}),
        dict({{"NS.keys", OVPlistValue::array({uid(14)})},
              {"NS.objects", OVPlistValue::array({uid(15)})},
              {"$class", uid(16)}}),
        classDict("NSMutableString", {"NSMutableString", "NSString", "NSObject"}),
        classDict("NSMutableData", {"NSMutableData", "NSData", "NSObject"}),
        dict({{"_identifier", uid(14)}, {"_value", OVPlistValue::integer(7)}, {"$class", uid(17)}}),
        classDict("TestEffect", {"TestEffect", "NSObject"}),
        dict({{"NS.objects", OVPlistValue::array()}, {"$class", uid(2)}}),
        str("key"),
        OVPlistValue::real(2.5),
        classDict("NSDictionary", {"NSDictionary", "NSObject"}),
        classDict("TestParameter", {"TestParameter", "NSObject"}),
    };
    auto back = OVKeyedUnarchiver::unarchivedObject<TestLayer>(archiveOf(objects), *registry);
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
    const TestLayer& l = **back;
    ASSERT_EQ(l.effects.size(), 1u);
    EXPECT_TRUE(l.effects[0]->parameters.empty());
    // The name is an object with its text under "NS.string", not a plain string entry.
    // decodeString must accept both forms, as decodeData does for "NS.bytes".
    EXPECT_EQ(l.name, "Hand made");
    EXPECT_EQ(l.mask, (Bytes{1, 2, 3}));
    EXPECT_EQ(l.properties, dict({{"key", OVPlistValue::real(2.5)}}));
    // The stored text has blanks inside the braces and before the comma, unlike the form our
    // archiver writes, so the parser must allow spaces around the numbers.
    EXPECT_EQ(l.size, (OVSize{10, 20}));
    EXPECT_EQ(l.orientation, 3);
    // Stored as a 32-bit float and read as a double. One half is exact in both, so plain equality
    // is valid here.
    EXPECT_EQ(l.ratio, 0.5);
    EXPECT_TRUE(l.enabled);  // absent: the class's fallback
    ASSERT_NE(l.unkeyedFirst, nullptr);
    EXPECT_EQ(l.unkeyedFirst->identifier, "key");
    EXPECT_EQ(l.unkeyedFirst->value, 7.0f);  // an integer where a float is asked is converted
    // The archive holds "$0" but no "$1". The second unkeyed decode answers null without an error,
    // or the whole result above would have failed.
    EXPECT_EQ(l.unkeyedSecond, nullptr);
}

TEST(OVKeyedArchivePlatformLayout, ARepeatedDictionaryKeyKeepsTheLastValue) {
    auto registry = makeRegistry();
    // Keys 3, 4, 3 pair with objects 5, 5, 6, which reads a = 1, b = 1, a = 2. The result has two
    // entries: "a" keeps its first position but takes the later value 2.
    Bytes data = archiveOf({str("$null"),
                            dict({{"$class", uid(2)},
                                  {"NS.keys", OVPlistValue::array({uid(3), uid(4), uid(3)})},
                                  {"NS.objects", OVPlistValue::array({uid(5), uid(5), uid(6)})}}),
                            classDict("NSDictionary", {"NSDictionary", "NSObject"}), str("a"), str("b"),
                            OVPlistValue::integer(1), OVPlistValue::integer(2)});
    auto back = OVKeyedUnarchiver::unarchivedRootItem(data, *registry);
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
    ASSERT_EQ(back->entries().size(), 2u);
    EXPECT_EQ(back->entries()[0].first, "a");
    EXPECT_EQ(back->valueForKey("a")->value(), OVPlistValue::integer(2));
}

TEST(OVKeyedArchivePlatformLayout, ScalarDecodingChecksTypesAndRanges) {
    // The registry holds the address of this variable, so the loop below can assign a new decode
    // function for each case while the registry stays the same.
    std::function<void(OVKeyedUnarchiver&)> probe;
    auto registry = makeRegistry(&probe);
    // The value is stored under the key "k" of a Probe object. The ok field says whether the whole
    // archive is accepted, and it is separate from the value the decode call returns: 2 to the
    // power of 40 read as int32 gives 0 and also fails the archive.
    struct Case {
        const char* name;
        OVPlistValue stored;
        std::function<void(OVKeyedUnarchiver&)> decode;  // EXPECTs on the decoded value
        bool ok;
    };
    auto expectInt32 = [](int32_t v) { return [v](OVKeyedUnarchiver& c) { EXPECT_EQ(c.decodeInt32("k"), v); }; };
    auto expectFloat = [](float v) { return [v](OVKeyedUnarchiver& c) { EXPECT_EQ(c.decodeFloat("k"), v); }; };
    auto expectBool = [](bool v) { return [v](OVKeyedUnarchiver& c) { EXPECT_EQ(c.decodeBool("k"), v); }; };
    auto expectSize = [](OVSize v) { return [v](OVKeyedUnarchiver& c) { EXPECT_EQ(c.decodeSize("k"), v); }; };
    // Adapts a callable to the signature of the table, for cases that need several checks or whose
    // returned value does not matter because the failure is what counts.
    auto any = [](auto call) { return [call](OVKeyedUnarchiver& c) { call(c); }; };
    Case cases[] = {
        {"int32", OVPlistValue::integer(-5), expectInt32(-5), true},
        {"int32 too large", OVPlistValue::integer(int64_t(1) << 40), expectInt32(0), false},
        {"int32 from string", str("5"), expectInt32(0), false},
        {"int32 from bool", OVPlistValue::boolean(true), expectInt32(1), true},
        {"int64 from unsigned above range", OVPlistValue::unsignedInteger(UINT64_MAX),
         any([](OVKeyedUnarchiver& c) { c.decodeInt64("k"); }), false},
        {"float from double", OVPlistValue::real(0.25), expectFloat(0.25f), true},
        {"float from integer", OVPlistValue::integer(3), expectFloat(3.0f), true},
        {"float out of range", OVPlistValue::real(1e300), expectFloat(0), false},
        {"float from data", OVPlistValue::data(Bytes{1}), expectFloat(0), false},
        {"float from reference", uid(0), expectFloat(0), false},
        {"double from string", str("1.0"), any([](OVKeyedUnarchiver& c) { EXPECT_EQ(c.decodeDouble("k"), 0.0); }),
         false},
        {"bool", OVPlistValue::boolean(true), expectBool(true), true},
        {"bool from integer", OVPlistValue::integer(2), expectBool(true), true},
        {"bool from string", str("YES"), expectBool(false), false},
        {"size", str("{1.5, -2}"), expectSize({1.5, -2}), true},
        {"size without comma", str("{1 2}"), expectSize({}), false},
        {"size with trailing text", str("{1, 2}x"), expectSize({}), false},
        {"size not finite", str("{inf, 2}"), expectSize({}), false},
        {"size from number", OVPlistValue::integer(3), expectSize({}), false},
        {"bytes", OVPlistValue::data(Bytes{4, 5}), any([](OVKeyedUnarchiver& c) {
             EXPECT_EQ(c.decodeBytes("k"), (Bytes{4, 5}));
         }),
         true},
        {"bytes from reference", uid(3), any([](OVKeyedUnarchiver& c) { EXPECT_TRUE(c.decodeBytes("k").empty()); }),
         false},
        {"string inline instead of referenced", str("x"),
         any([](OVKeyedUnarchiver& c) { EXPECT_FALSE(c.decodeString("k").has_value()); }), false},
        {"string from a referenced number", uid(4), any([](OVKeyedUnarchiver& c) { c.decodeString("k"); }), false},
        {"data from a referenced string", uid(3), any([](OVKeyedUnarchiver& c) { c.decodeData("k"); }), false},
        {"string", uid(3), any([](OVKeyedUnarchiver& c) { EXPECT_EQ(c.decodeString("k"), "text"); }), true},
        {"nil object", uid(0), any([](OVKeyedUnarchiver& c) {
             // A stored reference to entry 0 counts as present, yet decodes as null for an object
             // and as no value for a string, without an error.
             EXPECT_TRUE(c.containsValueForKey("k"));
             EXPECT_EQ(c.decodeObject<TestParameter>("k"), nullptr);
             EXPECT_FALSE(c.decodeString("k").has_value());
         }),
         true},
        {"absent keys", OVPlistValue::integer(1), any([](OVKeyedUnarchiver& c) {
             // An absent key is no error either: scalars answer zero or false, objects null and
             // arrays no value. Classes rely on this to read archives that lack some of their
             // fields.
             EXPECT_FALSE(c.containsValueForKey("other"));
             EXPECT_EQ(c.decodeFloat("other"), 0.0f);
             EXPECT_FALSE(c.decodeBool("other"));
             EXPECT_EQ(c.decodeSize("other"), OVSize());
             EXPECT_EQ(c.decodeObject<TestParameter>("other"), nullptr);
             EXPECT_FALSE(c.decodeArrayOfObjects<TestParameter>("other").has_value());
         }),
         true},
        {"object of another class", uid(5),
         any([](OVKeyedUnarchiver& c) { EXPECT_EQ(c.decodeObject<TestEffect>("k"), nullptr); }), false},
        {"array where an object is asked", uid(7),
         any([](OVKeyedUnarchiver& c) { c.decodeObject<TestParameter>("k"); }), false},
        {"array of the wrong class", uid(7), any([](OVKeyedUnarchiver& c) { c.decodeArrayOfObjects<TestEffect>("k"); }),
         false},
        {"array of objects", uid(7), any([](OVKeyedUnarchiver& c) {
             // The array at entry 7 holds one parameter. The same entry is refused in the cases
             // above when a single object or another element class is asked for.
             auto a = c.decodeArrayOfObjects<TestParameter>("k");
             ASSERT_TRUE(a.has_value());
             EXPECT_EQ(a->size(), 1u);
         }),
         true},
        {"property list of an object", uid(7), any([](OVKeyedUnarchiver& c) { c.decodePropertyList("k"); }), false},
    };
    // The number beside each entry is its place in the finished table, three more than its place
    // in this list, because probeArchive puts its own three entries first. The references in the
    // cases above use these numbers, so new entries belong at the end.
    OVPlistArray extra = {
        str("text"),  // 3
        OVPlistValue::integer(9),  // 4
        dict({{"$class", uid(6)}}),  // 5: a TestParameter
        classDict("TestParameter", {"TestParameter", "NSObject"}),  // 6
        dict({{"$class", uid(8)}, {"NS.objects", OVPlistValue::array({uid(5)})}}),  // 7
        classDict("NSArray", {"NSArray", "NSObject"}),  // 8
    };
    for (const auto& c : cases) {
        probe = c.decode;
        // Decoding runs the case's function inside the Probe factory, so its expectations are
        // checked during this call, before the result is examined.
        auto result = OVKeyedUnarchiver::unarchivedRootItem(probeArchive({{"k", c.stored}}, extra), *registry);
        EXPECT_EQ(result.ok(), c.ok) << c.name;
        if (!result.ok()) {
            EXPECT_EQ(result.error().code, kOVCoderReadCorruptError) << c.name;
        }
    }
}

TEST(OVKeyedArchivePlatformLayout, AFirstErrorStopsLaterDecodingAndIsTheOneReported) {
    // The first read fails because text is stored where an integer is asked. From then on the
    // coder answers empty values, so "good" gives 0 although 4 is stored, and the later failure
    // must not replace the first one.
    std::function<void(OVKeyedUnarchiver&)> probe = [](OVKeyedUnarchiver& c) {
        c.decodeInt32("bad");
        EXPECT_TRUE(c.hasError());
        EXPECT_EQ(c.decodeInt32("good"), 0);  // answered empty once failed
        c.failWithError(OVError("later", 1, "later"));
    };
    auto registry = makeRegistry(&probe);
    auto r =
        OVKeyedUnarchiver::unarchivedRootItem(probeArchive({{"bad", str("x")}, {"good", OVPlistValue::integer(4)}}),
                                              *registry);
    ASSERT_FALSE(r.ok());
    // The message names the key in quotes, which identifies the first failed read. The text of the
    // later error would not contain it.
    EXPECT_NE(r.error().localizedDescription.find("\"bad\""), std::string::npos);
}

// ---------------------------------------------------------------------------------------------------------------

TEST(OVKeyedArchiveDamaged, MalformedArchivesAreRefused) {
    // Two entries are used by several cases, so they are built once. The cases run from the
    // container inwards: the outer dictionary, the root, the class entries, references and cycles,
    // and finally the contents of collections and members.
    auto registry = makeRegistry();
    const OVPlistValue paramClass = classDict("TestParameter", {"TestParameter", "NSObject"});
    const OVPlistValue arrayClass = classDict("NSArray", {"NSArray", "NSObject"});
    // In the indirect cycle, effect 1 refers to array 2, which refers back to 1. In the last case
    // the array is well formed, but its element, entry 5, is a TestEffect while the factory asks
    // for TestParameter, so it is the element's class that is refused.
    struct Case {
        const char* name;
        Bytes data;
    } cases[] = {
        {"not a property list", Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"top level is an array", OVPlistWriteBinary(OVPlistValue::array())},
        {"wrong archiver", OVPlistWriteBinary(dict({{"$archiver", str("Other")}}))},
        {"wrong version",
         OVPlistWriteBinary(dict({{"$archiver", str("NSKeyedArchiver")}, {"$version", OVPlistValue::integer(5)}}))},
        {"no top", OVPlistWriteBinary(dict({{"$archiver", str("NSKeyedArchiver")},
                                            {"$version", OVPlistValue::integer(100000)},
                                            {"$objects", OVPlistValue::array({str("$null")})}}))},
        {"root not a reference", archiveOf({str("$null"), str("x")}, OVPlistValue::integer(1))},
        {"first object not $null", archiveOf({str("nothing"), str("x")})},
        {"dangling root", archiveOf({str("$null")}, uid(5))},
        {"dangling member", archiveOf({str("$null"), dict({{"$class", uid(2)}, {"_name", uid(99)}}), paramClass})},
        {"unknown class", archiveOf({str("$null"), dict({{"$class", uid(2)}}), classDict("Evil", {"Evil"})})},
        {"class known only elsewhere",
         archiveOf({str("$null"), dict({{"$class", uid(2)}}), classDict("OVUnregistered", {"OVUnregistered"})})},
        {"no class", archiveOf({str("$null"), dict({{"_name", uid(0)}})})},
        {"class is the null entry", archiveOf({str("$null"), dict({{"$class", uid(0)}})})},
        {"class not a dictionary", archiveOf({str("$null"), dict({{"$class", uid(2)}}), str("TestParameter")})},
        {"class name not a string",
         archiveOf({str("$null"), dict({{"$class", uid(2)}}), dict({{"$classname", OVPlistValue::integer(1)}})})},
        {"class chain not strings", archiveOf({str("$null"), dict({{"$class", uid(2)}}),
                                               dict({{"$classname", str("TestParameter")},
                                                     {"$classes", OVPlistValue::array({OVPlistValue::integer(1)})}})})},
        {"object table entry is a reference", archiveOf({str("$null"), uid(0)})},
        {"object refers to itself", archiveOf({str("$null"), dict({{"$class", uid(2)}, {"_parameters", uid(1)}}),
                                               classDict("TestEffect", {"TestEffect"})})},
        {"indirect cycle", archiveOf({str("$null"), dict({{"$class", uid(3)}, {"_parameters", uid(2)}}),
                                      dict({{"$class", uid(4)}, {"NS.objects", OVPlistValue::array({uid(1)})}}),
                                      classDict("TestEffect", {"TestEffect"}), arrayClass})},
        {"array holds nil",
         archiveOf(
             {str("$null"), dict({{"$class", uid(2)}, {"NS.objects", OVPlistValue::array({uid(0)})}}), arrayClass})},
        {"array holds plain integers",
         archiveOf({str("$null"),
                    dict({{"$class", uid(2)}, {"NS.objects", OVPlistValue::array({OVPlistValue::integer(1)})}}),
                    arrayClass})},
        {"array without its objects", archiveOf({str("$null"), dict({{"$class", uid(2)}}), arrayClass})},
        {"dictionary with more keys than objects", archiveOf({str("$null"),
                                                              dict({{"$class", uid(2)},
                                                                    {"NS.keys", OVPlistValue::array({uid(3), uid(3)})},
                                                                    {"NS.objects", OVPlistValue::array({uid(3)})}}),
                                                              classDict("NSDictionary", {"NSDictionary"}), str("k")})},
        {"dictionary key not a string",
         archiveOf({str("$null"),
                    dict({{"$class", uid(2)},
                          {"NS.keys", OVPlistValue::array({uid(3)})},
                          {"NS.objects", OVPlistValue::array({uid(3)})}}),
                    classDict("NSDictionary", {"NSDictionary"}), OVPlistValue::integer(1)})},
        {"mutable string without text",
         archiveOf({str("$null"), dict({{"$class", uid(2)}}), classDict("NSMutableString", {"NSMutableString"})})},
        {"date without time", archiveOf({str("$null"), dict({{"$class", uid(2)}, {"NS.time", str("now")}}),
                                         classDict("NSDate", {"NSDate"})})},
        {"factory reports an error",
         archiveOf({str("$null"), dict({{"$class", uid(2)}}), classDict("Failing", {"Failing"})})},
        {"factory makes nothing", archiveOf({str("$null"), dict({{"$class", uid(2)}}), classDict("Empty", {"Empty"})})},
        {"member of the wrong type",
         archiveOf({str("$null"), dict({{"$class", uid(2)}, {"_value", str("high")}}), paramClass})},
        {"collection where an object is asked",
         archiveOf({str("$null"), dict({{"$class", uid(2)}, {"_parameters", uid(3)}}),
                    classDict("TestEffect", {"TestEffect"}),
                    dict({{"$class", uid(4)}, {"NS.objects", OVPlistValue::array({uid(5)})}}), arrayClass,
                    dict({{"$class", uid(6)}}), classDict("TestEffect", {"TestEffect"})})},
    };
    for (const auto& c : cases) {
        // Asking for the base class OVObject means a decoded object cannot be refused merely for
        // being of another type than the test named, so a broken member has to be noticed while it
        // is being decoded.
        auto r = OVKeyedUnarchiver::unarchivedObject<OVObject>(c.data, *registry);
        EXPECT_FALSE(r.ok()) << c.name;
        // This case keeps the domain and code its factory chose, so it is left out here; the next
        // test checks both. A factory that returns null is not exempt and must give the
        // corrupt-archive error.
        if (!r.ok() && std::string(c.name) != "factory reports an error") {
            EXPECT_EQ(r.error().code, kOVCoderReadCorruptError) << c.name;
            EXPECT_EQ(r.error().domain, kOVErrorDomainCrestel) << c.name;
        }
    }
}

TEST(OVKeyedArchiveDamaged, AFactoryErrorReachesTheCallerUnchanged) {
    auto registry = makeRegistry();
    // The unarchiver must hand on the domain "test.domain" and the code 7 instead of wrapping them
    // in its own corrupt-archive error, so that a class can explain its refusal to the caller.
    auto r = OVKeyedUnarchiver::unarchivedRootItem(
        archiveOf({str("$null"), dict({{"$class", uid(2)}}), classDict("Failing", {"Failing"})}), *registry);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain, "test.domain");
    EXPECT_EQ(r.error().code, 7);
}

TEST(OVKeyedArchiveDamaged, TheSharedRegistryDoesNotLeakIntoALocalOne) {
    // A class registered process-wide is still unknown to a registry that did not register it.
    OVCodingRegistry::shared().registerClass("SharedOnly", "NSObject", [](OVKeyedUnarchiver&) {
        return OVResult<std::shared_ptr<OVObject>>(std::shared_ptr<OVObject>(std::make_shared<Probe>()));
    });
    Bytes data = archiveOf({str("$null"), dict({{"$class", uid(2)}}), classDict("SharedOnly", {"SharedOnly"})});
    // Without a registry argument the shared one is used. This success shows the archive itself is
    // sound, so the refusal below can come only from the local registry not knowing the class.
    EXPECT_TRUE(OVKeyedUnarchiver::unarchivedRootItem(data).ok());
    auto local = makeRegistry();
    auto r = OVKeyedUnarchiver::unarchivedRootItem(data, *local);
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().localizedDescription.find("unknown class SharedOnly"), std::string::npos);
}

TEST(OVKeyedArchiveDamaged, NestingBeyondTheLimitIsRefused) {
    // Arrays nested one in another, deeper than the limit.
    OVPlistArray objects = {str("$null"), classDict("NSArray", {"NSArray"})};
    // Five levels more than the limit, so the refusal does not hinge on whether the root counts as
    // a level.
    const size_t depth = kOVArchiveMaxDepth + 5;
    for (size_t i = 0; i < depth; ++i) {
        OVPlistArray next;
        // Before the push, the array being built will land at index size() and the next one at
        // size() + 1. With two entries present, the first array becomes 2 and refers to 3. The
        // last array stays empty, which ends the chain without a dangling reference.
        if (i + 1 < depth) next.push_back(uid(objects.size() + 1));
        objects.push_back(dict({{"$class", uid(1)}, {"NS.objects", OVPlistValue::array(next)}}));
    }
    auto r = OVKeyedUnarchiver::unarchivedRootItem(archiveOf(objects, uid(2)), *makeRegistry());
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().localizedDescription.find("nested too deeply"), std::string::npos);
}

TEST(OVKeyedArchiveDamaged, SharedCollectionsCannotExpandWithoutBound) {
    // Array i holds array i+1 twice, 60 levels: the item graph stays shared, a property-list copy would not.
    std::function<void(OVKeyedUnarchiver&)> probe = [](OVKeyedUnarchiver& c) {
        // Decoding as items must succeed, since both elements can refer to one shared item and the
        // work grows with the number of entries. The property-list call after it has to copy the
        // shared parts and is the one that must stop.
        EXPECT_EQ(c.decodeItem("k").items().size(), 2u);
        c.decodePropertyList("k");
    };
    auto registry = makeRegistry(&probe);
    OVPlistArray extra = {classDict("NSArray", {"NSArray"})};  // 3
    // Entry 3 is the class, so the levels start at 4. The first 59 are arrays that name the next
    // entry twice and the last is an integer. A full copy would hold 2 to the power of 59
    // integers, from a table of just over sixty entries.
    const uint64_t first = 4, levels = 60;
    for (uint64_t i = 0; i < levels; ++i) {
        uint64_t next = first + i + 1;
        extra.push_back(i + 1 < levels
                            ? dict({{"$class", uid(3)}, {"NS.objects", OVPlistValue::array({uid(next), uid(next)})}})
                            : OVPlistValue::integer(1));
    }
    auto r = OVKeyedUnarchiver::unarchivedRootItem(probeArchive({{"k", uid(first)}}, extra), *registry);
    ASSERT_FALSE(r.ok());
    // The text matters: it shows that the size limit stopped the copy, not the nesting limit,
    // which these levels stay within.
    EXPECT_NE(r.error().localizedDescription.find("size limit"), std::string::npos);
}

TEST(OVKeyedArchiveDamaged, OversizedCountsInTheContainerAreRefused) {
    Bytes data = OVKeyedArchiver::archivedDataWithRootObject(sampleLayer());
    // Claim far more objects than the file holds.
    Bytes patched = data;
    // A binary property list ends in a 32-byte trailer whose object count is a big-endian 64-bit
    // number starting 24 bytes before the end. Writing 0F and then seven FF bytes claims 2 to the
    // power of 60 minus 1 objects. The count must be checked against the data's size before it is
    // used to reserve memory.
    for (size_t i = 0; i < 8; ++i) patched[patched.size() - 24 + i] = i == 0 ? 0x0F : 0xFF;
    auto r = OVKeyedUnarchiver::unarchivedRootItem(patched, *makeRegistry());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().code, kOVCoderReadCorruptError);
}

TEST(OVKeyedArchiveDamaged, EveryTruncationAndSingleByteChangeIsHandled) {
    auto registry = makeRegistry();
    const Bytes good = OVKeyedArchiver::archivedDataWithRootObject(sampleLayer());
    // The untouched archive must decode first. Otherwise the refusals below could come from a
    // fault in the sample and would prove nothing about truncation.
    ASSERT_TRUE(OVKeyedUnarchiver::unarchivedObject<TestLayer>(good, *registry).ok());
    // Lengths run from 0 to one byte short of the whole. Each shortened copy loses the end of the
    // trailer, which is needed to find the objects, so it must be refused.
    for (size_t n = 0; n < good.size(); ++n)
        EXPECT_FALSE(
            OVKeyedUnarchiver::unarchivedRootItem(Bytes(good.begin(), good.begin() + ptrdiff_t(n)), *registry).ok());
    // Starts at 8 to leave the format's eight-byte header intact; with a damaged header the data
    // could be turned away before the code behind it ran.
    for (size_t i = 8; i < good.size(); ++i) {
        // Besides the two extremes, one bit is flipped in the low half and one in the high half of
        // the byte. In an object's marker byte the high half holds the type and the low half often
        // a length, so both kinds of damage occur.
        for (uint8_t x : {uint8_t(0), uint8_t(good[i] ^ 1), uint8_t(good[i] ^ 0x10), uint8_t(0xFF)}) {
            Bytes b = good;
            // The outcome is not checked, because some changes leave a valid archive, such as
            // another letter in a name, or no change where the byte already had that value. The
            // requirement is that decoding returns without crashing or hanging.
            b[i] = x;
            (void)OVKeyedUnarchiver::unarchivedObject<TestLayer>(b, *registry);
        }
    }
}
