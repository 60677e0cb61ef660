// Structural checks of ICC profiles and the profile tags of TIFF files, read with libtiff and lcms2.
#include "imageio/OVProfileGuard.h"

#include <lcms2.h>
#include <tiffio.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <map>
#include <vector>

#include "imageio/OVJPEGSegments.h"

namespace ov {

namespace {

uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The first bytes of a JPEG file that hold every segment before the first scan (or the whole file, when they
// don't end sooner): read in growing steps, as the segments before the scan are usually a small part of a file.
std::vector<uint8_t> jpegHeaderBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> head;
    for (size_t want = size_t(1) << 16; in; want *= 4) {
        const size_t had = head.size();
        head.resize(want);
        in.read(reinterpret_cast<char*>(head.data() + had), std::streamsize(want - had));
        head.resize(had + size_t(in.gcount()));
        OVJPEGSegments segments(head);
        while (auto s = segments.next())
            if (s->strayBytes || s->marker == 0xDA || s->marker == 0xD9) return head;
        if (!segments.startsWithImage()) return head;
    }
    return head;
}

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

// The text types whose inner counts a reader follows: their counts and records must stay inside the tag.
bool textTagIsSound(const uint8_t* tag, uint64_t size) {
    if (size < 8) return false;
    if (std::memcmp(tag, "desc", 4) == 0) {
        // textDescriptionType: ASCII count, ASCII, then Unicode and ScriptCode parts.
        if (size < 12) return false;
        const uint64_t ascii = be32(tag + 8);
        if (12 + ascii > size) return false;
        if (12 + ascii + 8 <= size) {
            const uint64_t unicodeCount = be32(tag + 12 + ascii + 4);
            if (12 + ascii + 8 + 2 * unicodeCount > size) return false;
        }
        return true;
    }
    if (std::memcmp(tag, "mluc", 4) == 0) {
        // multiLocalizedUnicodeType: records of (language, country, length, offset) into the tag.
        if (size < 16) return false;
        const uint64_t records = be32(tag + 8), recordSize = be32(tag + 12);
        if (recordSize < 12 || 16 + records * recordSize > size) return false;
        for (uint64_t r = 0; r < records; ++r) {
            const uint8_t* rec = tag + 16 + r * recordSize;
            const uint64_t length = be32(rec + 4), offset = be32(rec + 8);
            if (offset > size || length > size - offset) return false;
        }
        return true;
    }
    return true;
}

int quietExt(TIFF*, void*, const char*, const char*, va_list) { return 1; }

}  // namespace

bool OVICCProfileIsSound(std::span<const uint8_t> p, std::string* why) {
    if (p.size() < 132) return fail(why, "the colour profile is shorter than its header");
    const uint64_t size = be32(p.data());
    if (size < 132 || size > p.size()) return fail(why, "the colour profile's size does not match its data");
    if (std::memcmp(p.data() + 36, "acsp", 4) != 0) return fail(why, "the colour profile has no profile signature");
    const uint64_t count = be32(p.data() + 128);
    if (132 + 12 * count > size) return fail(why, "the colour profile's tag table runs past its end");
    for (uint64_t i = 0; i < count; ++i) {
        const uint8_t* entry = p.data() + 132 + 12 * i;
        const uint64_t offset = be32(entry + 4), length = be32(entry + 8);
        if (offset < 128 || offset > size || length > size - offset)
            return fail(why, "a tag of the colour profile lies outside it");
        if (!textTagIsSound(p.data() + offset, length))
            return fail(why, "a text tag of the colour profile runs past its end");
    }
    cmsContext context = cmsCreateContext(nullptr, nullptr);
    cmsSetLogErrorHandlerTHR(context, nullptr);
    cmsHPROFILE profile = cmsOpenProfileFromMemTHR(context, p.data(), cmsUInt32Number(size));
    if (profile) cmsCloseProfile(profile);
    cmsDeleteContext(context);
    if (!profile) return fail(why, "the colour profile cannot be read");
    return true;
}

bool OVTIFFProfilesAreSound(const std::string& path, std::string* why) {
    char magic[4] = {};
    {
        std::ifstream in(path, std::ios::binary);
        if (!in.read(magic, 4)) return true;
    }
    const bool tiff = (magic[0] == 'I' && magic[1] == 'I' && magic[2] == 42 && magic[3] == 0) ||
                      (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 42) ||
                      (magic[0] == 'I' && magic[1] == 'I' && magic[2] == 43 && magic[3] == 0) ||
                      (magic[0] == 'M' && magic[1] == 'M' && magic[2] == 0 && magic[3] == 43);
    if (!tiff) return true;
    TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(options, quietExt, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, quietExt, nullptr);
    TIFF* t = TIFFOpenExt(path.c_str(), "r", options);
    TIFFOpenOptionsFree(options);
    if (!t) return true;
    bool sound = true;
    // The image library reads the first directories; a file with more than a few pictures is checked that far.
    for (int directory = 0; sound && directory < 64; ++directory) {
        uint32_t count = 0;
        void* data = nullptr;
        if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &count, &data) && data)
            sound = OVICCProfileIsSound(std::span<const uint8_t>(static_cast<const uint8_t*>(data), count), why);
        if (!TIFFReadDirectory(t)) break;
    }
    TIFFClose(t);
    return sound;
}

bool OVJPEGProfileIsSound(std::span<const uint8_t> bytes, std::string* why) {
    // The segments before the first scan, where the profile's APP2 segments stand: (sequence number -> chunk).
    static constexpr char kICC[] = "ICC_PROFILE";  // with its terminating zero: 12 bytes
    std::map<int, std::vector<uint8_t>> chunks;
    int declared = -1;
    OVJPEGSegments segments(bytes);
    while (auto s = segments.next()) {
        if (s->strayBytes) break;  // not a marker: the decoder finds that out itself
        if (s->marker == 0xD9 || s->marker == 0xDA) break;
        if (s->marker != 0xE2 || s->body.size() < 14) continue;
        if (std::memcmp(s->body.data(), kICC, sizeof kICC) != 0) continue;
        const int sequence = s->body[12], count = s->body[13];
        if (sequence < 1 || sequence > count || (declared >= 0 && count != declared) || chunks.count(sequence))
            return fail(why, "the colour profile's parts do not fit together");
        declared = count;
        chunks[sequence].assign(s->body.begin() + 14, s->body.end());
    }
    if (chunks.empty()) return true;
    if (int(chunks.size()) != declared) return fail(why, "parts of the colour profile are missing");
    std::vector<uint8_t> profile;
    for (const auto& [sequence, chunk] : chunks) profile.insert(profile.end(), chunk.begin(), chunk.end());
    return OVICCProfileIsSound(profile, why);
}

bool OVJPEGProfileIsSound(const std::string& path, std::string* why) {
    return OVJPEGProfileIsSound(jpegHeaderBytes(path), why);
}

bool OVEmbeddedProfilesAreSound(const std::string& path, std::string* why) {
    return OVTIFFProfilesAreSound(path, why) && OVJPEGProfileIsSound(path, why);
}

}  // namespace ov
