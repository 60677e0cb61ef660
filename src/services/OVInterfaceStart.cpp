// The interface's start in a process.
#include "services/OVInterfaceStart.h"

#include "services/OVInterfaceStyle.h"
#include "services/OVQtMainQueue.h"

namespace ov {

void OVStartInterface(QApplication& app) {
    OVInstallQtMainQueue();
    OVApplyInterfaceStyle(app);
}

}  // namespace ov
