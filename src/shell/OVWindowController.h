// OVWindowController: the base of the controllers that show a document in a window, in our small document
// architecture. A document holds its window controllers; adding one to a document sets its document. Also the
// frame a window remembers between runs.
#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QRect>
#include <optional>
#include <string>

class QWidget;

namespace ov {

class OVDocument;

class OVWindowController : public QObject {
    Q_OBJECT
public:
    explicit OVWindowController(QObject* parent = nullptr) : QObject(parent) {}

    virtual QWidget* window() = 0;
    OVDocument* document() const;
    // Called by the document when the controller is added to it (the document) or removed (null).
    virtual void setDocument(OVDocument* document);
    virtual void showWindow();
    virtual void close();

private:
    QPointer<QObject> document_;  // the OVDocument
};

// The folder a file dialog last chose a file in, kept in the user defaults under the key; nothing when none was
// kept or the folder is gone.
std::optional<std::string> OVLastUsedFolder(const char* key);
void OVRememberUsedFolder(const char* key, const std::string& chosenFile);
inline constexpr const char* OVLastOpenFolderKey = "OVLastOpenFolder";
inline constexpr const char* OVLastExportFolderKey = "OVLastExportFolder";

// A window's frame as kept in the user defaults ("x y width height") and read back; nothing for text that is not
// four whole numbers with a positive size.
std::string OVStringFromWindowFrame(const QRect& frame);
std::optional<QRect> OVWindowFrameFromString(const std::string& text);
// Where a remembered frame goes on the screens there are now (their available areas): on the screen it overlaps
// most, no larger than that screen's area and moved wholly inside it, and no smaller than the minimum size;
// nothing when it overlaps none of them (the screen it was on is gone).
std::optional<QRect> OVRestoredWindowFrame(const QRect& stored, const QList<QRect>& screens, QSize minimum);

}  // namespace ov
