// The editing window's export, the writer of rendered pictures, sharing and sending the picture to other
// applications through their desktop entries.
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>

#include "engine/OVLayerController.h"
#include "foundation/OVLog.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVAbstractButton.h"
#include "services/OVExtensionBuild.h"
#include "services/OVLocalServices.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVExportOptionsView.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVSendTo.h"
#include "shell/OVWindowController.h"
#include "shell/documents/OVDocument.h"

namespace ov {

namespace {

OVMainWindowController::ExportPanelRunner& exportPanelRunner() {
    static OVMainWindowController::ExportPanelRunner runner;
    return runner;
}

// Trace lines that tell an end-to-end run where the options' pop-ups are on the screen.
void traceWidget(const char* name, QWidget* w) {
    if (!OVTraceEnabled() || !w) return;
    const QPoint c = w->mapToGlobal(w->rect().center());
    OVTrace(QStringLiteral("widget %1 %2 %3").arg(name).arg(c.x()).arg(c.y()).toUtf8().constData());
}

}  // namespace

void OVMainWindowController::setExportPanelRunner(ExportPanelRunner runner) { exportPanelRunner() = std::move(runner); }

void OVMainWindowController::exportImage() {
    OVDocument* doc = document();
    auto controller = currentLayerController();
    OVImageRef image = controller ? controller->image() : nullptr;
    if (!doc || !image) return;

    auto* panel = new QFileDialog(window_, OVLocalized("Export", "Export"));
    panel->setObjectName("OVExportPanel");
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    QString name = QFileInfo(doc->displayName()).completeBaseName();
    if (name.isEmpty()) name = OVLocalized("Untitled", "Untitled");
    const std::string source = doc->fileURL() ? *doc->fileURL() : doc->filePath();
    // The folder of the last export; the first time, the source's.
    if (auto last = OVLastUsedFolder(OVLastExportFolderKey)) panel->setDirectory(QString::fromStdString(*last));
    else if (!source.empty()) panel->setDirectory(QFileInfo(QString::fromStdString(source)).absolutePath());
    OVExportOptionsView* view =
        OVExportOptionsView::exportOptionsViewWithMetadata(image->imageProperties(), std::nullopt,
                                                           image->originalBitsPerComponent(), panel);
    view->addViewToSavePanel(panel);
    panel->selectFile(name + QLatin1Char('.') + panel->defaultSuffix());

    QPointer<OVMainWindowController> self(this);
    QPointer<OVDocument> weakDoc(doc);
    auto finish = [self, weakDoc, image, view](const std::optional<std::string>& path) {
        if (!self || !weakDoc || !path || path->empty()) return;
        OVRememberUsedFolder(OVLastExportFolderKey, *path);
        const std::string type = view->type();
        const OVImageProperties properties = view->imageProperties();
        image->setExportDepth(view->depth());
        weakDoc->generateImageForExport([self, path = *path, type, properties](OVCGImageRef rendered) {
            if (self) self->saveImage(rendered, path, type, properties);
        });
    };
    if (ExportPanelRunner& runner = exportPanelRunner()) {
        finish(runner(window_, panel));
        delete panel;
        return;
    }
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [panel, finish](int result) {
        const QStringList files = panel->selectedFiles();
        std::optional<std::string> path;
        if (result == QDialog::Accepted && !files.isEmpty()) path = files.first().toStdString();
        panel->deleteLater();
        finish(path);
    });
    panel->open();
    // Told once the dialog has been placed and laid out.
    QTimer::singleShot(250, panel, [panel, view] {
        traceWidget("export-format", view->popUpButton());
        traceWidget("export-depth", view->depthPopUpButton());
        traceWidget("export-file-name", panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));
        OVTrace("export-panel-shown");
    });
    connect(view->popUpButton(), &QComboBox::currentIndexChanged, panel, [panel, view] {
        QTimer::singleShot(100, panel, [view] { traceWidget("export-depth", view->depthPopUpButton()); });
    });
}

