// Keyed-archive coding of the engine's objects: the keys each class writes, in order, and the checked decoders,
// including the merge of archived parameter values into fresh default parameters.
#include "engine/OVEngineArchive.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "engine/CamData.h"
#include "engine/OVEffect.h"
#include "engine/OVEngineSupport.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "engine/OVParameter.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVClassNames.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"
#include "imageio/OVColorSpace.h"
#include "imageio/OVImageProperties.h"

namespace ov {

namespace {

// Archived class names of the engine's own classes.
constexpr const char* kLayerControllerClass = "OVLayerController";
constexpr const char* kLayerClass = "OVLayer";
constexpr const char* kMaskClass = "OVMask";
constexpr const char* kImageClass = "OVImage";
constexpr const char* kParameterClass = "OVParameter";
constexpr const char* kAmountParameterClass = "OVAmountParameter";
// The double p belongs to the stored name. Any other spelling would leave separators in existing
// archives without a decoder.
constexpr const char* kSeparatorParameterClass = "OVSepparatorParameter";
constexpr const char* kCustomCellParameterClass = "OVCustomCellParameter";

// The limits of the innermost OVArchivedLayerSizeLimit on this thread; 0 means none.
thread_local double tLimitSide = 0;
thread_local double tLimitPixels = 0;

// Each limit counts only when above 0, so either can be set alone. With a side limit of 6000 and
// no pixel limit, 6000 x 9000 fails on its height and 6000 x 6000 passes.
bool withinSizeLimit(OVSize size) {
    if (tLimitSide > 0 && (size.width > tLimitSide || size.height > tLimitSide)) return false;
    if (tLimitPixels > 0 && size.width * size.height > tLimitPixels) return false;
    return true;
}

OVError corrupt(const std::string& reason) { return OVKeyedUnarchiver::corruptError(reason); }

// Limits of what a decoded archive may ask for.
constexpr double kMaxSide = 1 << 20;  // pixels per side of an image
constexpr size_t kMaxCustomCellValues = 64;  // entries of a custom-cell value list
// Every configured layer holds a mask of three planes the picture's size (made when first asked for): a document
// may ask for masks of at most this many times the pixel limit in all, about a third of the memory the pixel
// limit leaves to one picture.
constexpr uint64_t kMaxMaskPixelsInLimits = 16;

// Mask pixels the archive being decoded on this thread has asked for so far (OVUnarchivedEngine* reset it).
thread_local uint64_t tMaskPixels = 0;

// A layer or mask size is whole pixels on both sides (or zero for an unconfigured layer) within the pixel
// limit, and the masks of the whole document fit the mask budget. Counts the pixels; none when the size is good.
std::optional<OVError> checkMaskSize(OVSize size, const char* what) {
    // Written as a negated "all in range" so that NaN, for which every comparison is false, is
    // refused too. A fractional size such as 100.5 x 80 fails the floor test.
    if (!(size.width >= 1 && size.height >= 1 && size.width <= kMaxSide && size.height <= kMaxSide) ||
        size.width != std::floor(size.width) || size.height != std::floor(size.height))
        return corrupt(std::string(what) + " has an unusable size");
    // After the checks above the conversions are exact, and with sides of at most 2^20 the product
    // is at most 2^40, so w * h cannot overflow.
    const uint64_t w = uint64_t(size.width), h = uint64_t(size.height);
    if (!OVImageSizeWithinLimit(w, h)) return OVImageTooLargeError(w, h, what);
    const uint64_t budget = kMaxMaskPixelsInLimits * OVImageSource::maximumPixelCount();
    // The min keeps the unsigned subtraction from wrapping. With a limit of 100 megapixels the
    // budget is 1600 million; after 1590 million are counted, 10 million remain and a mask of 24
    // million is refused.
    if (w * h > budget - std::min(budget, tMaskPixels)) {
        char text[320];
        std::snprintf(text, sizeof text,
                      "The document's layers ask for more mask memory than this computer has for one picture (%llu "
                      "masks of %llu x %llu pixels; all masks together may have %llu times the limit of %.1f "
                      "megapixels).",
                      (unsigned long long)(tMaskPixels / (w * h) + 1), (unsigned long long)w, (unsigned long long)h,
                      (unsigned long long)kMaxMaskPixelsInLimits, double(OVImageSource::maximumPixelCount()) / 1e6);
        return OVError(kOVErrorDomainCrestel, kOVImageTooLargeError, text);
    }
    // Only an accepted size is counted. The sum runs over the whole decoding, so many layers of an
    // allowed size can still exceed the budget together.
    tMaskPixels += w * h;
    return std::nullopt;
}

// ---- Reaching members the engine classes keep for their own subclasses -----------------------------------------

struct GroupAccess : OVGroup {
    static void adopt(OVGroup& group, std::vector<OVEffectPtr> effects) {
        (group.*(&GroupAccess::adoptEffects))(std::move(effects));
    }
};

// Same member-pointer technique as GroupAccess. The numbers are stored straight into the fields,
// past the setters and their clamping, so a NaN from the file survives until the merge judges it.
struct ParameterAccess : OVParameter {
    static void setNameAndIdentifier(OVParameter& p, const std::string& name, const std::string& identifier) {
        p.*(&ParameterAccess::name_) = name;
        p.*(&ParameterAccess::identifier_) = identifier;
    }
    static void setStoredNumbers(OVParameter& p, const OVStoredNumbers& n) {
        (p.*(&ParameterAccess::minValue_)).store(n.minValue);
        (p.*(&ParameterAccess::maxValue_)).store(n.maxValue);
        (p.*(&ParameterAccess::defaultValue_)).store(n.defaultValue);
        (p.*(&ParameterAccess::value_)).store(n.value);
    }
};

// ---- Encoding ----------------------------------------------------------------------------------------------

void encodeEngineObject(OVObject& object, OVKeyedArchiver& coder);

// Stands for an engine object inside the archiver, which writes objects through OVCoding.
class EngineCoding final : public OVObject, public OVCoding {
public:
    // Holding a shared pointer keeps the engine object alive until the archiver has written it,
    // even if the engine lets go of it meanwhile.
    explicit EngineCoding(std::shared_ptr<OVObject> target) : target_(std::move(target)) {}
    std::string classNameForCoder() const override { return OVEngineArchiveClassName(*target_); }
    void encodeWithCoder(OVKeyedArchiver& coder) const override { encodeEngineObject(*target_, coder); }

private:
    std::shared_ptr<OVObject> target_;
};

// Within one archiving, an engine object met twice is written once (as the archiver does for any object).
thread_local std::unordered_map<const OVObject*, std::shared_ptr<EngineCoding>>* tCodings = nullptr;

// The outermost session on a thread owns the map; a nested one finds tCodings set and leaves it
// alone, both when made and when destroyed. The map is keyed by address, which is sound because
// each entry's coding keeps its object alive, so no address is reused during the session.
struct CodingSession {
    std::unordered_map<const OVObject*, std::shared_ptr<EngineCoding>> codings;
    std::unordered_map<const OVObject*, std::shared_ptr<EngineCoding>>* outer;
    CodingSession() : outer(tCodings) {
        if (!outer) tCodings = &codings;
    }
    ~CodingSession() {
        if (!outer) tCodings = nullptr;
    }
};

// Gives none for a null object and for one whose class has no archive name. Inside a session the
// same object yields the same wrapper, which is how the archiver recognises a repeated reference;
// outside a session each call makes a new wrapper and that identity is lost.
std::shared_ptr<OVObject> codingFor(const std::shared_ptr<OVObject>& object) {
    if (!object || OVEngineArchiveClassName(*object).empty()) return nullptr;
    if (tCodings) {
        auto& slot = (*tCodings)[object.get()];
        if (!slot) slot = std::make_shared<EngineCoding>(object);
        return slot;
    }
    return std::make_shared<EngineCoding>(object);
}

// An object without an archive name becomes a null entry instead of being skipped, so the array
// keeps its length and positions.
template <class T>
OVArchiveItem engineArray(const std::vector<std::shared_ptr<T>>& objects,
                          OVCollectionClass cls = OVCollectionClass::Immutable) {
    std::vector<OVArchiveItem> items;
    items.reserve(objects.size());
    for (const auto& o : objects) items.emplace_back(codingFor(o));
    return OVArchiveItem::array(std::move(items), cls);
}

OVArchiveItem numberArray(const std::vector<double>& values) {
    std::vector<OVArchiveItem> items;
    items.reserve(values.size());
    for (double v : values) items.emplace_back(OVPlistValue::real(v));
    return OVArchiveItem::array(std::move(items));
}

// The common keys are written for each kind of parameter, and the kinds with more state add theirs
// after. decodeParameter reads these very keys, so a key changed here has to change there as well.
void encodeParameter(const OVParameter& p, OVKeyedArchiver& coder) {
    coder.encodeString(p.identifier(), "_identifier");
    coder.encodeString(p.name(), "_name");
    coder.encodeFloat(p.minValue(), "_minValue");
    coder.encodeFloat(p.maxValue(), "_maxValue");
    coder.encodeFloat(p.value(), "_value");
    coder.encodeFloat(p.defaultValue(), "_defaultValue");
    if (auto* sep = dynamic_cast<const OVSepparatorParameter*>(&p)) {
        coder.encodeBool(sep->representsTab(), "_representsTab");
    } else if (auto* cell = dynamic_cast<const OVCustomCellParameter*>(&p)) {
        const std::vector<double> values = cell->values();
        std::vector<double> defaults = cell->defaultValues();
        // A cell of a class this build does not know keeps no defaults of its own; its values stand in, so that the
        // two lists written have the same length and the archive reads back.
        if (defaults.size() != values.size()) defaults = values;
        coder.encodeItem(numberArray(values), "_values");
        coder.encodeItem(numberArray(defaults), "_defaultValues");
        // A cell without a class gets an explicit nil under the key; decodeParameter takes nil as
        // the empty class name and anything else that is not a string as corrupt.
        if (cell->cellClass().empty()) coder.encodeItem(OVArchiveItem(), "_cellClass");
        else coder.encodeString(cell->cellClass(), "_cellClass");
    }
}

// A mask in first-layer mode is fully described by its mode and size, so its plane is left out;
// decodeMask makes it again from the size and does not look for pixel data.
void encodeMask(OVMask& mask, OVKeyedArchiver& coder) {
    const bool firstLayer = mask.firstLayerMode();
    coder.encodeBool(firstLayer, "_firstLayerMode");
    coder.encodeSize(mask.size(), "_size");
    if (firstLayer) return;
    // The planes belong to the image-processing queue: read the committed one there.
    std::vector<uint8_t> bytes;
    runSynchronouslyOnImageProcessingQueue([&] {
        // One byte per pixel: a 4000 x 3000 mask gives 12,000,000 bytes, the length decodeMask
        // insists on. The bytes are copied inside the queue block, so the plane is not touched
        // after the block returns.
        const size_t n = size_t(mask.width()) * size_t(mask.height());
        if (const uint8_t* plane = mask.committedData()) bytes.assign(plane, plane + n);
    });
    coder.encodeData(bytes, "_data");
}

OVPlistValue propertyToPlist(const OVPropertyValue& v);

OVPlistValue propertiesToPlist(const OVImageProperties& properties) {
    OVPlistDictionary dict;
    for (const auto& [key, value] : properties.entries()) dict.set(key, propertyToPlist(value));
    return OVPlistValue::dictionary(std::move(dict));
}

// Booleans go out as plist booleans, not as the integers 0 and 1, so that plistToProperty gives
// the same kind back. Arrays and dictionaries recurse through this function and propertiesToPlist;
// a value of no listed kind is written as 0 so that its key remains.
OVPlistValue propertyToPlist(const OVPropertyValue& v) {
    if (v.isBool()) return OVPlistValue::boolean(v.integerValue() != 0);
    if (v.isInteger()) return OVPlistValue::integer(v.integerValue());
    if (v.isReal()) return OVPlistValue::real(v.doubleValue());
    if (v.isString()) return OVPlistValue::string(*v.string());
    if (v.isData()) return OVPlistValue::data(*v.data());
    if (v.isArray()) {
        OVPlistArray out;
        for (const OVPropertyValue& e : *v.array()) out.push_back(propertyToPlist(e));
        return OVPlistValue::array(std::move(out));
    }
    if (const OVImageProperties* d = v.dictionary()) return propertiesToPlist(*d);
    return OVPlistValue::integer(0);
}

std::optional<OVPropertyValue> plistToProperty(const OVPlistValue& v);

// One value without a metadata form fails the whole dictionary. The failure climbs through any
// nesting to decodeImage, which then refuses the image instead of dropping the entry unnoticed.
std::optional<OVImageProperties> plistToProperties(const OVPlistDictionary& dict) {
    OVImageProperties out;
    for (size_t i = 0; i < dict.size(); ++i) {
        auto value = plistToProperty(dict.valueAt(i));
        if (!value) return std::nullopt;
        out.set(dict.keyAt(i), std::move(*value));
    }
    return out;
}

std::optional<OVPropertyValue> plistToProperty(const OVPlistValue& v) {
    if (v.isBoolean()) return OVPropertyValue(v.boolValue());
    if (v.isInteger()) {
        // A plist integer can lie outside the signed 64-bit range; int64Value then gives none and
        // the conversion fails rather than wrapping.
        auto i = v.int64Value();
        if (!i) return std::nullopt;
        return OVPropertyValue(*i);
    }
    if (v.isReal()) return OVPropertyValue(v.realValue());
    if (v.isString()) return OVPropertyValue(v.stringValue());
    if (v.isData()) return OVPropertyValue(v.dataValue());
    if (v.isArray()) {
        OVPropertyArray out;
        for (const OVPlistValue& e : v.arrayValue()) {
            auto converted = plistToProperty(e);
            if (!converted) return std::nullopt;
            out.push_back(std::move(*converted));
        }
        return OVPropertyValue(std::move(out));
    }
    if (v.isDictionary()) {
        auto d = plistToProperties(v.dictionaryValue());
        if (!d) return std::nullopt;
        return OVPropertyValue(*d);
    }
    return std::nullopt;  // dates and anything else have no metadata form
}

void encodeImage(const OVImage& image, OVKeyedArchiver& coder) {
    // The geometry is written in full although decodeImage accepts one layout only, four packed
    // 32-bit floats a pixel: the stored numbers are what it checks the length of the pixel data
    // against.
    coder.encodeInteger(int64_t(image.imageHeight()), "_imageHeight");
    coder.encodeInteger(int64_t(image.imageWidth()), "_imageWidth");
    coder.encodeInteger(int64_t(image.bitsPerPixel()), "_bitsPerPixel");
    coder.encodeInteger(int64_t(image.bitsPerComponent()), "_bitsPerComponent");
    coder.encodeInteger(int64_t(image.bytesPerRow()), "_bytesPerRow");
    coder.encodeInteger(image.originalBitsPerComponent(), "_originalBitsPerComponent");
    if (image.imageProperties())
        coder.encodePropertyList(propertiesToPlist(*image.imageProperties()), "_imageProperties");
    else coder.encodeItem(OVArchiveItem(), "_imageProperties");
    if (image.type().empty()) coder.encodeItem(OVArchiveItem(), "_type");
    else coder.encodeString(image.type(), "_type");
    coder.encodeInteger(image.exportDepth(), "_exportDepth");
    coder.encodeInteger(int64_t(image.originalAlphaInfo()), "_originalAlphaInfo");
    coder.encodeBool(image.restoreAlpha(), "_restoreAlpha");
    const size_t bytes = size_t(image.bytesPerRow()) * size_t(image.imageHeight());
    if (image.data())
        coder.encodeData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(image.data()), bytes), "_data");
    if (image.colorSpace()) coder.encodeData(image.colorSpace()->iccProfile(), "_colorSpace");
    if (image.originalColorSpace()) coder.encodeData(image.originalColorSpace()->iccProfile(), "_originalColorSpace");
    const CamData& cam = image.camData();
    // The record goes out as its raw bytes, so the struct's size and field order are part of the
    // file format, and the same holds for the shooting record below. decodeImage can only compare
    // sizes: a changed size makes older archives unreadable, and reordered fields of equal size
    // would be misread without any error.
    coder.encodeData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&cam), sizeof cam), "_camData");
    const ExifData exif = image.exifData();
    coder.encodeData(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(&exif), sizeof exif), "_exifData");
}

