// Start-up of the application executable.
#include "shell/OVApplicationMain.h"

#include <QApplication>
#include <QMainWindow>
#include <QTimer>

#include "filters/cpu.h"
#include "foundation/OVAllocatorPolicy.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVQtMainQueue.h"
#include "services/OVTrace.h"

namespace ov {

int OVApplicationMain(int argc, char** argv) {
    // The allocator's policy must be in place before the first large block is asked for.
    OVConfigureAllocator();
    simd_detect();
    QApplication app(argc, argv);
    QApplication::setApplicationName("Crestel DW");
    QApplication::setOrganizationName("Orvane Software");
    QApplication::setDesktopFileName("com.orvane.crestelPro");
    OVInstallQtMainQueue();
    OVApplyInterfaceStyle(app);

    QMainWindow window;
    window.setWindowTitle("Crestel DW");
    window.resize(1280, 800);
    window.show();
    QTimer::singleShot(0, [] { OVTrace("window-shown"); });
    return app.exec();
}

}  // namespace ov
