// MD5 digests of bytes and strings as hexadecimal text.
#pragma once
#include <QByteArray>
#include <QString>
#include <string>

namespace ov {

// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string OVDataMD5(const QByteArray& data);
// The same over the string's UTF-8 bytes up to the first zero byte.
std::string OVStringMD5(const QString& string);

}  // namespace ov
