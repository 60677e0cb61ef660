// Service utilities: edition suffix, external properties, language, e-mail checks, the local subscription.
#include "services/OVServiceUtils.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <mutex>

#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"
#include "foundation/OVQueue.h"

namespace ov {

namespace {
// Holds small process-wide helpers that mostly work alone. The edition suffix is shared state
// behind a mutex, the external properties are loaded once and then kept, and the language is
// worked out anew at each call. The e-mail check works on the text alone, and the subscription
// answers through the main queue.
std::mutex gSuffixMutex;
std::string gSuffix;

// The parameter is unsigned because std::isalnum is undefined for negative values, which a plain
// char above 0x7F can be.
bool isLabelCharacter(unsigned char c) { return std::isalnum(c) || c == '-'; }
}  // namespace

void OVServiceUtils::setProVersionSuffix(const std::string& suffix) {
    std::lock_guard<std::mutex> lock(gSuffixMutex);
    gSuffix = suffix;
}

std::string OVServiceUtils::proVersionSuffix() {
    std::lock_guard<std::mutex> lock(gSuffixMutex);
    // The copy is made while the lock is held, so a later change of the suffix cannot touch what
    // the caller got.
    return gSuffix;
}

const OVPlistDictionary& OVServiceUtils::externalProperties() {
    // The initialiser runs once, even with several threads calling, and its result is final: after
    // a missing or malformed file the dictionary stays empty until the program restarts.
    static const OVPlistDictionary properties = [] {
        const auto path = OVPaths::resourcesDirectory() / "ExternalProperties.plist";
        std::ifstream in(path, std::ios::binary);
        // A missing file is quietly accepted, while one that is not a dictionary is logged below.
        if (!in) return OVPlistDictionary();
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto value = OVPlistRead(bytes);
        if (!value || !value->isDictionary()) {
            OVLog("The external properties in %s are not a dictionary; none are used", path.c_str());
            return OVPlistDictionary();
        }
        return value->dictionaryValue();
    }();
    return properties;
}

std::string OVServiceUtils::currentLocalization() {
    // Each entry is cut at its first separator and lowercased, so "pt-BR" gives "pt". An entry
    // that starts with a separator, or is empty, gives no code and the next one is tried.
    for (const std::string& language : OVSLocalization::preferredLanguages()) {
        std::string code;
        for (char c : language) {
            if (c == '_' || c == '-' || c == '.' || c == '@') break;
            code += char(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!code.empty()) return code;
    }
    return "en";
}

bool OVServiceUtils::validateEmail(const std::string& email) {
    if (email.empty() || email.size() > 254) return false;
    const size_t at = email.find('@');
    // The index of the "@" is also the length of the local part, so 0 means an empty one and 64 is
    // the longest accepted.
    if (at == std::string::npos || at == 0 || at > 64 || email.find('@', at + 1) != std::string::npos) return false;
    for (unsigned char c : email.substr(0, at))
        if (std::isspace(c) || std::iscntrl(c) || c >= 0x80 || c == '"' || c == ',' || c == ';' || c == '<' ||
            c == '>' || c == '(' || c == ')' || c == '[' || c == ']' || c == '\\')
            return false;
    const std::string local = email.substr(0, at);
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string::npos) return false;
    const std::string domain = email.substr(at + 1);
    size_t start = 0, labels = 0;
    std::string last;
    // For "mail.example.org" the labels start at 0, 5 and 13, and the end at 16 stops the loop.
    // The test is <= so that an empty domain, or the empty label after a trailing dot as in
    // "example.org.", is still examined and refused.
    while (start <= domain.size()) {
        size_t dot = domain.find('.', start);
        if (dot == std::string::npos) dot = domain.size();
        const std::string label = domain.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (unsigned char c : label)
            if (!isLabelCharacter(c)) return false;
        ++labels;
        last = label;
        start = dot + 1;
        if (dot == domain.size()) break;
    }
    if (labels < 2 || last.size() < 2) return false;
    for (unsigned char c : last)
        if (!std::isalpha(c)) return false;
    return true;
}

void OVServiceUtils::subscribeUserWithEmail(const std::string& email, bool approve,
                                            std::function<void(bool, const OVError&)> completionHandler) {
    // Calling an empty std::function throws, so without a handler nothing is queued.
    if (!completionHandler) return;
    OVMainQueue::async([completionHandler] {
        completionHandler(false, OVError(kOVErrorDomainCrestel, -1,
                                         OVSLocalization::localizedStringForKey(
                                             "This version of Crestel DW has no newsletter service.", "")));
    });
}

}  // namespace ov
