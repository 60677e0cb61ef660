// The enabled state of the editing window's menu commands.
#include "shell/OVMenuValidation.h"

#include <QAction>
#include <QVariant>

namespace ov {

namespace {
// Decides whether a menu command is enabled from an OVMenuSituation alone, and ties a QAction to
// its command. The setter stores the command as an int in a dynamic property and the getter reads
// it back, so both must use this same name. General conditions are tested before the command's own
// rule.
constexpr const char* kActionProperty = "ovMenuAction";
}

bool OVValidateMenuAction(OVMenuAction action, const OVMenuSituation& s) {
    using A = OVMenuAction;
    if (!s.hasDocument || s.modalOrSheet) return false;
    // This comes before the command's own rule: in the File menu, ExportToLightroom is off while
    // the mask cannot be edited, even when lightroomKnown is true.
    if (s.inFileMenu && !s.canEditMask) return false;
    switch (action) {
        case A::ExportToLightroom:
            return s.lightroomKnown;
        case A::ExportToPhotoshop:
            return s.photoshopKnown;
        case A::ZoomIn:
        case A::ZoomOut:
        case A::ActualSize:
        case A::FitToScreen:
            return !s.gradientMode;
        case A::ShowNavigator:
            return s.zoomPreviewButtonEnabled;
        case A::IncreaseBrushSize:
        case A::DecreaseBrushSize:
        case A::IncreaseBrushSoftness:
        case A::DecreaseBrushSoftness:
            return s.brushBarVisible && !s.gradientMode;
        case A::InvertMask:
        case A::ClearMask:
        case A::FillMask:
            return !s.gradientMode;
        case A::ToggleDetailedCompare:
            return s.detailedCompareButtonEnabled;
        case A::Undo:
            return !s.maskDrawing && s.canUndo && !s.specialModeActive;
        case A::Redo:
            return !s.maskDrawing && s.canRedo && !s.specialModeActive;
        case A::PasteLayerMask:
            return s.canPasteMask && s.canEditMask;
        case A::CopyLayerMask:
            return s.canEditMask;
        case A::PasteLayerSettings:
            return s.canPasteParameters;
        // None ends up here too, so an item without a command counts as enabled once the tests at
        // the top have passed.
        default:
            return true;
    }
}

OVMenuAction OVMenuItemAction(const QAction* item) {
    if (!item) return OVMenuAction::None;
    const QVariant v = item->property(kActionProperty);
    return v.isValid() ? OVMenuAction(v.toInt()) : OVMenuAction::None;
}

void OVSetMenuItemAction(QAction* item, OVMenuAction action) { item->setProperty(kActionProperty, int(action)); }

}  // namespace ov
