// Engine archive: hand-built archives of each class, older forms, malformed archives, round trips and stable bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "effects/OVEffectsCatalogue.h"
#include "engine/CamData.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "engine/OVParameter.h"
#include "engine/archive_fixtures.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"

namespace {

using namespace ov;
using archivetest::F;
using archivetest::Fields;
using archivetest::HandArchive;
using archivetest::U;

// Registers the effects and the archive classes once, before the first test, since the archives
// below name their classes as strings.
class ArchiveTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        OVRegisterEffectsCatalogue();
        OVRegisterEngineArchive();
    }
};

// Searches the groups in order and returns the first match, or null when there is none. Callers
// use the result unchecked, so a misspelt identifier crashes the test instead of failing it.
OVParameterPtr findParameter(const OVLayerPtr& layer, const std::string& identifier) {
    for (const auto& g : layer->groups())
        for (const auto& p : g->parameters())
            if (p->identifier() == identifier) return p;
    return nullptr;
}

std::vector<uint8_t> maskBytes(const OVMaskRef& mask) {
    std::vector<uint8_t> out;
    // Committed mask data is read on the image processing queue, and the call waits for it, so the
    // copy is complete before it is returned. One byte per pixel is taken, width times height in
    // all.
    runSynchronouslyOnImageProcessingQueue(
        [&] { out.assign(mask->committedData(), mask->committedData() + mask->width() * mask->height()); });
    return out;
}

// ---- Hand-built archives --------------------------------------------------------------------------------------

TEST_F(ArchiveTest, ParameterKindsDecodeTheirKeys) {
    // Objects are added from the inside out: adding one returns its id, outer objects refer to it
    // by that id, and bytes() takes the id of the root.
    HandArchive a;
    // The arguments are identifier, minimum, maximum, value, default and name, as the checks on
    // the first item below show.
    Fields sep = a.parameterFields("", 0, 0, 0, 0, "Section");
    sep.emplace_back("_representsTab", OVPlistValue::boolean(true));
    const uint64_t list = a.array({a.object("OVParameter", a.parameterFields("X_a", -10, 20, 3.5f, 1, "A")),
                                   a.object("OVAmountParameter", a.parameterFields("X_b", 0, 100, 40, 100)),
                                   a.object("OVSepparatorParameter", sep), a.customCell({0.25, 0.75}, {0.5, 0.5})});
    auto root = OVUnarchivedEngineRootItem(a.bytes(list));
    ASSERT_TRUE(root.ok()) << root.error().localizedDescription;
    const auto& items = root->items();
    // The items must come back in archive order, since the checks below go by index, and a wrong
    // count would make that indexing invalid.
    ASSERT_EQ(items.size(), 4u);

    auto plain = items[0].objectAs<OVParameter>();
    EXPECT_EQ(plain->identifier(), "X_a");
    EXPECT_EQ(plain->name(), "A");
    EXPECT_EQ(plain->minValue(), -10);
    EXPECT_EQ(plain->maxValue(), 20);
    EXPECT_EQ(plain->value(), 3.5f);
    EXPECT_EQ(plain->defaultValue(), 1);
    EXPECT_FALSE(plain->enabled());

    auto amount = items[1].objectAs<OVAmountParameter>();
    ASSERT_TRUE(amount);
    EXPECT_EQ(amount->value(), 40);
    // The stored 40 and the final value are separate readings; this parameter gives 100 for the
    // latter.
    EXPECT_EQ(amount->finalValue(), 100.0f);

    auto separator = items[2].objectAs<OVSepparatorParameter>();
    ASSERT_TRUE(separator);
    EXPECT_TRUE(separator->representsTab());
    EXPECT_EQ(separator->name(), "Section");

    auto cell = items[3].objectAs<OVCustomCellParameter>();
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->values(), (std::vector<double>{0.25, 0.75}));
    EXPECT_EQ(cell->defaultValues(), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(cell->cellClass(), "OVVignetteControlCell");
}

TEST_F(ArchiveTest, UnknownCellClassLeavesTheParameterWithoutOne) {
    HandArchive a;
    auto p = OVUnarchivedEngineObject<OVCustomCellParameter>(a.bytes(a.customCell({0.1}, {0.2}, "NoSuchCell")));
    ASSERT_TRUE(p.ok());
    // An unknown cell class is tolerated and becomes an empty name while the lists are still read.
    // An unknown class for an archived object, by contrast, fails the whole read.
    EXPECT_EQ((*p)->cellClass(), "");
    EXPECT_EQ((*p)->values(), std::vector<double>{0.1});
}

