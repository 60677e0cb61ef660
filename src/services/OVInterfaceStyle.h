// The application's look: one calm dark palette, the interface's colours by role, the interface font, and colours
// given in 0-255 components.
#pragma once
#include <QColor>
#include <QFont>

class QApplication;

namespace ov {

// The interface font at a size in points as the layouts give them. Layout points are the widgets' logical
// pixels, so the size is set in pixels: text keeps the proportions of the layouts whatever the screen's DPI.
QFont OVInterfaceFont(qreal points, QFont::Weight weight = QFont::Normal);
// The family that stands in for the layouts' font.
QString OVInterfaceFontFamily();

// A colour from red, green and blue in 0-255 and alpha in 0-1.
QColor ovColorWithRed(qreal red, qreal green, qreal blue, qreal alpha = 1.0);

// Every colour the interface draws with, by the role it plays. Views read their colours here and write none of
// their own; the picture's colours (effects, masks) are not interface colours and are not listed.
enum class OVColorRole {
    // The application palette every window starts from.
    WindowBackground,
    FieldBackground,
    AlternateRowBackground,
    ToolTipBackground,
    TextPrimary,
    TextDisabled,
    ButtonFace,
    BevelLight,
    BevelMidlight,
    BevelMid,
    BevelDark,
    Selection,
    // The main window, the right-hand panel and its sections.
    ContentBackground,
    PanelBackground,
    SectionBackground,
    SectionTopLine,
    PanelEdgeLight,
    GrooveDark,
    GrooveLight,
    HairlineDark,
    PanelTitleText,
    TitleShadow,
    TabText,
    TabTextSelected,
    SelectionFrame,
    ErrorText,
    HintText,
    // The bar under the picture.
    BarText,
    BarSeparator,
    BarButtonText,
    StatusMessageText,
    // Buttons, text fields, sliders, the category switch and the panels' plates.
    ButtonText,
    EditingFieldBackground,
    TextShadow,
    SliderTrackDark,
    SliderTrackLight,
    SliderValueBar,
    SliderValueBackground,
    SliderText,
    SliderTitleText,
    SliderValueText,
    CategoryText,
    CategorySelected,
    CategoryFill,
    CategoryFillSelected,
    CategoryBorder,
    CategoryTopLine,
    CategoryTextShadow,
    CategoryDot,
    PresetCategoryFill,
    PresetCategoryFillSelected,
    PlateBackground,
    PlateBorder,
    PlateEdge,
    PlateHighlight,
    EdgeShadow,
    BottomShade,
    TrashHighlight,
    // Rows of the layers and presets lists.
    LayerRow,
    LayerRowSelected,
    LayerRowSeparator,
    LayerNameText,
    LayersHeaderBackground,
    ThumbnailBackground,
    PresetText,
    // Drawn over or beside the picture.
    CompareSeparator,
    LabelPlate,
    GuideShadow,
    ZoomFrameInner,
    NavigatorWell,
    BrushRingLight,
    BrushRingFill,
    BrushRingDark,
    BrushSoftnessRing,
    // Sheets, floating windows and the open window.
    OverlayDimming,
    SheetVeil,
    SheetBackground,
    SheetBorder,
    HudBackground,
    TipsBackground,
    SpinnerFin,
    DropArea,
    DropAreaTargeted,
    DropAreaBorder,
    DropAreaBorderTargeted,
    Count
};

// The colour of a role.
QColor OVInterfaceColor(OVColorRole role);
// The colour of a role with another alpha (0-1), for fading a role in and out.
QColor OVInterfaceColor(OVColorRole role, qreal alpha);

// Fusion style with the dark palette and the interface font, for every window of the program.
void OVApplyInterfaceStyle(QApplication& app);

}  // namespace ov
