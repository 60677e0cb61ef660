// Writing and checked reading of the native document's outer property list.
#include "shell/documents/OVNativeArchive.h"

#include <charconv>

#include "foundation/OVLog.h"
#include "foundation/OVPlist.h"

namespace ov {

namespace {

// Packs the parts of a native document into one binary property list and unpacks it again. The
// reader treats a missing layer archive or an entry of the wrong type as damage and stops at the
// first one with an error built here. The original's bytes and its extension may be absent. An
// extension with unacceptable characters is a milder case: it is replaced by an empty one and the
// rest of the document is still read.
OVError damaged(const std::string& why) {
    return OVError(kOVErrorDomainCrestel, kOVPropertyListReadCorruptError, "The document is damaged: " + why + ".");
}

// Seventeen significant digits bring back the same double, and whole numbers print bare: 500 gives
// "500", 0.1 gives "0.10000000000000001". to_chars ignores the locale, so a decimal comma can
// never mix with the comma between width and height. It writes no terminating zero, hence the end
// pointer.
std::string number(double v) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 17);
    return std::string(buf, r.ptr);
}

}  // namespace

std::string OVSizeString(OVSize size) { return "{" + number(size.width) + ", " + number(size.height) + "}"; }

bool OVIsAcceptableArchiveExtension(const std::string& extension) {
    if (extension.size() > kOVMaxArchiveExtensionLength) return false;
    // The ranges are spelled out so that the locale has no say; dots, slashes and bytes above 127
    // fail, and an empty string passes.
    for (char c : extension)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
}

std::vector<uint8_t> OVNativeArchiveData(const OVNativeArchiveContents& contents) {
    OVPlistDictionary root;
    root.set(OVArchiveControllerKey, OVPlistValue::data(contents.controllerArchive));
    root.set(kOVArchiveImageSizeKey, OVPlistValue::string(OVSizeString(contents.imageSize)));
    // A part that is not set leaves its key out, while one that is set but empty is still written,
    // so the reader can tell the two apart.
    if (contents.thumbnailTIFF) root.set(kOVArchiveThumbnailKey, OVPlistValue::data(*contents.thumbnailTIFF));
    if (contents.originalImage) root.set(OVArchiveOriginalImageKey, OVPlistValue::data(*contents.originalImage));
    if (contents.extension) root.set(OVArchiveExtentionKey, OVPlistValue::string(*contents.extension));
    return OVPlistWriteBinary(OVPlistValue::dictionary(std::move(root)));
}

OVResult<OVNativeArchiveContents> OVReadNativeArchive(std::span<const uint8_t> bytes) {
    OVPlistFormat format = OVPlistFormat::Binary;
    auto parsed = OVPlistRead(bytes, &format);
    if (!parsed) return damaged("it is not a property list");
    if (!parsed->isDictionary()) return damaged("its top level is not a dictionary");
    const OVPlistDictionary& root = parsed->dictionaryValue();
    OVNativeArchiveContents out;

    const OVPlistValue* controller = root.find(OVArchiveControllerKey);
    if (!controller || !controller->isData()) return damaged("it holds no layer archive");
    out.controllerArchive = controller->dataValue();

    if (const OVPlistValue* original = root.find(OVArchiveOriginalImageKey)) {
        if (!original->isData()) return damaged("the original picture is not stored as data");
        out.originalImage = original->dataValue();
    }
    if (const OVPlistValue* extension = root.find(OVArchiveExtentionKey)) {
        if (!extension->isString()) return damaged("the original picture's extension is not text");
        if (OVIsAcceptableArchiveExtension(extension->stringValue())) {
            out.extension = extension->stringValue();
        } else {
            OVLog(
                "A document names its original's extension with characters other than letters and digits; "
                "the extension is not used");
            // Empty rather than unset: the document did carry an extension entry, and callers can
            // still see that.
            out.extension = std::string();
        }
    }
    return out;
}

}  // namespace ov
