// MD5 through OpenSSL's digest interface.
#include "foundation/OVMD5.h"

#include <openssl/evp.h>

#include "foundation/OVLog.h"

namespace ov {

std::string OVMD5(std::span<const uint8_t> bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The digest cannot fail on valid arguments; a crypto library configured without MD5 (a FIPS-only build) is
    // an installation fault, logged once per call and answered with an empty string.
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr) != 1 || length != 16) {
        OVLog("MD5 digest is unavailable from the crypto library");
        return std::string();
    }
    static const char* kHex = "0123456789abcdef";
    std::string out(32, '0');
    for (unsigned i = 0; i < 16; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

}  // namespace ov