// Picks the writer by the object's dynamic type. Nested objects pass through codingFor, so the
// archiver comes back here for each of them: controller, layers, groups, effects, parameters.
// Every key needs its counterpart in the decoder of the same class.
void encodeEngineObject(OVObject& object, OVKeyedArchiver& coder) {
    if (auto* controller = dynamic_cast<OVLayerController*>(&object)) {
        coder.encodeItem(engineArray(controller->layers(), OVCollectionClass::Mutable), "_layers");
        coder.encodeInt32(controller->orientation(), "_orientation");
    } else if (auto* layer = dynamic_cast<OVLayer*>(&object)) {
        coder.encodeItem(engineArray(layer->groups()), "_groups");
        if (auto mask = layer->mask()) coder.encodeItem(OVArchiveItem(codingFor(mask)), "_mask");
        coder.encodeSize(layer->originalSize(), "_originalSize");
        coder.encodeString(layer->name(), "_name");
        // Stored as an object, not with encodeBool, because decodeLayer fetches it with decodeItem
        // and accepts a boolean or a number there.
        coder.encodeItem(OVArchiveItem(OVPlistValue::boolean(layer->enabled())), "_enabled");
    } else if (auto* group = dynamic_cast<OVGroup*>(&object)) {
        coder.encodeBool(group->enabled(), "_enabled");
        coder.encodeItem(engineArray(group->effects()), "_effects");
    } else if (auto* effect = dynamic_cast<OVEffect*>(&object)) {
        coder.encodeItem(engineArray(effect->parameters()), "_parameters");
    } else if (auto* parameter = dynamic_cast<OVParameter*>(&object)) {
        encodeParameter(*parameter, coder);
    } else if (auto* mask = dynamic_cast<OVMask*>(&object)) {
        encodeMask(*mask, coder);
    } else if (auto* image = dynamic_cast<OVImage*>(&object)) {
        encodeImage(*image, coder);
    }
}

