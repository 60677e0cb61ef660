// The content-editing conversation between a host program and an editor of one photograph: the host hands over
// the full-size image and any earlier adjustment data, the editor answers with a rendered file and its own
// adjustment data, or ends the edit as failed or cancelled. Hosts on this platform talk to the editor through
// this small interface; crestel-extension-host is one such host.
#pragma once
#include <QImage>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVError.h"

namespace ov {

class OVUndoManager;

// What an editor records about its edit, tagged with its format so that it can tell its own records.
struct OVAdjustmentData {
    std::string formatIdentifier;
    std::string formatVersion;
    std::vector<uint8_t> data;

    bool operator==(const OVAdjustmentData&) const = default;
};

// What the host hands over at the start.
struct OVContentEditingInput {
    std::string fullSizeImageURL;  // the photograph to edit (path)
    std::optional<OVAdjustmentData> adjustmentData;  // from an earlier edit, when there was one
    std::string renderedContentURL;  // where the host wants the rendered result written (path)
};

// What the editor hands back: made for an input, filled in by the editor.
struct OVContentEditingOutput {
    explicit OVContentEditingOutput(const OVContentEditingInput& input)
        : renderedContentURL(input.renderedContentURL) {}
    std::string renderedContentURL;
    std::optional<OVAdjustmentData> adjustmentData;
};

// The editor's side of the conversation. The host calls every operation on the main thread.
class OVContentEditingController {
public:
    // Called once, with the output on success or none and the reason when the edit could not be finished.
    using Completion =
        std::function<void(std::shared_ptr<OVContentEditingOutput> output, std::optional<OVError> error)>;

    virtual ~OVContentEditingController() = default;
    // Whether the editor can resume from earlier adjustment data instead of the image handed over.
    virtual bool canHandleAdjustmentData(const OVAdjustmentData& data) const = 0;
    virtual void startContentEditingWithInput(std::shared_ptr<const OVContentEditingInput> input,
                                              const QImage& placeholderImage) = 0;
    virtual void finishContentEditingWithCompletionHandler(Completion completion) = 0;
    virtual void cancelContentEditing() = 0;
    // Whether the host should ask the user before it cancels.
    virtual bool shouldShowCancelConfirmation() const = 0;
    // The undo manager the host window's Undo and Redo work on.
    virtual OVUndoManager* windowWillReturnUndoManager() = 0;
};

// The adjustment data file a host keeps beside a rendered file: an XML property list with the keys
// "formatIdentifier", "formatVersion" and "data". Written atomically.
bool OVWriteAdjustmentDataFile(const OVAdjustmentData& data, const std::string& path, OVError* error);
std::optional<OVAdjustmentData> OVReadAdjustmentDataFile(const std::string& path, OVError* error);

}  // namespace ov
