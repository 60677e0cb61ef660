// Renders every built-in preset on a photograph and lays the results out as a contact sheet (the original first,
// then a row a preset folder, each tile named), or prints what each preset does to the photograph:
//   preset_contact_sheet PHOTO SHEET.jpg [--tile WIDTH]   the sheet, tiles WIDTH pixels wide (default 280)
//   preset_contact_sheet --measure PHOTO...               per preset: brightness, contrast, colourfulness, detail,
//                                                         dark tones, edges, warmth and clipping against the original
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVImage.h"
#include "engine/OVImageExport.h"
#include "engine/OVPresetGroup.h"
#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"
#include "foundation/OVQueue.h"
#include "look_metrics.h"

namespace {

using namespace ov;

// The folders in the order a photographer meets them, then any others.
const char* const kFolderOrder[] = {"Natural", "Vivid", "Dramatic", "Soft", "Monochrome"};

// Returns the groups in display order: the fixed names first, then other directories by name. Both
// modes use it, so the rows of the sheet and the lines of the measurements follow the same order.
std::vector<OVPresetGroupPtr> builtInGroups() {
    const std::filesystem::path root = OVPaths::resourcesDirectory() / "Presets";
    std::vector<std::string> names(std::begin(kFolderOrder), std::end(kFolderOrder));
    std::vector<std::string> others;
    // With the error code overload, a missing Presets folder gives an empty iteration instead of
    // an exception, and the function then returns an empty list.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(root, ec))
        if (e.is_directory() && std::find(names.begin(), names.end(), e.path().filename()) == names.end())
            others.push_back(e.path().filename());
    // Directory iteration has no specified order, so the extra folders are sorted to give the same
    // sheet each time. Only they are sorted; the fixed names keep their own order.
    std::sort(others.begin(), others.end());
    names.insert(names.end(), others.begin(), others.end());
    std::vector<OVPresetGroupPtr> groups;
    for (const std::string& name : names) {
        // The fixed names were listed without looking at the disk, so an absent one is dropped
        // here, before initWithPath is called on it.
        if (!std::filesystem::is_directory(root / name, ec)) continue;
        if (OVPresetGroupPtr g = OVPresetGroup::initWithPath((root / name).string())) {
            // The order set here decides the columns of the sheet.
            g->sortPresets();
            groups.push_back(g);
        }
    }
    return groups;
}

// Capitals, 5 x 7 pixels a glyph, one row a byte (bit 4 the left column).
const uint8_t* glyph(char c) {
    static const uint8_t kLetters[26][7] = {
        {14, 17, 17, 31, 17, 17, 17}, {30, 17, 17, 30, 17, 17, 30}, {14, 17, 16, 16, 16, 17, 14},
        {30, 17, 17, 17, 17, 17, 30}, {31, 16, 16, 30, 16, 16, 31}, {31, 16, 16, 30, 16, 16, 16},
        {14, 17, 16, 23, 17, 17, 15}, {17, 17, 17, 31, 17, 17, 17}, {14, 4, 4, 4, 4, 4, 14},
        {7, 2, 2, 2, 2, 18, 12},      {17, 18, 20, 24, 20, 18, 17}, {16, 16, 16, 16, 16, 16, 31},
        {17, 27, 21, 21, 17, 17, 17}, {17, 17, 25, 21, 19, 17, 17}, {14, 17, 17, 17, 17, 17, 14},
        {30, 17, 17, 30, 16, 16, 16}, {14, 17, 17, 17, 21, 18, 13}, {30, 17, 17, 30, 20, 18, 17},
        {15, 16, 16, 14, 1, 1, 30},   {31, 4, 4, 4, 4, 4, 4},       {17, 17, 17, 17, 17, 17, 14},
        {17, 17, 17, 17, 17, 10, 4},  {17, 17, 17, 21, 21, 21, 10}, {17, 17, 10, 4, 10, 17, 17},
        {17, 17, 10, 4, 4, 4, 4},     {31, 1, 2, 4, 8, 16, 31}};
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF, which a plain char can hold for bytes above 127. Small letters end up with the
    // shape of their capital.
    const char u = char(std::toupper(static_cast<unsigned char>(c)));
    // Null stands for whatever is not a letter from A to Z, such as spaces, digits and
    // punctuation. Callers must test for it.
    return u >= 'A' && u <= 'Z' ? kLetters[u - 'A'] : nullptr;
}

// A sheet of ARGBFFFF pixels and what is drawn on it.
struct Sheet {
    // Pixels are stored row by row from the top, four floats each with alpha first, so pixel (x,
    // y) starts at 4 * (y * width + x). The vector's size depends on width and height; change none
    // of the three alone.
    size_t width = 0, height = 0;
    std::vector<float> pixels;
    Sheet(size_t w, size_t h, float grey) : width(w), height(h), pixels(w * h * 4) {
        for (size_t i = 0; i < w * h; ++i) {
            float* p = &pixels[4 * i];
            p[0] = 1;
            p[1] = p[2] = p[3] = grey;
        }
    }
    // Draws with (x, y) as the top left corner of the first letter. A letter is 5 by 7 cells of
    // scale pixels with one empty column after it: at scale 2 it covers 10 x 14 pixels and the
    // next starts 12 further on. Text does not wrap; what passes the right or bottom edge is cut
    // off.
    void text(size_t x, size_t y, const std::string& s, float grey, size_t scale = 2) {
        for (char c : s) {
            // The shift picks the bit for a cell: at scale 2, columns 0 and 1 test 16 and columns
            // 8 and 9 test 1. A character without a glyph draws nothing but still advances x,
            // which is how spaces appear.
            if (const uint8_t* g = glyph(c))
                for (size_t r = 0; r < 7 * scale; ++r)
                    for (size_t col = 0; col < 5 * scale; ++col)
                        if (g[r / scale] & (16 >> (col / scale)) && x + col < width && y + r < height) {
                            float* p = &pixels[4 * ((y + r) * width + x + col)];
                            p[1] = p[2] = p[3] = grey;
                        }
            x += 6 * scale;
        }
    }
    // Copies the tile with its top left corner at (x, y), without scaling, and cuts off what lies
    // beyond the sheet.
    void place(const OVImage& tile, size_t x, size_t y) {
        const size_t w = size_t(tile.imageWidth()), h = size_t(tile.imageHeight());
        for (size_t r = 0; r < h && y + r < height; ++r)
            for (size_t c = 0; c < w && x + c < width; ++c) {
                const float* s = tile.data() + 4 * (r * w + c);
                float* d = &pixels[4 * ((y + r) * width + x + c)];
                // Starting at 1 leaves the sheet's own alpha of 1 in place. Colour outside 0 to 1
                // is clamped, so a tile value of 1.3 is stored as 1.
                for (int k = 1; k < 4; ++k) d[k] = std::clamp(s[k], 0.0f, 1.0f);
            }
    }
};

// Returns the process exit code. The file is written only at the end, after all looks have
// rendered, so a failed render leaves no partial sheet.
int contactSheet(const std::string& photo, const std::string& output, size_t tileWidth) {
    OVImageRef full = OVImage::imageWithURL(photo);
    if (!full) {
        std::fprintf(stderr, "preset_contact_sheet: cannot open %s\n", photo.c_str());
        return 1;
    }
    // The box is four times as tall as it is wide, 280 x 1120 by default, to leave room for
    // upright photographs. The layout uses the size read back from the result, not the size asked
    // for.
    const OVImageRef source = full->OVImageConstrainedToSize(OVSize{double(tileWidth), double(tileWidth) * 4});
    // Drops this function's hold on the full-size picture before the renders begin; only the small
    // one is needed from here on.
    full.reset();
    const size_t tw = size_t(source->imageWidth()), th = size_t(source->imageHeight());
    const std::vector<OVPresetGroupPtr> groups = builtInGroups();
    // Starting at 1 keeps room for the original when there are no presets, and keeps the unsigned
    // columns - 1 below from wrapping round.
    size_t columns = 1;
    for (const auto& g : groups) columns = std::max(columns, g->presets().size());
    const size_t margin = 16, gap = 12, title = 36, caption = 22;
    const size_t rowHeight = title + th + caption;
    // The extra row holds the original. With tiles of 280 x 187, five groups and five columns, a
    // row is 36 + 187 + 22 = 245 high and the sheet is 32 + 1400 + 48 = 1480 wide and 32 + 6 * 245
    // = 1502 high.
    Sheet sheet(margin * 2 + columns * tw + (columns - 1) * gap, margin * 2 + (groups.size() + 1) * rowHeight, 0.11f);
    const float textGrey = 0.82f, titleGrey = 0.6f;
    // Puts a tile in its grid cell with its name below. The name starts 6 pixels under the tile
    // and is 14 high, so it uses 20 of the 22 caption pixels; a larger text scale needs a larger
    // caption.
    auto tileAt = [&](size_t row, size_t column, const OVImageRef& tile, const std::string& name) {
        const size_t x = margin + column * (tw + gap), y = margin + row * rowHeight + title;
        sheet.place(*tile, x, y);
        sheet.text(x, y + th + 6, name, textGrey);
    };
    sheet.text(margin, margin + 14, "Original", titleGrey);
    // The original goes through renderLook too, with no parameters, so it differs from the other
    // tiles only by the preset.
    tileAt(0, 0, looks::renderLook(source, nullptr), "As shot");
    for (size_t row = 0; row < groups.size(); ++row) {
        sheet.text(margin, margin + (row + 1) * rowHeight + 14, groups[row]->name(), titleGrey);
        const auto presets = groups[row]->presets();
        for (size_t column = 0; column < presets.size(); ++column) {
            // A preset without parameters is passed as null, the same call that draws the
            // original.
            const OVImageRef look =
                looks::renderLook(source, presets[column]->parameters() ? &*presets[column]->parameters() : nullptr);
            if (!look) {
                std::fprintf(stderr, "preset_contact_sheet: %s did not render\n", presets[column]->name().c_str());
                return 1;
            }
            tileAt(row + 1, column, look, presets[column]->name());
        }
    }
    // The sheet is an image of its own: no metadata of the photograph goes with it.
    auto image = std::make_shared<OVImage>();
    // The last argument is the row length in bytes: four floats of 4 bytes make 16 a pixel, with
    // no padding between rows.
    image->setGeometry(sheet.width, sheet.height, sheet.width * 16);
    OVAlignedPtr<float> data = OVAlignedAlloc<float>(sheet.pixels.size());
    std::copy(sheet.pixels.begin(), sheet.pixels.end(), data.get());
    image->adoptData(std::move(data));
    image->setColorSpace(cs());
    image->setExportDepth(8);
    OVExportOptions options;
    options.compressionQuality = 0.82;
    OVError error;
    if (!OVExportImage(*image, output, options, &error)) {
        std::fprintf(stderr, "preset_contact_sheet: %s\n", error.localizedDescription.c_str());
        return 1;
    }
    // The count covers the presets only; the tile of the original is not included.
    std::printf("wrote %s (%zux%zu, %zu presets)\n", output.c_str(), sheet.width, sheet.height, [&] {
        size_t n = 0;
        for (const auto& g : groups) n += g->presets().size();
        return n;
    }());
    return 0;
}

// Prints a line of absolute values for each photograph, then one line per preset with its change
// against that photograph. The first photograph that does not open ends the run, so later ones are
// not measured.
int measureAll(const std::vector<std::string>& photos) {
    const std::vector<OVPresetGroupPtr> groups = builtInGroups();
    for (const std::string& photo : photos) {
        OVImageRef full = OVImage::imageWithURL(photo);
        if (!full) {
            std::fprintf(stderr, "preset_contact_sheet: cannot open %s\n", photo.c_str());
            return 1;
        }
        // Pictures above 2 MP are measured at half their size: the same looks, four times faster.
        const double s = full->imageWidth() * full->imageHeight() > 2e6 ? 0.5 : 1.0;
        // A 6000 x 4000 picture is asked for at 3000 x 2000, while one of 1600 x 1200, at 1.92
        // million pixels, keeps its size.
        const OVImageRef source =
            full->OVImageConstrainedToSize(OVSize{double(full->imageWidth()) * s, double(full->imageHeight()) * s});
        const OVImageRef original = looks::renderLook(source, nullptr);
        // The selection is made once, on the original, and passed to each measure call. Dark tones
        // are therefore compared over the same selection, even when a preset moves other parts of
        // the picture into the shadows.
        const std::vector<size_t> dark = looks::darkestQuarter(*original);
        const looks::Measures o = looks::measure(*original, dark);
        std::printf(
            "%s: brightness %.3f contrast %.3f colourfulness %.1f detail %.1f dark tones %.3f edges %.3f "
            "warmth %.3f clipped highlights %.2f %% shadows %.2f %%\n",
            photo.c_str(), o.brightness, o.contrast, o.colourfulness, o.detail, o.darkTones, o.edges, o.warmth,
            100 * o.clippedHighlights, 100 * o.clippedShadows);
        std::printf("  %-34s %8s %8s %8s %8s %8s %8s %8s %8s %8s\n", "preset", "bright", "contr%", "colour%", "detail%",
                    "dark", "edges", "warm", "clipH%", "clipS%");
        for (const auto& g : groups)
            for (const auto& p : g->presets()) {
                const OVImageRef look = looks::renderLook(source, p->parameters() ? &*p->parameters() : nullptr);
                if (!look) return 1;
                const looks::Measures m = looks::measure(*look, dark);
                const std::string name = g->name() + "/" + p->name();
                // Contrast, colourfulness and detail are relative changes in per cent: contrast
                // going from 0.20 to 0.25 prints +25.0. The rest are plain differences, with
                // clipping in percentage points: a share going from 0.01 to 0.03 prints +2.00.
                std::printf("  %-34s %+8.3f %+8.1f %+8.1f %+8.1f %+8.3f %+8.3f %+8.3f %+8.2f %+8.2f\n", name.c_str(),
                            m.brightness - o.brightness, 100 * (m.contrast / o.contrast - 1),
                            100 * (m.colourfulness / o.colourfulness - 1), 100 * (m.detail / o.detail - 1),
                            m.darkTones - o.darkTones, m.edges - o.edges, m.warmth - o.warmth,
                            100 * (m.clippedHighlights - o.clippedHighlights),
                            100 * (m.clippedShadows - o.clippedShadows));
            }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    OVRegisterEffectsCatalogue();
    OVRegisterEngineArchive();
    // Declared before either mode starts, so that the calling thread already counts as the main
    // one when rendering begins.
    OVMainQueue::setMainThreadToCurrent();
    OVLogSetQuiet(true);  // the render's progress lines
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "--measure" && args.size() > 1)
        return measureAll(std::vector<std::string>(args.begin() + 1, args.end()));
    size_t tile = 280;
    // The option is recognised only after both paths and with a value. It is then cut off, so that
    // the check below sees exactly two arguments in either form.
    if (args.size() == 4 && args[2] == "--tile") {
        // Text that does not start with a number gives 0, which the lower limit of 64 then
        // rejects; trailing characters are ignored, so 300px counts as 300.
        tile = size_t(std::strtoul(args[3].c_str(), nullptr, 10));
        args.resize(2);
    }
    // Widths from 64 to 2000 are accepted, both included. A lone --measure without a photograph
    // also ends here, since it leaves only one argument.
    if (args.size() != 2 || tile < 64 || tile > 2000) {
        std::fprintf(stderr,
                     "usage: preset_contact_sheet PHOTO SHEET.jpg [--tile WIDTH]\n"
                     "       preset_contact_sheet --measure PHOTO...\n");
        return 2;
    }
    return contactSheet(args[0], args[1], tile);
}
