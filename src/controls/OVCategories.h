// Small extensions shared by the whole interface: digests of data and strings, building a view by its class
// name, the character a key types in the current keyboard layout, text measuring, image rotation, re-stacking
// child views in their list order, and standard folders created on demand.
#pragma once
#include <QImage>
#include <QList>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>
#include <cstdint>
#include <optional>
#include <string>

#include "foundation/OVError.h"

class QKeyEvent;
class QObject;
class QWidget;
struct xkb_keymap;

namespace ov {

// ---- Digests ------------------------------------------------------------------------------------------------
// MD5 of the bytes as 32 lower-case hexadecimal digits.
std::string OVDataMD5(const QByteArray& data);
// The same over the string's UTF-8 bytes up to the first zero byte.
std::string OVStringMD5(const QString& string);

// ---- Views by class name ------------------------------------------------------------------------------------
// Builds the view registered under `name` (OVViewFactory) for the owner, inside `parent` when given. On success
// the built view is the one top-level object handed back through `topLevelObjects` (when not null). False, with
// nothing handed back, when no builder has the name or it builds nothing.
bool customLoadNibNamed(const std::string& name, QObject* owner, QList<QObject*>* topLevelObjects,
                        QWidget* parent = nullptr);

// ---- Key character ------------------------------------------------------------------------------------------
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

// ---- Text measuring -----------------------------------------------------------------------------------------
// A text with attributes: the base character format (font, spacing) and ranges that differ from it.
struct OVAttributedString {
    QString string;
    QTextCharFormat format;
    QList<QTextLayout::FormatRange> ranges;
};

// The process-wide typesetter setting: -1 means the default. Qt has one typesetter, so any other value only
// switches off kerning for the next measurement; every measurement sets it back to -1.
extern int gNSStringGeometricsTypesetterBehavior;

// The size the text takes when laid out in a box of width x height (lines wrapped at the width; lines that do
// not fit within the height are not laid out); zero for an empty text. A last empty line after a final line
// break does not count.
QSizeF sizeForWidth(const OVAttributedString& text, qreal width, qreal height);
qreal heightForWidth(const OVAttributedString& text, qreal width);  // height unbounded
qreal widthForHeight(const OVAttributedString& text, qreal height);  // width unbounded
QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QTextCharFormat& attributes);
qreal heightForWidth(const QString& text, qreal width, const QTextCharFormat& attributes);
qreal widthForHeight(const QString& text, qreal height, const QTextCharFormat& attributes);
// With a font; a null font is logged ("... Error: cannot compute size with nil font") and gives zero.
QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QFont* font);
qreal heightForWidth(const QString& text, qreal width, const QFont* font);
qreal widthForHeight(const QString& text, qreal height, const QFont* font);

// ---- Rotation -----------------------------------------------------------------------------------------------
// The image turned counter-clockwise by `degrees` about its centre. The angle is taken modulo 360 with its
// sign; 0 gives the image itself (the same shared pixels). For ±90 and ±270 the canvas is the original with
// width and height swapped, for ±180 the original size, and for any other angle a square of side
// max(width, height) + 20 points; the image is drawn centred, replacing what is under it.
QImage imageRotated(const QImage& image, float degrees);
QPixmap imageRotated(const QPixmap& image, float degrees);

// ---- Stacking -----------------------------------------------------------------------------------------------
// Re-stacks the view's children, depth first, so that they are drawn in the order of the child list.
void OVFixZPositions(QWidget* view);
// Numbers the views and their children depth first, in list order, starting at current + 1 (the number is kept
// in the widget property "ovZPosition"); returns the next free number.
uint64_t fixZPositionsForViews(const QList<QWidget*>& views, uint64_t currentZPosition);
// The view gets number 1 and its children are numbered from there.
void fixSublayersPositions(QWidget* view);

// ---- Standard folders ---------------------------------------------------------------------------------------
enum class OVSearchPathDirectory { ApplicationSupport, Caches, Documents, Pictures, Desktop };
enum class OVSearchPathDomain { User };
inline constexpr const char* kOVDirectoryLocationErrorDomain = "DirectoryLocationDomain";
enum : int64_t { OVDirectoryLocationErrorNoPath = 0, OVDirectoryLocationErrorFileExists = 1 };

// The folder (with the component appended when not empty), made with any missing parents. Errors: code 0 "No
// path found for directory in domain.", code 1 "File exists at requested directory location." (a file is in
// the way), or the system's reason when it cannot be made (code 2).
std::optional<std::string> findOrCreateDirectory(OVSearchPathDirectory directory, OVSearchPathDomain domain,
                                                 const std::string& appendComponent, OVError* error);
// The user's application-support folder with the program's name appended; logged and none on failure.
std::optional<std::string> applicationSupportDirectory();

}  // namespace ov
