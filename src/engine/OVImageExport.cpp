// The engine's export to a file.
#include "engine/OVImageExport.h"

#include <algorithm>
#include <cctype>

#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"

namespace ov {

namespace {

// The result is always false, so a caller can set the error and leave in one statement; with a
// null error the text is dropped.
bool fail(OVError* error, const std::string& text) {
    if (error) *error = OVError(kOVErrorDomainCrestel, -1, text);
    return false;
}

}  // namespace

const std::vector<std::string>& OVExportTypeIdentifiers() { return OVWritableTypeIdentifiers(); }

std::string OVExportTypeForPath(const std::string& path, OVError* error) {
    const std::string extension = OVPathExtension(path);
    const std::string type = OVTypeIdentifierForExtension(extension);
    // An unknown extension gives an empty type, and a known type that cannot be written falls
    // through to the same error.
    if (!type.empty() && OVTypeCanBeWritten(type)) return type;
    const std::string writable = "Types that can be written: " + OVWritableTypesDescription() + ".";
    if (extension.empty())
        fail(error, "The name \"" + path + "\" has no extension that tells the file type. " + writable);
    else fail(error, "Images cannot be saved as \"." + extension + "\" files. " + writable);
    return {};
}

bool OVExportImage(const OVImage& image, const std::string& path, const OVExportOptions& options, OVError* error) {
    // An explicit type wins over the extension, so the two may differ; it goes to
    // OVImageDestinationWrite as given.
    const std::string type = options.typeIdentifier.empty() ? OVExportTypeForPath(path, error) : options.typeIdentifier;
    // Only the lookup by path can leave the type empty, and it has already set the error.
    if (type.empty()) return false;
    if (!image.data()) return fail(error, "The image has no pixels to export.");
    if (options.depth != 0 && options.depth != 8 && options.depth != 16 && options.depth != 32)
        return fail(error, "An export has 8, 16 or 32 bits a sample, not " + std::to_string(options.depth) + ".");
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(options.compressionQuality >= 0.0 && options.compressionQuality <= 1.0))
        return fail(error, "The compression quality lies between 0 and 1.");
    const int c = options.tiffCompression;
    // Checked whatever the file type, so a JPEG export with a compression of 7 also fails.
    if (c != 0 && c != 1 && c != 5 && c != 8 && c != 32946)
        return fail(error, "TIFF compression " + std::to_string(c) + " is not one of 1 (none), 5 (LZW), 8 (deflate).");
    // A TIFF takes its rows converted strip by strip while it is written: no full-size copy of the picture in
    // the file's layout is made (135 MB for a 22.5 MP 16-bit export, in fresh pages each time).
    const size_t W = size_t(image.imageWidth()), H = size_t(image.imageHeight());
    // With depth 16 a TIFF goes by rows at 16 bits even when alpha is to be restored. With depth 0
    // it goes by rows at exportDepth(), unless alpha is to be restored: then newCGImageForExport()
    // picks the layout.
    const bool rows = type == kUTTypeTIFF && (options.depth != 0 || !image.restoreAlpha());
    const int64_t depth = options.depth != 0 ? options.depth : image.exportDepth();
    // The row-wise image reads the pixels during the write, so they must stay in place and
    // unchanged until OVImageDestinationWrite returns.
    const OVCGImageRef rendered = rows ? CreateCGImageRowsFromDataF(image.data(), W, H, depth, image.colorSpace())
                                  : options.depth == 0
                                      ? image.newCGImageForExport()
                                      : CreateCGImageFromDataF(image.data(), W, H, options.depth, image.colorSpace());
    if (!rendered) return fail(error, "There is not enough memory to prepare the image for the file.");
    OVImageDestinationOptions destination;
    destination.compressionQuality = options.compressionQuality;
    destination.tiffCompression = c;
    destination.figures = options.figures;
    const auto& properties = image.imageProperties();
    // An image without properties passes null for the metadata.
    return OVImageDestinationWrite(*rendered, path, type, properties ? &*properties : nullptr, destination, error);
}

}  // namespace ov
