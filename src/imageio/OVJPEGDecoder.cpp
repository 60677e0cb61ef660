// JPEG decoding through libjpeg-turbo: its errors and warnings end the call through setjmp/longjmp, never the
// process. The functions that set the jump point hold no C++ objects that need destroying, as longjmp skips them.
#include "imageio/OVJPEGDecoder.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <jpeglib.h>

namespace ov {

namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void errorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

// Warnings (level -1) end the decoding as errors do; trace messages are dropped.
void emitMessage(j_common_ptr cinfo, int level) {
    if (level < 0) errorExit(cinfo);
}

void outputMessage(j_common_ptr) {}

}  // namespace

struct OVJPEGDecoder::State {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    FILE* file = nullptr;
    bool created = false;
    bool started = false;
    bool failed = false;
    std::string path;
    JOCTET* icc = nullptr;  // from jpeg_read_icc_profile, freed with free()
    unsigned int iccSize = 0;

    State() {
        std::memset(&cinfo, 0, sizeof cinfo);
        std::memset(&err, 0, sizeof err);
    }
    ~State() {
        if (created) jpeg_destroy_decompress(&cinfo);
        if (file) std::fclose(file);
        std::free(icc);
    }
};

namespace {

using State = OVJPEGDecoder::State;

// Opens the file and reads its header, keeping the segments the readings need. 0 on success.
int readHeader(State* s, const char* path, bool keepMarkers) {
    s->file = std::fopen(path, "rb");
    if (!s->file) {
        std::snprintf(s->err.message, sizeof s->err.message, "the file cannot be opened");
        return 1;
    }
    s->cinfo.err = jpeg_std_error(&s->err.pub);
    s->err.pub.error_exit = errorExit;
    s->err.pub.emit_message = emitMessage;
    s->err.pub.output_message = outputMessage;
    if (setjmp(s->err.jump)) return 1;
    jpeg_create_decompress(&s->cinfo);
    s->created = true;
    jpeg_stdio_src(&s->cinfo, s->file);
    if (keepMarkers) {
        jpeg_save_markers(&s->cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&s->cinfo, JPEG_APP0 + 2, 0xFFFF);
        jpeg_save_markers(&s->cinfo, JPEG_APP0 + 13, 0xFFFF);
        jpeg_save_markers(&s->cinfo, JPEG_COM, 0xFFFF);
    }
    if (jpeg_read_header(&s->cinfo, TRUE) != JPEG_HEADER_OK) {
        std::snprintf(s->err.message, sizeof s->err.message, "the file holds no image");
        return 1;
    }
    return 0;
}

bool takenKind(const jpeg_decompress_struct& c) {
    if (c.data_precision != 8 || c.arith_code || c.image_width == 0 || c.image_height == 0) return false;
    if (c.num_components == 1) return c.jpeg_color_space == JCS_GRAYSCALE;
    return c.num_components == 3 && (c.jpeg_color_space == JCS_YCbCr || c.jpeg_color_space == JCS_RGB);
}

int readProfile(State* s) {
    if (setjmp(s->err.jump)) return 1;
    if (!jpeg_read_icc_profile(&s->cinfo, &s->icc, &s->iccSize)) {
        s->icc = nullptr;
        s->iccSize = 0;
    }
    return 0;
}

int startDecoding(State* s) {
    if (setjmp(s->err.jump)) return 1;
    s->cinfo.out_color_space = s->cinfo.num_components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    s->cinfo.dct_method = JDCT_ISLOW;
    s->cinfo.do_fancy_upsampling = TRUE;
    s->cinfo.do_block_smoothing = TRUE;
    jpeg_start_decompress(&s->cinfo);
    s->started = true;
    return 0;
}

// Decodes `count` rows into dst; libjpeg gives a few rows a call (its output buffer's height).
int decodeRows(State* s, size_t count, uint8_t* dst, size_t rowBytes) {
    if (setjmp(s->err.jump)) return 1;
    JSAMPROW rows[16];
    size_t done = 0;
    while (done < count) {
        JDIMENSION ask = JDIMENSION(count - done < 16 ? count - done : 16);
        for (JDIMENSION i = 0; i < ask; ++i) rows[i] = dst + (done + i) * rowBytes;
        const JDIMENSION got = jpeg_read_scanlines(&s->cinfo, rows, ask);
        if (got == 0) {
            std::snprintf(s->err.message, sizeof s->err.message, "the image data end early");
            return 1;
        }
        done += got;
    }
    return 0;
}

}  // namespace

std::optional<OVJPEGInfo> OVJPEGReadInfo(const std::string& path) {
    State s;
    if (readHeader(&s, path.c_str(), true) != 0 || !takenKind(s.cinfo) || readProfile(&s) != 0) return std::nullopt;
    OVJPEGInfo info;
    info.width = s.cinfo.image_width;
    info.height = s.cinfo.image_height;
    info.components = s.cinfo.num_components;
    if (s.icc) info.iccProfile.assign(s.icc, s.icc + s.iccSize);
    info.densityUnit = s.cinfo.density_unit;
    info.xDensity = s.cinfo.X_density;
    info.yDensity = s.cinfo.Y_density;
    for (jpeg_saved_marker_ptr m = s.cinfo.marker_list; m; m = m->next) {
        if (m->marker == JPEG_COM && !info.comment)
            info.comment = std::string(reinterpret_cast<const char*>(m->data), m->data_length);
        if (m->marker == JPEG_APP0 + 1 || m->marker == JPEG_APP0 + 13) info.hasMetadataBlocks = true;
    }
    return info;
}

OVJPEGDecoder::OVJPEGDecoder(std::unique_ptr<State> state) : state_(std::move(state)) {}
OVJPEGDecoder::~OVJPEGDecoder() = default;

std::unique_ptr<OVJPEGDecoder> OVJPEGDecoder::open(const std::string& path, std::string* error) {
    auto s = std::make_unique<State>();
    s->path = path;
    if (readHeader(s.get(), path.c_str(), false) != 0 || !takenKind(s->cinfo)) {
        if (error) *error = s->err.message[0] ? s->err.message : "the file is not a JPEG of a kind decoded here";
        return nullptr;
    }
    return std::unique_ptr<OVJPEGDecoder>(new OVJPEGDecoder(std::move(s)));
}

uint32_t OVJPEGDecoder::width() const { return state_->cinfo.image_width; }
uint32_t OVJPEGDecoder::height() const { return state_->cinfo.image_height; }
int OVJPEGDecoder::components() const { return state_->cinfo.num_components; }

namespace {

// libjpeg's message in the words the image library's reader reports it with.
std::string libraryMessage(const State& s) {
    return "JPEG error: " + std::string(s.err.message) + " (\"" + s.path + "\")";
}

}  // namespace

bool OVJPEGDecoder::readRows(size_t count, uint8_t* dst, size_t rowBytes, std::string* error) {
    State* s = state_.get();
    // A progressive file's scans are all read when the decoding starts: damage there fails the first rows.
    if (!s->failed && !s->started && startDecoding(s) != 0) {
        s->failed = true;
        if (error) *error = libraryMessage(*s);
        return false;
    }
    if (s->failed || count > size_t(s->cinfo.output_height - s->cinfo.output_scanline)) {
        if (error) *error = s->failed ? "the decoding failed before" : "rows past the end of the picture";
        return false;
    }
    if (decodeRows(s, count, dst, rowBytes) != 0) {
        s->failed = true;  // libjpeg's state is undefined after an error: no further rows
        if (error) *error = libraryMessage(*s);
        return false;
    }
    return true;
}

}  // namespace ov
