// Checks of embedded ICC profiles made before the image library reads a file: its TIFF and JPEG readers decode the
// profile while the file is only being identified, and a damaged profile crashes them.
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace ov {

// True when the profile's structure holds together: a header whose size fits the bytes, the "acsp" signature, a
// tag table and tags inside the profile, text tags ("desc", "mluc") whose counts and records stay inside their
// tags, and lcms2 opens it. Otherwise false with the reason in *why (when given).
bool OVICCProfileIsSound(std::span<const uint8_t> profile, std::string* why = nullptr);

// For a TIFF file (by its first bytes): every directory's ICC profile tag, read with libtiff, is absent or
// sound. True for any other file and for a TIFF libtiff cannot open (the image library then refuses it itself).
bool OVTIFFProfilesAreSound(const std::string& path, std::string* why = nullptr);

// For a JPEG file (by its first bytes): the ICC profile its APP2 segments carry, put together by their sequence
// numbers, is absent or sound, and the segments agree on their count. True for any other file.
bool OVJPEGProfileIsSound(const std::string& path, std::string* why = nullptr);
// The same over a JPEG's bytes.
bool OVJPEGProfileIsSound(std::span<const uint8_t> bytes, std::string* why = nullptr);

// Both of the above: what the image source checks before the image library opens a file.
bool OVEmbeddedProfilesAreSound(const std::string& path, std::string* why = nullptr);

}  // namespace ov
