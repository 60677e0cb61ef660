// Registration of the tone effect family.
#include "effects/OVEffectsCatalogue.h"

namespace ov {

void OVRegisterToneEffects() {}

}  // namespace ov
