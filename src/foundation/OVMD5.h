// MD5 digest (RFC 1321) of bytes as 32 lower-case hexadecimal digits; preset identifiers are made with it.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ov {

// Two digits per digest byte, in digest order ("%02x" of each byte).
std::string OVMD5(std::span<const uint8_t> bytes);

inline std::string OVMD5(std::string_view text) {
    return OVMD5(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace ov
