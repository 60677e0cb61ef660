// Digests, views by name, key characters through xkbcommon, text measuring with QTextLayout, rotation,
// stacking and standard folders.
#include "controls/OVCategories.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QWidget>
#include <cfloat>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "foundation/OVLog.h"
#include "foundation/OVMD5.h"
#include "foundation/OVPaths.h"
#include "services/OVViewFactory.h"

namespace ov {

// ---- Digests ------------------------------------------------------------------------------------------------

std::string OVDataMD5(const QByteArray& data) {
    // The length comes from the array's size, not from a terminator, so zero bytes inside the data
    // are hashed too. The cast is needed because QByteArray hands out plain char.
    return OVMD5(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.constData()), size_t(data.size())));
}

std::string OVStringMD5(const QString& string) {
    const QByteArray utf8 = string.toUtf8();
    // In UTF-8 a zero byte comes from a null character and nothing else, so the cut cannot split
    // another character: "ab", a null and "cd" give the digest of "ab".
    const qsizetype zero = utf8.indexOf('\0');
    return OVDataMD5(zero < 0 ? utf8 : utf8.left(zero));
}

// ---- Views by class name ------------------------------------------------------------------------------------

bool customLoadNibNamed(const std::string& name, QObject* owner, QList<QObject*>* topLevelObjects, QWidget* parent) {
    // An unknown name returns before anything is built, and the caller's list stays untouched on
    // both failure paths. On success the list is replaced, not appended to.
    if (!OVViewFactory::hasBuilder(name)) return false;
    QWidget* view = OVViewFactory::loadView(name, owner, parent);
    if (!view) return false;
    if (topLevelObjects) *topLevelObjects = QList<QObject*>{view};
    return true;
}

// ---- Key character ------------------------------------------------------------------------------------------

