// Start-up of the application executable: the presets list for a host bridge without any window, or the Qt
// application with the main queue on its event loop, the interface style and the document controller.
#include "shell/OVApplicationMain.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>

#include "effects/OVEngineStart.h"
#include "engine/OVImage.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"
#include "services/OVInterfaceStart.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVServiceUtils.h"
#include "services/OVTrace.h"
#include "shell/OVCacheCleanup.h"
#include "shell/OVSendTo.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace ov {

namespace {

constexpr const char* kVersion = "1.0";

int gQuitPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(gQuitPipe[1], &byte, 1);
}

// A request to end the session's programs (SIGTERM, or SIGINT from a terminal) is the quit event: it goes the
// same way as the Quit command.
void installQuitEventHandler(OVDocumentController* controller) {
    if (::pipe2(gQuitPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(gQuitPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, qApp, [controller] {
        char buffer[16];
        while (::read(gQuitPipe[0], buffer, sizeof buffer) > 0) {}
        if (OVDocumentController* shared = OVDocumentController::sharedDocumentController();
            shared && shared == controller)
            controller->quitApplication();
    });
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

std::vector<std::string> argumentsOf(int argc, char** argv) {
    std::vector<std::string> out;
    for (int i = 1; i < argc; ++i) out.emplace_back(argv[i]);
    return out;
}

std::vector<std::string> qtArguments() {
    std::vector<std::string> out;
    const QStringList all = QCoreApplication::arguments();
    for (qsizetype i = 1; i < all.size(); ++i) out.push_back(all[i].toStdString());
    return out;
}

}  // namespace

int OVApplicationMain(int argc, char** argv) {
    // The allocator's policy must be in place before the first large block is asked for.
    OVStartEngine();
    // A write past the file-size limit (ulimit -f) is the writer's error (EFBIG), told to the user, not the end
    // of the program with the edits in it.
    ::signal(SIGXFSZ, SIG_IGN);
    OVTrace("process-start");
    OVServiceUtils::setProVersionSuffix("DW");
    OVSetBundleInfoValue("CFBundleName", "Crestel DW");
    OVSetBundleInfoValue("CFBundleShortVersionString", kVersion);

    // A host that only wants the presets list gets it without any window (and without a display).
    OVSPluginModeManager& manager = OVSPluginModeManager::sharedManager();
    manager.configureWithArguments(argumentsOf(argc, argv));
    if (const auto path = manager.exportPresetsPath()) {
        OVError error;
        // A list that was not written is a failure the caller must see, not a quiet success.
        if (!OVPresetManager::sharedManager()->storePresetsInfoToPath(*path, &error)) {
            OVLog("The presets list could not be written to %s: %s", path->c_str(), error.localizedDescription.c_str());
            return 1;
        }
        return 0;
    }
    // Copies of photographs that killed runs left in the caches folder go, unless another instance runs.
    OVClaimCachesAndRemoveLeftovers(OVPaths::cachesDirectory() / "com.orvane.crestelPro");
    // The windowless road needs no screen: without a display it runs on the offscreen platform.
    if (manager.isPluginMode() && manager.isHideWindow() && !std::getenv("DISPLAY") &&
        !std::getenv("WAYLAND_DISPLAY") && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);

    QApplication app(argc, argv);
    QApplication::setApplicationName("Crestel DW");
    QApplication::setApplicationVersion(kVersion);
    QApplication::setOrganizationName("Orvane Software");
    QApplication::setDesktopFileName("com.orvane.crestelPro");
    QApplication::setQuitOnLastWindowClosed(false);
    OVStartInterface(app);
    // Qt's own options are gone from the arguments now; the launch is read again without them.
    if (!manager.arguments()) manager.configureWithArguments(qtArguments());

    // Hand-over files of earlier runs that ended without tidying up (a running instance's are kept).
    OVRemoveStaleHandOverFolders();
    OVDocumentController controller;
    OVLayerCoordinator::sharedCoordinator()->setUndoManagerProvider([]() -> std::shared_ptr<OVUndoManager> {
        OVDocumentController* c = OVDocumentController::sharedDocumentController();
        OVDocument* d = c ? c->currentDocument() : nullptr;
        return d ? d->undoManager() : nullptr;
    });
    controller.applicationWillFinishLaunching();
    installQuitEventHandler(&controller);
    const std::vector<std::string> files = manager.handedOverFiles();
    QTimer::singleShot(0, &controller, [&controller, files] { controller.applicationDidFinishLaunching(files); });
    const int status = app.exec();
    OVLayerCoordinator::sharedCoordinator()->setUndoManagerProvider(nullptr);
    return status;
}

}  // namespace ov
