// Keyed-archive coding of the engine's objects (layer controller, layer, groups, effects, parameters, mask,
// image): the keys each one writes, the decoders that rebuild them, and the merge of archived parameter values
// into fresh default parameters.
//
// Decoding is closed and checked: groups and effects are made by class name through their registries, only the
// classes registered here (and the platform collections) are built, and every length, type and range is checked.
// A malformed archive makes the whole read fail with an error (domain "com.orvane.crestel", code
// kOVCoderReadCorruptError); nothing asserts or crashes on input from outside.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "foundation/OVKeyedArchive.h"

namespace ov {

class OVLayer;
class OVImage;

// Registers the decoders of the engine classes and of the parameter kinds with OVCodingRegistry::shared(). Safe to
// call more than once and from several threads.
void OVRegisterEngineArchive();
// Decoding of a group or effect class (made through OVGroup::groupWithClassName and OVEffect::effectWithClassName
// when an archive names it): OVGroup::registerClass and OVEffect::registerClass call these, so every registered
// class can be read back.
void OVRegisterArchivedGroupClass(const std::string& className);
void OVRegisterArchivedEffectClass(const std::string& className);

// The archive item that stands for an engine object, so that it can be placed in arrays and dictionaries given
// to the archiver; other objects (and an empty pointer) give nil. Collections are converted element by element.
OVArchiveItem OVEngineArchiveItem(const std::shared_ptr<OVObject>& object);
OVArchiveItem OVEngineArchiveItem(const OVArchiveItem& item);

// The keyed archive of an engine object graph, or of any item holding engine objects. Deterministic: the same
// graph gives the same bytes in every run.
std::vector<uint8_t> OVArchivedEngineData(const std::shared_ptr<OVObject>& root);
std::vector<uint8_t> OVArchivedEngineDataWithRootItem(const OVArchiveItem& root);

// Reading. Registers the engine's decoders first. Besides the checks of every type and length: a layer's mask
// has the layer's size, the layers of a controller were all made for one picture size, no mask belongs to two
// layers, and no layer or mask is larger than the pixel limit (OVImageSource::maximumPixelCount) or asks, with
// the others, for more mask memory than one picture may have: those fail with kOVImageTooLargeError before the
// planes are allocated.
OVResult<OVArchiveItem> OVUnarchivedEngineRootItem(std::span<const uint8_t> data);
// Resets the mask budget of the calling thread's next unarchiving; an error for archives larger than the masks
// the budget allows could make them (64 MB beyond that), which are refused unread.
std::optional<OVError> OVBeginEngineUnarchiving(size_t bytes);
template <typename T>
OVResult<std::shared_ptr<T>> OVUnarchivedEngineObject(std::span<const uint8_t> data) {
    OVRegisterEngineArchive();
    if (auto refused = OVBeginEngineUnarchiving(data.size())) return *refused;
    return OVKeyedUnarchiver::unarchivedObject<T>(data);
}

// A deep copy of a layer made by archiving it and decoding the data again: names, switches, values and mask
// pixels; groups come back collapsed; no input, caches or camera record.
OVResult<std::shared_ptr<OVLayer>> OVLayerCopyByArchiving(const std::shared_ptr<OVLayer>& layer);

// While a scope lives, decoding on this thread refuses layers and masks wider or higher than maxSide pixels, or
// of more than maxPixels pixels, as damage. A document sets it from its picture's size before it decodes its
// layers, so that a file cannot make it allocate mask planes far beyond what its picture needs.
class OVArchivedLayerSizeLimit {
public:
    OVArchivedLayerSizeLimit(double maxSide, double maxPixels);
    ~OVArchivedLayerSizeLimit();
    OVArchivedLayerSizeLimit(const OVArchivedLayerSizeLimit&) = delete;
    OVArchivedLayerSizeLimit& operator=(const OVArchivedLayerSizeLimit&) = delete;

private:
    double previousSide_, previousPixels_;
};

class OVParameter;
class OVEffect;

// The numbers a file gives a parameter, as stored (NaN where the file's number is no float).
struct OVStoredNumbers {
    float minValue = 0, maxValue = 0, defaultValue = 0, value = 0;
};

// Sets stored numbers on p, made sound first, so that one bad number never costs the rest of a file: a range is
// cut to [lo, hi] (the limits of the fresh parameter `fresh`, OVEffect::storedRangeLimits), a number that is not
// finite falls back (range: the fresh one's; default: the fresh default; value: the default), and default and
// value are clamped into the range. Without a fresh parameter any finite range is kept and the fall-backs are 0.
// Logs and answers true when anything had to change.
bool OVApplyStoredNumbers(OVParameter& p, OVStoredNumbers stored, const OVParameter* fresh, float lo, float hi,
                          const std::string& where);
// The merge of one stored parameter into the fresh parameter of the effect's list: range, default and value as
// OVApplyStoredNumbers makes them, and a custom cell's list when it fits (same length, finite numbers, clamped to
// the cell's value range; otherwise the fresh values stay). Logs and answers true when anything had to change.
bool OVMergeStoredParameter(OVParameter& fresh, const OVParameter& stored, const OVEffect& effect);

// The class name an engine object is archived under ("" for objects the archive does not know).
std::string OVEngineArchiveClassName(const OVObject& object);

}  // namespace ov
