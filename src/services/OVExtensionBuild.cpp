// The run-time switch between the application and the editing extension.
#include "services/OVExtensionBuild.h"

#include <atomic>

namespace ov {

namespace {
std::atomic<bool> gExtensionBuild{false};
}  // namespace

bool OVIsExtensionBuild() { return gExtensionBuild.load(std::memory_order_relaxed); }
void OVSetExtensionBuild(bool on) { gExtensionBuild.store(on, std::memory_order_relaxed); }

}  // namespace ov
