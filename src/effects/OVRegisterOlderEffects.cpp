// Registration of the older effect family.
#include "effects/OVEffectsCatalogue.h"

namespace ov {

void OVRegisterOlderEffects() {}

}  // namespace ov
