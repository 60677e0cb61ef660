// Tags of the main menu's items: the numbers other parts of the shell find items by, and our own numbers for
// the items that have none.
#pragma once
#include <cstdint>

namespace ov {

enum OVMainMenuTag : int64_t {
    OVMainMenuTagFile = 4,  // the File menu
    OVMainMenuTagOpenRecent = 277,  // File ▸ Open Recent
    OVMainMenuTagExportAnchor = 8,  // File: export and share items go after this one
    OVMainMenuTagShare = 5,  // File: the share item
    OVMainMenuTagView = 6,  // the menu of background, split compare, clipping and navigator
    OVMainMenuTagBackground = 7,
    OVMainMenuTagSplitCompare = 213,
    OVMainMenuTagClipping = 1381139662,
    OVMainMenuTagNavigator = 4456554,
    OVMainMenuTagHelp = 9,  // the Help menu
    OVMainMenuTagRotation = 1382541502,
    OVMainMenuTagFirstRotationItem = 43534534534,
    OVMainMenuTagApplication = 170913133409,
    OVMainMenuTagInstallPlugins = 170913133442,

    // Items without a number of their own in the menus' description.
    OVMainMenuTagEdit = 100010,
    OVMenuTagLayerMenu = 100011,
    // File items that plug-in mode keeps (2000 to 2999).
    OVMenuTagExport = 2001,
    OVMenuTagSendTo = 2002,
    OVMenuTagOpen = 100101,
    OVMenuTagSave = 100102,
    OVMenuTagSaveAs = 100103,
    OVMenuTagPrint = 100104,
    OVMenuTagClose = 100105,
    OVMenuTagQuit = 100106,
    OVMenuTagClearRecent = 100107,
    OVMenuTagUndo = 100201,
    OVMenuTagRedo = 100202,
    OVMenuTagDesignWorksHelp = 100301,
    OVMenuTagWatchVideoTutorials = 100302,
    OVMenuTagCustomerSupport = 100303,
    OVMenuTagAbout = 100304,
    OVMenuTagAcknowledgements = 100305,
    OVMenuTagAppHelp = 100306,
    OVMenuTagSupport = 100307,
    OVMenuTagSmartErase = 100501,
    OVMenuTagSingleViewMode = 100502,
    OVMenuTagIncreaseBrushSize = 100503,
    OVMenuTagDecreaseBrushSize = 100504,
    OVMenuTagIncreaseBrushSoftness = 100505,
    OVMenuTagDecreaseBrushSoftness = 100506,
    OVMenuTagRecentDocument = 100400,  // every Open Recent entry
};

// File-menu items kept in plug-in mode have tags in this range.
inline constexpr int64_t kOVPluginModeFileTagFirst = 2000;
inline constexpr int64_t kOVPluginModeFileTagLast = 2999;

}  // namespace ov
