// OVDocument: the one open picture. Either an image file the user opened (an untitled document that adopts the
// file) or a native document (.ovd) that stores the original file's bytes with the whole layer stack. It owns
// the layer controller, keeps a temporary copy of the original in the caches folder (deleted at close),
// decodes the picture off the main thread, makes and caches the full-size export image, reads and writes the
// native archive, prints, and warns once before the first native save.
#pragma once
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/OVImage.h"
#include "foundation/OVError.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"
#include "imageio/OVCGImage.h"

namespace ov {

class OVLayerController;
class OVUndoManager;
class OVWindowController;
class OVPrintOperation;

// User-defaults key of the one-time notice before the first native save.
inline constexpr const char* OVSaveWarningWasShowKey = "OVSaveWarningWasShowKey";

class OVDocument : public QObject {
    Q_OBJECT
public:
    using LoadCallback = std::function<void(OVImageRef image)>;
    using ExportCallback = std::function<void(OVCGImageRef image)>;
    using FailureCallback = std::function<void(const OVError& error)>;
    // Asks the user for the path to save a document to; none when cancelled. Replaceable for tests.
    using SavePanelRunner = std::function<std::optional<std::string>(QWidget* parent, const QString& proposedName)>;

    explicit OVDocument(QObject* parent = nullptr);
    ~OVDocument() override;

    // ---- The platform document's surface ----
    QString fileType() const { return fileType_; }
    void setFileType(const QString& type) { fileType_ = type; }
    // The file the document was read from or saved to; none for an untitled document.
    std::optional<std::string> fileURL() const { return fileURL_; }
    void setFileURL(const std::string& path);
    // An explicit name, else the last path component of documentPath, else "Untitled".
    QString displayName() const;
    void setDisplayName(const QString& name);
    std::shared_ptr<OVUndoManager> undoManager() const { return undoManager_; }
    bool isDocumentEdited() const { return changeCount_ != 0; }
    bool hasUnautosavedChanges() const { return isDocumentEdited(); }
    void clearChangeCount();
    const std::vector<QPointer<OVWindowController>>& windowControllers() const { return windowControllers_; }
    void addWindowController(OVWindowController* controller);
    void removeWindowController(OVWindowController* controller);
    // The window of the first window controller (the editing window), or null.
    QWidget* mainWindow() const;
    bool isClosed() const { return closed_; }

    // ---- Image and temporary copy ----
    // Adopts an image file: its path becomes filePath and documentPath, its bytes are held, a fresh temporary
    // copy is chosen, and decoding starts at once in the background (load: only collects the result). False,
    // with the error, when the file cannot be read.
    bool setURL(const std::string& path, OVError* error = nullptr);
    // Reads the file's bytes into the held original without adopting the file (no temporary copy, no decode).
    bool initWithContentURL(const QString& type, const std::string& path, OVError* error);
    // Chooses the temporary copy: <caches>/com.orvane.crestelPro/"%f_tmp.%@" (current time, extension).
    void generateTempURLWithExtention(const std::optional<std::string>& extension);
    std::optional<std::string> originalImageURL() const { return originalImageURL_; }
    bool holdsOriginalImageData() const { return originalImageData_ != nullptr; }
    std::string filePath() const { return filePath_; }
    std::string documentPath() const { return documentPath_; }
    bool canReadOriginalImage() const;

    std::shared_ptr<OVLayerController> layerController();
    OVImageRef thumbnail() const { return thumbnail_; }

    // Hands the decoded picture to the layer controller and calls back (main queue) with it, or with none when
    // it cannot be decoded. The decode started by setURL or the read is used when there is one.
    void load(LoadCallback callback);
    // Starts the background decode (writing the held bytes to the temporary copy first) unless it runs already.
    void beginDecode();

    // ---- Export image ----
    void generateImageForExport(ExportCallback callback) { generateImageForExport(std::move(callback), false); }
    // The full-size image for export, print, sharing and plug-in mode; the cached one while nothing changed and
    // the export depth is the same (then at once, on the calling thread). Otherwise rendered on a background
    // queue behind a progress sheet (unless silent) and delivered on the main queue; a render error is shown
    // (or logged when there is no window) and the callback does not run.
    void generateImageForExport(ExportCallback callback, bool silent);
    // The same; a render error goes to `failure` (on the main queue) instead of an alert.
    void generateImageForExport(ExportCallback callback, bool silent, FailureCallback failure);
    OVCGImageRef exportImage() const;
    int64_t exportImageDepth() const;
    // Renders performed so far (tests).
    int renderCount() const { return renderCount_; }

