// Layer drags, drops and moves.
#include "panels/layers/OVLayersModel.h"

#include <cstring>
#include <limits>

namespace ov {

// Turns a dragged row into a layer move by plain index arithmetic. The drag text carries the
// layer's index, the drop check parses it back, and an accepted move yields both its inverse for
// undo and the matching row move for the table.
bool OVCanDragLayerRow(int64_t row, int64_t count) { return count >= 3 && row >= 0 && row < count - 1; }

std::string OVLayerDragString(int64_t index) { return kOVLayerDragPrefix + std::to_string(index); }

std::optional<int64_t> OVLayerIndexFromDragString(const std::string& text) {
    const size_t prefix = std::strlen(kOVLayerDragPrefix);
    if (text.size() <= prefix || text.compare(0, prefix, kOVLayerDragPrefix) != 0) return std::nullopt;
    int64_t value = 0;
    for (size_t k = prefix; k < text.size(); ++k) {
        const char c = text[k];
        if (c < '0' || c > '9') return std::nullopt;
        // Tested before multiplying, so the sum cannot overflow: a number above the int64_t
        // maximum is refused, not wrapped.
        if (value > (std::numeric_limits<int64_t>::max() - (c - '0')) / 10) return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

std::optional<int64_t> OVValidateLayerDrop(bool fromThisTable, const std::string& dragString, int64_t proposedRow,
                                           bool dropAbove, int64_t count) {
    if (!fromThisTable || !dropAbove) return std::nullopt;
    const std::optional<int64_t> i = OVLayerIndexFromDragString(dragString);
    if (!i || *i <= 0 || *i >= count) return std::nullopt;
    if (proposedRow < 0 || proposedRow >= count) return std::nullopt;
    if (proposedRow == count - 1 - *i || proposedRow == count - *i) return std::nullopt;
    return i;
}

OVLayerMove OVInverseLayerMove(const OVLayerMove& m) {
    // Moving 3 above 0 lands it at 1, so the inverse is {1, 3}; moving 1 above 3 gives {3, 0}.
    return {m.to <= m.from ? m.to + 1 : m.to, m.to >= m.from ? m.from - 1 : m.from};
}

bool OVLayerMoveIsValid(const OVLayerMove& m, int64_t count) {
    if (m.from <= 0 || m.from >= count || m.to < 0 || m.to >= count) return false;
    // Above itself or above the layer just below it: the order stays as it is.
    return m.to != m.from && m.to != m.from - 1;
}

OVRowMove OVRowMoveForLayerMove(const OVLayerMove& m, int64_t count) {
    const int64_t source = count - 1 - m.from;
    int64_t target = count - 1 - m.to;
    // With four layers, {3, 0} starts at row 0. Taking that row out shifts the rows below it up,
    // so it lands at row 2, not 3.
    if (source <= target) target -= 1;
    return {source, target};
}

}  // namespace ov
