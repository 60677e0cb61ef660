// Main-queue executor on Qt: a queued invocation on the application object runs each block on its thread.
#include "services/OVQtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

namespace ov {

void OVInstallQtMainQueue() {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        OVLog("OVInstallQtMainQueue called before the QApplication exists");
        return;
    }
    OVMainQueue::setMainThreadToCurrent();
    QPointer<QCoreApplication> guard(app);
    OVMainQueue::setExecutor([guard](OVBlock block) {
        // After the application object is gone (process exit), nothing runs any more.
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard.data(), [b = std::move(block)] { b(); }, Qt::QueuedConnection);
    });
}

}  // namespace ov
