// Seams for tests: damage done to an export's temporary file after it is written and before it is checked, and
// the whole-file path in memory for formats otherwise encoded straight into their file (a reference to compare).
#pragma once
#include <functional>

#include "foundation/OVFileWriting.h"

namespace ov {

// Called with every export's temporary file once its bytes are written, before the checks; empty to stop.
void OVSetImageWriteFaultForTesting(std::function<void(OVAtomicFile&)> fault);
// True: JPEG and PNG files are encoded whole in memory, their metadata written into that copy, then written out.
void OVSetImageWriteInMemoryForTesting(bool inMemory);

}  // namespace ov
