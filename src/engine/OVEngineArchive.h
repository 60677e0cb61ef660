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
#include <span>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "foundation/OVKeyedArchive.h"

namespace ov {

class OVLayer;
class OVImage;

// Registers the decoders of the engine classes, of the catalogue's group and effect classes and of the
// parameter kinds with OVCodingRegistry::shared(). Safe to call more than once and from several threads.
void OVRegisterEngineArchive();
// Decoding of further group or effect classes (made through OVGroup::groupWithClassName and
// OVEffect::effectWithClassName when an archive names them).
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

// Reading. Registers the engine's decoders first.
OVResult<OVArchiveItem> OVUnarchivedEngineRootItem(std::span<const uint8_t> data);
template <typename T>
OVResult<std::shared_ptr<T>> OVUnarchivedEngineObject(std::span<const uint8_t> data) {
    OVRegisterEngineArchive();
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

// The class name an engine object is archived under ("" for objects the archive does not know).
std::string OVEngineArchiveClassName(const OVObject& object);

}  // namespace ov