// The merge into fresh parameters: last archived of an identifier wins, unknown ones are dropped, missing ones
// keep their defaults, ranges are taken over, and the custom cell takes the values of the last unnamed entry.
TEST_F(ArchiveTest, EffectMergesArchivedValuesIntoFreshParameters) {
    HandArchive a;
    // Amount appears twice with different ranges, values and defaults, so the result shows which
    // entry was used, and Gone is an identifier the effect does not have.
    const uint64_t effect = a.effect("OVVignetteEffect", {
                                                             a.parameter("OVVignetteEffect_Amount", -100, 100, 10, 0),
                                                             a.parameter("OVVignetteEffect_Gone", 0, 1, 1, 0),
                                                             a.parameter("OVVignetteEffect_Amount", -50, 60, 30, 5),
                                                             a.customCell({0.2, 0.8}, {0.5, 0.5}),
                                                         });
    auto decoded = OVUnarchivedEngineObject<OVEffect>(a.bytes(effect));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription;
    const auto& params = (*decoded)->parameters();
    // Seven is the effect's own parameter count, not the four entries archived: the list is built
    // fresh and the archive just fills it in.
    ASSERT_EQ(params.size(), 7u);
    // Value, range and default all come from the second Amount entry: 30, -50 to 60, and 5, not
    // 10, -100 to 100, and 0.
    EXPECT_EQ(params[0]->value(), 30);
    EXPECT_EQ(params[0]->minValue(), -50);
    EXPECT_EQ(params[0]->maxValue(), 60);
    EXPECT_EQ(params[0]->defaultValue(), 5);
    EXPECT_EQ(params[1]->identifier(), "OVVignetteEffect_Midpoint");
    EXPECT_EQ(params[1]->value(), 50);  // not archived: default
    auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(params[6]);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->values(), (std::vector<double>{0.2, 0.8}));
    EXPECT_EQ(cell->cellClass(), "OVVignetteControlCell");
    for (const auto& p : params) EXPECT_NE(p->identifier(), "OVVignetteEffect_Gone");
}

// One layer with a switched-off tone group, a value, a 3x2 mask, a name and its switch off.
uint64_t handLayer(HandArchive& a, bool withEnabled) {
    // The group is archived as switched off, which differs from a group that is on, so the flag
    // has to be read for the test to pass.
    const uint64_t tone =
        a.group("OVToneGroup", false,
                {a.effect("OVExposureEffect", {a.parameter("OVExposureEffect_Exposure", -100, 100, 25, 0)})});
    Fields f = a.layerFields({tone}, "{3, 2}", "Sky");
    // Six bytes fill the 3x2 plane, and the mask has the layer's size; a mask of another size
    // makes the layer fail to decode.
    f.emplace_back("_mask", U(a.object("OVMask", a.maskFields(3, 2, {0, 10, 20, 30, 40, 250}))));
    // Left out on request to give the form without the switch, which must decode as on.
    if (withEnabled) f.emplace_back("_enabled", U(a.value(OVPlistValue::boolean(false))));
    return a.object("OVLayer", f);
}

TEST_F(ArchiveTest, ControllerAndLayerFromHandBuiltArchive) {
    HandArchive a;
    const uint64_t layer = handLayer(a, true);
    // Layers are referred to by id, while the orientation stands directly in the controller's
    // dictionary.
    const uint64_t root =
        a.object("OVLayerController", {{"_layers", U(a.array({layer}))}, {"_orientation", OVPlistValue::integer(6)}});
    auto decoded = OVUnarchivedEngineObject<OVLayerController>(a.bytes(root));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription;
    OVLayerControllerPtr c = *decoded;
    EXPECT_EQ(c->orientation(), 6);
    // Building the graph from an archive must not leave steps that the user could undo.
    EXPECT_FALSE(c->undoManager()->canUndo());
    auto layers = c->layers();
    ASSERT_EQ(layers.size(), 1u);
    OVLayerPtr l = layers[0];
    // The layer has to point at the newly decoded controller as its parent.
    EXPECT_EQ(l->parent().get(), static_cast<OVChildDelegate*>(c.get()));
    EXPECT_EQ(l->name(), "Sky");
    EXPECT_FALSE(l->enabled());
    EXPECT_EQ(l->originalSize(), (OVSize{3, 2}));
    ASSERT_EQ(l->groups().size(), 1u);
    EXPECT_FALSE(l->groups()[0]->enabled());
    EXPECT_FALSE(l->groups()[0]->expanded());
    EXPECT_EQ(findParameter(l, "OVExposureEffect_Exposure")->value(), 25);
    ASSERT_TRUE(l->mask());
    // Read back byte for byte in the order written, so a swapped width and height or reordered
    // rows would show.
    EXPECT_EQ(maskBytes(l->mask()), (std::vector<uint8_t>{0, 10, 20, 30, 40, 250}));
}

