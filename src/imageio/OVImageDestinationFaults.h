// A seam for tests: damage done to an export's temporary file after it is written and before it is checked.
#pragma once
#include <functional>

#include "foundation/OVFileWriting.h"

namespace ov {

// Called with every export's temporary file once its bytes are written, before the checks; empty to stop.
void OVSetImageWriteFaultForTesting(std::function<void(OVAtomicFile&)> fault);

}  // namespace ov