// ---- Decoding ----------------------------------------------------------------------------------------------

// A float a file stores as a number; NaN for a number no float holds (not finite, or beyond the float range), so
// the caller resets it. A value of another type fails the decoding.
float storedFloat(OVKeyedUnarchiver& coder, const std::string& key) {
    // A missing key reads as 0, not NaN, so the merge treats it as a stored number and clamps it
    // instead of falling back to the slider's own.
    if (!coder.containsValueForKey(key)) return 0.0f;
    const double d = coder.decodeDouble(key);
    // Tested before the cast, since converting a double beyond the float range is undefined. 1e39
    // exceeds FLT_MAX, about 3.4e38, and becomes NaN.
    if (!std::isfinite(d) || std::fabs(d) > double(FLT_MAX)) return std::numeric_limits<float>::quiet_NaN();
    return float(d);
}

// A list of numbers stored as an array of number objects (any numbers: the cell's own rules come later).
std::optional<std::vector<double>> decodeNumbers(OVKeyedUnarchiver& coder, const std::string& key) {
    // An absent list gives an empty vector, while none is returned only with an error set in the
    // coder. Callers depend on that when they return *coder.error().
    std::optional<OVPlistValue> list = coder.decodePropertyList(key);
    if (coder.hasError()) return std::nullopt;
    if (!list) return std::vector<double>();
    if (!list->isArray() || list->arrayValue().size() > kMaxCustomCellValues) {
        coder.failWithError(corrupt("\"" + key + "\" is not a short list of numbers"));
        return std::nullopt;
    }
    std::vector<double> out;
    for (const OVPlistValue& v : list->arrayValue()) {
        if (!v.isNumber()) {
            coder.failWithError(corrupt("\"" + key + "\" holds something other than a number"));
            return std::nullopt;
        }
        out.push_back(v.numberValue());
    }
    return out;
}