    // ---- Native archive ----
    // The file's content; fails when the original's copy exists but cannot be read.
    OVResult<std::vector<uint8_t>> dataOfType(const QString& type);
    // Reads a native document (any other type is accepted and ignored). False with the error for a damaged
    // file or when the original cannot be written to its temporary copy.
    bool readFromData(std::span<const uint8_t> data, const QString& type, OVError* error);
    bool readFromURL(const std::string& path, const QString& type, OVError* error);
    // Writes the native archive to the path atomically; the earlier file stays intact on failure.
    bool writeToURL(const std::string& path, const QString& type, OVError* error);

    // ---- Saving with the user ----
    void saveDocument();
    void saveDocumentAs();
    // Saves (asking for a path when the document has none) and reports whether it was saved.
    void saveDocumentWithDelegate(std::function<void(bool didSave)> didSave);
    // The one-time "Important notice!"; true to go on.
    bool showAlertBeforeSaving();
    static void setSavePanelRunner(SavePanelRunner runner);
    static QString proposedSaveName(const QString& displayName);

    // ---- Printing ----
    // Makes the export image behind a progress sheet, then shows the print panel.
    void printDocument();
    // Without an export image: none, and the error "Print error" (domain "com.orvane.bexley", code -1).
    std::unique_ptr<OVPrintOperation> printOperationWithSettings(OVError* error);
    std::unique_ptr<OVPrintOperation> printOperationWithImage(const OVCGImageRef& image, OVError* error);
    bool shouldChangePrintInfo() const { return true; }

    // ---- Closing ----
    // In plug-in mode closes and quits without asking; otherwise asks to save unsaved changes and answers
    // whether the document may close.
    void canCloseDocument(std::function<void(bool shouldClose)> answer);
    // Deletes the temporary copy and closes.
    void close();

    QWidget* extensionWindow() const { return extensionWindow_; }
    void setExtensionWindow(QWidget* window) { extensionWindow_ = window; }

signals:
    void editedChanged(bool edited);
    void displayNameChanged();
    void saved(const QString& path);
    void documentClosed();

private:
    // Plug-in mode's source in the host's private exchange folder: the temporary copy made as a hard link or a
    // clone of it (its path), or none when that cannot be done and the file is to be copied.
    std::optional<std::string> linkPluginSource(const std::string& path);
    struct Decode;
    void subscribe();
    void thumbChanged(const OVNotification& notification);
    void stateChanged(const OVNotification& notification);
    void decodeFinished(const std::shared_ptr<Decode>& decode);
    void undoChanged(int delta);
    void presentError(const OVError& error);
    void runSave(bool forceSavePanel, std::function<void(bool)> didSave);
    bool layersFitImage(const OVImageRef& image);

    QString fileType_;
    std::optional<std::string> fileURL_;
    QString displayName_;
    std::shared_ptr<OVUndoManager> undoManager_;
    uint64_t undoObserver_ = 0;
    int64_t changeCount_ = 0;
    std::vector<QPointer<OVWindowController>> windowControllers_;
    bool closed_ = false;

    std::shared_ptr<const std::vector<uint8_t>> originalImageData_;
    std::optional<std::string> originalImageURL_;
    std::string filePath_;
    std::string documentPath_;
    std::shared_ptr<OVLayerController> layerController_;
    OVImageRef thumbnail_;

    std::shared_ptr<Decode> decode_;
    std::vector<LoadCallback> loadCallbacks_;
    bool loadRequested_ = false;

    mutable std::mutex exportMutex_;  // exportImage_ and depth_: delivered on any thread, written on the main one
    OVCGImageRef exportImage_;
    int64_t depth_ = 0;
    int renderCount_ = 0;
    uint64_t stateGeneration_ = 0;  // bumped by every state change; a render started before one is not cached

    QPointer<QWidget> extensionWindow_;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

// A picture in stored orientation shown as the EXIF orientation (1..8) shows it: mirrored left to right first,
// then turned. The native archive stores its thumbnail so.
QImage OVUprightImageForOrientation(const QImage& picture, int64_t orientation);

}  // namespace ov
