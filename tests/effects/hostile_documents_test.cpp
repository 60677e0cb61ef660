// Documents made by hand to hurt: sizes that disagree or that the machine cannot hold, shared masks, numbers no
// slider takes. Each is refused with an error before its planes are allocated, or read with the bad number reset.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <functional>
#include <string>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "engine/OVParameter.h"
#include "engine/archive_fixtures.h"
#include "foundation/OVLog.h"
#include "imageio/OVImageSource.h"

namespace {

using namespace ov;
using archivetest::F;
using archivetest::Fields;
using archivetest::HandArchive;
using archivetest::U;

// Documents name their classes as strings such as "OVMask", so both registrations run once before
// any test decodes one. The pixel limit is set through a static function and outlives a test
// object, which is why SetUp and TearDown change it around each test.
class HostileDocumentTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        OVRegisterEffectsCatalogue();
        OVRegisterEngineArchive();
    }
    // A pixel limit of one megapixel, whatever the machine, so that sizes just above it are cheap to ask for.
    void SetUp() override { OVImageSource::setMaximumPixelCount(1000000); }
    // Without this call the one-megapixel limit would stay in force for whatever runs later in the
    // same process.
    void TearDown() override { OVImageSource::setMaximumPixelCount(0); }
};

// Ten significant digits matter here: plain %g keeps six and would print 1000001 as 1e+06, exactly
// the limit, so the "one pixel above" case would lose its extra pixel. Fractions such as 3.5 also
// come through unchanged.
std::string sizeText(double w, double h) {
    char text[64];
    std::snprintf(text, sizeof text, "{%.10g, %.10g}", w, h);
    return text;
}

// Adds a mask that carries only a flag and a size, with no plane bytes, so the document stays tiny
// however large a size it claims. The returned number refers to the object within this archive and
// means nothing in another one.
uint64_t firstLayerMask(HandArchive& a, double w, double h) {
    return a.object("OVMask", {{"_firstLayerMode", OVPlistValue::boolean(true)},
                               {"_size", OVPlistValue::string(sizeText(w, h))}});
}

// With no mask given, the "_mask" key is left out altogether. Passing the same number to two calls
// makes both layers point at one mask object.
uint64_t layer(HandArchive& a, double w, double h, std::optional<uint64_t> mask) {
    Fields f = a.layerFields({}, sizeText(w, h), "L");
    if (mask) f.emplace_back("_mask", U(*mask));
    return a.object("OVLayer", f);
}

// The layers are stored in the order given, as references to objects already added to the same
// archive.
uint64_t controller(HandArchive& a, const std::vector<uint64_t>& layers) {
    return a.object("OVLayerController", {{"_layers", U(a.array(layers))}, {"_orientation", OVPlistValue::integer(1)}});
}

// The build function adds objects to an empty archive and returns the root's number. A code other
// than 0 must match the error exactly, so a document refused for the wrong reason fails too.
struct DocumentCase {
    const char* what;
    std::function<uint64_t(HandArchive&)> build;
    int64_t code;  // 0: read
};

