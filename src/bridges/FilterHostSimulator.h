// A host for the filter plug-in: plays the host's side of every phase on a document held in memory.
//
// It keeps the document's planes (16-bit values from 0 to 32768, as the plug-in's hosts give them), serves
// tiles, masks and output buffers through advanceState, keeps the plug-in's two blocks between calls, answers
// the playback and title properties, and stores the recorded action (keys with their bytes). Output is
// written to a working copy and becomes the document only when the whole run ends with result 0, so a failed
// or cancelled run never changes the document. One simulated host runs at a time (the host procedures of the
// record take no context).
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridges/FilterHost.h"
#include "bridges/FilterTransfer.h"

namespace ov::bridges {

using PlaneBuffer = std::vector<uint16_t, DefaultInitAllocator<uint16_t>>;

struct SimulatedDocument {
    int32_t width = 0;
    int32_t height = 0;
    int planes = 3;
    int depth = 8;
    int16_t imageMode = filterModeRGBColor;
    std::vector<PlaneBuffer> data;  // one vector a plane, width * height values
    std::vector<uint8_t> mask;  // width * height selection bytes; empty: no mask
    std::vector<uint8_t> iccProfile;
    double dpi = 72;

    static SimulatedDocument make(int32_t width, int32_t height, int planes, int depth);
    uint16_t& at(int plane, int32_t x, int32_t y) { return data[size_t(plane)][size_t(y) * size_t(width) + size_t(x)]; }
    uint16_t at(int plane, int32_t x, int32_t y) const {
        return data[size_t(plane)][size_t(y) * size_t(width) + size_t(x)];
    }
    bool operator==(const SimulatedDocument& o) const { return data == o.data; }
};

// The host's store of an action: the descriptor's keys with their bytes, in order.
using SimulatedDescriptor = std::vector<std::pair<uint32_t, std::string>>;

class SimulatedHost {
public:
    explicit SimulatedHost(SimulatedDocument document);
    ~SimulatedHost();
    SimulatedHost(const SimulatedHost&) = delete;
    SimulatedHost& operator=(const SimulatedHost&) = delete;

    // What the host gives.
    FilterRect32 filterRect{};  // default: the whole document
    int16_t tileWidth = 256, tileHeight = 256;
    bool bigDocument = true;  // offers 32-bit rectangles
    bool playback = false;  // the 'plip' property
    int16_t playInfo = filterPlayDialogRequired;
    std::optional<std::string> title;  // the 'titl' property (UTF-8 bytes)
    std::optional<SimulatedDescriptor> descriptor;  // the recorded action handed to the plug-in, if any
    int32_t maxSpace = 64 << 20;
    bool offerDescriptors = true;  // descriptor procedures present
    // Faults to play: the abort test answers yes from this progress report on; advanceState fails with
    // `failAdvanceCode` on call number `failAdvanceAt` (1-based); handle allocations fail.
    int abortAtProgress = -1;
    int failAdvanceAt = -1;
    FilterError failAdvanceCode = -1;
    bool failAllocations = false;
    // Hosts call Finish only after a successful Start; some call it after a cancelled one as well.
    bool finishAfterFailedStart = false;

    // One phase (the document is not changed by it).
    int16_t call(FilterPluginMain main, int16_t selector);
    // A whole run: Parameters (when asked), Prepare, Start, Continue until the rectangles are empty, Finish
    // (after Start only when it succeeded, as hosts do). The output becomes the document when the run
    // returns 0; the recorded descriptor then replaces `descriptor`.
    int16_t run(FilterPluginMain main, bool withParameters);

    // For driving the transfer directly: fills the record as for a phase (the working copy starts from the
    // document), and ends it (pending output goes into the working copy, which becomes the document if kept).
    FilterRecord* beginPhase();
    void endPhase(bool keep);

    const SimulatedDocument& document() const { return document_; }
    FilterRecord* record() { return &record_; }
    const std::vector<std::pair<int32_t, int32_t>>& progress() const { return progress_; }
    int advanceCalls() const { return advanceCalls_; }
    // The plug-in's blocks as the host keeps them.
    std::string parametersBlock() const;
    std::string dataBlock() const;
    int16_t recordInfo() const { return descriptorParameters_.recordInfo; }
    int liveHandles() const;

private:
    struct Impl;
    void prepareRecord();
    void commitOutput();
    FilterError advance();

    // The run's output: a plane of `working_` replaces the document's when the run is kept; until output
    // reaches a plane (`touched_`), pixels are served from the document itself.
    void resetWorking();
    const PlaneBuffer& current(int plane) const;
    PlaneBuffer& working(int plane, const FilterRect32& written);
    void keepWorking();

    SimulatedDocument document_;
    std::vector<PlaneBuffer> working_;
    std::vector<bool> touched_;
    FilterRecord record_{};
    FilterBigDocumentData big_{};
    FilterHandleProcs handleProcs_{};
    FilterPropertyProcs propertyProcs_{};
    FilterDescriptorParameters descriptorParameters_{};
    FilterReadDescriptorProcs readProcs_{};
    FilterWriteDescriptorProcs writeProcs_{};
    intptr_t dataSlot_ = 0;
    PixelBuffer inBuffer_, outBuffer_, maskBuffer_;
    FilterRect32 outRect_{};
    int outPlane_ = -1;
    std::vector<std::pair<int32_t, int32_t>> progress_;
    int advanceCalls_ = 0;

    friend struct HostProcs;
};

// Reads and writes a descriptor as bytes ("OVDS", count, then key, length and bytes of each entry), for hosts
// that keep actions in files.
std::string serializeDescriptor(const SimulatedDescriptor& d);
std::optional<SimulatedDescriptor> parseDescriptor(const std::string& bytes);

}  // namespace ov::bridges