namespace {

// Keymap state shared by keyEquivalent() and resetKeyEquivalentKeymap(); both hold the mutex while
// they touch the other fields. `loaded` means that loading was tried, not that it succeeded, so
// `keymap` may still be null when it is true.
struct KeymapCache {
    std::mutex mutex;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    uint32_t activeLayout = 0;
    bool loaded = false;
};

KeymapCache& keymapCache() {
    // Allocated once and not deleted, so the cache remains usable by code that runs while static
    // objects are being destroyed.
    static KeymapCache* cache = new KeymapCache();
    return *cache;
}

// The keyboard's keymap from the X server when the program runs on X11, else the system's default keymap
// (XKB_DEFAULT_* or the compiled-in defaults).
void loadKeymap(KeymapCache& c) {
    // Set before any step that can fail: without a keymap, later key events get no character at
    // once instead of repeating the load. A reset allows another try.
    c.loaded = true;
    if (!c.context) c.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!c.context) return;
    // Null when there is no application object yet or when the platform is not X11, for example
    // Wayland; the default keymap below is used then.
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        xcb_connection_t* connection = x11->connection();
        if (connection &&
            xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            // The extension has to be set up on the connection before this query. The id is -1 on
            // failure, hence the test for zero or more.
            const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
            if (device >= 0) {
                c.keymap = xkb_x11_keymap_new_from_device(c.context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
                if (c.keymap) {
                    if (xkb_state* state = xkb_x11_state_new_from_device(c.keymap, connection, device)) {
                        // The effective layout is the one left after combining the held, latched
                        // and locked layouts. The test is > 0 because xkbcommon answers -1 for an
                        // error, which must not count as active.
                        for (xkb_layout_index_t i = 0; i < xkb_keymap_num_layouts(c.keymap); ++i)
                            if (xkb_state_layout_index_is_active(state, i, XKB_STATE_LAYOUT_EFFECTIVE) > 0)
                                c.activeLayout = i;
                        xkb_state_unref(state);
                    }
                    return;
                }
            }
        }
    }
    // Reached when there is no X11 connection or a step above gave no keymap. Null names ask
    // xkbcommon for its defaults, and with no live state to read, the first layout is taken as
    // active.
    c.keymap = xkb_keymap_new_from_names(c.context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    c.activeLayout = 0;
}

// The character of a key in one layout, no modifiers.
std::optional<QString> characterInLayout(uint32_t keycode, xkb_keymap* keymap, uint32_t layout) {
    // A new state has no key held, so Shift or Control pressed during the real event cannot alter
    // the character. The layout is then set as the locked one, with all modifier masks zero.
    xkb_state* state = xkb_state_new(keymap);
    if (!state) return std::nullopt;
    xkb_state_update_mask(state, 0, 0, 0, 0, 0, layout);
    char buffer[16] = {};
    const int n = xkb_state_key_get_utf8(state, keycode, buffer, sizeof buffer);
    xkb_state_unref(state);
    // xkbcommon returns the length the text needs without its terminator, even when it had to cut
    // it. A length of 16 or more therefore means a truncated buffer, which is rejected rather than
    // decoded; zero or less means no text.
    if (n <= 0 || size_t(n) >= sizeof buffer) return std::nullopt;
    const QString text = QString::fromUtf8(buffer, n);
    if (text.isEmpty()) return std::nullopt;
    // The first character produced (a surrogate pair counts as one).
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

}  // namespace

// Collects the letters found on the unshifted level as bits, a in bit 0 to z in bit 25, and asks
// for all 26. A US layout passes; a Russian one, whose keys give Cyrillic letters, does not.
bool isASCIICapableLayout(xkb_keymap* keymap, uint32_t layout) {
    if (!keymap || layout >= xkb_keymap_num_layouts(keymap)) return false;
    uint32_t letters = 0;  // bit i: letter 'a' + i seen
    const xkb_keycode_t lo = xkb_keymap_min_keycode(keymap), hi = xkb_keymap_max_keycode(keymap);
    // The second condition ends the loop if `key` wraps round to a small value after the largest
    // possible key code; `key <= hi` alone would then stay true.
    for (xkb_keycode_t key = lo; key <= hi && key >= lo; ++key) {
        const xkb_keysym_t* syms = nullptr;
        // Level 0 is the level without Shift. The symbols belong to the keymap and must not be
        // freed here. A key without symbols gives n = 0 and adds nothing.
        const int n = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms);
        for (int i = 0; i < n; ++i) {
            // Symbols with no Unicode character give 0, which falls outside the range, as do
            // capitals and accented letters.
            const uint32_t u = xkb_keysym_to_utf32(syms[i]);
            if (u >= 'a' && u <= 'z') letters |= 1u << (u - 'a');
        }
    }
    return letters == (1u << 26) - 1;
}

// Picks a layout first and then asks characterInLayout() for the key. With layouts Russian (0) and
// US (1) and Russian active, layout 0 fails the letter test and layout 1 is used, so the key
// marked Q still gives "q".
std::optional<QString> keyEquivalentForKeycode(uint32_t keycode, xkb_keymap* keymap, uint32_t activeLayout) {
    if (!keymap || keycode == 0 || !xkb_keycode_is_legal_ext(keycode)) return std::nullopt;
    const uint32_t count = xkb_keymap_num_layouts(keymap);
    std::optional<uint32_t> layout;
    if (activeLayout < count && isASCIICapableLayout(keymap, activeLayout)) layout = activeLayout;
    // `!layout` stops the search at the first match and skips it altogether when the active layout
    // already qualified.
    for (uint32_t i = 0; !layout && i < count; ++i)
        if (isASCIICapableLayout(keymap, i)) layout = i;
    if (!layout) return std::nullopt;
    return characterInLayout(keycode, keymap, *layout);
}

std::optional<QString> keyEquivalent(const QKeyEvent& event) {
    const uint32_t keycode = event.nativeScanCode();
    if (keycode == 0) return std::nullopt;
    KeymapCache& c = keymapCache();
    // Held until the character has been found, not just during loading, because a reset on another
    // thread releases the keymap that the lookup is reading.
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.loaded) loadKeymap(c);
    return keyEquivalentForKeycode(keycode, c.keymap, c.activeLayout);
}

