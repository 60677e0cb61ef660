// Images of the window's body: the backgrounds behind the panels and the top bar.
#include "OVImageRecipes.h"

#include <QLinearGradient>

using namespace ovimages;

namespace {

// A flat dark tile with a faint grain so large areas do not band on cheap screens.
void grainTile(QPainter& p, QSizeF s, QColor base) {
    p.fillRect(QRectF(QPointF(0, 0), s), base);
    uint32_t seed = 0x9e3779b9u;
    for (int y = 0; y < int(s.height()); ++y)
        for (int x = 0; x < int(s.width()); ++x) {
            seed = seed * 1664525u + 1013904223u;
            const int v = int(seed >> 28) - 8;  // -8..7
            if (v > -6 && v < 6) continue;
            p.fillRect(QRectF(x, y, 1, 1), v > 0 ? QColor(255, 255, 255, 5) : QColor(0, 0, 0, 7));
        }
}

Registration backDarkGrey("back_dark_grey", 64, 64, [](QPainter& p, QSizeF s) { grainTile(p, s, palette::window); });

Registration topBar("top_bar", 16, 40, [](QPainter& p, QSizeF s) {
    QLinearGradient g(0, 0, 0, s.height());
    g.setColorAt(0.0, palette::panelLight);
    g.setColorAt(1.0, palette::bar);
    p.fillRect(QRectF(QPointF(0, 0), s), g);
    p.fillRect(QRectF(0, 0, s.width(), 1), palette::edgeLight);
    p.fillRect(QRectF(0, s.height() - 1, s.width(), 1), palette::line);
});

}  // namespace
