// User defaults: typed settings kept in a property-list file, written whenever a value changes.
#pragma once
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "foundation/OVPlist.h"

namespace ov {

// Getters take the fallback the calling code wants for an absent key (nothing is registered anywhere else) and
// answer it too when the stored value cannot be read as the asked type. Setters write the file at once, in the
// binary property-list format, through a temporary file renamed over the old one; they report whether the write
// succeeded, and the value stays set in memory either way. A file that cannot be read as a dictionary is set aside
// under the name "<file>.corrupt-<date>" with a log line, and the defaults start empty. Safe to use from any
// thread.
class OVUserDefaults {
public:
    explicit OVUserDefaults(std::filesystem::path file);

    // The process-wide defaults in <config>/Crestel DW/com.orvane.crestelPro.plist, read on first use.
    static OVUserDefaults& standardUserDefaults();
    static std::filesystem::path standardFilePath();

    const std::filesystem::path& filePath() const { return file_; }

    std::optional<OVPlistValue> objectForKey(const std::string& key) const;
    // Booleans, numbers (non-zero is YES) and the strings "YES"/"true" or a non-zero number.
    bool boolForKey(const std::string& key, bool fallback = false) const;
    // Integers, reals (truncated), booleans and strings holding a number.
    int64_t integerForKey(const std::string& key, int64_t fallback = 0) const;
    double doubleForKey(const std::string& key, double fallback = 0) const;
    std::string stringForKey(const std::string& key, const std::string& fallback = std::string()) const;
    std::optional<std::vector<uint8_t>> dataForKey(const std::string& key) const;
    std::optional<OVPlistArray> arrayForKey(const std::string& key) const;
    std::optional<OVPlistDictionary> dictionaryForKey(const std::string& key) const;

    // A null value removes the key. Setting the value a key already holds writes nothing.
    bool setObject(const OVPlistValue& value, const std::string& key);
    bool setBool(bool value, const std::string& key);
    bool setInteger(int64_t value, const std::string& key);
    bool setDouble(double value, const std::string& key);
    bool setString(const std::string& value, const std::string& key);
    bool setData(std::span<const uint8_t> value, const std::string& key);
    bool removeObjectForKey(const std::string& key);

    // Writes the file again when an earlier write failed; reports whether the file is up to date.
    bool synchronize();

private:
    void load();
    bool writeLocked();

    const std::filesystem::path file_;
    mutable std::mutex mutex_;
    OVPlistDictionary values_;
    bool dirty_ = false;
};

}  // namespace ov
