// The adjustment data file beside a rendered file.
#include "extension/OVContentEditing.h"

#include "foundation/OVPlist.h"
#include "shell/OVFileWriting.h"

namespace ov {

// Turns an adjustment data record into an XML property list on disk and back. Writer and reader
// share three literal keys, so a key renamed in one function must be renamed in the other. Both
// report failure through their return value and, when the caller passed one, through error.
bool OVWriteAdjustmentDataFile(const OVAdjustmentData& data, const std::string& path, OVError* error) {
    OVPlistDictionary dictionary;
    dictionary.set("formatIdentifier", OVPlistValue::string(data.formatIdentifier));
    dictionary.set("formatVersion", OVPlistValue::string(data.formatVersion));
    dictionary.set("data", OVPlistValue::data(data.data));
    auto bytes = OVPlistWriteXML(OVPlistValue::dictionary(std::move(dictionary)));
    if (!bytes) {
        if (error) *error = bytes.error();
        return false;
    }
    return OVWriteFileAtomically(path, *bytes, error);
}

// Accepts any format identifier and version; telling its own records from foreign ones is left to
// the caller.
std::optional<OVAdjustmentData> OVReadAdjustmentDataFile(const std::string& path, OVError* error) {
    auto bytes = OVReadFile(path, error, uint64_t(16) << 20);
    if (!bytes) return std::nullopt;
    auto value = OVPlistRead(*bytes);
    // These stay null when the bytes do not parse or the root is no dictionary, so the single
    // check below covers those cases along with a missing key and a value of the wrong type.
    const OVPlistValue* identifier = nullptr;
    const OVPlistValue* version = nullptr;
    const OVPlistValue* payload = nullptr;
    if (value && value->isDictionary()) {
        identifier = value->dictionaryValue().find("formatIdentifier");
        version = value->dictionaryValue().find("formatVersion");
        payload = value->dictionaryValue().find("data");
    }
    if (!identifier || !identifier->isString() || !version || !version->isString() || !payload || !payload->isData()) {
        if (error) *error = OVError(kOVErrorDomainCrestel, -1, "The adjustment data file is damaged: " + path);
        return std::nullopt;
    }
    return OVAdjustmentData{identifier->stringValue(), version->stringValue(), payload->dataValue()};
}

}  // namespace ov
