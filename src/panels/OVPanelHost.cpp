// The shared panel host.
#include "panels/OVPanelHost.h"

namespace ov {

namespace {
OVPanelHost* gHost = nullptr;
}

OVPanelHost* OVPanelHost::shared() { return gHost; }
void OVPanelHost::setShared(OVPanelHost* host) { gHost = host; }

}  // namespace ov
