// Which of the editing window's menu commands are enabled, decided from a plain description of the situation so
// that the table can be checked without a window. The window's menu items carry their command as OVMenuAction.
#pragma once
#include <cstdint>

class QAction;

namespace ov {

enum class OVMenuAction : int {
    None = 0,
    Export,
    ExportToBlurwise,
    ExportToMendly,
    ExportToFilterbox,
    ExportToGreyline,
    ExportToLightroom,
    ExportToPhotoshop,
    Share,
    ZoomIn,
    ZoomOut,
    ActualSize,
    FitToScreen,
    ShowNavigator,
    ShowClipping,
    IncreaseBrushSize,
    DecreaseBrushSize,
    IncreaseBrushSoftness,
    DecreaseBrushSoftness,
    InvertMask,
    ClearMask,
    FillMask,
    ShowMask,
    ToggleDetailedCompare,
    Undo,
    Redo,
    CopyLayerMask,
    PasteLayerMask,
    CopyLayerSettings,
    PasteLayerSettings,
    DuplicateLayer,
    RevertDocument,
    RotateLeft,
    RotateRight,
    ToggleSingleViewMode,
    SelectBackground,
    ShowPresetsFolder,
    ShowCurrentFile,
    ShowWelcomeScreen,
    SmartErase,
    Other,  // commands always enabled while a document is shown
};

struct OVMenuSituation {
    bool hasDocument = false;
    bool modalOrSheet = false;  // a modal window runs or the main window has a sheet
    bool inFileMenu = false;  // the item is in the File menu or one of its submenus
    bool canEditMask = true;  // false in the gradient state
    bool gradientMode = false;
    bool brushBarVisible = false;
    bool zoomPreviewButtonEnabled = true;
    bool detailedCompareButtonEnabled = true;
    bool maskDrawing = false;
    bool canUndo = false;
    bool canRedo = false;
    bool specialModeActive = false;
    bool canPasteMask = false;
    bool canPasteParameters = false;
    bool lightroomKnown = false;
    bool photoshopKnown = false;
};

bool OVValidateMenuAction(OVMenuAction action, const OVMenuSituation& situation);

// The command an item carries (None when it carries none).
OVMenuAction OVMenuItemAction(const QAction* item);
void OVSetMenuItemAction(QAction* item, OVMenuAction action);

}  // namespace ov
