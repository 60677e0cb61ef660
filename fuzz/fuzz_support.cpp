// The fuzz targets' set-up, scratch files and the seeds our writers make.
#include "fuzz_support.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "engine/OVParameter.h"
#include "engine/OVPreset.h"
#include "foundation/OVKeyedArchive.h"
#include "foundation/OVPlist.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVColorSpace.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVTypeIdentifiers.h"
#include "shell/documents/OVNativeArchive.h"

namespace fs = std::filesystem;

namespace ovfuzz {

using namespace ov;

namespace {

// Gives the fuzz targets their process-wide set-up and scratch files, and makes seeds by passing
// sample objects through the engine's own writers. The sample functions build a property-list
// value, a two-layer controller and a parameter table, and the seed functions turn these into
// named byte vectors. Where a writer works on a path, the bytes go through the scratch folder and
// come back by readFile. Seed makers that use the engine archive, layers or image code call setUp
// themselves, so their caller need not.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The static initialiser runs once, so every scratch path of the process lies in the same folder.
// mkdtemp replaces the X's in place, which is why it gets a mutable string.
const std::string& scratchFolder() {
    static const std::string folder = [] {
        std::string templ = (fs::temp_directory_path() / "crestel-fuzz-XXXXXX").string();
        const char* made = mkdtemp(templ.data());
        return std::string(made ? made : "/tmp");
    }();
    return folder;
}

// Every type, widths of reals, text that is not ASCII, nesting and shared values.
OVPlistValue sampleValue() {
    OVPlistDictionary inner;
    inner.set("b", OVPlistValue::array({OVPlistValue::integer(-1), OVPlistValue::float32(0.5f)}));
    inner.set("a", OVPlistValue::dictionary());
    OVPlistDictionary d;
    d.set("zeta", OVPlistValue::string("plain"));
    // The literal is split because a hex escape takes in every hex digit after it: joined up, the
    // letter e would become part of \x9F. The four-byte character needs a surrogate pair in
    // UTF-16, and the closing punctuation needs escaping in XML.
    d.set("alpha", OVPlistValue::string("Gr\xC3\xBC\xC3\x9F"
                                        "e \xF0\x9F\x93\xB7 <&>"));
    // The integers include both ends of the 64-bit range and 65536, the first value that no longer
    // fits in two bytes.
    d.set("numbers", OVPlistValue::array({OVPlistValue::integer(0), OVPlistValue::integer(65536),
                                          OVPlistValue::integer(INT64_MIN), OVPlistValue::unsignedInteger(UINT64_MAX),
                                          OVPlistValue::real(-2.5e300), OVPlistValue::boolean(true)}));
    d.set("data", OVPlistValue::data(std::vector<uint8_t>{0, 1, 2, 255}));
    d.set("date", OVPlistValue::date(86400.0 * 365));
    d.set("uid", OVPlistValue::uid(7));
    d.set("nested", OVPlistValue::dictionary(inner));
    d.set("again", OVPlistValue::dictionary(inner));
    return OVPlistValue::dictionary(std::move(d));
}

// Two layers configured for an 8 x 6 picture, values off their defaults, one mask painted, a custom cell moved.
OVLayerControllerPtr sampleController() {
    OVLayerControllerPtr c = OVLayerController::create();
    c->setShouldPostNotifications(false);
    OVLayerPtr bottom = c->layers()[0];
    OVLayerPtr top = c->addLayerAboveLayer(bottom);
    for (const OVLayerPtr& layer : {bottom, top}) {
        layer->configureWithSize({8, 6});
        for (const auto& g : layer->groups())
            for (const auto& p : g->parameters()) {
                // A custom cell takes a pair of values, other parameters a single one at 30
                // percent of their range: from -100 to 100 that is -40.
                if (auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(p)) cell->updateValues({0.25, 0.75});
                else p->setValue(p->minValue() + (p->maxValue() - p->minValue()) * 0.3f);
            }
    }
    // One byte for each pixel of the 8 x 6 size configured above; the last value is 47 * 5 = 235,
    // so the ramp does not wrap.
    std::vector<uint8_t> plane(48);
    for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 5);
    top->mask()->setArchivedData(plane);
    bottom->mask()->setFirstLayerMode(true);
    top->setName("Top \xC3\xA9");
    c->setOrientation(6);
    return c;
}

// Collects the parameters of a fresh layer under group identifier, then parameter identifier. The
// changes are made to copies, with plain parameters set to their maximum.
OVPresetParameters sampleParameters() {
    OVPresetParameters out;
    OVLayerPtr layer = OVLayer::bexleyLayer();
    for (const auto& g : layer->groups())
        for (const auto& p : g->parameters()) {
            OVParameterPtr copy = p->copy();
            if (auto cell = std::dynamic_pointer_cast<OVCustomCellParameter>(copy)) cell->updateValues({0.1, 0.9});
            else copy->setValue(copy->maxValue());
            out[g->identifier()][copy->identifier()] = copy;
        }
    return out;
}

}  // namespace

