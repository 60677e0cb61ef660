// Running a row pass over the threads.
#include "engine/OVRowPass.h"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

namespace ov {

void OVRunRowPass(OVRowPass& pass, size_t height) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height),
                      [&](const tbb::blocked_range<size_t>& r) { pass.rows(r.begin(), r.end()); });
}

}  // namespace ov
