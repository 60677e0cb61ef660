// The editing window's export, the writer of rendered pictures, sharing and sending the picture to other
// applications through their desktop entries.
#include <algorithm>

#include <QComboBox>
#include <QCursor>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QStandardPaths>
#include <QTimer>

#include "controls/OVButton.h"
#include "engine/OVLayerController.h"
#include "foundation/OVLog.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVTypeIdentifiers.h"
#include "panels/bars/OVExifInfoBarController.h"
#include "services/OVAbstractButton.h"
#include "services/OVExtensionBuild.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVLocalServices.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVExportOptionsView.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVMenuTags.h"
#include "shell/OVSendTo.h"
#include "shell/OVWindowController.h"
#include "shell/documents/OVDocument.h"

namespace ov {

namespace {

// The static is created on first use and shared by all window controllers of the process. It is
// returned by reference, so setExportPanelRunner can assign to it and exportImage can call it. It
// starts empty, and an empty runner means that the real dialog is opened.
OVMainWindowController::ExportPanelRunner& exportPanelRunner() {
    static OVMainWindowController::ExportPanelRunner runner;
    return runner;
}

// Trace lines that tell an end-to-end run where the options' pop-ups are on the screen.
void traceWidget(const char* name, QWidget* w) {
    // Tracing is tested first, so a normal run does no mapping to screen coordinates. A null
    // widget is accepted because a findChild result is passed in directly.
    if (!OVTraceEnabled() || !w) return;
    const QPoint c = w->mapToGlobal(w->rect().center());
    OVTrace(QStringLiteral("widget %1 %2 %3").arg(name).arg(c.x()).arg(c.y()).toUtf8().constData());
}

// How long a message stays in the bottom bar.
constexpr int kStatusMessageMilliseconds = 8000;

}  // namespace

// Replaces the runner for the whole process, not for one window. Setting an empty function brings
// the dialog back.
void OVMainWindowController::setExportPanelRunner(ExportPanelRunner runner) { exportPanelRunner() = std::move(runner); }

// Sets up the panel and its options, then lets either the runner or the dialog's finished signal
// pass the chosen path to the finish closure. That closure starts the render, and the render's
// callback writes the file through saveImage.
void OVMainWindowController::exportImage() {
    OVDocument* doc = document();
    auto controller = currentLayerController();
    OVImageRef image = controller ? controller->image() : nullptr;
    if (!doc || !image) return;

    auto* panel = new QFileDialog(window_, OVLocalized("Export", "Export"));
    panel->setObjectName("OVExportPanel");
    // Qt's own dialog is required because the search for the "fileNameEdit" child below works on
    // its widgets; a native dialog has no such child.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setFileMode(QFileDialog::AnyFile);
    // Just the last suffix is dropped: "a.b.tif" gives "a.b". A name such as ".tif" leaves
    // nothing, and then the word for an untitled picture is used.
    QString name = QFileInfo(doc->displayName()).completeBaseName();
    if (name.isEmpty()) name = OVLocalized("Untitled", "Untitled");
    const std::string source = doc->fileURL() ? *doc->fileURL() : doc->filePath();
    // The folder of the last export; the first time, the source's.
    if (auto last = OVLastUsedFolder(OVLastExportFolderKey)) panel->setDirectory(QString::fromStdString(*last));
    else if (!source.empty()) panel->setDirectory(QFileInfo(QString::fromStdString(source)).absolutePath());
    OVExportOptionsView* view =
        OVExportOptionsView::exportOptionsViewWithMetadata(image->imageProperties(), std::nullopt,
                                                           image->originalBitsPerComponent(), panel);
    view->setSourcePath(source);
    view->addViewToSavePanel(panel);
    // The suggestion is computed from the panel's directory and default suffix as they stand now,
    // so both must be settled before this call.
    panel->selectFile(
        OVExportSuggestedFileName(panel->directory().absolutePath(), name, panel->defaultSuffix(), source));

    QPointer<OVMainWindowController> self(this);
    QPointer<OVDocument> weakDoc(doc);
    // Window and document are held weakly because either may go while the panel is open. An absent
    // or empty path means the panel was cancelled. The view is a raw pointer, so the panel must
    // still exist when this closure runs.
    auto finish = [self, weakDoc, image, view](const std::optional<std::string>& chosen) {
        if (!self || !weakDoc || !chosen || chosen->empty()) return;
        // The name and the type written agree: "a.png" is a PNG whatever the pop-up showed last.
        const std::string path = view->pathAgreeingWithType(*chosen);
        // Remembered before the render, so the next export starts in this folder even if this one
        // fails.
        OVRememberUsedFolder(OVLastExportFolderKey, path);
        // Type and properties are copied out here because the render's callback may run after the
        // panel, and the view with it, has been deleted.
        const std::string type = view->type();
        const OVImageProperties properties = view->imageProperties();
        // The depth travels on the image and not as an argument, so it has to be set before the
        // render is requested.
        image->setExportDepth(view->depth());
        weakDoc->generateImageForExport([self, path, type, properties](OVCGImageRef rendered) {
            // saveImage returns false for a null render as well as for a failed write, so the
            // message below appears only for a file that was written.
            if (!self || !self->saveImage(rendered, path, type, properties)) return;
            const QFileInfo written(QString::fromStdString(path));
            self->showStatusMessage(OVLocalized("Exported", "Exported") + QStringLiteral(" “") + written.fileName() +
                                    QStringLiteral("” ") + OVLocalized("to", "to") + QLatin1Char(' ') +
                                    written.absolutePath());
        });
    };
    // With a runner the export goes through without opening the dialog. The panel is deleted after
    // finish because finish reads the options view.
    if (ExportPanelRunner& runner = exportPanelRunner()) {
        finish(runner(window_, panel));
        delete panel;
        return;
    }
    // open() returns at once, so the outcome arrives through the finished signal. With this as the
    // context object, the connection ends if the controller is destroyed first.
    panel->setWindowModality(Qt::WindowModal);
    connect(panel, &QFileDialog::finished, this, [panel, finish](int result) {
        const QStringList files = panel->selectedFiles();
        std::optional<std::string> path;
        // A rejected dialog can still list a selected file, so the result code is tested too.
        if (result == QDialog::Accepted && !files.isEmpty()) path = files.first().toStdString();
        // deleteLater only queues the deletion, so the view can still be read by finish on the
        // next line.
        panel->deleteLater();
        finish(path);
    });
    panel->open();
    // Told once the dialog has been placed and laid out.
    QTimer::singleShot(250, panel, [panel, view] {
        // The panel is the timer's context object: if it is deleted within the 250 ms, this block
        // does not run and the raw pointers are not touched.
        traceWidget("export-format", view->popUpButton());
        traceWidget("export-depth", view->depthPopUpButton());
        traceWidget("export-file-name", panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")));
        OVTrace("export-panel-shown");
    });
    // The depth pop-up's place is traced again after a change of format, with 100 ms for the
    // layout to settle.
    connect(view->popUpButton(), &QComboBox::currentIndexChanged, panel, [panel, view] {
        QTimer::singleShot(100, panel, [view] { traceWidget("export-depth", view->depthPopUpButton()); });
    });
}

// The label is created on the first message and found by its object name afterwards. A new message
// replaces the text on display and restarts the time it stays.
void OVMainWindowController::showStatusMessage(const QString& text) {
    QWidget* bar = exifInfoBarController()->view();
    auto* label = bar->findChild<QLabel*>(QStringLiteral("OVStatusMessage"), Qt::FindDirectChildrenOnly);
    if (!label) {
        label = new QLabel(bar);
        label->setObjectName("OVStatusMessage");
        label->setFont(OVInterfaceFont(12));
        // The opaque fill in the bar's own colour hides the shooting data underneath.
        label->setAutoFillBackground(true);
        label->setContentsMargins(8, 0, 8, 0);
        QPalette pal = label->palette();
        pal.setColor(QPalette::Window, bar->palette().color(QPalette::Window));
        pal.setColor(QPalette::WindowText, OVInterfaceColor(OVColorRole::StatusMessageText));
        label->setPalette(pal);
        // The timer is a child of the label, so it dies with it, and it is looked up by name when
        // a message is shown.
        auto* timer = new QTimer(label);
        timer->setObjectName("OVStatusMessageTimer");
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, label, &QLabel::hide);
    }
    // Over the shooting data on the left, up to the zoom control or the switch button in the middle.
    int right = bar->width() / 2;
    // In a bar 1000 wide the limit starts at 500. A visible zoom control at x = 420 lowers it to
    // 412, and a switch button at 460 then leaves it there. Hidden controls do not count.
    for (QWidget* middle :
         {static_cast<QWidget*>(exifInfoBarController()->zoomView()), static_cast<QWidget*>(switchButton_)})
        if (middle && middle->isVisible()) right = std::min(right, middle->x() - 8);
    // The width has a floor of 120: in a bar 200 wide the limit is at most 100, and the label
    // still gets 120, even if it then covers part of the middle.
    label->setGeometry(0, 0, std::max(right, 120), bar->height());
    // Uses the width just set, less the two side margins of 8. The cut falls in the middle, so the
    // start and the end of the text stay readable; the tool tip has the full text.
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideMiddle, label->width() - 16));
    label->setToolTip(text);
    label->raise();
    label->show();
    // Starting a running timer restarts it: a second message after 5 seconds still gets its full 8
    // seconds.
    label->findChild<QTimer*>(QStringLiteral("OVStatusMessageTimer"))->start(kStatusMessageMilliseconds);
    OVTrace(("status-message " + text).toUtf8().constData());
}