TEST_F(ArchiveTest, OlderControllerWithoutOrientationReadsTheUnkeyedLayers) {
    HandArchive a;
    const uint64_t layer = handLayer(a, false);
    // Keyed archives store values encoded without a key under "$0", "$1" and so on, so the layer
    // list is the first such value here.
    const uint64_t root = a.object("OVLayerController", {{"$0", U(a.array({layer}))}});
    auto decoded = OVUnarchivedEngineObject<OVLayerController>(a.bytes(root));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription;
    // With no orientation in the archive the controller falls back to 1.
    EXPECT_EQ((*decoded)->orientation(), 1);
    auto layers = (*decoded)->layers();
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_TRUE(layers[0]->enabled());  // no "_enabled": on
    EXPECT_EQ(layers[0]->name(), "Sky");
}

TEST_F(ArchiveTest, FirstLayerMaskHasNoDataAndDecodesInThatMode) {
    HandArchive a;
    // The size is the one source for the width checked below, as this mask has no plane to go with
    // it.
    const uint64_t mask = a.object("OVMask", {{"_firstLayerMode", OVPlistValue::boolean(true)},
                                              {"_size", OVPlistValue::string("{4, 3}")}});
    auto decoded = OVUnarchivedEngineObject<OVMask>(a.bytes(mask));
    ASSERT_TRUE(decoded.ok());
    EXPECT_TRUE((*decoded)->firstLayerMode());
    EXPECT_EQ((*decoded)->width(), 4);

    // The second half uses the real writer: a live mask put in this mode must come back in it.
    OVMaskRef live = OVMask::initWithSize({4, 3});
    live->setFirstLayerMode(true);
    auto back = OVUnarchivedEngineRootItem(OVArchivedEngineData(live));
    ASSERT_TRUE(back.ok());
    EXPECT_TRUE(back->objectAs<OVMask>()->firstLayerMode());
}

// ---- Malformed archives ---------------------------------------------------------------------------------------

struct MalformedCase {
    // Names the case in the failure message, as all of them run in one loop.
    const char* what;
    // Fills the archive it is given and returns the id of the object to use as root.
    std::function<uint64_t(HandArchive&)> build;
};

