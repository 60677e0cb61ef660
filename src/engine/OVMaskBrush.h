// Mask brush arithmetic: the fall-off table and footprint, stamp windows, the footprint and hue-aware stamps,
// the gradient ramp and the pixel hue. Plain functions over the three mask planes (bytes, rows from the top,
// row length = mask width); the mask object schedules them on the image-processing queue.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ov {

// The three planes of one mask. `committed` is only read by the stamps.
struct OVMaskPlanes {
    const uint8_t* committed = nullptr;
    uint8_t* session = nullptr;
    uint8_t* blend = nullptr;
    int64_t width = 0;
    int64_t height = 0;
};

// Builds (or reuses, when the radii are unchanged) the process-wide fall-off table and footprint for inner
// radius ri and outer radius ro, copies the 256-entry fall-off table into `table` and returns the footprint:
// side x side bytes with the side given by createLookupSide(). Null when the footprint cannot be allocated.
// Process-wide and unsynchronised: call it on the image-processing queue only.
const uint8_t* createLookup(int32_t* table, float ri, float ro);
// Side and centre index of the footprint the last createLookup returned.
int32_t createLookupSide();
int32_t createLookupCentre();

// Hue in degrees (0 up to 360) of one ARGBFFFF pixel; lane A is ignored; 0 for greys.
float NWPixelF2H(const float* pixel);

struct OVStampCentre {
    double x = 0, y = 0;
};

// The clipped window of one stamp centred at (qx, qy) (pixels, y growing upwards) with outer radius ro and a
// footprint of side d. Columns xs..x1-1 and rows ys..y1-1 (from the top); empty when x1 <= xs or y1 <= ys.
struct OVStampWindow {
    int64_t x0 = 0, y0 = 0;  // footprint origin (may lie left of or above the mask)
    int64_t xs = 0, ys = 0, x1 = 0, y1 = 0;
    int64_t cx = 0, cy = 0;  // stamp centre, column and row from the top
    bool empty() const { return x1 <= xs || y1 <= ys; }
};
OVStampWindow OVMaskStampWindow(double qx, double qy, double ro, int32_t d, int64_t width, int64_t height);

// Footprint stamp: lays the footprint (side d) over the window with strength cap a (0..255), painting or erasing.
// Session s' = max(s, min(a, f (+) s)); blend = s' (+) c when painting, c (255 - s') / 255 rounded when erasing.
// Columns go four at a time in integer lanes (u (+) v = u + v - (u v >> 8)), the last 0-3 columns of each
// window row in single precision with truncation; erasing rounds exactly in both. Rows run in parallel.
void OVMaskFootprintStamp(const OVMaskPlanes& planes, const OVStampWindow& window, const uint8_t* footprint, int32_t d,
                          int32_t a, bool erase);

// Hue-aware stamp: strength per pixel = lookUp[distance index] x weights[pixel hue], in single precision.
// `image` is the source (ARGBFFFF, rowFloats floats a row, the mask's size) whose hues select the weights; when
// it is null every pixel takes weight 1 (no colours to test). Given the footprint built from the same table and
// radius (side d, centre index), its bytes stand in for the per-pixel distance lookup. Rows run in parallel.
void OVMaskHueStamp(const OVMaskPlanes& planes, const OVStampWindow& window, const int32_t* lookUp, float scale,
                    int32_t a, bool erase, const float* image, size_t rowFloats, const float* weights,
                    const uint8_t* footprint = nullptr, int32_t d = 0, int32_t centre = 0);

// Gradient ramp: session = min(255, g + bl - (g bl >> 8)) with g = t A and
// t = clamp((cs dy - sn dx + length) k, 0, 1), dx = x - cx, dy = (height - row) - cy. g is rounded to nearest
// in the four-column groups and truncated in the last 0-3 columns of a row. Rows run in parallel.
void OVMaskGradient(const uint8_t* blend, uint8_t* session, int64_t width, int64_t height, float cx, float cy, float sn,
                    float cs, float length, float k, float amount);

// Stamp centres of one stroke update from the last stamped point to p (pixels) for outer radius ro: p alone for
// the first update (last at (0, 0)); none while p lies closer than the spacing step (0.3 ro, at least 1);
// otherwise n = ceil(distance / step) stamps from p back towards last, last itself excluded.
std::vector<OVStampCentre> OVMaskSegmentStamps(double lastX, double lastY, double px, double py, double ro);

// Blend of one erased pixel: c (255 - s) / 255 rounded to nearest (no ties occur); 0 stays 0, s = 0 keeps c.
inline int32_t OVMaskEraseBlend(int32_t s, int32_t c) {
    int32_t t = (255 - s) * c + 128;
    return (t + (t >> 8)) >> 8;
}

}  // namespace ov
