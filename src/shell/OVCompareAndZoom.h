// OVCompareAndZoom: the editing window's compare and zoom: quick compare while its button is held, split compare
// (side by side or stacked), the navigator, the zoom commands and the clipping display, each kept in step with its
// button and menu item.
#pragma once
#include <QPointer>
#include <cstdint>
#include <functional>
#include <memory>

class QAction;
class QObject;

namespace ov {

class OVAbstractButton;
class OVLayerController;
class OVPreviewController;

class OVCompareAndZoom {
public:
    struct Buttons {
        OVAbstractButton* quickCompare = nullptr;
        OVAbstractButton* detailedCompare = nullptr;
        OVAbstractButton* zoomPreview = nullptr;
    };
    struct Hooks {
        // The picture's controller, made on first use; `existingPreview` gives none before that.
        std::function<OVPreviewController*()> preview;
        std::function<OVPreviewController*()> existingPreview;
        std::function<std::shared_ptr<OVLayerController>()> layerController;
        // The menu item with a tag (none before the menus are built).
        std::function<QAction*(int64_t tag)> menuItem;
        // The compare mode changed: the button that switches its layout follows.
        std::function<void()> compareModeChanged;
        // The zoom commands do nothing while this holds (the gradient state).
        std::function<bool()> zoomLocked;
    };

    OVCompareAndZoom(Buttons buttons, Hooks hooks);

    void switchCompare();
    void toggleQuickCompare();
    bool isDetailedCompareActive() const;
    void setDetailedCompareActive(bool active);
    void setDetailedCompareEnabled(bool enabled);
    void setQuickCompareEnabled(bool enabled);
    // A new document starts in the single view.
    void leaveDetailedCompare();

    bool isZoomPreviewVisible() const;
    void setZoomPreviewVisible(bool visible);
    void toggleZoomPreview();
    // The menu item flips the navigator button; the button has flipped itself.
    void showNavigator(QObject* sender);
    void zoomIn();
    void zoomOut();
    void actualSize();
    void fitToScreen();
    // Highlights and shadows clipping shown in turn.
    void showClipping();

private:
    QPointer<OVAbstractButton> quickCompare_;
    QPointer<OVAbstractButton> detailedCompare_;
    QPointer<OVAbstractButton> zoomPreview_;
    Hooks hooks_;
};

}  // namespace ov