// Each case is meant to break one rule, and all must end in the same domain and code, so callers
// can treat any bad archive alike.
TEST_F(ArchiveTest, MalformedArchivesFailWithAnError) {
    const std::vector<MalformedCase> cases = {
        {"mask data shorter than the plane",
         [](HandArchive& a) {
             // A 4x4 plane needs 16 bytes and three are given.
             return a.object("OVMask", a.maskFields(4, 4, {1, 2, 3}));
         }},
        {"mask of no size", [](HandArchive& a) { return a.object("OVMask", a.maskFields(0, 4, {})); }},
        {"unknown class", [](HandArchive& a) { return a.object("NSTask", {}); }},
        {"unknown group class", [](HandArchive& a) { return a.group("OVEvilGroup", true, {}); }},
        {"unknown effect class", [](HandArchive& a) { return a.effect("OVEvilEffect", {}); }},
        {"a string where a float belongs",
         [](HandArchive& a) {
             Fields f = a.parameterFields("X", 0, 1, 0, 0);
             // Replaces the fifth field by position, so this case depends on the order in which
             // parameterFields builds its list.
             f[4].second = OVPlistValue::string("big");
             return a.object("OVParameter", f);
         }},
        {"a value that is not finite", [](HandArchive& a) { return a.parameter("X", 0, 1, std::nanf(""), 0); }},
        {"custom-cell list of another length",
         [](HandArchive& a) {
             // Both lists have three entries and agree with each other, but the vignette's own
             // cell takes two, so the fault shows when the effect merges them.
             return a.effect("OVVignetteEffect", {a.customCell({0.1, 0.2, 0.3}, {0, 0, 0})});
         }},
        {"custom-cell lists that disagree",
         [](HandArchive& a) {
             // Two values against one default: the parameter fails by itself, with no effect
             // around it.
             return a.customCell({0.1, 0.2}, {0.5});
         }},
        {"custom-cell values that are not numbers",
         [](HandArchive& a) {
             // Assembled field by field because the helper for custom cells takes numbers, and
             // this case needs a string in the list.
             Fields f = a.parameterFields("", 0, 0, 0, 0);
             f.emplace_back("_values", U(a.array({a.string("x")})));
             f.emplace_back("_defaultValues", U(a.numbers({0})));
             return a.object("OVCustomCellParameter", f);
         }},
        {"effect without a parameter list", [](HandArchive& a) { return a.object("OVExposureEffect", {}); }},
        {"effect list holding a parameter",
         [](HandArchive& a) {
             // The parameter is well formed and of a known class; it is its place in a list of
             // effects that must be refused.
             return a.object("OVToneGroup", {{"_enabled", OVPlistValue::boolean(true)},
                                             {"_effects", U(a.array({a.parameter("X", 0, 1, 0, 0)}))}});
         }},
        {"layer without groups",
         [](HandArchive& a) {
             // The size is present, so the missing group list is what has to cause the failure.
             return a.object("OVLayer", {{"_originalSize", OVPlistValue::string("{1, 1}")}});
         }},
        {"layer whose mask has another size",
         [](HandArchive& a) {
             Fields f = a.layerFields({}, "{8, 8}", "L");
             // Four bytes are right for a 2x2 mask, so the mask decodes by itself and the error
             // comes from comparing it with the 8x8 layer.
             f.emplace_back("_mask", U(a.object("OVMask", a.maskFields(2, 2, {0, 0, 0, 0}))));
             return a.object("OVLayer", f);
         }},
        {"layer switch that is a string",
         [](HandArchive& a) {
             Fields f = a.layerFields({}, "{1, 1}", "L");
             // Text is not converted to a switch; the working archive above stores a boolean in
             // the same place.
             f.emplace_back("_enabled", U(a.string("YES")));
             return a.object("OVLayer", f);
         }},
        {"one group in a layer twice",
         [](HandArchive& a) {
             // Both entries carry the same id and so mean one object, which a layer may not hold
             // twice.
             const uint64_t g = a.group("OVToneGroup", true, {});
             return a.object("OVLayer", a.layerFields({g, g}, "{1, 1}", "L"));
         }},
        {"orientation out of range",
         [](HandArchive& a) {
             // Nine is refused, whereas 1, 3 and 6 are accepted in other tests here.
             return a.object("OVLayerController",
                             {{"_layers", U(a.array({}))}, {"_orientation", OVPlistValue::integer(9)}});
         }},
        {"orientation that is a string",
         [](HandArchive& a) {
             // The integer 6 decodes in the hand-built controller test, so it is the type that is
             // at fault and not the number.
             return a.object("OVLayerController",
                             {{"_layers", U(a.array({}))}, {"_orientation", OVPlistValue::string("6")}});
         }},
        {"controller without layers",
         [](HandArchive& a) {
             return a.object("OVLayerController", {{"_orientation", OVPlistValue::integer(1)}});
         }},
        {"layer list holding a group",
         [](HandArchive& a) {
             // The list itself is valid, but a group is no layer, so the kind of each element has
             // to be checked too.
             return a.object("OVLayerController", {{"_layers", U(a.array({a.group("OVToneGroup", true, {})}))},
                                                   {"_orientation", OVPlistValue::integer(1)}});
         }},
    };
    for (const MalformedCase& c : cases) {
        // A new archive per case keeps the objects of one from leaking into the next.
        HandArchive a;
        const uint64_t root = c.build(a);
        auto result = OVUnarchivedEngineRootItem(a.bytes(root));
        // Fatal, because the two checks after it read the error, which exists just when decoding
        // failed.
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().domain, kOVErrorDomainCrestel) << c.what;
        EXPECT_EQ(result.error().code, kOVCoderReadCorruptError) << c.what;
    }
}

TEST_F(ArchiveTest, TruncatedArchiveBytesFailWithAnError) {
    OVLayerPtr layer = OVLayer::bexleyLayer();
    std::vector<uint8_t> bytes = OVArchivedEngineData(layer);
    // Nothing at all, the length of a binary property list's header, half, and all but the last
    // byte. Such a list keeps its trailer at the end, so even the smallest cut damages it.
    for (size_t keep : {size_t(0), size_t(8), bytes.size() / 2, bytes.size() - 1}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + ptrdiff_t(keep));
        EXPECT_FALSE(OVUnarchivedEngineObject<OVLayer>(cut).ok()) << keep;
    }
}

