// crestel-controls: a window of interface controls for end-to-end tests in a real X session (real pointer,
// real keyboard). With CRESTEL_TRACE set it prints "controls-shown" once the window is up, and on every action
// of the slider "exposure <value> <state>" and of the info-bar control "opacity <value>".
#include <QApplication>
#include <QTimer>
#include <QWidget>
#include <string>

#include "controls/OVSlider.h"
#include "controls/OVSliderControlView.h"
#include "services/OVInterfaceStart.h"
#include "services/OVTrace.h"

using namespace ov;

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Crestel DW Controls");
    OVStartInterface(app);

    QWidget window;
    window.setWindowTitle("Crestel DW Controls");
    window.setFixedSize(420, 160);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, QColor(36, 36, 38));
    window.setPalette(palette);
    window.setAutoFillBackground(true);

    auto* slider = new OVSlider(&window);
    slider->setGeometry(20, 24, 380, 22);
    slider->setMinValue(-100);
    slider->setMaxValue(100);
    slider->setDefaultValue(0);
    slider->setValue(0);
    slider->setLabel("Exposure");
    slider->setShowsValueWithColor(true);
    slider->setTarget(&window, [](QObject*, OVSlider* s) {
        OVTrace(("exposure " + std::to_string(s->value()) + " " + std::to_string(s->state())).c_str());
    });

    auto* opacity = OVCellView::cell<OVInfoBarControlView>(&window);
    opacity->setMinValue(1, 100, 100);
    opacity->setTitle("Opacity");
    opacity->setSpecialSymbol("%");
    opacity->sizeToFit();
    opacity->setValue(50);
    opacity->move(20, 72);
    opacity->setTarget(&window);
    opacity->setLeftItemAction([](QObject*, OVCellView* cell) {
        const double v = static_cast<OVSliderControlView*>(cell)->value();
        OVTrace(("opacity " + std::to_string(int(v))).c_str());
    });

    window.show();
    QTimer::singleShot(0, [] { OVTrace("controls-shown"); });
    return app.exec();
}
