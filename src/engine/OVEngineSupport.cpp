// The engine's localisation and cell-class lookups.
#include "engine/OVEngineSupport.h"

namespace ov {

std::string OVEngineLocalizedString(const char* key, const char* comment) { return key ? key : ""; }

bool OVEngineIsCellViewClass(const std::string& className) { return !className.empty(); }

}  // namespace ov