// ---- Round trips ----------------------------------------------------------------------------------------------

OVLayerControllerPtr sampleController() {
    OVLayerControllerPtr c = OVLayerController::create();
    // Switched off before the edits that follow, so setting up the sample does not send change
    // notifications.
    c->setShouldPostNotifications(false);
    OVLayerPtr bottom = c->layers()[0];
    // The new controller already has one layer, at index 0, and this one lands above it at index
    // 1; the tests below rely on that order.
    OVLayerPtr top = c->addLayerAboveLayer(bottom);
    findParameter(bottom, "OVExposureEffect_Exposure")->setValue(17);
    findParameter(top, "OVVignetteEffect_Amount")->setValue(-40);
    top->groups()[1]->setEnabled(false);
    top->setName("Top");
    top->setEnabled(false);
    // Gives the layer its size before the plane is filled: 5 * 3 = 15 bytes.
    top->configureWithSize({5, 3});
    std::vector<uint8_t> plane(15);
    // Runs from 0 to 14 * 17 = 238, so no byte overflows and all differ, which makes a shifted or
    // reordered plane show up.
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 17);
    // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(top->mask()->setArchivedData(plane));
    c->setOrientation(3);
    return c;
}

TEST_F(ArchiveTest, ControllerRoundTripKeepsEverythingTheArchiveHolds) {
    OVLayerControllerPtr c = sampleController();
    std::vector<uint8_t> bytes = OVArchivedEngineData(c);
    auto decoded = OVUnarchivedEngineObject<OVLayerController>(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription;
    OVLayerControllerPtr d = *decoded;
    EXPECT_EQ(d->orientation(), 3);
    auto a = c->layers(), b = d->layers();
    // Fatal, as the loop counts over the source's layers and uses the same index on the decoded
    // ones.
    ASSERT_EQ(b.size(), 2u);
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i]->name(), b[i]->name());
        EXPECT_EQ(a[i]->enabled(), b[i]->enabled());
        // The counts of groups and of parameters are fatal checks for the same reason: the inner
        // loops index both sides together.
        ASSERT_EQ(a[i]->groups().size(), b[i]->groups().size());
        for (size_t g = 0; g < a[i]->groups().size(); ++g) {
            EXPECT_EQ(a[i]->groups()[g]->className(), b[i]->groups()[g]->className());
            EXPECT_EQ(a[i]->groups()[g]->enabled(), b[i]->groups()[g]->enabled());
            const auto& pa = a[i]->groups()[g]->parameters();
            const auto& pb = b[i]->groups()[g]->parameters();
            ASSERT_EQ(pa.size(), pb.size());
            for (size_t k = 0; k < pa.size(); ++k) EXPECT_EQ(pa[k]->value(), pb[k]->value()) << pa[k]->identifier();
        }
    }
    // Compares the top layer, whose plane was filled with the distinct bytes.
    EXPECT_EQ(maskBytes(b[1]->mask()), maskBytes(a[1]->mask()));
    // Writing the decoded graph gives the very same bytes.
    EXPECT_EQ(OVArchivedEngineData(d), bytes);
}

TEST_F(ArchiveTest, EqualGraphsGiveEqualBytes) {
    std::vector<uint8_t> first = OVArchivedEngineData(sampleController());
    // Built anew as separate objects, so equal bytes mean the output does not depend on addresses
    // or on when the graph was made.
    std::vector<uint8_t> second = OVArchivedEngineData(sampleController());
    EXPECT_EQ(first, second);
    OVLayerControllerPtr changed = sampleController();
    // One value goes from 17 to 18, which proves that the bytes do react to content and the
    // equality above is no accident.
    findParameter(changed->layers()[0], "OVExposureEffect_Exposure")->setValue(18);
    EXPECT_NE(OVArchivedEngineData(changed), first);
}