bool OVMainWindowController::saveImage(const OVCGImageRef& image, const std::string& path, const std::string& type,
                                       const OVImageProperties& properties) {
    if (!image) return false;
    validateMenus();  // the render's sheet is gone
    OVError error;
    if (OVWriteExportImage(*image, path, type, properties, &error)) {
        OVStatistics::imageWasSaved();
        OVTrace("image-saved");
        emit imageSaved(QString::fromStdString(path), true);
        return true;
    }
    OVLog("Export to %s failed: %s", path.c_str(), error.localizedDescription.c_str());
    // The reason goes with the alert so that the photographer can act on it (a full disk, a locked folder).
    OVShowAlert(window_ && window_->isVisible() ? window_ : nullptr,
                OVLocalized("Image cannot be saved", "Image cannot be saved"),
                QString::fromStdString(error.localizedDescription), {OVLocalized("OK", "OK")});
    OVTrace("image-save-failed");
    emit imageSaved(QString::fromStdString(path), false);
    return false;
}

void OVMainWindowController::prepareHandOverFile(std::function<void(std::optional<QString> path)> completion) {
    OVDocument* doc = document();
    auto controller = currentLayerController();
    OVImageRef image = controller ? controller->image() : nullptr;
    if (!doc || !image) {
        completion(std::nullopt);
        return;
    }
    QPointer<OVMainWindowController> self(this);
    const QString path = OVHandOverFilePath(doc->displayName());
    const OVImageProperties properties = image->imageProperties().value_or(OVImageProperties());
    auto nothingToHand = [self](const QString& reason) {
        if (!self) return;
        OVShowAlert(self->window_,
                    OVLocalized("The picture could not be handed over", "The picture could not be handed over"), reason,
                    {OVLocalized("OK", "OK")});
    };
    if (path.isEmpty()) {
        nothingToHand(OVLocalized("No private folder could be made for the file.",
                                  "No private folder could be made for the file."));
        completion(std::nullopt);
        return;
    }
    doc->generateImageForExport(
        [self, path, properties, completion, nothingToHand](OVCGImageRef rendered) {
            if (!self) return;
            if (!rendered) {
                nothingToHand(OVLocalized("Nothing was rendered.", "Nothing was rendered."));
                completion(std::nullopt);
                return;
            }
            // saveImage tells the user itself when the file cannot be written.
            if (!self->saveImage(rendered, path.toStdString(), kUTTypeTIFF, properties)) {
                completion(std::nullopt);
                return;
            }
            completion(path);
        },
        false,
        [nothingToHand, completion](const OVError& error) {
            nothingToHand(QString::fromStdString(error.localizedDescription));
            completion(std::nullopt);
        });
}

void OVMainWindowController::share() {
    if (OVIsExtensionBuild()) return;  // the extension has no sharing
    QPointer<OVMainWindowController> self(this);
    prepareHandOverFile([self](std::optional<QString> path) {
        if (self && self->shareButton_) self->shareButton_->setPushed(false);
        if (!path) return;
        // The desktop (its portal or xdg-open) lets the user choose where the picture goes.
        if (QDesktopServices::openUrl(QUrl::fromLocalFile(*path))) OVStatistics::shareToSharingService("open-with");
    });
}

void OVMainWindowController::exportToSiblingApplication(const std::vector<std::string>& identifiers,
                                                        const char* storeKey, const char* storeFallback,
                                                        int statisticsCode) {
    const auto id = OVFindExistingProgramID(identifiers);
    if (!id) {
        openURLAddress(storeKey, storeFallback);
        return;
    }
    exportToProgramWithDesktopEntry(OVDesktopEntryForIdentifier(*id), statisticsCode);
}

void OVMainWindowController::exportToProgramWithDesktopEntry(const std::optional<QString>& entryPath,
                                                             int statisticsCode) {
    if (!entryPath) {
        // Lightroom reports its code even when nothing can be sent.
        if (statisticsCode == 8) OVStatistics::openIn(statisticsCode);
        return;
    }
    QPointer<OVMainWindowController> self(this);
    const QString entry = *entryPath;
    prepareHandOverFile([self, entry, statisticsCode](std::optional<QString> path) {
        if (!self || !path) return;
        if (!OVOpenFileWithDesktopEntry(entry, *path)) {
            OVShowAlert(self->window_,
                        OVLocalized("The application could not be started", "The application could not be started"),
                        entry, {OVLocalized("OK", "OK")});
            return;
        }
        OVStatistics::openIn(statisticsCode);
        OVTrace("handed-over");
    });
}

}  // namespace ov