// The targets run this once through a static initialiser, but fuzz_seeds reaches it several times
// in one process, so each step here has to bear repeating.
void setUp() {
    OVRegisterEffectsCatalogue();
    OVRegisterEngineArchive();
    OVImageSource::setMaximumPixelCount(4000000);
}

// The name may contain subfolders, which are made here; the file itself is not created.
std::string scratchFile(const std::string& name) {
    const fs::path path = fs::path(scratchFolder()) / name;
    fs::create_directories(path.parent_path());
    return path.string();
}

// Truncation keeps the tail of a longer earlier input out of this one, and the stream closes on
// return, before the caller's reader opens the path.
void writeFile(const std::string& path, const uint8_t* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

// The results are dropped, so a writer may decline a value; the run only exercises both writers on
// it.
void writeBothForms(const OVPlistValue& value) {
    (void)OVPlistWriteBinary(value);
    (void)OVPlistWriteXML(value);
}

// The whole parent folder goes, so path should lie in a subfolder of its own: for a file directly
// in the scratch folder, the other scratch files would go too. Errors land in ec and are not
// thrown.
void clearFolderOf(const std::string& path) {
    const fs::path folder = fs::path(path).parent_path();
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder, ec);
}

Seeds binaryPlistSeeds() {
    setUp();
    return {{"sample", OVPlistWriteBinary(sampleValue())},
            {"document", OVArchivedEngineData(sampleController())},
            {"empty-dictionary", OVPlistWriteBinary(OVPlistValue::dictionary())}};
}

// The XML writer can return nothing; the seed then stays in the list with no bytes.
Seeds xmlPlistSeeds() {
    auto xml = OVPlistWriteXML(sampleValue());
    OVPlistArray list = {OVPlistValue::string("Natural"),
                         OVPlistValue::array({sampleValue(), OVPlistValue::string("x")})};
    auto presets = OVPlistWriteXML(OVPlistValue::array(list));
    return {{"sample", xml ? *xml : std::vector<uint8_t>()},
            {"presets-list", presets ? *presets : std::vector<uint8_t>()}};
}

// Only plain values and collections are used, matching the target's empty class registry, so no
// setUp is needed.
Seeds keyedArchiveSeeds() {
    std::vector<OVArchiveItem::Entry> entries = {
        {"strings",
         OVArchiveItem::array({OVArchiveItem(OVPlistValue::string("a")), OVArchiveItem(OVPlistValue::string("b"))})},
        {"numbers", OVArchiveItem(OVPlistValue::array({OVPlistValue::integer(3), OVPlistValue::real(0.25)}))},
        {"data", OVArchiveItem(OVPlistValue::data(std::vector<uint8_t>{1, 2, 3}))},
        {"date", OVArchiveItem(OVPlistValue::date(1000.0))},
        {"nested",
         OVArchiveItem::dictionary({{"k", OVArchiveItem(OVPlistValue::boolean(true))}}, OVCollectionClass::Mutable)},
    };
    return {{"collections", OVKeyedArchiver::archivedDataWithRootItem(OVArchiveItem::dictionary(entries))}};
}

