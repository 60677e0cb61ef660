// The editing window's document loading: the hand-over of each document, its load behind the sheet, the outcome
// of the newest load only, and the alerts of pictures that cannot be opened.
#include "shell/OVDocumentLoading.h"

#include <QTimer>
#include <QWidget>
#include <filesystem>

#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUserDefaults.h"
#include "services/OVExtensionBuild.h"
#include "services/OVLocalServices.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVProgress.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"

namespace ov {

namespace {

OVSPluginModeManager& pluginMode() { return OVSPluginModeManager::sharedManager(); }

}  // namespace

OVDocumentLoading::OVDocumentLoading(OVDocumentController* documentController, Hooks hooks)
    : documentController_(documentController), hooks_(std::move(hooks)) {}

QWidget* OVDocumentLoading::progressWindow() const {
    return OVIsExtensionBuild() && extensionMainWindow_ ? extensionMainWindow_.data() : hooks_.window();
}

void OVDocumentLoading::setDocument(OVDocument* document) {
    const bool dropped = loading_;
    ++generation_;
    loading_ = false;
    imageLoaded_ = false;
    document_ = document;
    hooks_.attach(document);
    if (document && !document->layerController()->image()) {
        loading_ = true;
        beginSheet();
        const uint64_t generation = generation_;
        QPointer<OVDocumentLoading> self(this);
        document->load([self, generation](OVImageRef image) {
            if (self && self->generation_ == generation) self->loadCompletion(image);
        });
        return;
    }
    imageLoaded_ = document != nullptr;
    // The dropped load's sheet would otherwise stay up with nothing left to end it.
    if (dropped) endSheet();
}

void OVDocumentLoading::beginSheet() {
    QPointer<QWidget> window(progressWindow());
    QPointer<OVDocumentLoading> self(this);
    const uint64_t generation = generation_;
    OVMainQueue::async([self, window, generation] {
        // Not for a document handed over and replaced before this turn.
        if (self && self->generation_ == generation && window)
            OVProgress::beginProgressForWindow(window, OVLocalized("Loading...", "Loading..."));
    });
}

void OVDocumentLoading::endSheet() {
    QPointer<QWidget> window(progressWindow());
    QPointer<OVDocumentLoading> self(this);
    OVMainQueue::async([window, self] {
        if (window && OVProgress::isProgressActive(window)) OVProgress::endProgressForWindow(window);
        // The menus' shortcuts work again once the sheet is gone.
        if (self) self->hooks_.validateMenus();
    });
}

void OVDocumentLoading::loadCompletion(OVImageRef image) {
    loading_ = false;
    endSheet();
    OVDocument* doc = document_;
    if (pluginMode().isPluginMode() && image && pluginMode().pluginOwner() == 0 && pluginMode().presetName() &&
        pluginMode().presetID()) {
        OVLayerCoordinator::sharedCoordinator()->activatePresetWithName(*pluginMode().presetName(),
                                                                        *pluginMode().presetID());
    }
    hooks_.present(image);
    if (!image) {
        const std::string failed = doc ? (doc->fileURL() ? *doc->fileURL() : doc->filePath()) : std::string();
        QPointer<OVDocumentController> controller(documentController_);
        QPointer<OVDocumentLoading> self(this);
        OVShowAlert(nullptr, OVLocalized("Unable to open document", "Unable to open document"),
                    OVLocalized("It may be damaged or use a file format that program doesn’t recognize.",
                                "It may be damaged or use a file format that program doesn’t recognize."),
                    {OVLocalized("OK", "OK")}, [controller, self](int) {
                        if (self) self->hooks_.failureAcknowledged();
                        // With the window gone, the open screen offers the next photograph.
                        if (controller && !controller->isShowingSomething() && !pluginMode().isPluginMode() &&
                            !OVIsExtensionBuild())
                            controller->runOpenScreen();
                    });
        if (doc) {
            hooks_.detach(doc);
            doc->close();
        }
        if (QWidget* window = hooks_.window()) window->hide();
        if (documentController_ && !OVIsExtensionBuild()) documentController_->removeLastRecentURL(failed);
        if (!pluginMode().isPluginMode()) {
            // The extension shares the application's settings file but not its launch.
            if (!OVIsExtensionBuild()) {
                OVUserDefaults::standardUserDefaults().setBool(true, kShouldOpenCustomOpenDialog);
                OVUserDefaults::standardUserDefaults().synchronize();
            }
        } else if (documentController_) {
            // The host waits for an answer: a picture that cannot be opened is a cancel.
            documentController_->endPluginRunWithCancel();
        }
        hooks_.finished(false);
        return;
    }
    if (pluginMode().isPluginMode() && pluginMode().pluginOwner() == 1 && pluginMode().isProcessAutomatically()) {
        QPointer<OVDocumentLoading> self(this);
        OVMainQueue::async([self] {
            if (self) self->hooks_.applyPlugin();
        });
    }
    if (!pluginMode().isPluginMode() && !OVIsExtensionBuild()) {
        OVUserDefaults::standardUserDefaults().setBool(false, kShouldOpenCustomOpenDialog);
        OVUserDefaults::standardUserDefaults().synchronize();
    }
    if (doc) hooks_.show(doc);
    imageLoaded_ = true;
    OVStatistics::imageDidLoad();
    OVTrace("image-loaded");
    hooks_.validateMenus();
    hooks_.finished(true);
}

void OVDocumentLoading::showBrokenImageAlertWithImagePath(const std::string& path) {
    OVParameterAssert(!path.empty());
    const QString name = QString::fromStdString(std::filesystem::path(path).filename().string());
    const QString message = OVLocalized("The file “%@” could not be opened.",
                                        "Format of alert message text after user has tried to open broken image")
                                .replace(QStringLiteral("%@"), name);
    const QString informative =
        OVLocalized("It may be damaged or use a file format that %@ doesn’t recognize.",
                    "Format of informative text of alert message text after user has tried to open broken image")
            .replace(QStringLiteral("%@"), QStringLiteral("Crestel DW"));
    QWidget* window = hooks_.window();
    QWidget* parent = window && window->isVisible() ? window : nullptr;
    QPointer<OVDocumentController> controller(documentController_);
    // A host waits for the outcome of its run: an image that cannot be read ends the run as a cancel. A run without
    // a window has nobody to read an alert, so it only logs; the cancel comes after the caller has closed the
    // document.
    if (pluginMode().isPluginMode() && pluginMode().isHideWindow()) {
        OVLog("Error: the image of this plug-in run could not be opened: %s", path.c_str());
        QTimer::singleShot(0, controller, [controller] {
            if (controller) controller->endPluginRunWithCancel();
        });
        return;
    }
    OVShowAlert(parent, message, informative, {OVLocalized("OK", "Title for OK button")}, [controller](int) {
        if (!controller) return;
        if (pluginMode().isPluginMode()) {
            controller->endPluginRunWithCancel();
            return;
        }
        // Nothing else to show: the open screen lets the user pick another photograph.
        if (!controller->isShowingSomething()) controller->runOpenScreen();
    });
}

}  // namespace ov
