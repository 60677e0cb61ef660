// The foundation's main queue driven by the Qt event loop, so engine callbacks and delayed calls land on the
// GUI thread.
#pragma once

namespace ov {

// Makes the calling thread (the one that owns the QApplication) the main thread and hands every main-queue
// block to the Qt event loop from then on; blocks queued before the call are handed
// over in order.
// Call once, after the QApplication exists.
void OVInstallQtMainQueue();

}  // namespace ov