// Writes a rendered picture for both the export and the hand-over. Once a write is attempted,
// imageSaved is emitted with its outcome; a failure is also logged and shown, so callers need no
// alert of their own for it.
bool OVMainWindowController::saveImage(const OVCGImageRef& image, const std::string& path, const std::string& type,
                                       const OVImageProperties& properties) {
    // A null render ends here without alert or signal; a caller that wants to tell the user must
    // test for it first, as prepareHandOverFile does.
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

// Renders the picture into a TIFF file and passes its path to completion, or no path if a step
// fails. The user has been told of a failed folder, render or write by then. If the controller has
// gone when the picture arrives, completion is not called.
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
    // Read before the render and captured by value; an image without properties gets a default
    // set.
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

// Prepares the file, notes it as unclaimed, then calls launch, which reports through taken.
// Success strikes the file from the list and runs onTaken; failure leaves it listed for
// removeUnclaimedHandOverFiles.
void OVMainWindowController::handOver(
    std::function<void(const QString& file, std::function<void(bool, const QString&)> taken)> launch,
    std::function<void()> onTaken) {
    QPointer<OVMainWindowController> self(this);
    prepareHandOverFile([self, launch, onTaken](std::optional<QString> path) {
        // No path means prepareHandOverFile could not deliver, so there is nothing to launch.
        if (!self || !path) return;
        const QString file = *path;
        // Listed before the launch, so the file is still cleaned up if taken is not called. The
        // test keeps a path handed over twice from being listed twice.
        if (!self->unclaimedHandOverFiles_.contains(file)) self->unclaimedHandOverFiles_ << file;
        // The callback may run before launch returns, as with launchWithEntry, or later, so it
        // holds copies and tests the controller again.
        launch(file, [self, file, onTaken](bool ok, const QString& reason) {
            if (!self) return;
            if (ok) {
                // The file stays on disk for the program that received it; from here on this
                // controller no longer deletes it.
                self->unclaimedHandOverFiles_.removeAll(file);
                if (onTaken) onTaken();
                OVTrace("handed-over");
                return;
            }
            OVLog("The hand-over of %s failed: %s", file.toUtf8().constData(), reason.toUtf8().constData());
            // The file stays until the document closes, so that it can be opened by hand meanwhile.
            OVShowAlert(self->window_,
                        OVLocalized("The picture could not be handed over", "The picture could not be handed over"),
                        reason + QStringLiteral("\n\n") + OVLocalized("The picture is in:", "The picture is in:") +
                            QLatin1Char('\n') + file,
                        {OVLocalized("OK", "OK")});
            OVTrace("hand-over-failed");
        });
    });
}

// Deletes the files whose launch failed or has not reported success. Claimed files are no longer
// in the list, and clearing it makes a second call do nothing.
void OVMainWindowController::removeUnclaimedHandOverFiles() {
    for (const QString& file : std::as_const(unclaimedHandOverFiles_)) QFile::remove(file);
    unclaimedHandOverFiles_.clear();
}

namespace {

// Starts the entry's program with the file; a program that cannot be started is told by name.
void launchWithEntry(const OVApplicationEntry& app, const QString& file,
                     const std::function<void(bool, const QString&)>& taken) {
    // Reports through taken exactly once, before returning.
    if (OVOpenFileWithDesktopEntry(app.path, file)) taken(true, {});
    else taken(false, QStringLiteral("“%1” (%2) could not be started.").arg(app.name, app.path));
}

}  // namespace

// Builds the chooser anew on each call, so it follows the applications found at that moment. The
// chosen item goes through handOver, and the statistics count it once the launch has succeeded.
void OVMainWindowController::share() {
    if (OVIsExtensionBuild()) return;  // the extension has no sharing
    QPointer<OVMainWindowController> self(this);
    auto* menu = new QMenu(window_);
    menu->setObjectName("OVShareChooser");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const auto apps = OVApplicationsForMimeType(QStringLiteral("image/tiff"));
    for (const OVApplicationEntry& app : apps) {
        QAction* item = menu->addAction(QIcon::fromTheme(app.icon), app.name);
        item->setData(app.id);
        // The entry is copied into the closure because the list is local and popup() returns
        // before the user chooses.
        connect(item, &QAction::triggered, this, [self, app] {
            if (!self) return;
            self->handOver([app](const QString& file, auto taken) { launchWithEntry(app, file, taken); },
                           [id = app.id] { OVStatistics::shareToSharingService(id.toStdString()); });
        });
    }
    // The mail item depends on xdg-email being found in the executable path.
    if (!QStandardPaths::findExecutable(QStringLiteral("xdg-email")).isEmpty()) {
        if (!apps.empty()) menu->addSeparator();
        QAction* mail = menu->addAction(OVLocalized("E-mail…", "E-mail…"));
        mail->setData(QStringLiteral("xdg-email"));
        connect(mail, &QAction::triggered, this, [self] {
            if (!self) return;
            self->handOver(
                [](const QString& file, auto taken) {
                    OVLaunchWatched(QStringLiteral("xdg-email"), {QStringLiteral("--attach"), file}, taken);
                },
                [] { OVStatistics::shareToSharingService("email"); });
        });
    }
    // A disabled line gives the user a reason where the menu would otherwise be empty.
    if (menu->isEmpty()) {
        QAction* none = menu->addAction(OVLocalized("No installed application accepts TIFF pictures",
                                                    "No installed application accepts TIFF pictures"));
        none->setEnabled(false);
    }
    // Hiding covers both a choice and a dismissal, so the button is released either way.
    connect(menu, &QMenu::aboutToHide, this, [self] {
        if (self && self->shareButton_) self->shareButton_->setPushed(false);
    });
    // The menu opens at the lower left corner of the share button, or of the window if the button
    // is hidden. Without a window it opens at the cursor.
    QWidget* anchor = shareButton_ && shareButton_->isVisible() ? static_cast<QWidget*>(shareButton_) : window_;
    menu->popup(anchor ? anchor->mapToGlobal(QPoint(0, anchor->height())) : QCursor::pos());
    OVTrace("share-chooser-shown");
}

// Removes the entries added by the previous call and appends the current ones, so repeated calls
// do not pile up duplicates. The fixed Lightroom and Photoshop items are just shown or hidden.
void OVMainWindowController::refreshSendToMenu() {
    QAction* holder = menuItemWithTag(OVMenuTagSendTo);
    QMenu* sendTo = holder ? holder->menu() : nullptr;
    if (!sendTo) return;
    // Marks the items and the separator added here, so the next refresh can tell them from the
    // fixed ones.
    static const QString kEditorProperty = QStringLiteral("OVInstalledEditor");
    // actions() returns a list by value, so removing actions from the menu does not disturb the
    // loop.
    for (QAction* a : sendTo->actions()) {
        if (a->property(kEditorProperty.toUtf8().constData()).toBool()) {
            sendTo->removeAction(a);
            a->deleteLater();
        } else if (a->text() == QStringLiteral("Lightroom")) {
            a->setVisible(bool(
                OVFindExistingProgramID({"com.adobe.Lightroom5", "com.adobe.Lightroom4", "com.adobe.Lightroom3"})));
        } else if (a->text() == QStringLiteral("Photoshop")) {
            a->setVisible(bool(OVDesktopEntryForIdentifier("com.adobe.Photoshop")));
        }
    }
    const auto editors = OVApplicationsForMimeType(QStringLiteral("image/tiff"), QStringLiteral("Graphics"));
    // Leaving before the separator is added keeps the menu from ending in a bare line.
    if (editors.empty()) return;
    QAction* separator = sendTo->addSeparator();
    separator->setProperty(kEditorProperty.toUtf8().constData(), true);
    QPointer<OVMainWindowController> self(this);
    for (const OVApplicationEntry& app : editors) {
        QAction* item = sendTo->addAction(QIcon::fromTheme(app.icon), app.name);
        item->setProperty(kEditorProperty.toUtf8().constData(), true);
        item->setData(app.id);
        connect(item, &QAction::triggered, this, [self, app] {
            if (!self) return;
            self->handOver([app](const QString& file, auto taken) { launchWithEntry(app, file, taken); },
                           [id = app.id] { OVStatistics::shareToSharingService(id.toStdString()); });
        });
    }
}

// Hands the picture to an installed program among the identifiers; if none is found, the store
// address is opened and nothing is rendered.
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

// Accepts an absent entry, since the lookup by identifier may find none; the call then ends before
// any render.
void OVMainWindowController::exportToProgramWithDesktopEntry(const std::optional<QString>& entryPath,
                                                             int statisticsCode) {
    if (!entryPath) {
        // Lightroom reports its code even when nothing can be sent.
        if (statisticsCode == 8) OVStatistics::openIn(statisticsCode);
        return;
    }
    // Copied because the launch closure may run after the caller's optional has gone.
    const QString entry = *entryPath;
    // The code is counted after a successful start. Code 8 is thus counted when there is no entry
    // or the program starts, but not when an existing entry fails to start.
    handOver(
        [entry](const QString& file, auto taken) {
            if (OVOpenFileWithDesktopEntry(entry, file)) taken(true, {});
            else
                taken(false,
                      OVLocalized("The application could not be started", "The application could not be started") +
                          QStringLiteral(": ") + entry);
        },
        [statisticsCode] { OVStatistics::openIn(statisticsCode); });
}

}  // namespace ov
