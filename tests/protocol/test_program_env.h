// Helpers of the small programs the tests launch: environment lookup and one-line escaping of recorded text.
#pragma once
#include <cstdlib>
#include <string>

namespace protocol_test {

inline std::string env(const char* name, const char* fallback = "") {
    const char* v = std::getenv(name);
    return v ? v : fallback;
}

// Newlines and backslashes escaped, so that any argument fits one line of a record.
inline std::string escaped(const std::string& s) {
    std::string out;
    for (char c : s) {
        if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

}  // namespace protocol_test