void resetKeyEquivalentKeymap() {
    KeymapCache& c = keymapCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    // Released under the same lock as the lookups. The context is kept and reused by the next
    // load, which `loaded = false` triggers on the next key event.
    if (c.keymap) xkb_keymap_unref(c.keymap);
    c.keymap = nullptr;
    c.loaded = false;
}

// ---- Text measuring -----------------------------------------------------------------------------------------

int gNSStringGeometricsTypesetterBehavior = -1;

namespace {

// QTextLayout keeps positions in 26.6 fixed point: "unbounded" is the largest width it can hold.
constexpr qreal kUnbounded = 8.0e6;

// Infinity and NaN become the unbounded size and negative values become 0. FLT_MAX is finite, so
// it passes the first test and is clamped down to the same limit.
qreal bounded(qreal v) { return std::isfinite(v) ? std::clamp<qreal>(v, 0, kUnbounded) : kUnbounded; }

// The public measuring functions all end here. Lines are laid out paragraph by paragraph, adding
// up heights and keeping the widest line, until the text ends or the next line would exceed the
// height.
QSizeF measure(const OVAttributedString& text, qreal width, qreal height) {
    // Read and reset before the empty-text return, so that measuring an empty text also uses up
    // the setting and it cannot leak into a later call.
    const int behaviour = gNSStringGeometricsTypesetterBehavior;
    gNSStringGeometricsTypesetterBehavior = -1;
    if (text.string.isEmpty()) return QSizeF(0, 0);
    width = bounded(width);
    height = bounded(height);
    QFont font = text.format.font();
    if (behaviour != -1) font.setKerning(false);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Paragraphs are laid out one after the other; a last empty paragraph is the extra line after a final
    // line break, which does not count.
    QStringList paragraphs = text.string.split(QLatin1Char('\n'));
    // "a\n" splits into "a" and "" and counts as one line. "\n" splits into two empty paragraphs,
    // of which one stays and gives the height of one line.
    if (paragraphs.size() > 1 && paragraphs.last().isEmpty()) paragraphs.removeLast();
    qreal usedWidth = 0, usedHeight = 0;
    // Where the current paragraph starts in the whole string; the format ranges are given in those
    // positions.
    int offset = 0;
    bool full = false;
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        QList<QTextLayout::FormatRange> ranges;
        for (QTextLayout::FormatRange r : text.ranges) {
            // Cuts the range to this paragraph and then makes it relative to the paragraph's
            // start. With offset 6, a paragraph of 5 characters and a range at 4 of length 5, the
            // overlap is 6 to 9, stored as start 0, length 3.
            const int start = std::max(r.start, offset),
                      end = std::min(r.start + r.length, offset + int(paragraph.size()));
            if (end <= start) continue;
            r.start = start - offset;
            r.length = end - start;
            ranges.append(r);
        }
        layout.setFormats(ranges);
        layout.beginLayout();
        for (;;) {
            // An empty paragraph still yields one line, so blank lines in the middle of a text add
            // their height.
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // The width must be set before the height is read, since this call fills the line with
            // text.
            line.setLineWidth(width);
            if (usedHeight + line.height() > height + 1e-6) {
                full = true;
                break;
            }
            usedHeight += line.height();
            usedWidth = std::max(usedWidth, line.naturalTextWidth());
        }
        layout.endLayout();
        // The extra 1 is the line break that split() removed.
        offset += int(paragraph.size()) + 1;
        if (full) break;
    }
    // Rounds up to the next 1/64, the step of Qt's fixed-point positions, so the result is not
    // smaller than the measured text: 10.01 becomes 641/64 = 10.015625.
    return QSizeF(std::ceil(usedWidth * 64) / 64, std::ceil(usedHeight * 64) / 64);
}

OVAttributedString attributed(const QString& text, const QTextCharFormat& attributes) {
    return OVAttributedString{text, attributes, {}};
}

