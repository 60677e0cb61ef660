// make_images OUTPUT_DIR [NAME...]: renders every interface image recipe (or the named ones) at 1x and 2x into
// OUTPUT_DIR as NAME.png and NAME@2x.png. make_images --app-icon DIR: the application's icon at the desktop's
// sizes under DIR/hicolor.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <cstdio>
#include <map>
#include <set>

#include "OVImageRecipes.h"

namespace ovimages {

namespace {
// Collects the recipes and renders them to PNG files. The global Registration objects of the image
// sources call registerRecipe before main starts, and main then walks the one shared list, drawing
// each chosen recipe once per scale. The list is created on first use because the initialization
// order of globals across source files is not fixed, so a plain global vector could be filled
// before it was constructed.
std::vector<Recipe>& store() {
    static std::vector<Recipe>* r = new std::vector<Recipe>();
    return *r;
}
}  // namespace

void registerRecipe(Recipe recipe) { store().push_back(std::move(recipe)); }
int writeAppIcons(const QString& outDir, const QString& name);
const std::vector<Recipe>& recipes() { return store(); }

}  // namespace ovimages

int main(int argc, char** argv) {
    // Must be set before QGuiApplication is constructed, which picks the platform plugin;
    // offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_images OUTPUT_DIR [NAME...]\n");
        return 2;
    }
    if (QString(argv[1]) == "--app-icon") {
        const int n =
            argc == 3 ? ovimages::writeAppIcons(QString::fromLocal8Bit(argv[2]), "com.orvane.crestelPro") : -1;
        // A wrong argument count exits with 2, a failed directory or file write with 1.
        if (n < 0) return argc == 3 ? 1 : 2;
        std::printf("make_images: %d icon sizes written to %s\n", n, argv[2]);
        return 0;
    }
    const QString outDir = QString::fromLocal8Bit(argv[1]);
    std::set<std::string> only;
    for (int i = 2; i < argc; ++i) only.insert(argv[i]);
    if (!QDir().mkpath(outDir)) {
        std::fprintf(stderr, "make_images: cannot create %s\n", argv[1]);
        return 1;
    }
    std::map<std::string, int> seen;
    int written = 0;
    for (const auto& recipe : ovimages::recipes()) {
        // Counted before the name filter, so a duplicate stops the run even when that name was not
        // requested.
        if (++seen[recipe.name] > 1) {
            std::fprintf(stderr, "make_images: two recipes are named %s\n", recipe.name.c_str());
            return 1;
        }
        if (!only.empty() && !only.count(recipe.name)) continue;
        for (int ratio : {1, 2}) {
            // An 18 by 10 point recipe gives 18x10 and 36x20 pixels.
            const QSize pixels(qRound(recipe.size.width() * ratio), qRound(recipe.size.height() * ratio));
            QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            {
                // The inner scope ends the painter before the image is saved.
                QPainter painter(&image);
                painter.setRenderHint(QPainter::Antialiasing);
                painter.setRenderHint(QPainter::SmoothPixmapTransform);
                painter.scale(ratio, ratio);
                recipe.draw(painter, recipe.size);
            }
            const QString file =
                outDir + "/" + QString::fromStdString(recipe.name) + (ratio == 2 ? "@2x" : "") + ".png";
            if (!image.save(file, "PNG")) {
                std::fprintf(stderr, "make_images: cannot write %s\n", file.toLocal8Bit().constData());
                return 1;
            }
        }
        // Counts recipes, not files: each one yields two PNGs.
        ++written;
    }
    std::printf("make_images: %d images written to %s\n", written, argv[1]);
    return 0;
}
