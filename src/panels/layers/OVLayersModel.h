// The layers panel's rules without a window: the row of each layer, drags and drops between rows, the move
// and its inverse, the panel's height and which controls are on.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace ov {

// The one string a layer drag carries: this prefix and the layer's index in decimal.
inline constexpr const char* kOVLayerDragPrefix = "_com.layer.index:";

// Row r shows the layer at index count - 1 - r: the top layer first, the bottom layer (index 0) last.
inline int64_t OVLayerIndexForRow(int64_t row, int64_t count) { return count - 1 - row; }
inline int64_t OVRowForLayerIndex(int64_t index, int64_t count) { return count - 1 - index; }

// A drag may start on any row but the bottom one, and only with at least three layers.
bool OVCanDragLayerRow(int64_t row, int64_t count);
std::string OVLayerDragString(int64_t index);
// The index a drag string carries: the prefix then decimal digits only (no sign, nothing after, no overflow).
std::optional<int64_t> OVLayerIndexFromDragString(const std::string& text);

// A drop between rows (`dropAbove`: the gap above `proposedRow`; drops onto a row are refused). It is accepted
// only for a drag that started in this table (`fromThisTable`) and carries a layer index i with 0 < i < count,
// when the gap is neither just above (count - 1 - i) nor just below (count - i) the dragged row and is not below
// the last row. Returns i when accepted.
std::optional<int64_t> OVValidateLayerDrop(bool fromThisTable, const std::string& dragString, int64_t proposedRow,
                                           bool dropAbove, int64_t count);

// A move of the layer at `from` to directly above the layer at `to` (indices before the move).
struct OVLayerMove {
    int64_t from = 0, to = 0;
    bool operator==(const OVLayerMove&) const = default;
};
// Where the drop at `row` puts the dragged layer i.
inline OVLayerMove OVLayerMoveForDrop(int64_t i, int64_t row, int64_t count) { return {i, count - 1 - row}; }
// The moved layer's index afterwards: to + 1 when it went down (from > to), to when it went up.
inline int64_t OVLayerIndexAfterMove(const OVLayerMove& m) { return m.from > m.to ? m.to + 1 : m.to; }
// The move that undoes `m`.
OVLayerMove OVInverseLayerMove(const OVLayerMove& m);
// Whether the panel performs the move: both indices in range, the bottom layer stays, and the order changes.
bool OVLayerMoveIsValid(const OVLayerMove& m, int64_t count);
// The table row that moves and where it goes, so the table follows without reloading.
struct OVRowMove {
    int64_t from = 0, to = 0;
    bool operator==(const OVRowMove&) const = default;
};
OVRowMove OVRowMoveForLayerMove(const OVLayerMove& m, int64_t count);

// The container's height: row height x layer count + 2.
inline double OVLayersTableContainerHeight(double rowHeight, int64_t count) { return rowHeight * double(count) + 2; }
// (container height + 6 when expanded, else 0) + header + separator.
inline double OVLayersRequiredHeight(bool expanded, double containerHeight, double headerHeight,
                                     double separatorHeight) {
    return (expanded ? containerHeight + 6 : 0) + headerHeight + separatorHeight;
}

// Which controls are on: at most five layers; the bottom layer is never removed.
inline bool OVCanAddLayer(bool expanded, int64_t count, bool controlsEnabled) {
    return expanded && count < 5 && controlsEnabled;
}
inline bool OVCanRemoveLayer(bool expanded, int64_t activeIndex, bool controlsEnabled) {
    return expanded && activeIndex > 0 && controlsEnabled;
}

}  // namespace ov
