// MD5 digests of bytes and strings as hexadecimal text.
#include "controls/OVDigests.h"

#include "foundation/OVMD5.h"

namespace ov {

std::string OVDataMD5(const QByteArray& data) {
    return OVMD5(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())));
}

std::string OVStringMD5(const QString& string) {
    const QByteArray utf8 = string.toUtf8();
    const qsizetype zero = utf8.indexOf('\0');
    return OVDataMD5(zero < 0 ? utf8 : utf8.left(zero));
}

}  // namespace ov
