// The application's start: allocator policy, processor features, the Qt application with the main queue on its
// event loop, the interface style, then the document controller.
#pragma once

namespace ov {

int OVApplicationMain(int argc, char** argv);

}  // namespace ov