enum class ParameterKind { Plain, Amount, Separator, CustomCell };

// Rebuilds a parameter exactly as the file has it, without knowing the slider it belongs to. It is
// an intermediate object: decodeEffect copies its numbers into a fresh parameter, where they are
// checked against that slider's range.
OVResult<std::shared_ptr<OVObject>> decodeParameter(OVKeyedUnarchiver& coder, ParameterKind kind) {
    const std::string identifier = coder.decodeString("_identifier").value_or("");
    const std::string name = coder.decodeString("_name").value_or("");
    OVStoredNumbers stored;
    stored.minValue = storedFloat(coder, "_minValue");
    stored.maxValue = storedFloat(coder, "_maxValue");
    stored.value = storedFloat(coder, "_value");
    stored.defaultValue = storedFloat(coder, "_defaultValue");
    if (coder.hasError()) return *coder.error();

    OVParameterPtr p;
    switch (kind) {
        case ParameterKind::Plain:
            // The zero range is a placeholder; setStoredNumbers puts the file's numbers in at the
            // end, for every kind alike.
            p = OVParameter::parameterWithName(name, 0, 0, 0, identifier);
            break;
        case ParameterKind::Amount:
            p = OVAmountParameter::parameterWithName(name, 0, 0, 0, identifier);
            break;
        case ParameterKind::Separator: {
            const bool isTab = coder.decodeBool("_representsTab");
            if (coder.hasError()) return *coder.error();
            p = OVSepparatorParameter::parameterWithName(name, isTab);
            break;
        }
        case ParameterKind::CustomCell: {
            auto values = decodeNumbers(coder, "_values");
            auto defaults = decodeNumbers(coder, "_defaultValues");
            std::string cellClass;
            OVArchiveItem cellItem = coder.decodeItem("_cellClass");
            if (coder.hasError()) return *coder.error();
            if (!cellItem.isNil()) {
                if (cellItem.kind() != OVArchiveItem::Kind::Value || !cellItem.value().isString())
                    return corrupt("\"_cellClass\" is not a class name");
                cellClass = cellItem.value().stringValue();
            }
            if (!values || !defaults) return *coder.error();
            // The loop below walks both lists with one index, so their lengths must agree first.
            if (values->size() != defaults->size())
                return corrupt("a custom-cell parameter holds lists of different lengths");
            bool reset = false;
            for (size_t i = 0; i < values->size(); ++i) {
                // The default is repaired before the value because the value falls back to it. A
                // default of 2 with a NaN value gives 2; when neither is finite, both become 0.
                double& d = (*defaults)[i];
                double& v = (*values)[i];
                if (!std::isfinite(d)) d = 0.0, reset = true;
                if (!std::isfinite(v)) v = d, reset = true;
            }
            if (reset) OVLog("A stored custom-cell list holds numbers that are not finite; they are reset");
            std::shared_ptr<OVCustomCellParameter> cell;
            if (OVEngineIsCellViewClass(cellClass)) {
                cell = OVCustomCellParameter::parameterWithCellClass(cellClass, *defaults);
            } else {
                // An unknown cell class leaves the parameter without one.
                cell = std::make_shared<OVCustomCellParameter>();
            }
            // A known cell was made from the defaults, so the current values still have to be put
            // in; a cell without a class gets its only list here.
            cell->updateValues(*values, false);
            p = cell;
            break;
        }
    }
    // The separator and custom-cell factories were not given the identifier, so it is set here for
    // all kinds; without it the merge could not match a custom cell to its fresh parameter.
    ParameterAccess::setNameAndIdentifier(*p, name, identifier);
    // Kept as stored, NaN included: the merge into the fresh parameter (or a preset's check against the slider it
    // will be applied to) decides what each number becomes, so that a bad range falls back to the slider's.
    ParameterAccess::setStoredNumbers(*p, stored);
    return std::shared_ptr<OVObject>(p);
}

// The merge: the effect's fresh parameters take the values of the last archived parameter of their identifier.
OVResult<std::shared_ptr<OVObject>> decodeEffect(OVKeyedUnarchiver& coder, const std::string& className) {
    // Starting from a new effect means the class decides which parameters exist, and the archive
    // only supplies values. An effect class must therefore have been registered with its factory
    // before a document using it is read.
    OVEffectPtr effect = OVEffect::effectWithClassName(className);
    if (!effect) return corrupt("the effect class " + className + " is not available");
    auto archived = coder.decodeArrayOfObjects<OVParameter>("_parameters");
    if (coder.hasError()) return *coder.error();
    if (!archived) return corrupt("an effect of class " + className + " has no parameter list");

    // A fresh parameter without an archived match keeps its defaults, and an archived one without
    // a fresh match is ignored, so sliders can be added or removed without breaking stored
    // documents. The inner search does not stop at a hit: of two archived entries with one
    // identifier, the later wins.
    for (const OVParameterPtr& fresh : effect->parameters()) {
        OVParameterPtr match;
        for (const OVParameterPtr& a : *archived)
            if (a->identifier() == fresh->identifier()) match = a;
        if (!match) continue;
        OVMergeStoredParameter(*fresh, *match, *effect);
    }
    // The effect has no group yet, so this leaves all its parameters disabled; decodeGroup
    // refreshes them once the effect has been adopted.
    effect->updateParameterState();
    return std::shared_ptr<OVObject>(effect);
}

// The name under which the decoder was registered selects the group to make. That group is only a
// shell here: its effects come from the archive, each already merged with its own class's defaults
// by decodeEffect.
OVResult<std::shared_ptr<OVObject>> decodeGroup(OVKeyedUnarchiver& coder, const std::string& className) {
    OVGroupPtr group = OVGroup::groupWithClassName(className);
    if (!group) return corrupt("the group class " + className + " is not available");
    const bool enabled = coder.decodeBool("_enabled");
    auto effects = coder.decodeArrayOfObjects<OVEffect>("_effects");
    if (coder.hasError()) return *coder.error();
    if (!effects) return corrupt("a group of class " + className + " has no effect list");
    // Archived references can point twice at one object. A parent already set shows an effect
    // taken by another decoded group, and the set catches a repeat within this list. An effect has
    // a single parent, so sharing would leave one group with an effect that reports to the other.
    std::unordered_set<const OVEffect*> seen;
    for (const OVEffectPtr& e : *effects)
        if (e->parent() || !seen.insert(e.get()).second) return corrupt("an effect is archived in more than one place");

    // The effect list goes in before anything builds the default one.
    GroupAccess::adopt(*group, *effects);
    group->setExpanded(false);  // a decoded group shows collapsed
    group->setEnabled(enabled);
    // Needs both steps before it: the enabled flags depend on the effect's parent group and on
    // whether that group is enabled.
    for (const OVEffectPtr& e : group->effects()) e->updateParameterState();
    return std::shared_ptr<OVObject>(group);
}

