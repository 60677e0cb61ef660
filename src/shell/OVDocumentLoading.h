// OVDocumentLoading: the editing window's document loading: hands each document to the window, loads its picture
// behind the "Loading..." sheet, applies only the newest document's outcome, and shows the alerts of a picture
// that cannot be opened.
#pragma once
#include <QObject>
#include <QPointer>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/OVImage.h"

class QWidget;

namespace ov {

class OVDocument;
class OVDocumentController;

class OVDocumentLoading : public QObject {
public:
    struct Hooks {
        // The editor's own window: the sheet goes over it (unless a host's window is set in the extension build),
        // it hides when a picture cannot be decoded, and the broken-image alert is a sheet of it while it shows.
        std::function<QWidget*()> window;
        // The window takes the document (none: lets the former one go): panels, undo, compare, action state,
        // title and menus. Runs before the document's picture is loaded.
        std::function<void(OVDocument*)> attach;
        // The window lets a document go whose picture could not be decoded (the document is closed next).
        std::function<void(OVDocument*)> detach;
        // The picture's data for the information bar; none when it could not be decoded.
        std::function<void(const OVImageRef&)> present;
        // The picture is in the document's layer controller: the window readies editing it.
        std::function<void(OVDocument*)> show;
        std::function<void()> validateMenus;
        // Plug-in mode's run that applies the filter without the user.
        std::function<void()> applyPlugin;
        // The outcome of a load, after the window has taken it.
        std::function<void(bool ok)> finished;
        // The alert of a picture that could not be decoded has been answered.
        std::function<void()> failureAcknowledged;
    };

    OVDocumentLoading(OVDocumentController* documentController, Hooks hooks);

    // Hands the document to the window and loads its picture when its layer controller has none yet. A load still
    // running for the document before is dropped: its outcome is never applied, and its sheet ends unless the new
    // document's load keeps it.
    void setDocument(OVDocument* document);
    OVDocument* document() const { return document_; }
    // The document's picture is in place (false from a new document until its load succeeds).
    bool isImageLoaded() const { return imageLoaded_; }

    // The host's window that shows the sheet when the editor runs inside it (extension build).
    QWidget* extensionMainWindow() const { return extensionMainWindow_; }
    void setExtensionMainWindow(QWidget* window) { extensionMainWindow_ = window; }
    // The window the sheet is shown over: the host's in the extension build, else the editor's own.
    QWidget* progressWindow() const;

    // The alert for a file that cannot be opened (in a host's run without a window: logged, and the run cancelled).
    void showBrokenImageAlertWithImagePath(const std::string& path);

private:
    void loadCompletion(OVImageRef image);
    void beginSheet();
    void endSheet();

    QPointer<OVDocumentController> documentController_;
    Hooks hooks_;
    QPointer<OVDocument> document_;
    QPointer<QWidget> extensionMainWindow_;
    uint64_t generation_ = 0;  // counts documents handed over; a load's outcome counts only for its own
    bool loading_ = false;  // the current document's load has begun and not yet answered
    bool imageLoaded_ = false;
};

}  // namespace ov
