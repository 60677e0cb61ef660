// Smart-brush colour ranges: the table of named hue families and the 360-entry hue weight table built from it.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One colour family. Ranges are (from, to) in whole degrees, both ends inclusive; from > to wraps through 0.
struct HLSColor {
    std::string name;
    std::pair<float, float> hueRange;  // hues that belong to the family
    std::pair<float, float> spreadRange;  // hues the weight profile is laid over
    std::vector<float> weights;  // profile points, spread evenly over spreadRange and joined linearly
};

// Argument of updateSmartBrush.
struct SmartBrushRequest {
    float* weights;  // output: 360 weights, one per whole degree; the caller zeroes them first
    const float* hues;  // input: hues in degrees, 0 to below 360
    int32_t count;  // number of hues
};

// The process-wide table, empty until initializeSmartBrush fills it. Like the mask state that uses it, it is
// confined to the image-processing queue: initializeSmartBrush and updateSmartBrush run there (the mask's
// stamping code calls them), and nothing locks it.
namespace SmartBrush {
extern std::vector<HLSColor> colors;
extern const int MAX_ANGLE;  // 360, the size of the hue circle
}  // namespace SmartBrush

// Empties the table and fills it with the nine families; prints the names used to standard output.
void initializeSmartBrush();

// Fills request->weights from request->hues: for each hue and each family whose hue range holds it, in table
// order, the family's profile is laid over its spread range, later families overwriting earlier ones. Degrees
// no matching family covers keep the caller's zeros. A count of 0 or below does nothing.
void updateSmartBrush(SmartBrushRequest* request);

// Whether hue lies in from..to (wrapping when from > to). Hues outside 0 to below 360 are outside. Bounds
// outside 0 to below 360 are a broken table: logged, and the hue counts as outside.
bool inRange360(float hue, float from, float to);

// Lays profile over range of table (360 entries): the profile's points joined linearly over the range's
// degrees, starting at degree from. A profile that does not fit (empty, or not fewer points than the range has
// degrees, a one-point profile fitting any range) or bounds outside 0 to below 360 are a broken table: logged,
// and the table is left as it was.
void setRemapFunction(float* table, std::pair<float, float> range, const std::vector<float>& profile);

// Number of whole degrees a range covers: 1 when from == to, else the distance from from to to (wrapping) + 1.
float getLength360(std::pair<float, float> range);

// Self-test: lays the profile 1.0, 0.8 over 325..320 and, when print is true, prints each nonzero entry as
// "%4d %f" (degree, weight) to standard output. Returns 0.
int testRemap(bool print);

// Pairs consecutive values: (values[0], values[1]), (values[2], values[3]), ... An odd count is reported and
// its last value dropped.
std::vector<std::pair<float, float>> cstyleVectorPairFF(const float* values, int count);

// Splits a flat array into profiles: each profile follows a separator (a value outside (0, 1]) and takes the
// values in (0, 1] after it; a value of exactly 32767 at a separator position ends the array.
std::vector<std::vector<float>> cstyleVectorVectorF(const float* values);
