// The services framework's utilities: the edition suffix, the build's external properties, the interface
// language, e-mail checks and the newsletter subscription (which, without a network service, always fails).
#pragma once
#include <functional>
#include <string>

#include "foundation/OVError.h"
#include "foundation/OVPlist.h"

namespace ov {

class OVServiceUtils {
public:
    // The edition suffix shown after the product name ("DW"); empty until set.
    static void setProVersionSuffix(const std::string& suffix);
    static std::string proVersionSuffix();

    // The build's properties: <resources>/ExternalProperties.plist when it is a dictionary, else empty. The
    // application reads "ServiceName" (the statistics build type) from it. Read once per process.
    static const OVPlistDictionary& externalProperties();

    // The language the interface is shown in: the first of the user's languages, as a bare language code
    // ("de" for "de_DE"); "en" when none is set.
    static std::string currentLocalization();

    // A plausible address: one "@", a non-empty local part of at most 64 characters, a domain of dot-separated
    // labels (letters, digits, hyphens; no label empty or starting or ending with a hyphen) ending in a label of
    // at least two letters; no white space; at most 254 characters in all.
    static bool validateEmail(const std::string& email);

    // Subscribes the address to the maker's newsletter. This build talks to no network service: the completion
    // runs once on the main queue with false and an error that says so.
    static void subscribeUserWithEmail(const std::string& email, bool approve,
                                       std::function<void(bool success, const OVError& error)> completionHandler);
};

}  // namespace ov
