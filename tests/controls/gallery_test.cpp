// The control gallery: every control in its states on one dark panel, rendered at 2x into
// build/shots/controls-gallery.png for a person to look at.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QLabel>
#include <QPainter>

#include "controls/OVSlider.h"
#include "controls/OVSliderParts.h"
#include "services/OVInterfaceStyle.h"
#include "support/OVQtTestSupport.h"

using namespace ov;

namespace {

class Gallery {
public:
    Gallery() {
        root.setAutoFillBackground(true);
        QPalette p = root.palette();
        p.setColor(QPalette::Window, QColor(36, 36, 38));
        root.setPalette(p);
        grid = new QGridLayout(&root);
        grid->setContentsMargins(18, 18, 18, 18);
        grid->setHorizontalSpacing(16);
        grid->setVerticalSpacing(10);
    }
    // A caption in the left column and the control beside it.
    template <class W>
    W* add(const QString& caption, W* widget, int height = -1) {
        auto* label = new QLabel(caption, &root);
        label->setFont(OVInterfaceFont(10));
        label->setStyleSheet("color: rgb(130,130,134)");
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (height > 0) widget->setFixedHeight(height);
        grid->addWidget(widget, row, 1);
        ++row;
        return widget;
    }
    void section(const QString& title) {
        auto* label = new QLabel(title, &root);
        label->setFont(OVInterfaceFont(12, QFont::DemiBold));
        label->setStyleSheet("color: rgb(200,200,204); padding-top: 6px");
        grid->addWidget(label, row++, 0, 1, 2);
    }
    QWidget root;
    QGridLayout* grid;
    int row = 0;
};

OVSlider* makeSlider(QWidget* parent, const QString& label, double min, double max, double def, double value) {
    auto* s = new OVSlider(parent);
    s->setMinValue(min);
    s->setMaxValue(max);
    s->setDefaultValue(def);
    s->setValue(value);
    s->setLabel(label);
    s->setShowsValueWithColor(true);
    s->setFixedWidth(300);
    return s;
}

TEST(ControlGallery, RendersEveryControlInItsStates) {
    Gallery g;
    g.section("Slider");
    g.add("at default", makeSlider(&g.root, "Exposure", -100, 100, 0, 0));
    g.add("positive", makeSlider(&g.root, "Contrast", -100, 100, 0, 45));
    g.add("negative", makeSlider(&g.root, "Highlights", -100, 100, 0, -60));
    auto* zeroBased = g.add("0..100 from 0", makeSlider(&g.root, "Amount", 0, 100, 0, 70));
    zeroBased->maximizeSliderRange();
    auto* asym = g.add("asymmetric range", makeSlider(&g.root, "Clarity", -50, 150, 0, 90));
    asym->setShowGrade(true);
    auto* temp = g.add("colour track", makeSlider(&g.root, "Temperature", -100, 100, 0, 30));
    temp->setGradientColors({QColor(60, 110, 210), QColor(200, 200, 200), QColor(230, 190, 60)});
    auto* sat = g.add("saturation", makeSlider(&g.root, "Saturation", -100, 100, 0, 40));
    sat->setGradientColors({QColor(128, 128, 128), QColor(200, 60, 60), QColor(60, 200, 60), QColor(60, 60, 200)});
    auto* hi = g.add("highlighted", makeSlider(&g.root, "Shadows", -100, 100, 0, 25));
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(hi->sliderView(), &enter);
    auto* off = g.add("disabled", makeSlider(&g.root, "Vignette", -100, 100, 0, -20));
    off->setEnabled(false);
    auto* body = g.add("body only", makeSlider(&g.root, "Zoom", 0, 100, 50, 80));
    body->setShowOnlyBody(true);

    g.root.resize(g.root.sizeHint().expandedTo(QSize(460, 0)));
    g.root.show();
    ovtest::spin(std::chrono::milliseconds(30));
    const QImage shot = ovtest::grabWidget(g.root, 2.0);
    const QString path = ovtest::saveShot(shot, "controls-gallery.png");
    EXPECT_FALSE(shot.isNull());
    // Not one flat colour: the controls drew something.
    QImage small = shot.scaled(64, 64);
    int distinct = 0;
    QRgb first = small.pixel(0, 0);
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) distinct += small.pixel(x, y) != first;
    EXPECT_GT(distinct, 100) << path.toStdString();
}

}  // namespace
