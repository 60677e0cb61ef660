// The character a key types in the current keyboard layout, read through xkbcommon.
#include "controls/OVKeyEquivalent.h"

#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <mutex>

namespace ov {

namespace {

// Finds the character a key types without modifiers, in a layout that can type a to z.
// keyEquivalent() fills this process-wide cache on first use and passes the keymap and active
// layout to keyEquivalentForKeycode(), which chooses the layout and reads the character from a
// short-lived xkb state. The mutex is held for loading, lookup and reset alike. A reset drops the
// keymap but keeps the context for the next load.
struct KeymapCache {
    std::mutex mutex;
    xkb_context* context = nullptr;
    xkb_keymap* keymap = nullptr;
    uint32_t activeLayout = 0;
    bool loaded = false;
};

KeymapCache& keymapCache() {
    // Never deleted, so it can still be used while static objects are destroyed at exit.
    static KeymapCache* cache = new KeymapCache();
    return *cache;
}

// The keyboard's keymap from the X server when the program runs on X11, else the system's default keymap
// (XKB_DEFAULT_* or the compiled-in defaults).
void loadKeymap(KeymapCache& c) {
    // Set before anything can fail, so a failed load is not repeated at each key press; lookups
    // give nothing until a reset.
    c.loaded = true;
    if (!c.context) c.context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    if (!c.context) return;
    if (auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr) {
        xcb_connection_t* connection = x11->connection();
        if (connection &&
            xkb_x11_setup_xkb_extension(connection, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
                                        XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, nullptr, nullptr)) {
            const int32_t device = xkb_x11_get_core_keyboard_device_id(connection);
            if (device >= 0) {
                c.keymap = xkb_x11_keymap_new_from_device(c.context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
                if (c.keymap) {
                    // The active layout is read once, at load; a later switch is seen only after a
                    // reset.
                    if (xkb_state* state = xkb_x11_state_new_from_device(c.keymap, connection, device)) {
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
    // Also reached when a step of the X11 path above gave no keymap.
    c.keymap = xkb_keymap_new_from_names(c.context, nullptr, XKB_KEYMAP_COMPILE_NO_FLAGS);
    c.activeLayout = 0;
}

// The character of a key in one layout, no modifiers.
std::optional<QString> characterInLayout(uint32_t keycode, xkb_keymap* keymap, uint32_t layout) {
    xkb_state* state = xkb_state_new(keymap);
    if (!state) return std::nullopt;
    // Zero masks mean no Shift, Caps Lock or other modifier; the layout goes in as the locked one.
    xkb_state_update_mask(state, 0, 0, 0, 0, 0, layout);
    char buffer[16] = {};
    const int n = xkb_state_key_get_utf8(state, keycode, buffer, sizeof buffer);
    xkb_state_unref(state);
    // The returned length is what the whole text needs, so 16 or more means the buffer cut it
    // short.
    if (n <= 0 || size_t(n) >= sizeof buffer) return std::nullopt;
    const QString text = QString::fromUtf8(buffer, n);
    if (text.isEmpty()) return std::nullopt;
    // The first character produced (a surrogate pair counts as one).
    return text.left(text.at(0).isHighSurrogate() && text.size() > 1 ? 2 : 1);
}

}  // namespace

bool isASCIICapableLayout(xkb_keymap* keymap, uint32_t layout) {
    if (!keymap || layout >= xkb_keymap_num_layouts(keymap)) return false;
    uint32_t letters = 0;  // bit i: letter 'a' + i seen
    const xkb_keycode_t lo = xkb_keymap_min_keycode(keymap), hi = xkb_keymap_max_keycode(keymap);
    // The second condition ends the loop if the key code wraps round to 0 after the largest value.
    for (xkb_keycode_t key = lo; key <= hi && key >= lo; ++key) {
        const xkb_keysym_t* syms = nullptr;
        // Level 0 is the one typed without Shift.
        const int n = xkb_keymap_key_get_syms_by_level(keymap, key, layout, 0, &syms);
        for (int i = 0; i < n; ++i) {
            const uint32_t u = xkb_keysym_to_utf32(syms[i]);
            if (u >= 'a' && u <= 'z') letters |= 1u << (u - 'a');
        }
    }
    // Bits 0 to 25 must all be set, so one missing letter rules the layout out.
    return letters == (1u << 26) - 1;
}

std::optional<QString> keyEquivalentForKeycode(uint32_t keycode, xkb_keymap* keymap, uint32_t activeLayout) {
    if (!keymap || keycode == 0 || !xkb_keycode_is_legal_ext(keycode)) return std::nullopt;
    const uint32_t count = xkb_keymap_num_layouts(keymap);
    std::optional<uint32_t> layout;
    // With a Russian layout active at index 1 and a US one at 0, this test fails and the loop
    // below picks 0.
    if (activeLayout < count && isASCIICapableLayout(keymap, activeLayout)) layout = activeLayout;
    for (uint32_t i = 0; !layout && i < count; ++i)
        if (isASCIICapableLayout(keymap, i)) layout = i;
    if (!layout) return std::nullopt;
    return characterInLayout(keycode, keymap, *layout);
}

std::optional<QString> keyEquivalent(const QKeyEvent& event) {
    const uint32_t keycode = event.nativeScanCode();
    if (keycode == 0) return std::nullopt;
    KeymapCache& c = keymapCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.loaded) loadKeymap(c);
    return keyEquivalentForKeycode(keycode, c.keymap, c.activeLayout);
}

void resetKeyEquivalentKeymap() {
    KeymapCache& c = keymapCache();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (c.keymap) xkb_keymap_unref(c.keymap);
    c.keymap = nullptr;
    c.loaded = false;
}

}  // namespace ov