TEST_F(ArchiveTest, LayerCopyByArchivingKeepsValuesMaskAndComesBackCollapsed) {
    OVLayerControllerPtr c = sampleController();
    OVLayerPtr top = c->layers()[1];
    // The copy is made by writing the layer to an archive and reading it back, so it holds what
    // the archive holds.
    auto copy = OVLayerCopyByArchiving(top);
    ASSERT_TRUE(copy.ok());
    OVLayerPtr l = *copy;
    EXPECT_NE(l.get(), top.get());
    EXPECT_EQ(l->name(), "Top");
    EXPECT_FALSE(l->enabled());
    EXPECT_FALSE(l->groups()[1]->enabled());
    EXPECT_EQ(findParameter(l, "OVVignetteEffect_Amount")->value(), -40);
    // Groups come back collapsed because the expanded state is not carried into the copy.
    for (const auto& g : l->groups()) EXPECT_FALSE(g->expanded());
    // Fatal if both layers share one mask, since comparing a mask with itself would prove nothing.
    ASSERT_NE(l->mask(), top->mask());
    EXPECT_EQ(maskBytes(l->mask()), maskBytes(top->mask()));
    // The copy is independent of its source.
    findParameter(l, "OVVignetteEffect_Amount")->setValue(5);
    EXPECT_EQ(findParameter(top, "OVVignetteEffect_Amount")->value(), -40);
}

TEST_F(ArchiveTest, ImageRoundTripAndDamagedRecords) {
    auto image = std::make_shared<OVImage>();
    // Three pixels of four floats make 3 * 4 * 4 = 48 bytes per row, and two rows make 96 bytes,
    // the 24 floats allocated next.
    image->setGeometry(3, 2, 48);
    auto data = OVAlignedAlloc<float>(24);
    // Most sevenths have no exact float form, so a loss of precision on the way would change the
    // bytes compared below.
    for (int i = 0; i < 24; ++i) data[size_t(i)] = float(i) / 7.0f;
    image->adoptData(std::move(data));
    CamData cam = OVNeutralCamData();
    // Overwrites the first 16 bytes so the record differs from the neutral one, and a decoder that
    // just returned the neutral record would be caught.
    std::memset(&cam, 7, 16);
    image->setCamData(cam);
    image->setExifData(ExifData{200, 0.01f, 2.8f, 35});
    image->setType("public.jpeg");
    // One number and one string, so both kinds of property have to survive.
    image->setImageProperties(OVImageProperties{{"Orientation", 1}, {"Name", "x"}});
    image->setColorSpace(cs());

    std::vector<uint8_t> bytes = OVArchivedEngineData(image);
    auto decoded = OVUnarchivedEngineObject<OVImage>(bytes);
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription;
    OVImageRef d = *decoded;
    EXPECT_EQ(d->imageWidth(), 3u);
    // Compares all 96 bytes exactly, with no tolerance for rounding.
    EXPECT_EQ(std::memcmp(d->data(), image->data(), 96), 0);
    EXPECT_TRUE(OVCamDataEqual(d->camData(), cam));
    EXPECT_EQ(d->exifData().iso_speed, 200);
    EXPECT_EQ(d->type(), "public.jpeg");
    // Dereferenced on both sides, so the contents are compared and not the pointers.
    EXPECT_EQ(*d->imageProperties(), *image->imageProperties());
    ASSERT_TRUE(d->colorSpace());

    // The same archive with a short pixel buffer and with a short camera record.
    auto root = OVPlistRead(bytes);
    ASSERT_TRUE(root.ok());
    for (const char* key : {"_data", "_camData", "_exifData"}) {
        // A new copy for each key, so the damage done for one does not carry over to the next.
        OVPlistValue damaged = *root;
        // A keyed archive keeps its objects in one flat table, and a reference to another object
        // is an index into it.
        OVPlistArray& objects = damaged.dictionaryValue().find("$objects")->arrayValue();
        for (OVPlistValue& o : objects) {
            // Finds the image's dictionary by the key, skipping entries that are not dictionaries
            // or do not have it.
            if (!o.isDictionary() || !o.dictionaryValue().contains(key)) continue;
            const uint64_t uid = o.dictionaryValue().find(key)->uidValue();
            // Takes a copy of the bytes, drops the last one and puts the result back in the same
            // slot. The table keeps its length, so the other references and the running loop stay
            // valid.
            std::vector<uint8_t> shorter = objects[uid].dataValue();
            shorter.pop_back();
            objects[uid] = OVPlistValue::data(shorter);
        }
        // A record just one byte short must make the whole image fail to decode, not yield an
        // image with part of its data.
        EXPECT_FALSE(OVUnarchivedEngineObject<OVImage>(OVPlistWriteBinary(damaged)).ok()) << key;
    }
}

}  // namespace