// Each case goes wrong in one respect, and accepted cases sit right beside refused ones: 1000 x
// 1000 is read while 1000001 x 1 is not.
TEST_F(HostileDocumentTest, SizesAreCheckedAgainstEachOtherAndThePixelLimit) {
    const int64_t tooLarge = kOVImageTooLargeError, corrupt = kOVCoderReadCorruptError;
    const std::vector<DocumentCase> cases = {
        // 254 bytes asked for three planes of 16 GiB each.
        {"first-layer mask of 131072 x 131072", [](HandArchive& a) { return firstLayerMask(a, 131072, 131072); },
         tooLarge},
        {"mask one pixel above the limit", [](HandArchive& a) { return firstLayerMask(a, 1000001, 1); }, tooLarge},
        {"mask at the limit", [](HandArchive& a) { return firstLayerMask(a, 1000, 1000); }, 0},
        {"mask of a fractional size", [](HandArchive& a) { return firstLayerMask(a, 3.5, 2); }, corrupt},
        // The mask is made from the stored size when first asked for: the size is checked without one.
        {"layer of 20000 x 20000 without a mask",
         [](HandArchive& a) { return controller(a, {layer(a, 20000, 20000, std::nullopt)}); }, tooLarge},
        {"unconfigured layer", [](HandArchive& a) { return controller(a, {layer(a, 0, 0, std::nullopt)}); }, 0},
        {"layers made for two picture sizes",
         [](HandArchive& a) {
             // Both sizes hold 1200 pixels, far below the limit, so only their disagreement can
             // cause the refusal.
             return controller(a, {layer(a, 40, 30, std::nullopt), layer(a, 30, 40, std::nullopt)});
         },
         corrupt},
        {"one mask in two layers",
         [](HandArchive& a) {
             // The mask is added once and its number used twice. Its size matches both layers,
             // which leaves the sharing as the only thing wrong.
             const uint64_t m = firstLayerMask(a, 4, 3);
             return controller(a, {layer(a, 4, 3, m), layer(a, 4, 3, m)});
         },
         corrupt},
        // Every configured layer holds three planes: sixteen limits' worth of masks in all.
        {"sixteen layers at the limit",
         [](HandArchive& a) {
             // Sixteen layers of 1,000,000 pixels with three planes each come to 48,000,000 plane
             // pixels, the largest total still accepted.
             std::vector<uint64_t> layers;
             for (int i = 0; i < 16; ++i) layers.push_back(layer(a, 1000, 1000, std::nullopt));
             return controller(a, layers);
         },
         0},
        {"seventeen layers at the limit",
         [](HandArchive& a) {
             std::vector<uint64_t> layers;
             for (int i = 0; i < 16; ++i) layers.push_back(layer(a, 1000, 1000, std::nullopt));
             // The seventeenth layer brings a stored mask while the others have none, so the total
             // has to count both kinds. No single layer is above the limit.
             layers.push_back(layer(a, 1000, 1000, firstLayerMask(a, 1000, 1000)));
             return controller(a, layers);
         },
         tooLarge},
    };
    for (const DocumentCase& c : cases) {
        HandArchive a;
        // The build call is an argument of bytes, so all objects are in the archive before it is
        // turned into data.
        auto result = OVUnarchivedEngineRootItem(a.bytes(c.build(a)));
        if (c.code == 0) {
            EXPECT_TRUE(result.ok()) << c.what << ": " << result.error().localizedDescription;
            continue;
        }
        // The error is read on the next line and exists only after a failure, so a document that
        // was wrongly accepted must end the test here.
        ASSERT_FALSE(result.ok()) << c.what;
        EXPECT_EQ(result.error().code, c.code) << c.what << ": " << result.error().localizedDescription;
        if (c.code == tooLarge) {
            EXPECT_NE(result.error().localizedDescription.find("megapixels"), std::string::npos)
                << result.error().localizedDescription;
        }
    }
}

// The layers' 900 x 900 is 810,000 pixels, under the limit, so decoding succeeds and the mismatch
// first shows when an 8 x 6 picture is set.
TEST_F(HostileDocumentTest, APictureOfAnotherSizeThanTheLayersIsRefusedBeforeMasksAreMade) {
    HandArchive a;
    auto decoded = OVUnarchivedEngineObject<OVLayerController>(a.bytes(controller(a, {layer(a, 900, 900, {})})));
    ASSERT_TRUE(decoded.ok()) << decoded.error().localizedDescription;
    OVLayerControllerPtr c = *decoded;
    c->setShouldPostNotifications(false);
    auto picture = std::make_shared<OVImage>();
    // A pixel is four floats, 16 bytes, so a row takes 8 * 16 = 128 bytes and the six rows fill
    // the 192 floats allocated below.
    picture->setGeometry(8, 6, 8 * 16);
    picture->adoptData(OVAlignedAlloc<float>(8 * 6 * 4));
    OVError error;
    EXPECT_FALSE(c->setImage(picture, &error));
    EXPECT_NE(error.localizedDescription.find("900 x 900"), std::string::npos) << error.localizedDescription;
    EXPECT_FALSE(c->image());
    EXPECT_FALSE(c->layers()[0]->storedMask());  // no 900 x 900 planes were made
}

// Returns null when no parameter has the identifier.
OVParameterPtr parameterOf(const OVEffectPtr& effect, const std::string& identifier) {
    for (const auto& p : effect->parameters())
        if (p->identifier() == identifier) return p;
    return nullptr;
}

