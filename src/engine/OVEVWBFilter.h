// OVEVWBFilter: develops RAW samples into working-space RGB at a white balance through a 16-bit tone curve, shifts
// the white balance and exposure of ordinary images, and measures a RAW source's white level; with the plain
// functions that build the tone curve and the white-balance multipliers.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/CamData.h"

namespace ov {

class OVImage;
using OVImageRef = std::shared_ptr<OVImage>;

// Fills curve[65536]: an exposure curve of slope `exposure` at the origin (identity for a factor of 1 or less),
// read through a stretch that maps `whiteLevel` and above to the top, then, unless gamma is exactly 1.0, the
// working space's 1/2.2 encoding. A white level of 0 or less is taken as 1.
void BuildEVGammaCurve(uint16_t* curve, int whiteLevel, float exposure, float gamma);

// The constant k of the exposure curve (1 - exp(-k x)) / (1 - exp(-k)), whose slope at the origin is the factor.
// The solve is capped at a fixed number of rounds; a factor of 1 or less gives 0.
double OVEVCurveConstant(float exposure);

// Channel multipliers for a temperature and green factor with a camera record; *normaliser (when given) gets
// 1 / the largest raw multiplier. A record that makes them infinite or NaN (a zero daylight multiplier or white
// level) gives neutral multipliers (1, 1, 1) and a normaliser of 1.
void GetWBFromTemp(float wb[3], float* normaliser, float kelvin, float green, CamData record);

class OVEVWBFilter {
public:
    OVEVWBFilter();

    // Develops the input's camera samples into the output at the given white balance (encoded curve).
    void filterRawImage(const OVImageRef& input, const OVImageRef& output, float temperature, float tint,
                        float exposure);
    // gamma0 of 1.0 gives a linear curve, any other value the working space's encoding. exposure and gamma1 do
    // not enter the result.
    void filterRawImage(const OVImageRef& input, const OVImageRef& output, float temperature, float tint,
                        float exposure, float gamma0, float gamma1);
    // White-balance shift (when not 6500 K and tint 1) and exposure curve (exposure in stops, when not 0) of an
    // ordinary image. The output is not written when neither applies.
    void filterNormalImage(const OVImageRef& input, const OVImageRef& output, float temperature, float tint,
                           float exposure);
    // Measures the white level of a RAW image (run on a thumbnail of the source): the level above which fewer
    // than one per cent of the pixels lie in every channel, at least 256.
    void calculateScaleWithImage(const OVImageRef& image);

    // The white level (16-bit units) this filter's RAW curve stretches to; 65535 at start. Each source keeps its
    // own: the controller measures it and hands it to the filters that develop that source.
    float whiteLevel() const { return imax_; }
    void setWhiteLevel(float whiteLevel) { imax_ = whiteLevel; }

    // The tone curve as last built (for tests).
    const uint16_t* gammaCurve() const { return gammaCurve_.data(); }

private:
    void ensureCurve(float exposure, int whiteLevel, float gamma);

    std::vector<uint16_t> gammaCurve_;
    float daylightWB_[3] = {1, 1, 1};
    float rgbWB_[3] = {1, 1, 1};
    float colorMatrix_[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    float max_ = 1;
    float temperature_;
    float tint_;
    CamData camData_;
    float imax_ = 65535.0f;
    // What the curve was last built for; a curve is rebuilt whenever one of them differs.
    bool curveBuilt_ = false;
    float curveExposure_ = 0;
    int curveWhiteLevel_ = 0;
    float curveGamma_ = 0;
};

}  // namespace ov
