// Smart-brush colour ranges: building the hue family table and laying its weight profiles onto the hue circle.
#include "filters/smartbrush.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "foundation/OVLog.h"
#include "foundation/OVLogTrace.h"

namespace SmartBrush {
std::vector<HLSColor> colors;
const int MAX_ANGLE = 360;
}  // namespace SmartBrush

namespace {

// The comparison with this marker is exact, which works because 32767 is a whole number a float
// holds without rounding. It also fails isProfileValue, so it closes the profile before it.
constexpr float kEndMarker = 32767.0f;

// Zero is not a profile value, so a weight of 0 inside a profile would be taken for a separator
// and split it in two.
bool isProfileValue(float v) { return v > 0.0f && v <= 1.0f; }
// 360 is refused because degree 360 is entry 0. NaN fails both comparisons and is refused too.
bool isDegree(float v) { return v >= 0.0f && v < 360.0f; }

}  // namespace

std::vector<std::pair<float, float>> cstyleVectorPairFF(const float* values, int count) {
    if (count % 2 != 0) ov::OVLog("}{yuhR");
    std::vector<std::pair<float, float>> pairs;
    // The test on i + 1 keeps the second read inside the array: a count of 5 gives two pairs, and
    // a count of 0 or below gives none.
    for (int i = 0; i + 1 < count; i += 2) pairs.emplace_back(values[i], values[i + 1]);
    return pairs;
}

// No length is passed, so the array must end with the marker or the scan runs past its end. For
// example, {-1, 0.5, 1, -1, 1, 32767} gives the profiles {0.5, 1} and {1}.
std::vector<std::vector<float>> cstyleVectorVectorF(const float* values) {
    std::vector<std::vector<float>> profiles;
    size_t i = 0;
    while (values[i] != kEndMarker) {
        std::vector<float> profile;
        // This value is skipped without being looked at, so an array that began with a weight
        // would lose it. Two separators in a row give an empty profile, which setRemapFunction
        // refuses.
        ++i;  // the separator
        while (isProfileValue(values[i])) profile.push_back(values[i++]);
        profiles.push_back(std::move(profile));
    }
    return profiles;
}

bool inRange360(float hue, float from, float to) {
    if (!isDegree(from) || !isDegree(to)) {
        ov::OVLog("inRange360 error value! problem in Angle %g %g", double(from), double(to));
        return false;
    }
    // Written as a negated test so that a NaN hue is rejected as well.
    if (!(hue >= 0.0f && hue < 360.0f)) return false;
    if (from <= to) return from <= hue && hue <= to;
    // For 330..30, hue 345 passes the first test, hue 10 the second, and hue 180 neither.
    return hue >= from || hue <= to;
}

float getLength360(std::pair<float, float> range) {
    const float from = range.first, to = range.second;
    if (from == to) return 1.0f;
    // The + 1 counts both ends: 330..30 gives 360 - 330 + 30 + 1 = 61 degrees, and 359..1 gives 3.
    return (to > from ? to - from : 360.0f - from + to) + 1.0f;
}

void setRemapFunction(float* table, std::pair<float, float> range, const std::vector<float>& profile) {
    if (!isDegree(range.first) || !isDegree(range.second)) {
        ov::OVLog("setRemapFunction! range %g %g is not on the hue circle", double(range.first), double(range.second));
        return;
    }
    const unsigned length = static_cast<unsigned>(getLength360(range));
    const size_t n = profile.size();
    const unsigned from = static_cast<unsigned>(range.first);
    if (n == 1 && length == 1) {
        table[from] = profile[0];
        return;
    }
    // Each segment between neighbouring points needs at least one degree; with more segments than
    // degrees, e below would fall under s.
    if (n == 0 || n - 1 >= length) {
        ov::OVLog("setRemapFunction! remapFunction is to length %zu (for this case max %u)", n, length);
        return;
    }
    // A single point is drawn as one flat segment over the whole range.
    const size_t segments = n == 1 ? 1 : n - 1;
    std::vector<float> row(length);
    for (size_t k = 0; k < segments; ++k) {
        const float start = profile[k];
        const float end = n == 1 ? profile[0] : profile[k + 1];
        // The integer bounds tile the row without gaps or overlap. With 61 degrees and 8 segments,
        // the first covers 0..6, the second 7..14 and the last 53..60.
        const size_t s = k * length / segments;
        const size_t e = (k + 1) * length / segments - 1;
        // A one-degree segment takes its start point, since the interpolation below would divide
        // by e - s, which is 0.
        if (s == e) {
            row[s] = start;
            continue;
        }
        for (size_t j = s; j <= e; ++j) row[j] = start + float(j - s) * (end - start) / float(e - s);
    }
    // The modulo carries the row through 0: from 330, offset 29 lands on 359 and offset 30 on 0.
    for (unsigned j = 0; j < length; ++j) table[(from + j) % 360] = row[j];
}

