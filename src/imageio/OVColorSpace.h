// Colour spaces made from ICC profiles (lcms2), the working "sRGB Gamma22" profile and pixel colour conversion.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ov {

enum class OVColorModel { RGB, Gray, CMYK, Lab, Other };

// A colour space: the ICC profile bytes it was made from and the colour model those describe.
class OVColorSpace {
public:
    // Null when the bytes are no ICC profile lcms2 can open.
    static std::shared_ptr<OVColorSpace> createWithICCProfile(std::span<const uint8_t> icc);
    // The standard sRGB profile (sRGB primaries, D65, the sRGB tone curve).
    static std::shared_ptr<OVColorSpace> createSRGB();
    // A gray colour space with the sRGB tone curve and D65 white.
    static std::shared_ptr<OVColorSpace> createGenericGray();

    // The profile bytes (the platform's "copy ICC data"); empty for a colour space without a profile.
    const std::vector<uint8_t>& iccProfile() const { return icc_; }
    OVColorModel model() const { return model_; }
    // Number of colour components of the model (3 RGB and Lab, 1 gray, 4 CMYK).
    int numberOfComponents() const;
    // The profile's description text, or empty.
    const std::string& name() const { return name_; }
    // True when both hold byte-identical profiles.
    bool sameProfile(const OVColorSpace& other) const { return icc_ == other.icc_; }

private:
    std::vector<uint8_t> icc_;
    OVColorModel model_ = OVColorModel::Other;
    std::string name_;
};
using OVColorSpaceRef = std::shared_ptr<OVColorSpace>;

// Builds the working profile: sRGB primaries, D65 white, a pure 2.2 gamma tone curve, described as
// "sRGB Gamma22". The bytes are what resources/"sRGB Gamma22.icc" holds.
std::vector<uint8_t> OVCreateSRGBGamma22ProfileData();

// The sample layout of one side of a colour conversion.
enum class OVSampleType { UInt8, UInt16, Float32 };

// A conversion between two colour spaces of rows of pixels, made once and used from any thread.
// Input is interleaved: `channels` samples a pixel of which the first `colorChannels` carry colour (1 gray,
// 3 RGB, 4 CMYK); output is always float RGB written into lanes 1..3 of four-float pixels (A, R, G, B).
class OVColorTransform {
public:
    // Null when lcms2 cannot build the conversion (profiles of the wrong kind).
    static std::shared_ptr<OVColorTransform> create(const OVColorSpace& from, const OVColorSpace& to,
                                                    OVSampleType inType, int channels, int colorChannels);
    ~OVColorTransform();
    // Converts `count` pixels. Thread-safe. `finalDestination` says that dstARGB is the finished image, which is
    // then written past the cache.
    void convertToARGBF(const void* src, float* dstARGB, size_t count, bool finalDestination = false) const;
    // True when the conversion is the identity (same profiles); the caller may then copy samples directly.
    bool isIdentity() const { return identity_; }

private:
    OVColorTransform() = default;
    void* transform_ = nullptr;  // cmsHTRANSFORM, float RGB output
    bool identity_ = false;
    OVSampleType inType_ = OVSampleType::UInt8;
    int channels_ = 3;
    int colorChannels_ = 3;
    // For 8- and 16-bit gray, and for RGB whose conversion works channel by channel (both profiles matrix-shaper
    // with the same primaries and white), a table over every input level gives the exact converted values.
    std::vector<float> lut_;  // levels x 3 floats (R, G, B) for gray; 3 tables of levels floats for RGB
    size_t levels_ = 0;
    friend struct OVColorTransformBuilder;
};

}  // namespace ov
