// The metadata dictionary of an image file, with the platform's key names ("{TIFF}", "{Exif}", "Orientation", ...).
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ov {

class OVPropertyValue;
// Keys sort by plain byte order; the map keeps value semantics, so a copy is a deep ("mutable") copy.
using OVPropertyArray = std::vector<OVPropertyValue>;
class OVImageProperties;

// One value of a metadata dictionary: integer, real, boolean, text, bytes, array or nested dictionary.
class OVPropertyValue {
public:
    using Data = std::vector<uint8_t>;
    OVPropertyValue() : v_(int64_t(0)) {}
    OVPropertyValue(int v) : v_(int64_t(v)) {}
    OVPropertyValue(int64_t v) : v_(v) {}
    OVPropertyValue(double v) : v_(v) {}
    OVPropertyValue(bool v) : v_(v) {}
    OVPropertyValue(const char* v) : v_(std::string(v)) {}
    OVPropertyValue(std::string v) : v_(std::move(v)) {}
    OVPropertyValue(Data v) : v_(std::move(v)) {}
    OVPropertyValue(OVPropertyArray v) : v_(std::move(v)) {}
    OVPropertyValue(const OVImageProperties& d);
    OVPropertyValue(const OVPropertyValue& o);
    OVPropertyValue(OVPropertyValue&& o) noexcept = default;
    OVPropertyValue& operator=(const OVPropertyValue& o);
    OVPropertyValue& operator=(OVPropertyValue&& o) noexcept = default;
    ~OVPropertyValue();

    bool isNumber() const;  // integer, real or boolean
    bool isInteger() const { return std::holds_alternative<int64_t>(v_); }
    bool isReal() const { return std::holds_alternative<double>(v_); }
    bool isBool() const { return std::holds_alternative<bool>(v_); }
    bool isString() const { return std::holds_alternative<std::string>(v_); }
    bool isData() const { return std::holds_alternative<Data>(v_); }
    bool isArray() const { return std::holds_alternative<OVPropertyArray>(v_); }
    bool isDictionary() const { return std::holds_alternative<std::unique_ptr<OVImageProperties>>(v_); }

    // Numbers read as the platform's number objects do: any numeric kind converts; other kinds give 0.
    double doubleValue() const;
    int64_t integerValue() const;
    const std::string* string() const { return std::get_if<std::string>(&v_); }
    const Data* data() const { return std::get_if<Data>(&v_); }
    const OVPropertyArray* array() const { return std::get_if<OVPropertyArray>(&v_); }
    const OVImageProperties* dictionary() const;
    OVImageProperties* mutableDictionary();

    bool operator==(const OVPropertyValue& o) const;

private:
    std::variant<int64_t, double, bool, std::string, Data, OVPropertyArray, std::unique_ptr<OVImageProperties>> v_;
};

// A metadata dictionary (string keys). Value semantics: copying copies every nested dictionary.
class OVImageProperties {
public:
    using Map = std::map<std::string, OVPropertyValue>;
    OVImageProperties() = default;
    OVImageProperties(std::initializer_list<Map::value_type> init) : map_(init) {}

    bool contains(const std::string& key) const { return map_.count(key) != 0; }
    const OVPropertyValue* get(const std::string& key) const;
    OVPropertyValue* get(const std::string& key);
    void set(const std::string& key, OVPropertyValue value) { map_[key] = std::move(value); }
    void remove(const std::string& key) { map_.erase(key); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }

    // A nested dictionary under key, or null when missing or not a dictionary.
    const OVImageProperties* dictionary(const std::string& key) const;
    OVImageProperties* mutableDictionary(const std::string& key);
    // The number under key read as a double; `present` tells whether a number was there.
    double number(const std::string& key, bool* present = nullptr) const;

    const Map& entries() const { return map_; }
    Map& entries() { return map_; }
    bool operator==(const OVImageProperties& o) const { return map_ == o.map_; }

private:
    Map map_;
};

// Key names of the platform's metadata dictionaries, as the files and the export carry them.
inline constexpr const char* kCGImagePropertyTIFFDictionary = "{TIFF}";
inline constexpr const char* kCGImagePropertyExifDictionary = "{Exif}";
inline constexpr const char* kCGImagePropertyGPSDictionary = "{GPS}";
inline constexpr const char* kCGImagePropertyIPTCDictionary = "{IPTC}";
inline constexpr const char* kCGImagePropertyPNGDictionary = "{PNG}";
inline constexpr const char* kCGImagePropertyJFIFDictionary = "{JFIF}";
inline constexpr const char* kCGImagePropertyOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyDepth = "Depth";
inline constexpr const char* kCGImagePropertyPixelWidth = "PixelWidth";
inline constexpr const char* kCGImagePropertyPixelHeight = "PixelHeight";
inline constexpr const char* kCGImagePropertyHasAlpha = "HasAlpha";
inline constexpr const char* kCGImagePropertyIsFloat = "IsFloat";
inline constexpr const char* kCGImagePropertyColorModel = "ColorModel";
inline constexpr const char* kCGImagePropertyProfileName = "ProfileName";
inline constexpr const char* kCGImagePropertyDPIWidth = "DPIWidth";
inline constexpr const char* kCGImagePropertyDPIHeight = "DPIHeight";
inline constexpr const char* kCGImagePropertyColorModelRGB = "RGB";
inline constexpr const char* kCGImagePropertyColorModelGray = "Gray";
inline constexpr const char* kCGImagePropertyColorModelCMYK = "CMYK";
inline constexpr const char* kCGImagePropertyTIFFOrientation = "Orientation";
inline constexpr const char* kCGImagePropertyTIFFSoftware = "Software";
inline constexpr const char* kCGImagePropertyTIFFMake = "Make";
inline constexpr const char* kCGImagePropertyTIFFModel = "Model";
inline constexpr const char* kCGImagePropertyTIFFDateTime = "DateTime";
inline constexpr const char* kCGImagePropertyTIFFCompression = "Compression";
inline constexpr const char* kCGImagePropertyExifExposureTime = "ExposureTime";
inline constexpr const char* kCGImagePropertyExifISOSpeedRatings = "ISOSpeedRatings";
inline constexpr const char* kCGImagePropertyExifFNumber = "FNumber";
inline constexpr const char* kCGImagePropertyExifApertureValue = "ApertureValue";
inline constexpr const char* kCGImagePropertyExifFocalLength = "FocalLength";
inline constexpr const char* kCGImagePropertyExifColorSpace = "ColorSpace";
inline constexpr const char* kCGImagePropertyExifPixelXDimension = "PixelXDimension";
inline constexpr const char* kCGImagePropertyExifPixelYDimension = "PixelYDimension";
inline constexpr const char* kCGImagePropertyExifDateTimeOriginal = "DateTimeOriginal";

}  // namespace ov
