// The application's look: one calm dark palette, the interface font, and colours given in 0-255 components.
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

// Fusion style with the dark palette and the interface font, for every window of the program.
void OVApplyInterfaceStyle(QApplication& app);

}  // namespace ov
