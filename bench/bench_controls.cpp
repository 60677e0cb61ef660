// Paint times of the interface controls at 2x (a 2x screen's backing store): the slider while its value moves,
// the drop view (its frame composed once and kept, against composing it for every paint), the progress indicator
// while it spins, and a three-part image from its cache. Figure to read: every paint under 1 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "controls/OVControlSupport.h"
#include "controls/OVDropView.h"
#include "controls/OVProgressIndicator.h"
#include "controls/OVSlider.h"
#include "services/OVInterfaceStyle.h"

using namespace ov;

namespace {

// Renders the widget (with its children) as a paint of the window system would, into a 2x image.
void paint2x(QWidget& widget, QImage& target) {
    target.fill(Qt::transparent);
    QPainter painter(&target);
    widget.render(&painter, QPoint(), QRegion(), QWidget::DrawChildren);
}

QImage image2x(QSize size) {
    QImage image(size * 2, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(2.0);
    return image;
}

void BM_SliderPaint(benchmark::State& state) {
    OVSlider slider;
    slider.resize(300, 22);
    slider.setMinValue(-100);
    slider.setMaxValue(100);
    slider.setDefaultValue(0);
    slider.setLabel("Exposure");
    slider.setShowsValueWithColor(true);
    QImage target = image2x(slider.size());
    int i = 0;
    for (auto _ : state) {
        slider.setValue(double(i++ % 200) - 100.0);  // the thumb, the value bar and the number change each time
        paint2x(slider, target);
    }
}
BENCHMARK(BM_SliderPaint)->Unit(benchmark::kMicrosecond);

void BM_SliderPaintColourTrack(benchmark::State& state) {
    OVSlider slider;
    slider.resize(300, 22);
    slider.setLabel("Temperature");
    slider.setGradientColors({QColor(60, 110, 210), QColor(200, 200, 200), QColor(230, 190, 60)});
    QImage target = image2x(slider.size());
    int i = 0;
    for (auto _ : state) {
        slider.setValue(double(i++ % 200) - 100.0);
        paint2x(slider, target);
    }
}
BENCHMARK(BM_SliderPaintColourTrack)->Unit(benchmark::kMicrosecond);

void BM_DropViewPaint(benchmark::State& state) {
    OVDropView view;
    view.resize(260, 180);
    view.setTonguePositionFlag(kTongueOnTopLeft | kTongueOnBottomRight);
    QImage target = image2x(view.size());
    paint2x(view, target);
    for (auto _ : state) paint2x(view, target);
    state.counters["compositions"] = view.composeCount();
}
BENCHMARK(BM_DropViewPaint)->Unit(benchmark::kMicrosecond);

// What every paint would cost if the frame were rebuilt each time (the size changes by a point every paint).
void BM_DropViewComposeEachPaint(benchmark::State& state) {
    OVDropView view;
    view.setTonguePositionFlag(kTongueOnRightCenter);
    QImage target = image2x(QSize(262, 180));
    int i = 0;
    for (auto _ : state) {
        view.resize(260 + (i++ & 1), 180);
        paint2x(view, target);
    }
}
BENCHMARK(BM_DropViewComposeEachPaint)->Unit(benchmark::kMicrosecond);

void BM_ProgressIndicatorPaint(benchmark::State& state) {
    OVProgressIndicator indicator;
    indicator.resize(32, 32);
    indicator.setColor(Qt::white);
    indicator.startAnimation();
    QImage target = image2x(indicator.size());
    for (auto _ : state) {
        indicator.updateFrame();
        paint2x(indicator, target);
    }
    indicator.stopAnimation();
}
BENCHMARK(BM_ProgressIndicatorPaint)->Unit(benchmark::kMicrosecond);

void BM_ThreePartImageCached(benchmark::State& state) {
    QImage target = image2x(QSize(300, 24));
    for (auto _ : state) {
        QPainter painter(&target);
        OVDrawThreePartImage(painter, QRectF(0, 0, 300, 24), "button_left", "button_center", "button_right",
                             OVThreePartOrientation::Horizontal);
    }
}
BENCHMARK(BM_ThreePartImageCached)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("CRESTEL_RESOURCES_DIR")) setenv("CRESTEL_RESOURCES_DIR", CRESTEL_RESOURCES_DIR, 1);
    QApplication app(argc, argv);
    OVApplyInterfaceStyle(app);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
