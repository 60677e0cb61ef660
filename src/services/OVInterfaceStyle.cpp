// The dark palette and interface font shared by the application, the extension host and the tests.
#include "services/OVInterfaceStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>
#include <algorithm>
#include <iterator>

namespace ov {

// Supplies the interface's font and colours and applies them to the application. Colours live in
// one constant table with a row for each role; a lookup uses the role's number as the row index,
// and compile-time checks keep the table and the enum in step. The style setup reads its palette
// through the same lookup, so the palette and code that asks for a role directly share the same
// values. The font family is picked once, on the first call, and kept; that call needs the
// application object to exist, because it queries the font database.
QString OVInterfaceFontFamily() {
    // Inter is installed with the program's packages; a plain sans-serif stands in where it is missing.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        // Tried in order of preference, so Inter wins when both are installed.
        for (const char* wanted : {"Inter", "DejaVu Sans"})
            if (families.contains(QString::fromLatin1(wanted))) return QString::fromLatin1(wanted);
        return QString::fromLatin1("Sans Serif");
    }();
    return family;
}

QFont OVInterfaceFont(qreal points, QFont::Weight weight) {
    QFont font(OVInterfaceFontFamily());
    // The size is set in pixels, so text does not grow with the screen's reported DPI: 12 gives 12
    // pixels and 11.5 rounds to 12. The lower limit of 1 is there because Qt rejects a pixel size
    // of zero or less.
    font.setPixelSize(qMax(1, qRound(points)));
    font.setWeight(weight);
    // Glyph outlines keep their designed shapes and are not snapped to the pixel grid.
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Colour channels come in 0-255 but alpha in 0-1, so passing 128 as alpha gives an opaque colour.
// Values outside the range are clamped: a red of 300 becomes 1.0, a negative one 0. Working in
// fractions lets a channel such as 0.95 * 255 = 242.25 through without rounding it to a whole step
// first.
QColor ovColorWithRed(qreal red, qreal green, qreal blue, qreal alpha) {
    auto unit = [](qreal v) { return qBound<qreal>(0.0, v / 255.0, 1.0); };
    return QColor::fromRgbF(unit(red), unit(green), unit(blue), qBound<qreal>(0.0, alpha, 1.0));
}

namespace {

// Red, green and blue in 0-255 (fractions where a colour was chosen in 0-1), alpha in 0-1.
struct ColorRow {
    // Not needed by the lookup, which goes by position; it lets the compile-time check prove that
    // the row sits at its role's index.
    OVColorRole role;
    qreal red, green, blue, alpha;
};

// The row order must equal the order of OVColorRole, because rowOf() indexes by the role's number.
// A new role needs its row at the same place in the sequence, not simply at the end of a group
// that looks fitting.
constexpr ColorRow kColors[] = {
    // The application palette every window starts from.
    {OVColorRole::WindowBackground, 43, 43, 45, 1.0},
    {OVColorRole::FieldBackground, 30, 30, 32, 1.0},
    {OVColorRole::AlternateRowBackground, 37, 37, 39, 1.0},
    {OVColorRole::ToolTipBackground, 24, 24, 26, 1.0},
    {OVColorRole::TextPrimary, 220, 220, 222, 1.0},
    {OVColorRole::TextDisabled, 130, 130, 134, 1.0},
    {OVColorRole::ButtonFace, 52, 52, 55, 1.0},
    {OVColorRole::BevelLight, 70, 70, 74, 1.0},
    {OVColorRole::BevelMidlight, 58, 58, 62, 1.0},
    {OVColorRole::BevelMid, 36, 36, 38, 1.0},
    {OVColorRole::BevelDark, 22, 22, 24, 1.0},
    {OVColorRole::Selection, 86, 130, 190, 1.0},
    // The main window, the right-hand panel and its sections.
    {OVColorRole::ContentBackground, 30, 30, 32, 1.0},
    {OVColorRole::PanelBackground, 36, 36, 38, 1.0},
    {OVColorRole::SectionBackground, 40, 40, 42, 1.0},
    {OVColorRole::SectionTopLine, 24, 24, 25, 1.0},
    {OVColorRole::PanelEdgeLight, 97, 97, 97, 1.0},
    {OVColorRole::GrooveDark, 29, 29, 29, 1.0},
    {OVColorRole::GrooveLight, 54, 54, 54, 1.0},
    {OVColorRole::HairlineDark, 20, 20, 21, 1.0},
    {OVColorRole::PanelTitleText, 194, 194, 194, 1.0},
    {OVColorRole::TitleShadow, 0, 0, 0, 200 / 255.0},
    {OVColorRole::TabText, 150, 150, 154, 1.0},
    {OVColorRole::TabTextSelected, 240, 240, 242, 1.0},
    {OVColorRole::SelectionFrame, 201, 174, 110, 1.0},
    {OVColorRole::ErrorText, 230, 70, 60, 1.0},
    {OVColorRole::HintText, 140, 140, 145, 1.0},
    // The bar under the picture.
    {OVColorRole::BarText, 170, 170, 170, 1.0},
    {OVColorRole::BarSeparator, 27, 27, 27, 1.0},
    {OVColorRole::BarButtonText, 192, 192, 192, 1.0},
    {OVColorRole::StatusMessageText, 220, 220, 224, 1.0},
    // Buttons, text fields, sliders, the category switch and the panels' plates.
    {OVColorRole::ButtonText, 0.95 * 255, 0.95 * 255, 0.95 * 255, 1.0},
    {OVColorRole::EditingFieldBackground, 22, 22, 24, 1.0},
    {OVColorRole::TextShadow, 0, 0, 0, 128 / 255.0},
    {OVColorRole::SliderTrackDark, 27, 27, 27, 1.0},
    {OVColorRole::SliderTrackLight, 75, 75, 75, 1.0},
    {OVColorRole::SliderValueBar, 203, 159, 59, 1.0},
    {OVColorRole::SliderValueBackground, 211, 211, 211, 26 / 255.0},
    {OVColorRole::SliderText, 175, 175, 175, 1.0},
    {OVColorRole::SliderTitleText, 175, 175, 178, 1.0},
    {OVColorRole::SliderValueText, 228, 228, 230, 1.0},
    {OVColorRole::CategoryText, 210, 210, 210, 1.0},
    {OVColorRole::CategorySelected, 255, 197, 73, 1.0},
    {OVColorRole::CategoryFill, 54, 54, 54, 1.0},
    {OVColorRole::CategoryFillSelected, 38, 38, 38, 1.0},
    {OVColorRole::CategoryBorder, 33, 33, 33, 1.0},
    {OVColorRole::CategoryTopLine, 13, 13, 13, 1.0},
    {OVColorRole::CategoryTextShadow, 0, 0, 0, 160 / 255.0},
    {OVColorRole::CategoryDot, 110, 110, 110, 1.0},
    {OVColorRole::PresetCategoryFill, 0.32 * 255, 0.32 * 255, 0.32 * 255, 1.0},
    {OVColorRole::PresetCategoryFillSelected, 0.26 * 255, 0.26 * 255, 0.26 * 255, 1.0},
    {OVColorRole::PlateBackground, 92, 93, 94, 1.0},
    {OVColorRole::PlateBorder, 39, 40, 41, 1.0},
    {OVColorRole::PlateEdge, 36, 38, 39, 1.0},
    {OVColorRole::PlateHighlight, 110, 111, 111, 1.0},
    {OVColorRole::EdgeShadow, 0, 0, 0, 64 / 255.0},
    {OVColorRole::BottomShade, 0, 0, 0, 179 / 255.0},
    {OVColorRole::TrashHighlight, 160, 50, 40, 70 / 255.0},
    // Rows of the layers and presets lists.
    {OVColorRole::LayerRow, 66, 66, 66, 1.0},
    {OVColorRole::LayerRowSelected, 96, 96, 96, 1.0},
    {OVColorRole::LayerRowSeparator, 40, 40, 41, 1.0},
    {OVColorRole::LayerNameText, 200, 200, 202, 1.0},
    {OVColorRole::LayersHeaderBackground, 52, 52, 55, 1.0},
    {OVColorRole::ThumbnailBackground, 30, 30, 31, 1.0},
    {OVColorRole::PresetText, 175, 175, 175, 1.0},
    // Drawn over or beside the picture.
    {OVColorRole::CompareSeparator, 255, 0, 0, 1.0},
    {OVColorRole::LabelPlate, 0, 0, 0, 128 / 255.0},
    {OVColorRole::GuideShadow, 0, 0, 0, 51 / 255.0},
    {OVColorRole::ZoomFrameInner, 0.3 * 255, 0.3 * 255, 0.3 * 255, 1.0},
    {OVColorRole::NavigatorWell, 24, 24, 25, 1.0},
    {OVColorRole::BrushRingLight, 255, 255, 255, 0.7},
    {OVColorRole::BrushRingFill, 255, 255, 255, 0.15},
    {OVColorRole::BrushRingDark, 0, 0, 0, 0.7},
    {OVColorRole::BrushSoftnessRing, 255, 255, 0, 0.5},
    // Sheets, floating windows and the open window.
    {OVColorRole::OverlayDimming, 0, 0, 0, 153 / 255.0},
    {OVColorRole::SheetVeil, 0, 0, 0, 110 / 255.0},
    {OVColorRole::SheetBackground, 32, 32, 34, 0.96},
    {OVColorRole::SheetBorder, 70, 70, 74, 1.0},
    {OVColorRole::HudBackground, 40, 40, 42, 1.0},
    {OVColorRole::TipsBackground, 34, 34, 36, 1.0},
    {OVColorRole::SpinnerFin, 200, 200, 205, 1.0},
    {OVColorRole::DropArea, 30, 30, 32, 1.0},
    {OVColorRole::DropAreaTargeted, 50, 62, 80, 1.0},
    {OVColorRole::DropAreaBorder, 78, 78, 82, 1.0},
    {OVColorRole::DropAreaBorderTargeted, 120, 160, 215, 1.0},
};
// Catches a role added without a row, or a row without a role. It counts only, so two swapped rows
// would pass here and are left to the order check below.
static_assert(std::size(kColors) == size_t(OVColorRole::Count), "a colour role without a row");
// Compares each row's role with its own index during compilation. If rows 3 and 4 were swapped,
// the loop would stop at i = 3 and return false, and the build would fail instead of two roles
// silently trading colours.
constexpr bool rowsInRoleOrder() {
    for (size_t i = 0; i < std::size(kColors); ++i)
        if (kColors[i].role != OVColorRole(i)) return false;
    return true;
}
static_assert(rowsInRoleOrder(), "the colour rows are not in the roles' order");

const ColorRow& rowOf(OVColorRole role) {
    const auto i = size_t(role);
    // Debug builds stop on a number outside the table, such as OVColorRole::Count itself. Where
    // the assertion is compiled out, the clamp below returns the last row, so the read stays
    // inside the array.
    Q_ASSERT(i < std::size(kColors));
    return kColors[std::min(i, std::size(kColors) - 1)];
}

}  // namespace

QColor OVInterfaceColor(OVColorRole role) {
    const ColorRow& row = rowOf(role);
    return ovColorWithRed(row.red, row.green, row.blue, row.alpha);
}

// Takes only the row's red, green and blue; the given alpha replaces the table's and is not
// multiplied with it. TitleShadow with 0.5 gives black at 0.5, whatever its row says.
QColor OVInterfaceColor(OVColorRole role, qreal alpha) {
    const ColorRow& row = rowOf(role);
    return ovColorWithRed(row.red, row.green, row.blue, alpha);
}

void OVApplyInterfaceStyle(QApplication& app) {
    // Fusion paints its controls from the palette, which is what lets the colours below take
    // effect. The application takes ownership of the style object.
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    using R = OVColorRole;
    const QColor text = OVInterfaceColor(R::TextPrimary), dimText = OVInterfaceColor(R::TextDisabled);
    const QColor highlight = OVInterfaceColor(R::Selection);
    // Without a colour group, setColor() writes the active, inactive and disabled groups alike.
    p.setColor(QPalette::Window, OVInterfaceColor(R::WindowBackground));
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, OVInterfaceColor(R::FieldBackground));
    p.setColor(QPalette::AlternateBase, OVInterfaceColor(R::AlternateRowBackground));
    p.setColor(QPalette::ToolTipBase, OVInterfaceColor(R::ToolTipBackground));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dimText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, OVInterfaceColor(R::ButtonFace));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, OVInterfaceColor(R::BevelLight));
    p.setColor(QPalette::Midlight, OVInterfaceColor(R::BevelMidlight));
    p.setColor(QPalette::Mid, OVInterfaceColor(R::BevelMid));
    p.setColor(QPalette::Dark, OVInterfaceColor(R::BevelDark));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    // 130 raises the brightness by 30 percent: the selection's 86, 130, 190 becomes about 112,
    // 169, 247, which keeps links readable on the dark background.
    p.setColor(QPalette::Link, highlight.lighter(130));
    // Has to follow the calls above, since those also fill the disabled group and would overwrite
    // the dimmed text.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimText);
    // Handed over once complete, as the application keeps its own copy and later changes to p
    // would not reach it.
    app.setPalette(p);
    app.setFont(OVInterfaceFont(12));
}

}  // namespace ov