bool checkFont(const QFont* font, const char* method) {
    if (font) return true;
    OVLog("[QString %s]: Error: cannot compute size with nil font", method);
    return false;
}

QTextCharFormat formatWithFont(const QFont& font) {
    QTextCharFormat f;
    f.setFont(font);
    return f;
}

}  // namespace

QSizeF sizeForWidth(const OVAttributedString& text, qreal width, qreal height) { return measure(text, width, height); }
qreal heightForWidth(const OVAttributedString& text, qreal width) { return measure(text, width, FLT_MAX).height(); }
qreal widthForHeight(const OVAttributedString& text, qreal height) { return measure(text, FLT_MAX, height).width(); }

QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QTextCharFormat& attributes) {
    return measure(attributed(text, attributes), width, height);
}
qreal heightForWidth(const QString& text, qreal width, const QTextCharFormat& attributes) {
    return measure(attributed(text, attributes), width, FLT_MAX).height();
}
qreal widthForHeight(const QString& text, qreal height, const QTextCharFormat& attributes) {
    return measure(attributed(text, attributes), FLT_MAX, height).width();
}

QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QFont* font) {
    if (!checkFont(font, "sizeForWidth:height:font:")) return QSizeF(0, 0);
    return sizeForWidth(text, width, height, formatWithFont(*font));
}
qreal heightForWidth(const QString& text, qreal width, const QFont* font) {
    if (!checkFont(font, "sizeForWidth:height:font:")) return 0;
    return heightForWidth(text, width, formatWithFont(*font));
}
qreal widthForHeight(const QString& text, qreal height, const QFont* font) {
    if (!checkFont(font, "sizeForWidth:height:font:")) return 0;
    return widthForHeight(text, height, formatWithFont(*font));
}

// ---- Rotation -----------------------------------------------------------------------------------------------

QImage imageRotated(const QImage& image, float degrees) {
    // fmod keeps the sign: 450 becomes 90 and -450 becomes -90.
    const double angle = std::fmod(double(degrees), 360.0);
    if (angle == 0 || image.isNull()) return image;
    const double quarter = angle / 90.0;
    // Whole values here are ±1, ±2 and ±3; 0 has already returned.
    if (quarter == std::floor(quarter)) {
        // Quarter turns move pixels exactly; Qt turns clockwise for positive angles, so the sign flips.
        QImage turned = image.transformed(QTransform().rotate(-angle), Qt::FastTransformation);
        turned.setDevicePixelRatio(image.devicePixelRatio());
        return turned;
    }
    // Sizes are in points because the painter works in points once the canvas has its pixel ratio.
    // An image of 100 x 40 points gets a side of 120, which at ratio 2 is a canvas of 240 x 240
    // pixels.
    const QSizeF points = image.deviceIndependentSize();
    const qreal side = std::max(points.width(), points.height()) + 20;
    const qreal ratio = image.devicePixelRatio();
    QImage canvas(QSize(qRound(side * ratio), qRound(side * ratio)), QImage::Format_ARGB32_Premultiplied);
    canvas.setDevicePixelRatio(ratio);
    // A new QImage holds uninitialised pixels, so the area around the turned image has to be
    // cleared.
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // The order matters: the origin goes to the canvas centre first, then the axes turn about it,
    // and the image is drawn centred on that origin.
    p.translate(side / 2, side / 2);
    p.rotate(-angle);
    p.drawImage(QRectF(-points.width() / 2, -points.height() / 2, points.width(), points.height()), image);
    p.end();
    return canvas;
}

QPixmap imageRotated(const QPixmap& image, float degrees) {
    if (std::fmod(double(degrees), 360.0) == 0 || image.isNull()) return image;
    return QPixmap::fromImage(imageRotated(image.toImage(), degrees));
}

// ---- Stacking -----------------------------------------------------------------------------------------------

namespace {
QList<QWidget*> childWidgets(QWidget* view) {
    QList<QWidget*> out;
    for (QObject* o : view->children())
        if (auto* w = qobject_cast<QWidget*>(o); w && !w->isWindow()) out.append(w);
    return out;
}
}  // namespace

