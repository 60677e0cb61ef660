// Registration of the detail effect family.
#include "effects/OVEffectsCatalogue.h"

namespace ov {

void OVRegisterDetailEffects() {}

}  // namespace ov
