// Archives written by hand in the keyed-archive layout, for the engine archive and preset tests.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "foundation/OVPlist.h"

namespace archivetest {

using namespace ov;

using Fields = std::vector<std::pair<std::string, OVPlistValue>>;

inline OVPlistValue U(uint64_t uid) { return OVPlistValue::uid(uid); }
inline OVPlistValue F(float v) { return OVPlistValue::float32(v); }

// "$objects" built up one entry at a time; UIDs are indices.
class HandArchive {
public:
    // Slot 0 is taken by "$null" at once, so the first value added gets UID 1 and a reference to 0
    // means nil.
    HandArchive() { objects_.push_back(OVPlistValue::string("$null")); }

    // The UID is the index of the entry just appended. Entries are never removed or reordered, so
    // a returned UID stays good for the life of the archive.
    uint64_t value(OVPlistValue v) {
        objects_.push_back(std::move(v));
        return objects_.size() - 1;
    }
    uint64_t string(const std::string& s) { return value(OVPlistValue::string(s)); }

    // A class gets one entry however many objects use it: the second call finds the UID in
    // classes_ and appends nothing. "$classes" names just the class and NSObject, with no
    // superclass between them.
    uint64_t cls(const std::string& name) {
        auto it = classes_.find(name);
        if (it != classes_.end()) return it->second;
        OVPlistDictionary d;
        d.set("$classname", OVPlistValue::string(name));
        d.set("$classes", OVPlistValue::array({OVPlistValue::string(name), OVPlistValue::string("NSObject")}));
        uint64_t uid = value(OVPlistValue::dictionary(std::move(d)));
        classes_[name] = uid;
        return uid;
    }

    // The first object of a class takes two slots, because cls appends the class entry before the
    // object itself. In a new archive the class lands at 1 and the object at 2; a second object of
    // that class gets 3.
    uint64_t object(const std::string& className, const Fields& fields) {
        OVPlistDictionary d;
        d.set("$class", U(cls(className)));
        for (const auto& [k, v] : fields) d.set(k, v);
        return value(OVPlistValue::dictionary(std::move(d)));
    }

    uint64_t array(const std::vector<uint64_t>& uids) {
        OVPlistArray refs;
        for (uint64_t u : uids) refs.push_back(U(u));
        return object("NSArray", {{"NS.objects", OVPlistValue::array(std::move(refs))}});
    }

    // Keys and values are matched by position, so both lists must grow together. A key is appended
    // as a new string entry here, while the values must already be in the archive.
    uint64_t dictionary(const std::vector<std::pair<std::string, uint64_t>>& entries) {
        OVPlistArray keys, values;
        for (const auto& [k, u] : entries) {
            keys.push_back(U(string(k)));
            values.push_back(U(u));
        }
        return object("NSDictionary", {{"NS.keys", OVPlistValue::array(std::move(keys))},
                                       {"NS.objects", OVPlistValue::array(std::move(values))}});
    }

    // ---- Engine objects with the keys their classes write --------------------------------------------------
    Fields parameterFields(const std::string& identifier, float minValue, float maxValue, float value,
                           float defaultValue, const std::string& name = "P") {
        // Building this list already appends the two strings to the archive; the floats sit inside
        // the object's own dictionary and take no slot.
        return {{"_identifier", U(string(identifier))},
                {"_name", U(string(name))},
                {"_minValue", F(minValue)},
                {"_maxValue", F(maxValue)},
                {"_value", F(value)},
                {"_defaultValue", F(defaultValue)}};
    }
    uint64_t parameter(const std::string& identifier, float minValue, float maxValue, float value, float defaultValue) {
        return object("OVParameter", parameterFields(identifier, minValue, maxValue, value, defaultValue));
    }
    // Unlike the inline floats of a parameter, the numbers here are doubles with an entry each,
    // and the array holds references to them.
    uint64_t numbers(const std::vector<double>& values) {
        std::vector<uint64_t> uids;
        for (double v : values) uids.push_back(value(OVPlistValue::real(v)));
        return array(uids);
    }
    uint64_t customCell(const std::vector<double>& values, const std::vector<double>& defaults,
                        const std::string& cellClass = "OVVignetteControlCell") {
        // The inherited range and value stay at zero, since a custom cell keeps its numbers in the
        // two arrays added below.
        Fields f = parameterFields("", 0, 0, 0, 0, "");
        f.emplace_back("_values", U(numbers(values)));
        f.emplace_back("_defaultValues", U(numbers(defaults)));
        f.emplace_back("_cellClass", U(string(cellClass)));
        return object("OVCustomCellParameter", f);
    }
    uint64_t effect(const std::string& className, const std::vector<uint64_t>& parameters) {
        return object(className, {{"_parameters", U(array(parameters))}});
    }
    uint64_t group(const std::string& className, bool enabled, const std::vector<uint64_t>& effects) {
        return object(className, {{"_enabled", OVPlistValue::boolean(enabled)}, {"_effects", U(array(effects))}});
    }
    // The size is an inline string, for example "{4, 3}", and the bytes are an entry of their own.
    // Nothing checks that their count fits w and h.
    Fields maskFields(int w, int h, const std::vector<uint8_t>& bytes) {
        return {{"_firstLayerMode", OVPlistValue::boolean(false)},
                {"_size", OVPlistValue::string("{" + std::to_string(w) + ", " + std::to_string(h) + "}")},
                {"_data", U(value(OVPlistValue::data(bytes)))}};
    }
    Fields layerFields(const std::vector<uint64_t>& groups, const std::string& size, const std::string& name) {
        return {{"_groups", U(array(groups))},
                {"_originalSize", OVPlistValue::string(size)},
                {"_name", U(string(name))}};
    }

    // Wraps the entries with a "$top" that points at root. objects_ is copied, so the archive can
    // grow further and be written again with another root.
    std::vector<uint8_t> bytes(uint64_t root) const {
        OVPlistDictionary top;
        top.set("root", U(root));
        OVPlistDictionary d;
        d.set("$archiver", OVPlistValue::string("NSKeyedArchiver"));
        d.set("$version", OVPlistValue::integer(100000));
        d.set("$top", OVPlistValue::dictionary(std::move(top)));
        d.set("$objects", OVPlistValue::array(objects_));
        return OVPlistWriteBinary(OVPlistValue::dictionary(std::move(d)));
    }

private:
    OVPlistArray objects_;
    // UID of the class entry by class name, filled by cls.
    std::map<std::string, uint64_t> classes_;
};

}  // namespace archivetest
