// The recipes of the interface images: each draws one named image in points; the generator renders every recipe
// at 1x and 2x into resources/Images. One source file a family of images, each registering its recipes.
#pragma once
#include <QColor>
#include <QPainter>
#include <QSizeF>
#include <functional>
#include <string>
#include <vector>

namespace ovimages {

using DrawFn = std::function<void(QPainter& painter, QSizeF size)>;

struct Recipe {
    std::string name;
    QSizeF size;  // in points
    DrawFn draw;
};

void registerRecipe(Recipe recipe);
const std::vector<Recipe>& recipes();

struct Registration {
    Registration(const char* name, qreal width, qreal height, DrawFn draw) {
        registerRecipe({name, QSizeF(width, height), std::move(draw)});
    }
};

// The shared palette of the interface: one calm, dark look.
namespace palette {
inline const QColor window{43, 43, 45};  // the window's body behind the panels
inline const QColor panel{36, 36, 38};  // the right-hand panels
inline const QColor panelLight{52, 52, 55};  // raised surfaces: buttons, headers
inline const QColor bar{30, 30, 32};  // top bar, info bars
inline const QColor canvas{24, 24, 25};  // around the photograph
inline const QColor line{20, 20, 21};  // hairlines between areas
inline const QColor edgeLight{68, 68, 72};  // top edges that catch light
inline const QColor text{220, 220, 222};
inline const QColor textDim{140, 140, 145};
inline const QColor accent{86, 130, 190};  // selection, the value bar, pushed states
inline const QColor accentLight{120, 160, 215};
}  // namespace palette

}  // namespace ovimages
