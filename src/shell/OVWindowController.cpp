// Default window-controller behaviour.
#include "shell/OVWindowController.h"

#include <QStringList>
#include <QWidget>
#include <algorithm>
#include <filesystem>

#include "foundation/OVUserDefaults.h"

#include "shell/documents/OVDocument.h"

namespace ov {

// Links a window to a document through a guarded pointer that turns null when the document is
// destroyed, and shows or hides the window a subclass supplies. The free functions keep folders in
// the user defaults and turn frames into text and back. OVRestoredWindowFrame fits a frame read
// back that way to the screens at hand.
OVDocument* OVWindowController::document() const { return static_cast<OVDocument*>(document_.data()); }

void OVWindowController::setDocument(OVDocument* document) { document_ = document; }

void OVWindowController::showWindow() {
    if (QWidget* w = window()) {
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void OVWindowController::close() {
    if (QWidget* w = window()) w->hide();
}

std::optional<std::string> OVLastUsedFolder(const char* key) {
    const std::string folder = OVUserDefaults::standardUserDefaults().stringForKey(key);
    std::error_code ec;
    // The error code form turns a failed lookup into false instead of an exception.
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) return std::nullopt;
    return folder;
}

void OVRememberUsedFolder(const char* key, const std::string& chosenFile) {
    const std::string folder = std::filesystem::path(chosenFile).parent_path().string();
    // A bare file name such as "a.png" has no folder part; the folder stored before is then kept.
    if (!folder.empty()) OVUserDefaults::standardUserDefaults().setString(folder, key);
}

std::string OVStringFromWindowFrame(const QRect& f) {
    return std::to_string(f.x()) + " " + std::to_string(f.y()) + " " + std::to_string(f.width()) + " " +
           std::to_string(f.height());
}

std::optional<QRect> OVWindowFrameFromString(const std::string& text) {
    const QStringList parts = QString::fromStdString(text).split(' ', Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int v[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (v[2] <= 0 || v[3] <= 0) return std::nullopt;
    return QRect(v[0], v[1], v[2], v[3]);
}

std::optional<QRect> OVRestoredWindowFrame(const QRect& stored, const QList<QRect>& screens, QSize minimum) {
    const QRect* best = nullptr;
    qint64 bestArea = 0;
    for (const QRect& screen : screens) {
        const QRect common = screen.intersected(stored);
        const qint64 area = qint64(common.width()) * common.height();
        // Equal overlaps go to the screen listed first.
        if (!common.isEmpty() && area > bestArea) {
            bestArea = area;
            best = &screen;
        }
    }
    if (!best) return std::nullopt;
    // The minimum is applied last and wins over the screen: 1600 stored, 1280 available and 1400
    // minimum give 1400.
    QSize size = stored.size().boundedTo(best->size()).expandedTo(minimum);
    QRect frame(stored.topLeft(), size);
    // QRect's right() is the last pixel inside, hence the + 1. On a 1920-pixel screen starting at
    // 0, a window 800 wide stored at 1500 moves to 1120. For a window wider than the screen
    // std::max keeps the limits in order, as std::clamp needs, and the window starts at the
    // screen's left edge.
    frame.moveLeft(std::clamp(frame.x(), best->left(), std::max(best->left(), best->right() + 1 - size.width())));
    frame.moveTop(std::clamp(frame.y(), best->top(), std::max(best->top(), best->bottom() + 1 - size.height())));
    return frame;
}

}  // namespace ov