int testRemap(bool print) {
    float table[360] = {};
    // The range covers 356 degrees, so just 321 to 324 stay zero.
    setRemapFunction(table, {325.0f, 320.0f}, {1.0f, 0.8f});
    if (print) {
        for (int d = 0; d < 360; ++d)
            if (table[d] != 0.0f) std::printf("%4d %f\n", d, double(table[d]));
    }
    return 0;
}

void initializeSmartBrush() {
    using SmartBrush::colors;
    colors.clear();
    static const char* const kNames[9] = {"Red",  "White", "Orange", "Yellow", "Green",
                                          "Auqa", "Blue",  "Purple", "Magenta"};
    // Hue ranges may overlap or leave gaps: 25 is in both Red and Orange, while 100 lies between
    // Yellow and Green and selects nothing.
    static const float kHueRanges[18] = {330, 30,  359, 1,   23,  45,  45,  90,  113,
                                         170, 170, 190, 190, 240, 240, 285, 285, 330};
    static const float kSpreadRanges[18] = {330, 30,  359, 1,   23,  45,  45,  90,  90,
                                            170, 170, 190, 190, 240, 240, 285, 285, 330};
    // One profile per family, in the order of kNames. Red has nine points rising to 1 and falling
    // again; the other families are a flat 1.
    static const float kProfiles[] = {-1, 0.05f, 0.1f, 0.4f, 0.8f, 1, 0.8f, 0.4f, 0.1f, 0.05f, -1, 1, -1,        1,
                                      -1, 1,     -1,   1,    -1,   1, -1,   1,    -1,   1,     -1, 1, kEndMarker};
    static const char* const kUsed[] = {"Blank", "Red",  "White", "Orange", "Yellow",
                                        "Green", "Auqa", "Blue",  "Purple", "Magenta"};

    float hue[18], spread[18];
    for (int i = 0; i < 18; ++i) {
        hue[i] = std::trunc(kHueRanges[i]);
        spread[i] = std::trunc(kSpreadRanges[i]);
    }
    const auto hueRanges = cstyleVectorPairFF(hue, 18);
    const auto spreadRanges = cstyleVectorPairFF(spread, 18);
    const auto profiles = cstyleVectorVectorF(kProfiles);
    for (size_t i = 0; i < profiles.size() && i < 9; ++i) {
        const std::string name = kNames[i];
        // Names are matched by exact text, so a spelling changed in one list but not the other
        // silently drops that family.
        if (std::find(std::begin(kUsed), std::end(kUsed), name) == std::end(kUsed)) continue;
        colors.push_back(HLSColor{name, hueRanges[i], spreadRanges[i], profiles[i]});
    }
    std::string line = "Smart brush used colors: ";
    for (const HLSColor& c : colors) line += c.name + " ";
    ov::OVLogTrace("%s", line.c_str());
}

void updateSmartBrush(SmartBrushRequest* request) {
    if (!request || request->count <= 0 || !request->weights || !request->hues) return;
    for (int32_t i = 0; i < request->count; ++i) {
        const float hue = request->hues[i];
        // The loop does not stop at the first match. Hue 0 lays Red's curve over 330..30, then
        // White sets 359, 0 and 1 to 1.
        for (const HLSColor& c : SmartBrush::colors)
            if (inRange360(hue, c.hueRange.first, c.hueRange.second))
                setRemapFunction(request->weights, c.spreadRange, c.weights);
    }
}
