// The character a key types in the current keyboard layout, read through xkbcommon.
#pragma once
#include <QString>
#include <cstdint>
#include <optional>

class QKeyEvent;
struct xkb_keymap;

namespace ov {

// The character that the event's key produces with no modifier keys in the current ASCII-capable keyboard
// layout (the active layout when it is one, else the first of the keyboard's layouts that is); none when there
// is no such layout, the event carries no key code, or the key produces no character. Key codes are X key codes
// (the event's native scan code on X11).
std::optional<QString> keyEquivalent(const QKeyEvent& event);
// The same for a key code in a given keymap, with `activeLayout` the layout in use.
std::optional<QString> keyEquivalentForKeycode(uint32_t keycode, xkb_keymap* keymap, uint32_t activeLayout);
// Whether the layout's unshifted keys type every letter a to z.
bool isASCIICapableLayout(xkb_keymap* keymap, uint32_t layout);
// Forgets the keymap read from the keyboard, so the next call reads it again (after a layout change).
void resetKeyEquivalentKeymap();

}  // namespace ov
