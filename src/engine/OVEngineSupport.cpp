// The engine's localisation and cell-class lookups.
#include "engine/OVEngineSupport.h"

#include "foundation/OVClassNames.h"

namespace ov {

std::string OVEngineLocalizedString(const char* key, const char* comment) { return key ? key : ""; }

bool OVEngineIsCellViewClass(const std::string& className) { return OVClassNames::isSubclass(className, "OVCellView"); }

}  // namespace ov