OVResult<std::shared_ptr<OVObject>> decodeMask(OVKeyedUnarchiver& coder) {
    const bool firstLayer = coder.decodeBool("_firstLayerMode");
    const OVSize size = coder.decodeSize("_size");
    if (coder.hasError()) return *coder.error();
    // The size is checked, and charged to the mask budget, before any plane is allocated.
    // decodeLayer does not charge a layer that has a stored mask, so each mask is counted once.
    if (auto error = checkMaskSize(size, "layer mask")) return *error;
    if (!withinSizeLimit(size)) return corrupt("a mask is larger than the document's picture");
    std::optional<std::vector<uint8_t>> bytes;
    if (!firstLayer) {
        bytes = coder.decodeData("_data");
        if (coder.hasError()) return *coder.error();
        // The pixel data must hold exactly one byte per pixel, as encodeMask writes it. The size
        // has passed checkMaskSize by now, so the conversions are exact and the product cannot
        // overflow.
        const size_t expected = size_t(size.width) * size_t(size.height);
        if (!bytes || bytes->size() != expected) return corrupt("a mask's pixel data has the wrong length");
    }
    OVMaskRef mask = firstLayer ? OVMask::initWithSize(size) : OVMask::initWithArchivedData(size, *bytes);
    if (!mask) return corrupt("a mask of that size cannot be made");
    if (firstLayer) mask->setFirstLayerMode(true);
    return std::shared_ptr<OVObject>(mask);
}

// By the time the groups and the mask are returned here, their own decoders have run and checked
// them alone. What remains is whether they fit together: the mask against the layer's size, and
// each group owned by this layer only.
OVResult<std::shared_ptr<OVObject>> decodeLayer(OVKeyedUnarchiver& coder) {
    auto groups = coder.decodeArrayOfObjects<OVGroup>("_groups");
    OVMaskRef mask = coder.decodeObject<OVMask>("_mask");
    const OVSize size = coder.decodeSize("_originalSize");
    const std::string name = coder.decodeString("_name").value_or("");
    bool enabled = true;  // older archives have no switch
    if (coder.containsValueForKey("_enabled")) {
        OVArchiveItem item = coder.decodeItem("_enabled");
        if (coder.hasError()) return *coder.error();
        if (item.kind() != OVArchiveItem::Kind::Value || !(item.value().isBoolean() || item.value().isNumber()))
            return corrupt("\"_enabled\" of a layer is not a number");
        enabled = item.value().numberValue() != 0;
    }
    if (coder.hasError()) return *coder.error();
    if (!groups) return corrupt("a layer has no group list");
    // 0 x 0 marks a layer that was never given a picture size. Such a layer is legal, and no mask
    // is charged for it.
    const bool configured = !(size.width == 0 && size.height == 0);
    // The floor tests matter because the casts truncate: a layer width of 100.5 would become 100
    // and pass as equal to a mask 100 pixels wide.
    if (mask && (mask->width() != int64_t(size.width) || mask->height() != int64_t(size.height) ||
                 size.width != std::floor(size.width) || size.height != std::floor(size.height)))
        return corrupt("a layer's mask does not have the layer's size");
    if (!withinSizeLimit(size)) return corrupt("a layer is larger than the document's picture");
    // A configured layer without a stored mask makes one of its size when first asked for: counted now.
    if (configured && !mask)
        if (auto error = checkMaskSize(size, "layer")) return *error;
    // Same rule as for effects in a group: a group with a parent, or met twice in the list, would
    // end up shared between owners.
    std::unordered_set<const OVGroup*> seen;
    for (const OVGroupPtr& g : *groups)
        if (g->parent() || !seen.insert(g.get()).second) return corrupt("a group is archived in more than one place");

    OVLayerPtr layer = OVLayer::initWithGroups(*groups);
    layer->configureWithSize(size);
    if (mask) layer->setMask(mask);
    layer->setName(name);
    layer->setEnabled(enabled);
    return std::shared_ptr<OVObject>(layer);
}

// All or nothing: one entry that is not a layer gives none for the whole list, so a damaged
// document is refused instead of opening with layers left out. An empty array is a valid, empty
// list.
std::optional<std::vector<OVLayerPtr>> layersOf(OVKeyedUnarchiver& coder, const OVArchiveItem& item) {
    if (item.kind() != OVArchiveItem::Kind::Array) return std::nullopt;
    std::vector<OVLayerPtr> out;
    for (const OVArchiveItem& e : item.items()) {
        auto layer = e.objectAs<OVLayer>();
        if (!layer) return std::nullopt;
        out.push_back(std::move(layer));
    }
    return out;
}

OVResult<std::shared_ptr<OVObject>> decodeLayerController(OVKeyedUnarchiver& coder) {
    // 0 stands for an archive without an orientation and selects the older layout below; 1 to 8
    // are the stored orientations. Anything else is refused before it reaches the controller.
    const int32_t orientation = coder.decodeInt32("_orientation");
    if (coder.hasError()) return *coder.error();
    if (orientation < 0 || orientation > 8) return corrupt("the orientation is out of the range 1 to 8");
    // An older archive has no orientation and keeps its layers as the value without a key.
    OVArchiveItem item = orientation != 0 ? coder.decodeItem("_layers") : coder.decodeItem();
    if (coder.hasError()) return *coder.error();
    auto layers = layersOf(coder, item);
    if (!layers) return corrupt("the layer list is missing or holds something other than layers");
    // These checks come before the controller is made, so a refused document never leaves one half
    // filled.
    std::unordered_set<const OVLayer*> seen;
    std::unordered_set<const OVMask*> masks;
    std::optional<OVSize> picture;
    for (const OVLayerPtr& l : *layers) {
        if (!seen.insert(l.get()).second) return corrupt("a layer is archived twice");
        const OVSize size = l->originalSize();
        // Unconfigured layers have no size to compare. Sizes of 0 x 0, 6000 x 4000 and 6000 x 4000
        // pass, while a further layer of 3000 x 2000 is refused.
        if (size.width == 0 && size.height == 0) continue;
        // The layers were all configured for the one source picture.
        if (picture && !(*picture == size)) return corrupt("the layers were made for pictures of different sizes");
        picture = size;
        // With one mask under two layers, a stroke painted on one layer would change the other as
        // well.
        if (OVMaskRef mask = l->storedMask(); mask && !masks.insert(mask.get()).second)
            return corrupt("one mask belongs to more than one layer");
    }

    OVLayerControllerPtr controller = OVLayerController::create();
    // Notifications stay off until the controller is complete, so no observer sees it with some of
    // its layers or before its orientation is set.
    controller->setShouldPostNotifications(false);
    OVLayerPtr below;
    // Each layer is placed with the previous one as its neighbour, and the first with none, so the
    // controller ends up with the archived order.
    for (const OVLayerPtr& layer : *layers) {
        controller->insertLayer(layer, below, false);
        below = layer;
    }
    if (orientation != 0) {
        // Setting the stored orientation is part of opening the document. With registration left
        // on, it could become the first undo step, and undoing it would turn the picture away from
        // what was saved. Disable and enable must stay paired.
        auto undo = controller->undoManager();
        if (undo) undo->disableUndoRegistration();
        controller->setOrientation(orientation);
        if (undo) undo->enableUndoRegistration();
    }
    controller->setShouldPostNotifications(true);
    return std::shared_ptr<OVObject>(controller);
}