Seeds documentSeeds() {
    setUp();
    OVLayerControllerPtr one = OVLayerController::create();
    one->setShouldPostNotifications(false);
    one->layers();
    // A native document: the layers' archive with the original picture's bytes.
    OVNativeArchiveContents native;
    native.controllerArchive = OVArchivedEngineData(sampleController());
    // Reuses the JPEG made by imageSeeds; if that one could not be written, originalImage is left
    // as it was.
    for (auto& [name, bytes] : imageSeeds())
        if (name == "jpeg") native.originalImage = bytes;
    native.extension = "jpg";
    return {{"two-layers", OVArchivedEngineData(sampleController())},
            {"default", OVArchivedEngineData(one)},
            {"native", OVNativeArchiveData(native)}};
}

// These seeds serve both the preset and the recorded-preset target. The parameter table is passed
// by address and outlives the archiving below.
Seeds presetSeeds() {
    setUp();
    OVPreset preset;
    OVPresetParameters parameters = sampleParameters();
    preset.setParameters(&parameters);
    OVPreset empty;
    empty.setParameters(nullptr);
    return {{"every-parameter", preset.archivedData()}, {"empty", empty.archivedData()}};
}

Seeds userDefaultsSeeds() {
    const std::string path = scratchFile("seed-defaults/defaults.plist");
    {
        // The inner scope destroys d before readFile runs, so whatever its destructor may still
        // write is in the seed. The five keys are those the user-defaults target asks for, which
        // lets its lookups find entries.
        OVUserDefaults d(path);
        d.setBool(true, "a");
        d.setInteger(42, "n");
        d.setDouble(12.5, "OVMaximumImageMegapixels");
        d.setString("text", "key");
        OVPlistDictionary favourites;
        favourites.set("1234567890", OVPlistValue::boolean(true));
        d.setObject(OVPlistValue::dictionary(favourites), "OVPresetFavoriteKey");
    }
    return {{"defaults", readFile(path)}};
}

Seeds imageSeeds() {
    setUp();
    Seeds out;
    const size_t w = 12, h = 8;
    auto pixels = OVAlignedAlloc<uint8_t>(w * h * 3);
    // Filled before the buffer is moved into the image below. The bytes wrap at 256: index 37
    // gives 259, stored as 3.
    for (size_t i = 0; i < w * h * 3; ++i) pixels.get()[i] = uint8_t(i * 7);
    OVCGImageRef image =
        OVCGImageCreate(w, h, 8, 24, w * 3, OVColorSpace::createSRGB(), kCGImageAlphaNone, std::move(pixels));
    OVImageProperties properties;
    OVImageProperties tiff;
    tiff.set("Artist", std::string("Caf\xC3\xA9"));
    properties.set(kCGImagePropertyTIFFDictionary, tiff);
    properties.set(kCGImagePropertyOrientation, int64_t(6));
    const struct {
        const char* name;
        const char* type;
    } kinds[] = {{"jpeg", kUTTypeJPEG}, {"png", kUTTypePNG}, {"tiff", kUTTypeTIFF}};
    for (const auto& kind : kinds) {
        const std::string path = scratchFile(std::string("seed-image.") + kind.name);
        // A format that cannot be written is skipped; without an image all three are, and
        // fuzz_seeds then stops on the empty set.
        if (image && OVImageDestinationWrite(*image, path, kind.type, &properties, OVImageDestinationOptions()))
            out.emplace_back(kind.name, readFile(path));
    }
    return out;
}

}  // namespace ovfuzz
