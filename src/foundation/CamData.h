// The camera colour record every image carries (neutral for all but camera RAW images) and the shooting record.
#pragma once
#include <cstdint>
#include <cstring>

namespace ov {

// Compared byte for byte over the whole record; the fields follow one another without padding.
struct CamData {
    float default_temperature;  // as-shot white point in kelvin
    float default_green;  // green factor of the as-shot white point
    int32_t rgbMax;  // white level scaled into 16 bits
    int32_t colors;  // number of colour channels of the camera
    float pre_mul[4];  // daylight multipliers
    double cam_rgb[4][3];  // linear sRGB to camera (rows 0..2 used, row 3 zero)
    double rgb_cam[4][3];  // camera to linear sRGB (rows 0..2 used, row 3 zero)
    double cam_xyz[4][3];  // CIE XYZ to camera (rows 0..2 filled, row 3 zero)
};
static_assert(sizeof(CamData) == 320, "CamData is the 320-byte record");

// The shooting record; 0 where unknown.
struct ExifData {
    float iso_speed;
    float shutter;  // exposure time in seconds
    float FNumber;
    float focal_len;  // millimetres
};
static_assert(sizeof(ExifData) == 16, "ExifData is four floats");

// The record of every image that is not a camera RAW file: 6500 K, green 1, rgbMax 65535, 3 colours,
// multipliers 1, identity cam_rgb and rgb_cam with a zero fourth row, cam_xyz zero. All other bytes zero.
inline CamData OVNeutralCamData() {
    CamData c;
    std::memset(&c, 0, sizeof c);
    c.default_temperature = 6500.0f;
    c.default_green = 1.0f;
    c.rgbMax = 65535;
    c.colors = 3;
    for (float& m : c.pre_mul) m = 1.0f;
    for (int i = 0; i < 3; ++i) c.cam_rgb[i][i] = c.rgb_cam[i][i] = 1.0;
    return c;
}

// Byte comparison of two records.
inline bool OVCamDataEqual(const CamData& a, const CamData& b) { return std::memcmp(&a, &b, sizeof(CamData)) == 0; }

// An image counts as RAW exactly when its record differs from the neutral record in at least one byte.
inline bool OVCamDataIsRaw(const CamData& c) {
    static const CamData neutral = OVNeutralCamData();
    return !OVCamDataEqual(c, neutral);
}

}  // namespace ov