// Reads every field first, then checks them, and allocates the pixel buffer only after geometry,
// lengths, records, metadata and profiles have all passed. A refusal at any point leaves no
// half-built image behind.
OVResult<std::shared_ptr<OVObject>> decodeImage(OVKeyedUnarchiver& coder) {
    const int64_t height = coder.decodeInteger("_imageHeight");
    const int64_t width = coder.decodeInteger("_imageWidth");
    const int64_t bitsPerPixel = coder.decodeInteger("_bitsPerPixel");
    const int64_t bitsPerComponent = coder.decodeInteger("_bitsPerComponent");
    const int64_t bytesPerRow = coder.decodeInteger("_bytesPerRow");
    const int64_t originalBits = coder.decodeInteger("_originalBitsPerComponent");
    std::optional<OVPlistValue> properties = coder.decodePropertyList("_imageProperties");
    const std::string type = coder.decodeString("_type").value_or("");
    const int64_t exportDepth = coder.decodeInteger("_exportDepth");
    const int64_t alphaInfo = coder.decodeInteger("_originalAlphaInfo");
    const bool restoreAlpha = coder.decodeBool("_restoreAlpha");
    auto pixels = coder.decodeData("_data");
    auto colorSpace = coder.decodeData("_colorSpace");
    auto originalColorSpace = coder.decodeData("_originalColorSpace");
    auto cam = coder.decodeData("_camData");
    auto exif = coder.decodeData("_exifData");
    if (coder.hasError()) return *coder.error();

    // The container holds four floats a pixel, rows packed.
    if (width < 1 || height < 1 || width > int64_t(kMaxSide) || height > int64_t(kMaxSide))
        return corrupt("an image has an unusable size");
    // Four components of 32 bits make 128 bits, or 16 bytes, a pixel. The width is at most 2^20
    // here, so width * 16 cannot overflow.
    if (bitsPerPixel != 128 || bitsPerComponent != 32 || bytesPerRow != width * 16)
        return corrupt("an image's pixel layout is not four floats a pixel");
    // Checked in 64 bits because the value is cast to uint32_t further down, where a negative or
    // larger number would silently turn into another one.
    if (alphaInfo < 0 || alphaInfo > UINT32_MAX) return corrupt("an image's alpha layout is out of range");
    size_t bytes = 0;
    // The length is computed from the geometry with an overflow check and must match the stored
    // data exactly, since the memcpy below copies that many bytes. For 4000 x 3000 this is 64,000
    // * 3000 = 192,000,000 bytes.
    if (!OVCheckedMul(size_t(bytesPerRow), size_t(height), &bytes) || !pixels || pixels->size() != bytes)
        return corrupt("an image's pixel data has the wrong length");
    // The bytes are later copied straight over the structs, so a record of any other length is
    // refused; a shorter one would be read past its end.
    if (!cam || cam->size() != sizeof(CamData)) return corrupt("an image's camera record has the wrong length");
    if (!exif || exif->size() != sizeof(ExifData)) return corrupt("an image's shooting record has the wrong length");
    std::optional<OVImageProperties> metadata;
    if (properties) {
        if (!properties->isDictionary()) return corrupt("an image's metadata is not a dictionary");
        metadata = plistToProperties(properties->dictionaryValue());
        if (!metadata) return corrupt("an image's metadata holds values of no metadata type");
    }
    // An absent profile leaves the reference empty, which is allowed. A profile that is present
    // but unreadable fails the image, since its colours could not be interpreted as stored.
    OVColorSpaceRef working, original;
    if (colorSpace) {
        working = OVColorSpace::createWithICCProfile(*colorSpace);
        if (!working) return corrupt("an image's colour profile cannot be read");
    }
    if (originalColorSpace) {
        original = OVColorSpace::createWithICCProfile(*originalColorSpace);
        if (!original) return corrupt("an image's source colour profile cannot be read");
    }
    // The pixels are copied out of the decoded byte vector into an aligned float buffer, which the
    // image then takes over through adoptData.
    auto data = OVAlignedAlloc<float>(bytes / sizeof(float));
    if (!data) return corrupt("an image of that size cannot be allocated");
    std::memcpy(data.get(), pixels->data(), bytes);

    auto image = std::make_shared<OVImage>();
    image->setGeometry(uint64_t(width), uint64_t(height), uint64_t(bytesPerRow), 128, 32);
    image->adoptData(std::move(data));
    image->setOriginalBitsPerComponent(originalBits);
    image->setImageProperties(std::move(metadata));
    image->setType(type);
    image->setExportDepth(exportDepth);
    image->setOriginalAlphaInfo(uint32_t(alphaInfo));
    image->setRestoreAlpha(restoreAlpha);
    image->setColorSpace(working);
    image->setOriginalColorSpace(original);
    // Copied into a local struct instead of being read through a cast pointer, because the byte
    // vector holds no CamData object and need not be aligned for one.
    CamData camData;
    std::memcpy(&camData, cam->data(), sizeof camData);
    image->setCamData(camData);
    ExifData exifData;
    std::memcpy(&exifData, exif->data(), sizeof exifData);
    image->setExifData(exifData);
    return std::shared_ptr<OVObject>(image);
}

std::once_flag gBaseOnce;
// Guards the two name sets below, which remember the group and effect classes already registered.
// gBaseOnce covers the fixed engine classes separately.
std::mutex gNamesMutex;
std::set<std::string> gGroupNames, gEffectNames;

}  // namespace

