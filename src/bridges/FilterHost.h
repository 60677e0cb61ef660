// The host interface of the filter plug-in: the record a host passes to PluginMain, its procedures, the
// selectors and result codes, and the two blocks the host keeps for the plug-in between calls.
//
// This is our own interface, in C layout so that a host written in any language can fill it. A host fills a
// FilterRecord for each call; the plug-in reads the rectangles, planes, mode, depth, tiles, mask and ICC
// profile from it, asks for pixels through advanceState, reports progress, tests for an abort, keeps its two
// blocks through the handle procedures, asks properties (playback, title) and reads and writes its recorded
// preset through the descriptor procedures. Rectangles are read and written in their 32-bit form whenever
// bigDocumentData is present (the plug-in then sets its PluginUsing32BitCoordinates to 1), else in the 16-bit
// form of the record. Pixel values of 16-bit documents run from 0 to 32768. A host keeps the document as it was
// when a phase ends with a non-zero result (output written before the failure is dropped).
#pragma once
#include <cstdint>

extern "C" {

typedef int16_t FilterError;
typedef struct FilterHandleOpaque* FilterHandle;
typedef struct FilterReadTokenOpaque* FilterReadToken;
typedef struct FilterWriteTokenOpaque* FilterWriteToken;

enum : int16_t {
    filterSelectorAbout = 0,
    filterSelectorParameters = 1,
    filterSelectorPrepare = 2,
    filterSelectorStart = 3,
    filterSelectorContinue = 4,
    filterSelectorFinish = 5,
};

enum : FilterError {
    filterNoError = 0,
    filterMemoryFullError = -108,  // allocating or locking a handle failed
    filterUserCanceledError = -128,  // cancelled, application missing, aborted
    filterHostInsufficientError = -30100,  // a handle is missing, a tile size or the plane count is 0
    filterBadModeError = -30101,  // a mode or depth the plug-in does not handle
};

// Image modes of the documents the transfer handles.
enum : int16_t { filterModeRGBColor = 3, filterModeRGB48 = 11 };

// Property signature and keys.
inline constexpr uint32_t kFilterPropertySignature = 0x3842494du;  // '8BIM'
inline constexpr uint32_t kFilterPropertyPlayInProgress = 0x706c6970u;  // 'plip': simple, non-zero in playback
inline constexpr uint32_t kFilterPropertyTitle = 0x7469746cu;  // 'titl': handle with the title's UTF-8 bytes

// Descriptor value type of the recorded preset (an alias) and the play-info values.
inline constexpr uint32_t kFilterTypeAlias = 0x616c6973u;  // 'alis'
enum : int16_t { filterPlayDialogOptional = 0, filterPlayDialogRequired = 1, filterPlayDialogNone = 2 };

struct FilterRect16 {
    int16_t top, left, bottom, right;
};
struct FilterRect32 {
    int32_t top, left, bottom, right;
};
struct FilterPoint32 {
    int32_t v, h;
};

struct FilterHandleProcs {
    FilterHandle (*newProc)(int32_t size);
    void (*disposeProc)(FilterHandle h);
    int32_t (*getSizeProc)(FilterHandle h);
    FilterError (*setSizeProc)(FilterHandle h, int32_t size);
    char* (*lockProc)(FilterHandle h, uint8_t moveHigh);  // null when the lock fails
    void (*unlockProc)(FilterHandle h);
};

struct FilterPropertyProcs {
    // Simple properties come back in `simpleProperty`, complex ones as a new handle the caller disposes of.
    FilterError (*getPropertyProc)(uint32_t signature, uint32_t key, int32_t index, intptr_t* simpleProperty,
                                   FilterHandle* complexProperty);
};

struct FilterReadDescriptorProcs {
    // `keyArray` ends with 0. Null when there is nothing to read.
    FilterReadToken (*openReadDescriptorProc)(FilterHandle descriptor, const uint32_t* keyArray);
    FilterError (*closeReadDescriptorProc)(FilterReadToken token);
    // Non-zero while a key was fetched.
    uint8_t (*getKeyProc)(FilterReadToken token, uint32_t* key, uint32_t* type, int32_t* flags);
    // A new handle with the value's bytes, which the caller disposes of.
    FilterError (*getAliasProc)(FilterReadToken token, FilterHandle* alias);
};

struct FilterWriteDescriptorProcs {
    FilterWriteToken (*openWriteDescriptorProc)(void);
    // Ends the descriptor and hands it out as a new handle.
    FilterError (*closeWriteDescriptorProc)(FilterWriteToken token, FilterHandle* descriptor);
    FilterError (*putAliasProc)(FilterWriteToken token, uint32_t key, FilterHandle alias);
};

struct FilterDescriptorParameters {
    int16_t playInfo;  // filterPlayDialog...: what the action asks of the dialog on replay
    int16_t recordInfo;  // set by the plug-in: filterPlayDialogOptional when it recorded
    FilterHandle descriptor;
    FilterWriteDescriptorProcs* writeDescriptorProcs;
    FilterReadDescriptorProcs* readDescriptorProcs;
};

struct FilterBigDocumentData {
    int32_t PluginUsing32BitCoordinates;
    FilterPoint32 imageSize32;
    FilterRect32 filterRect32;
    FilterRect32 inRect32;
    FilterRect32 outRect32;
    FilterRect32 maskRect32;
};

struct FilterRecord {
    uint8_t (*abortProc)(void);  // non-zero: the user aborted
    void (*progressProc)(int32_t done, int32_t total);  //
    FilterHandle parameters;  // the 6-byte parameters block, kept by the host

    int16_t planes;
    int16_t imageMode;
    int16_t depth;  // bits per channel: 8 or 16
    int32_t imageHRes, imageVRes;  // dots per inch, 16.16 fixed point

    FilterRect16 filterRect;
    FilterRect16 inRect, outRect, maskRect;
    int16_t inLoPlane, inHiPlane, outLoPlane, outHiPlane;
    int16_t inTileHeight, inTileWidth;
    int32_t inputRate, maskRate;  // 16.16 fixed point
    int32_t maxSpace;  // bytes the plug-in may ask for at once
    int32_t bufferSpace;

    // Filled by advanceState for the planes and rectangles asked for.
    void* inData;
    int32_t inRowBytes;
    void* outData;  // written back by the host at the next advanceState or when the phase ends
    int32_t outRowBytes;
    uint8_t haveMask;
    void* maskData;  // one byte a pixel, 0 = outside the selection
    int32_t maskRowBytes;

    uint8_t canUseICCProfiles;
    FilterHandle iCCprofileData;
    int32_t iCCprofileSize;

    FilterError (*advanceState)(void);
    FilterHandleProcs* handleProcs;
    FilterPropertyProcs* propertyProcs;
    FilterDescriptorParameters* descriptorParameters;
    FilterBigDocumentData* bigDocumentData;
    void* sSPBasic;  // the host's suite table; kept for the plug-in's utility layer, unused by the filter itself
};

// Selector 0 gets this record instead.
struct FilterAboutRecord {
    void* sSPBasic;
};

typedef void (*FilterPluginMain)(int16_t selector, void* record, intptr_t* data, int16_t* result);

}  // extern "C"

namespace ov::bridges {

// The parameters block: int16 50 at 0, int16 1 at 2, the ignore-selection flag at 4, padding at 5.
inline constexpr int32_t kParametersSize = 6;
inline constexpr int32_t kParametersIgnoreSelectionOffset = 4;

// The data block: 72 bytes of working fields, then the preset exchange path (UTF-8, NUL-terminated, at most
// 256 bytes with its NUL).
inline constexpr int32_t kDataSize = 328;
inline constexpr int32_t kDataPresetPathOffset = 72;
inline constexpr int32_t kDataPresetPathSize = 256;

}  // namespace ov::bridges