void OVFixZPositions(QWidget* view) {
    if (!view) return;
    // A copy of the list is needed because raise() moves the widget to the end of its parent's
    // child list, which would upset a loop over the live list. Raising in order leaves the last
    // child on top.
    const QList<QWidget*> children = childWidgets(view);
    for (QWidget* child : children) child->raise();
    for (QWidget* child : children) OVFixZPositions(child);
}

// For A with children A1 and A2, followed by B, and a current value of 0: A gets 1, A1 2, A2 3, B
// 4, and 5 is returned. Null entries use up no number.
uint64_t fixZPositionsForViews(const QList<QWidget*>& views, uint64_t currentZPosition) {
    uint64_t next = currentZPosition + 1;
    for (QWidget* view : views) {
        if (!view) continue;
        view->setProperty("ovZPosition", QVariant::fromValue<qulonglong>(next++));
        // `next - 1` is the number just given to this view, so its children continue right after
        // it.
        next = fixZPositionsForViews(childWidgets(view), next - 1);
    }
    return next;
}

void fixSublayersPositions(QWidget* view) {
    if (!view) return;
    view->setProperty("ovZPosition", QVariant::fromValue<qulonglong>(1));
    fixZPositionsForViews(childWidgets(view), 1);
}

// ---- Standard folders ---------------------------------------------------------------------------------------

std::optional<std::string> findOrCreateDirectory(OVSearchPathDirectory directory, OVSearchPathDomain,
                                                 const std::string& appendComponent, OVError* error) {
    namespace fs = std::filesystem;
    fs::path base;
    switch (directory) {
        case OVSearchPathDirectory::ApplicationSupport:
            base = OVPaths::dataHomeDirectory();
            break;
        case OVSearchPathDirectory::Caches:
            base = OVPaths::cacheHomeDirectory();
            break;
        case OVSearchPathDirectory::Documents:
            base = OVPaths::homeDirectory() / "Documents";
            break;
        case OVSearchPathDirectory::Pictures:
            base = OVPaths::homeDirectory() / "Pictures";
            break;
        case OVSearchPathDirectory::Desktop:
            base = OVPaths::homeDirectory() / "Desktop";
            break;
    }
    if (base.empty()) {
        if (error)
            *error = OVError(kOVDirectoryLocationErrorDomain, OVDirectoryLocationErrorNoPath,
                             "No path found for directory in domain.");
        return std::nullopt;
    }
    // An empty component is handled apart because joining an empty path would add a trailing
    // separator to the folder.
    const fs::path path = appendComponent.empty() ? base : base / appendComponent;
    std::error_code ec;
    // Something exists there but is not a folder. This is checked before creation so that the
    // caller gets the specific error code instead of a system message.
    if (fs::exists(path, ec) && !fs::is_directory(path, ec)) {
        if (error)
            *error = OVError(kOVDirectoryLocationErrorDomain, OVDirectoryLocationErrorFileExists,
                             "File exists at requested directory location.");
        return std::nullopt;
    }
    if (!fs::is_directory(path, ec)) {
        fs::create_directories(path, ec);
        if (ec || !fs::is_directory(path)) {
            if (error) *error = OVError(kOVDirectoryLocationErrorDomain, 2, ec ? ec.message() : "Not a folder.");
            return std::nullopt;
        }
    }
    return path.string();
}

std::optional<std::string> applicationSupportDirectory() {
    std::string executable = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toStdString();
    // Keeps the component non-empty; with an empty one the result would be the shared data folder
    // itself.
    if (executable.empty()) executable = "crestel";
    OVError error;
    auto path =
        findOrCreateDirectory(OVSearchPathDirectory::ApplicationSupport, OVSearchPathDomain::User, executable, &error);
    if (!path) OVLog("Unable to find or create application support directory:\n%s", error.localizedDescription.c_str());
    return path;
}

}  // namespace ov