// ---- Public ------------------------------------------------------------------------------------------------

bool OVApplyStoredNumbers(OVParameter& p, OVStoredNumbers stored, const OVParameter* fresh, float lo, float hi,
                          const std::string& where) {
    // Infinities count as unusable just like NaN, so an infinite stored bound falls back to the
    // slider's own bound instead of being clamped to a limit.
    auto finite = [](float v) { return std::isfinite(v); };
    // Without a fresh parameter there is no slider to fall back to: the range is whatever finite numbers the file
    // gave (0 for the others).
    const float freshMin = fresh ? fresh->minValue() : 0.0f, freshMax = fresh ? fresh->maxValue() : 0.0f;
    if (!fresh) {
        lo = -FLT_MAX;
        hi = FLT_MAX;
    }
    // Each end is clamped to the limits on its own. With a slider and limits of -100..100, a
    // stored range of -200..50 becomes -100..50, and a stored value of 80 is then cut to 50.
    float minValue = finite(stored.minValue) ? OVClampToRange(stored.minValue, lo, hi) : freshMin;
    float maxValue = finite(stored.maxValue) ? OVClampToRange(stored.maxValue, lo, hi) : freshMax;
    // An inverted range is accepted only when the slider itself runs backwards. For a slider of
    // -100..100, a stored 80..20 is discarded as a pair, because keeping one end would give a
    // range nobody stored.
    if (fresh && minValue > maxValue && !(freshMin > freshMax)) {
        minValue = freshMin;
        maxValue = freshMax;
    }
    const float freshDefault = fresh ? fresh->defaultValue() : 0.0f;
    const float defaultValue =
        OVClampToRange(finite(stored.defaultValue) ? stored.defaultValue : freshDefault, minValue, maxValue);
    // A value that is not finite takes the default computed just above, which already lies in the
    // final range, so the order of these two steps matters.
    const float value = finite(stored.value) ? OVClampToRange(stored.value, minValue, maxValue) : defaultValue;
    // NaN compares unequal to everything, so a number replaced because it was NaN counts as
    // changed and is logged without a test of its own.
    const bool changed = minValue != stored.minValue || maxValue != stored.maxValue ||
                         defaultValue != stored.defaultValue || value != stored.value;
    if (changed)
        OVLog("%s \"%s\": stored range %g..%g, default %g, value %g read as %g..%g, default %g, value %g",
              where.c_str(), p.identifier().c_str(), double(stored.minValue), double(stored.maxValue),
              double(stored.defaultValue), double(stored.value), double(minValue), double(maxValue),
              double(defaultValue), double(value));
    // The range first: the value is clamped to it when set.
    p.setMinValue(minValue);
    p.setMaxValue(maxValue);
    p.setDefaultValue(defaultValue);
    p.setValue(value);
    return changed;
}

// Moves a stored parameter's numbers into the effect's fresh one. The effect supplies the limits,
// so a class that widens storedRangeLimits accepts ranges its fresh slider does not have. The
// result says whether anything differs from what was stored.
bool OVMergeStoredParameter(OVParameter& fresh, const OVParameter& stored, const OVEffect& effect) {
    auto freshCell = dynamic_cast<OVCustomCellParameter*>(&fresh);
    auto storedCell = dynamic_cast<const OVCustomCellParameter*>(&stored);
    float lo = 0, hi = 0;
    effect.storedRangeLimits(fresh, &lo, &hi);
    // A copy of the fresh parameter's numbers: they are the fall-back while the fresh one is being set.
    OVParameterPtr before = fresh.copy();
    OVStoredNumbers numbers{stored.minValue(), stored.maxValue(), stored.defaultValue(), stored.value()};
    bool changed = OVApplyStoredNumbers(fresh, numbers, before.get(), lo, hi, effect.className());
    // The lists are merged only when both sides are custom cells. If the class has since changed
    // the parameter's kind, just the range, default and value carry over.
    if (freshCell && storedCell) {
        if (auto values = freshCell->fittingValues(storedCell->values())) {
            // fittingValues may hand back an adjusted list, and an adjustment counts as a change
            // just as a refused list does.
            changed = changed || *values != storedCell->values();
            freshCell->updateValues(*values);
        } else {
            OVLog("%s: a stored list of %zu values does not fit its parameter; the defaults are kept",
                  effect.className().c_str(), storedCell->values().size());
            changed = true;
        }
    }
    return changed;
}

// Subclasses are tested before their base: dynamic_cast to OVParameter also succeeds for a custom
// cell, a separator or an amount, which would then lose their kind in the archive. Groups and
// effects answer with their concrete class name. The empty string marks an object the archive
// cannot hold, which codingFor turns into none.
std::string OVEngineArchiveClassName(const OVObject& object) {
    if (dynamic_cast<const OVLayerController*>(&object)) return kLayerControllerClass;
    if (dynamic_cast<const OVLayer*>(&object)) return kLayerClass;
    if (auto* g = dynamic_cast<const OVGroup*>(&object)) return g->className();
    if (auto* e = dynamic_cast<const OVEffect*>(&object)) return e->className();
    if (dynamic_cast<const OVCustomCellParameter*>(&object)) return kCustomCellParameterClass;
    if (dynamic_cast<const OVSepparatorParameter*>(&object)) return kSeparatorParameterClass;
    if (dynamic_cast<const OVAmountParameter*>(&object)) return kAmountParameterClass;
    if (dynamic_cast<const OVParameter*>(&object)) return kParameterClass;
    if (dynamic_cast<const OVMask*>(&object)) return kMaskClass;
    if (dynamic_cast<const OVImage*>(&object)) return kImageClass;
    return "";
}

void OVRegisterArchivedGroupClass(const std::string& className) {
    OVRegisterEngineArchive();  // the classes a group's archive refers to
    {
        // The lock covers only the set and is released before the coding registry is called. A
        // second registration of the same name stops here, so the decoder is added once.
        std::lock_guard<std::mutex> lock(gNamesMutex);
        if (!gGroupNames.insert(className).second) return;
    }
    OVCodingRegistry::shared().registerClass(className, "OVGroup", [className](OVKeyedUnarchiver& coder) {
        return decodeGroup(coder, className);
    });
}

// Reached through OVEffect::registerClass. The decoder captures the name by value because it
// outlives this call, and decodeEffect needs the name to make the right effect. Repeats are
// ignored, as for groups.
void OVRegisterArchivedEffectClass(const std::string& className) {
    OVRegisterEngineArchive();
    {
        std::lock_guard<std::mutex> lock(gNamesMutex);
        if (!gEffectNames.insert(className).second) return;
    }
    OVCodingRegistry::shared().registerClass(className, "OVEffect", [className](OVKeyedUnarchiver& coder) {
        return decodeEffect(coder, className);
    });
}

