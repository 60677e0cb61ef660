// The GIMP filter: hands the active drawable (its selection as the mask) to the application through the same
// road as CrestelFilter.so and writes the result back; the preset of the last run is kept for "Repeat" and for
// scripted non-interactive calls.
#include <libgimp/gimp.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "bridges/FilterTransfer.h"
#include "bridges/OVFilterController.h"
#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"

namespace protocol = ov::protocol;
using namespace ov::bridges;

namespace {

constexpr const char* kProcedure = "plug-in-crestel-dw";
constexpr size_t kMaxPresetBytes = size_t(64) << 20;  // a preset file is a few kilobytes

void report(const std::string& text) { std::fprintf(stderr, "CrestelFilter: %s\n", text.c_str()); }

void query() {
    static const GimpParamDef args[] = {
        {GIMP_PDB_INT32, const_cast<gchar*>("run-mode"),
         const_cast<gchar*>("The run mode { RUN-INTERACTIVE (0), "
                            "RUN-NONINTERACTIVE (1), "
                            "RUN-WITH-LAST-VALS (2) }")},
        {GIMP_PDB_IMAGE, const_cast<gchar*>("image"), const_cast<gchar*>("Input image")},
        {GIMP_PDB_DRAWABLE, const_cast<gchar*>("drawable"), const_cast<gchar*>("Input drawable")},
        {GIMP_PDB_STRING, const_cast<gchar*>("preset-file"),
         const_cast<gchar*>("A recorded preset to apply without a window (non-interactive runs); empty: the one "
                            "recorded by the last run")},
    };
    gimp_install_procedure(kProcedure, "Edit the layer in Crestel DW",
                           "Opens the active layer (the selection only, when there is one) in Crestel DW and brings "
                           "the result back. Run non-interactively, it applies a recorded preset without a window.",
                           "Orvane Software", "Orvane Software", "2026", "Crestel DW…", "RGB*, GRAY*", GIMP_PLUGIN,
                           G_N_ELEMENTS(args), 0, args, nullptr);
    gimp_plugin_menu_register(kProcedure, "<Image>/Filters/Enhance");
}

// The drawable's pixels as the exchange image wants them: 8 bits stay 8 bits, every other precision travels
// as 16 bits, in the image's own colour space (its profile goes with them).
struct DrawableLayout {
    const Babl* colour = nullptr;  // the colour samples only
    const Babl* withAlpha = nullptr;  // colour and alpha, when the drawable has alpha
    int depth = 8;
    int components = 3;
};

DrawableLayout layoutOf(gint32 image, gint32 drawable) {
    DrawableLayout l;
    const bool grey = gimp_drawable_is_gray(drawable);
    const GimpPrecision precision = gimp_image_get_precision(image);
    l.depth = (precision == GIMP_PRECISION_U8_GAMMA || precision == GIMP_PRECISION_U8_LINEAR) ? 8 : 16;
    l.components = grey ? 1 : 3;
    const std::string type = l.depth == 8 ? " u8" : " u16";
    const Babl* space = gimp_drawable_get_format(drawable);
    l.colour = babl_format_with_space((std::string(grey ? "Y'" : "R'G'B'") + type).c_str(), space);
    if (gimp_drawable_has_alpha(drawable))
        l.withAlpha = babl_format_with_space((std::string(grey ? "Y'A" : "R'G'B'A") + type).c_str(), space);
    return l;
}

// Copies the filter area into an exchange image; pixels that the selection leaves out entirely stay black.
// The alpha samples are kept aside in `alpha` (one per pixel), untouched by the edit.
std::unique_ptr<FilterImage> copyDrawable(gint32 image, gint32 drawable, const GeglRectangle& area,
                                          const DrawableLayout& layout, PixelBuffer* alpha) {
    auto out = std::make_unique<FilterImage>();
    out->width = area.width;
    out->height = area.height;
    out->depth = layout.depth;
    out->components = layout.components;
    const size_t b = size_t(layout.depth / 8), pixels = size_t(area.width) * size_t(area.height);
    out->pixels.resize(pixels * size_t(layout.components) * b);
    GeglBuffer* buffer = gimp_drawable_get_buffer(drawable);
    if (layout.withAlpha) {
        PixelBuffer both(pixels * size_t(layout.components + 1) * b);
        gegl_buffer_get(buffer, &area, 1.0, layout.withAlpha, both.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
        alpha->resize(pixels * b);
        const size_t stride = size_t(layout.components + 1) * b, colour = size_t(layout.components) * b;
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(out->pixels.data() + i * colour, both.data() + i * stride, colour);
            std::memcpy(alpha->data() + i * b, both.data() + i * stride + colour, b);
        }
    } else {
        gegl_buffer_get(buffer, &area, 1.0, layout.colour, out->pixels.data(), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    }
    g_object_unref(buffer);

    if (!gimp_selection_is_empty(image)) {
        GeglBuffer* selection = gimp_drawable_get_buffer(gimp_image_get_selection(image));
        gint ox = 0, oy = 0;
        gimp_drawable_offsets(drawable, &ox, &oy);
        const GeglRectangle inImage{area.x + ox, area.y + oy, area.width, area.height};
        std::vector<uint8_t> mask(pixels);
        gegl_buffer_get(selection, &inImage, 1.0, babl_format("Y u8"), mask.data(), GEGL_AUTO_ROWSTRIDE,
                        GEGL_ABYSS_NONE);
        g_object_unref(selection);
        const size_t px = size_t(layout.components) * b;
        for (size_t i = 0; i < pixels; ++i)
            if (mask[i] == 0) std::memset(out->pixels.data() + i * px, 0, px);
    }

    if (GimpColorProfile* profile = gimp_image_get_color_profile(image)) {
        gsize length = 0;
        const guint8* icc = gimp_color_profile_get_icc_profile(profile, &length);
        if (icc && length > 0) out->iccProfile.assign(icc, icc + length);
        g_object_unref(profile);
    }
    return out;
}

// Writes the result through the drawable's shadow buffer; merging it blends by the selection, so pixels
// outside the selection keep their values and its soft edges stay soft.
bool writeDrawable(gint32 drawable, const GeglRectangle& area, const DrawableLayout& layout, const ResultBitmap& result,
                   const PixelBuffer& alpha, std::string* error) {
    if (result.width != area.width || result.height != area.height) {
        *error = "the result is " + std::to_string(result.width) + " x " + std::to_string(result.height) +
                 " pixels, the filter area " + std::to_string(area.width) + " x " + std::to_string(area.height);
        return false;
    }
    const size_t b = size_t(layout.depth / 8), pixels = size_t(area.width) * size_t(area.height);
    const size_t colour = size_t(layout.components) * b;
    PixelBuffer samples(pixels * colour);
    if (!resultToPixels(result, layout.depth, layout.components, samples.data(), error)) return false;
    GeglBuffer* shadow = gimp_drawable_get_shadow_buffer(drawable);
    if (layout.withAlpha) {
        PixelBuffer both(pixels * (colour + b));
        for (size_t i = 0; i < pixels; ++i) {
            std::memcpy(both.data() + i * (colour + b), samples.data() + i * colour, colour);
            std::memcpy(both.data() + i * (colour + b) + colour, alpha.data() + i * b, b);
        }
        gegl_buffer_set(shadow, &area, 0, layout.withAlpha, both.data(), GEGL_AUTO_ROWSTRIDE);
    } else {
        gegl_buffer_set(shadow, &area, 0, layout.colour, samples.data(), GEGL_AUTO_ROWSTRIDE);
    }
    gegl_buffer_flush(shadow);
    g_object_unref(shadow);
    gimp_drawable_merge_shadow(drawable, TRUE);
    gimp_drawable_update(drawable, area.x, area.y, area.width, area.height);
    return true;
}

std::optional<std::string> recordedPreset() {
    const gint size = gimp_get_data_size(kProcedure);
    if (size <= 0 || size_t(size) > kMaxPresetBytes) return std::nullopt;
    std::string bytes(size_t(size), '\0');
    if (!gimp_get_data(kProcedure, bytes.data())) return std::nullopt;
    return bytes;
}

struct RunResult {
    GimpPDBStatusType status = GIMP_PDB_SUCCESS;
    std::string error;
};

RunResult fail(GimpPDBStatusType status, const std::string& error) { return {status, error}; }

RunResult runFilter(GimpRunMode mode, gint32 image, gint32 drawable, const char* presetFile) {
    gint x = 0, y = 0, w = 0, h = 0;
    if (!gimp_drawable_mask_intersect(drawable, &x, &y, &w, &h) || w <= 0 || h <= 0)
        return fail(GIMP_PDB_EXECUTION_ERROR, "The selection does not cover the layer.");

    // The preset to replay and whether the editor's window is wanted: an interactive run shows the editor,
    // "Repeat" replays the last recorded preset without a window (it opens the editor when nothing was
    // recorded yet), a non-interactive call applies the preset file it is given or else the recorded one.
    std::optional<std::string> preset;
    bool wantDialog = mode == GIMP_RUN_INTERACTIVE;
    std::string error;
    if (mode == GIMP_RUN_NONINTERACTIVE && presetFile && presetFile[0]) {
        preset = protocol::readFile(presetFile, &error, kMaxPresetBytes);
        if (!preset) return fail(GIMP_PDB_CALLING_ERROR, "The preset file cannot be read: " + error);
    } else if (mode != GIMP_RUN_INTERACTIVE) {
        preset = recordedPreset();
        if (!preset && mode == GIMP_RUN_NONINTERACTIVE)
            return fail(GIMP_PDB_CALLING_ERROR,
                        "No preset to apply: give a preset file, or run the filter once from its menu item.");
        if (!preset) wantDialog = true;
    }

    auto presetDir = protocol::PrivateDirectory::create("OrvanePreset-", &error);
    if (!presetDir) return fail(GIMP_PDB_EXECUTION_ERROR, "No folder for the preset exchange file: " + error);
    const std::string presetPath = presetDir->pathFor(protocol::presetFileName(protocol::makeUUIDString()));
    if (preset && !wantDialog && !protocol::writeFileAtomically(presetPath, *preset, &error))
        return fail(GIMP_PDB_EXECUTION_ERROR, error);

    const DrawableLayout layout = layoutOf(image, drawable);
    const GeglRectangle area{x, y, w, h};
    PixelBuffer alpha;
    gimp_progress_init(wantDialog ? "Editing in Crestel DW…" : "Applying the preset in Crestel DW…");
    std::unique_ptr<FilterImage> exchange = copyDrawable(image, drawable, area, layout, &alpha);
    ImageProperties properties;
    gdouble dpiX = 72, dpiY = 72;
    if (gimp_image_get_resolution(image, &dpiX, &dpiY) && dpiX > 0 && dpiY > 0) {
        properties.dpiWidth = dpiX;
        properties.dpiHeight = dpiY;
    }
    std::optional<std::string> title;
    if (gchar* name = gimp_image_get_name(image)) {
        if (name[0]) title = name;
        g_free(name);
    }
    // Windows (the progress window, alerts) only where someone can see them: in a GIMP with a display, and not
    // in a scripted call, whose caller gets the error instead.
    const gchar* display = gimp_display_name();
    setBridgeWindowsAllowed(display && display[0] && mode != GIMP_RUN_NONINTERACTIVE);
    std::optional<ResultBitmap> result =
        CreateFilteredImage(*exchange, properties, presetPath, wantDialog ? 1 : 0, title);
    exchange.reset();

    // What the application left at the preset path is what "Repeat" and later scripted calls replay.
    struct stat st;
    if (::lstat(presetPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (auto bytes = protocol::readFile(presetPath, &error, kMaxPresetBytes)) {
            gimp_set_data(kProcedure, bytes->data(), guint32(bytes->size()));
            report("kept the preset for Repeat (" + std::to_string(bytes->size()) + " bytes)");
        } else report("the preset file cannot be kept: " + error);
    }
    if (!result) return fail(GIMP_PDB_CANCEL, {});
    if (!writeDrawable(drawable, area, layout, *result, alpha, &error))
        return fail(GIMP_PDB_EXECUTION_ERROR, "The result cannot be written back: " + error);
    gimp_progress_end();
    return {};
}

void run(const gchar*, gint nparams, const GimpParam* param, gint* nreturn, GimpParam** values) {
    static GimpParam out[2];
    *nreturn = 1;
    *values = out;
    out[0].type = GIMP_PDB_STATUS;
    out[0].data.d_status = GIMP_PDB_CALLING_ERROR;
    if (nparams < 3) return;
    gegl_init(nullptr, nullptr);
    const auto mode = GimpRunMode(param[0].data.d_int32);
    const gint32 image = param[1].data.d_image, drawable = param[2].data.d_drawable;
    const char* presetFile = nparams >= 4 ? param[3].data.d_string : nullptr;
    RunResult r = runFilter(mode, image, drawable, presetFile);
    out[0].data.d_status = r.status;
    if (!r.error.empty()) {
        report(r.error);
        static std::string message;
        message = r.error;
        *nreturn = 2;
        out[1].type = GIMP_PDB_STRING;
        out[1].data.d_string = message.data();
        if (mode == GIMP_RUN_INTERACTIVE) gimp_message(message.c_str());
    }
    if (r.status == GIMP_PDB_SUCCESS && mode != GIMP_RUN_NONINTERACTIVE) gimp_displays_flush();
}

const GimpPlugInInfo PLUG_IN_INFO = {nullptr, nullptr, query, run};

}  // namespace

MAIN()