// One bad number costs only itself: it is reset (value to the default, range to the slider's), and every
// stored value is clamped to its slider's range. Values at the float extremes rendered NaN or infinite pixels.
TEST_F(HostileDocumentTest, BadStoredNumbersAreResetAndTheRestIsKept) {
    const float nan = std::nanf("");
    // A value that is NaN or infinite falls back to the default, while a finite one is clamped, so
    // FLT_MAX becomes 100 but INFINITY becomes 0. A stored range narrower than the slider's is
    // kept and does the clamping: with -50 to 60, a value of 70 becomes 60.
    struct Case {
        const char* what;
        float minValue, maxValue, value, defaultValue;
        float wantMin, wantMax, wantValue, wantDefault;
    } cases[] = {
        {"sound", -100, 100, 25, 0, -100, 100, 25, 0},
        {"value NaN", -100, 100, nan, 0, -100, 100, 0, 0},
        {"value infinite", -100, 100, INFINITY, 0, -100, 100, 0, 0},
        {"value FLT_MAX", -100, 100, FLT_MAX, 0, -100, 100, 100, 0},
        {"value -FLT_MAX", -100, 100, -FLT_MAX, 0, -100, 100, -100, 0},
        {"range to the float extremes", -FLT_MAX, FLT_MAX, FLT_MAX, 0, -100, 100, 100, 0},
        {"range NaN", nan, nan, 30, 0, -100, 100, 30, 0},
        {"narrower range of an older version", -50, 60, 70, 5, -50, 60, 60, 5},
        {"default NaN", -100, 100, 10, nan, -100, 100, 10, 0},
    };
    for (const Case& c : cases) {
        HandArchive a;
        const uint64_t effect =
            a.effect("OVShadowsEffect",
                     {a.object("OVParameter", a.parameterFields("OVShadowsEffect_shadows", c.minValue, c.maxValue,
                                                                c.value, c.defaultValue))});
        // The second effect is sound and acts as the control: its 42 must survive whatever is
        // wrong in its neighbour.
        const uint64_t root = a.group("OVToneGroup", true,
                                      {effect, a.effect("OVExposureEffect",
                                                        {a.parameter("OVExposureEffect_Exposure", -100, 100, 42, 0)})});
        // The log count runs on across cases, so it is taken just before decoding and compared
        // afterwards. Every case but "sound" must raise it.
        const unsigned long logs = OVLogCount();
        auto decoded = OVUnarchivedEngineRootItem(a.bytes(root));
        ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error().localizedDescription;
        auto group = decoded->objectAs<OVGroup>();
        ASSERT_TRUE(group);
        const OVParameterPtr p = parameterOf(group->effects()[0], "OVShadowsEffect_shadows");
        ASSERT_TRUE(p) << c.what;
        EXPECT_EQ(p->minValue(), c.wantMin) << c.what;
        EXPECT_EQ(p->maxValue(), c.wantMax) << c.what;
        EXPECT_EQ(p->value(), c.wantValue) << c.what;
        EXPECT_EQ(p->defaultValue(), c.wantDefault) << c.what;
        EXPECT_EQ(parameterOf(group->effects()[1], "OVExposureEffect_Exposure")->value(), 42) << c.what;
        EXPECT_EQ(OVLogCount() > logs, std::string(c.what) != "sound") << c.what;
        // What was read is stored again as read, and reads back the same.
        auto again = OVUnarchivedEngineObject<OVGroup>(OVArchivedEngineData(group));
        ASSERT_TRUE(again.ok()) << c.what;
        EXPECT_EQ(parameterOf((*again)->effects()[0], "OVShadowsEffect_shadows")->value(), c.wantValue) << c.what;
    }
}

// A list that is not two finite numbers is dropped whole, so {NAN, 0.5} gives both defaults back.
// Two finite numbers are kept and each clamped to 0..1, which turns {-3, 1e300} into {0, 1}.
TEST_F(HostileDocumentTest, AVignetteCentreListThatDoesNotFitKeepsTheDefaults) {
    struct Case {
        const char* what;
        std::vector<double> values;
        std::vector<double> want;
    } cases[] = {
        {"two values", {0.25, 0.75}, {0.25, 0.75}}, {"three values", {0.1, 0.2, 0.3}, {0.5, 0.5}},
        {"one value", {0.1}, {0.5, 0.5}},           {"outside the picture", {-3, 1e300}, {0, 1}},
        {"not finite", {NAN, 0.5}, {0.5, 0.5}},
    };
    for (const Case& c : cases) {
        HandArchive a;
        const uint64_t effect =
            a.effect("OVVignetteEffect", {a.customCell(c.values, std::vector<double>(c.values.size(), 0.5))});
        // The stored defaults are as many as the values, so in the cases of one and three values
        // both lists have the wrong length.
        auto decoded = OVUnarchivedEngineObject<OVEffect>(a.bytes(effect));
        ASSERT_TRUE(decoded.ok()) << c.what << ": " << decoded.error().localizedDescription;
        // The centre is expected as the effect's last parameter, and the cast gives null if
        // another kind of parameter stands there.
        auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>((*decoded)->parameters().back());
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->values(), c.want) << c.what;
    }
}

}  // namespace