// Runs its body once per process, however many threads or registrations ask. OVGroup and OVEffect
// receive only a class-chain entry here and no decoder: their concrete subclasses are registered
// one by one with the two functions above.
void OVRegisterEngineArchive() {
    std::call_once(gBaseOnce, [] {
        OVClassNames::registerClass("NSObject", "");
        OVClassNames::registerClass("OVChild", "NSObject");
        OVClassNames::registerClass("OVGroup", "OVChild");
        OVClassNames::registerClass("OVEffect", "OVChild");
        OVCodingRegistry& r = OVCodingRegistry::shared();
        r.registerClass(kLayerControllerClass, "NSObject", decodeLayerController);
        r.registerClass(kLayerClass, "OVChild", decodeLayer);
        r.registerClass(kMaskClass, "NSObject", decodeMask);
        r.registerClass(kImageClass, "NSObject", decodeImage);
        r.registerClass(kParameterClass, "NSObject",
                        [](OVKeyedUnarchiver& c) { return decodeParameter(c, ParameterKind::Plain); });
        r.registerClass(kAmountParameterClass, kParameterClass,
                        [](OVKeyedUnarchiver& c) { return decodeParameter(c, ParameterKind::Amount); });
        r.registerClass(kSeparatorParameterClass, kParameterClass,
                        [](OVKeyedUnarchiver& c) { return decodeParameter(c, ParameterKind::Separator); });
        r.registerClass(kCustomCellParameterClass, kParameterClass,
                        [](OVKeyedUnarchiver& c) { return decodeParameter(c, ParameterKind::CustomCell); });
    });
}

OVArchiveItem OVEngineArchiveItem(const std::shared_ptr<OVObject>& object) { return OVArchiveItem(codingFor(object)); }

// Walks a mixed tree and wraps each engine object in its coding, keeping keys, order and
// mutability. An object that can already encode itself is passed through, so applying this to a
// converted tree changes nothing. Plain values are returned as they are.
OVArchiveItem OVEngineArchiveItem(const OVArchiveItem& item) {
    switch (item.kind()) {
        case OVArchiveItem::Kind::Object:
            if (dynamic_cast<const OVCoding*>(item.object().get())) return item;
            return OVArchiveItem(codingFor(item.object()));
        case OVArchiveItem::Kind::Array: {
            std::vector<OVArchiveItem> items;
            items.reserve(item.items().size());
            for (const OVArchiveItem& e : item.items()) items.push_back(OVEngineArchiveItem(e));
            return OVArchiveItem::array(std::move(items), item.isMutableCollection() ? OVCollectionClass::Mutable
                                                                                     : OVCollectionClass::Immutable);
        }
        case OVArchiveItem::Kind::Dictionary: {
            std::vector<OVArchiveItem::Entry> entries;
            entries.reserve(item.entries().size());
            for (const auto& [k, v] : item.entries()) entries.emplace_back(k, OVEngineArchiveItem(v));
            return OVArchiveItem::dictionary(std::move(entries), item.isMutableCollection()
                                                                     ? OVCollectionClass::Mutable
                                                                     : OVCollectionClass::Immutable);
        }
        default:
            return item;
    }
}

std::vector<uint8_t> OVArchivedEngineData(const std::shared_ptr<OVObject>& root) {
    OVRegisterEngineArchive();  // records the class chains the archive writes
    // The session must span both the wrapping of the root and the archiving itself, since nested
    // objects are wrapped only while their owners are being written. A layer reachable by two
    // paths is thus stored once.
    CodingSession session;
    return OVKeyedArchiver::archivedDataWithRootItem(OVEngineArchiveItem(root));
}

std::vector<uint8_t> OVArchivedEngineDataWithRootItem(const OVArchiveItem& root) {
    OVRegisterEngineArchive();
    // One session for the whole tree, so an object that appears under several keys of a dictionary
    // root is still written once.
    CodingSession session;
    return OVKeyedArchiver::archivedDataWithRootItem(OVEngineArchiveItem(root));
}

// Must run before each decoding on a thread: the mask count would otherwise carry over from the
// previous document and use up its budget. The size limit allows 64 MiB of structure plus one byte
// for each mask pixel of the budget; with a pixel limit of 100 megapixels that is 67,108,864 +
// 1,600,000,000 bytes.
std::optional<OVError> OVBeginEngineUnarchiving(size_t bytes) {
    tMaskPixels = 0;
    // What a real archive holds beyond a few megabytes of structure is mask planes, which the mask budget bounds.
    const uint64_t limit = (uint64_t(64) << 20) + kMaxMaskPixelsInLimits * OVImageSource::maximumPixelCount();
    if (bytes > limit)
        return OVError(kOVErrorDomainCrestel, kOVImageTooLargeError,
                       "The archive is larger than any document this computer can open.");
    return std::nullopt;
}

OVResult<OVArchiveItem> OVUnarchivedEngineRootItem(std::span<const uint8_t> data) {
    OVRegisterEngineArchive();
    // The length is judged before the unarchiver parses anything, so an oversized file costs no
    // decoding work.
    if (auto refused = OVBeginEngineUnarchiving(data.size())) return *refused;
    return OVKeyedUnarchiver::unarchivedRootItem(data);
}

// The copy holds exactly what the archive keeps, and it passes all the decoder's checks, so it can
// fail with an error for a layer that would not read back. Decoding restarts the thread's mask
// count, so this must not be called from inside another decoding.
OVResult<std::shared_ptr<OVLayer>> OVLayerCopyByArchiving(const std::shared_ptr<OVLayer>& layer) {
    if (!layer) return corrupt("there is no layer to copy");
    std::vector<uint8_t> data = OVArchivedEngineData(layer);
    return OVUnarchivedEngineObject<OVLayer>(data);
}

// Saves the limits in force so that scopes can nest. The new limits replace the outer ones and are
// not combined with them: passing 0 lifts that limit for the inner scope even when the outer one
// had set it.
OVArchivedLayerSizeLimit::OVArchivedLayerSizeLimit(double maxSide, double maxPixels)
    : previousSide_(tLimitSide), previousPixels_(tLimitPixels) {
    tLimitSide = maxSide;
    tLimitPixels = maxPixels;
}

// Puts back what the constructor found. The limits are thread-local, so the object has to be
// destroyed on the thread that made it, and nested ones in reverse order.
OVArchivedLayerSizeLimit::~OVArchivedLayerSizeLimit() {
    tLimitSide = previousSide_;
    tLimitPixels = previousPixels_;
}

}  // namespace ov
