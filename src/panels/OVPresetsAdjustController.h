// OVPresetsAdjustController: the right-hand panel of the editing window. A two-button switch (Presets, Adjust) over
// the presets browser and the adjustment panel, and under them the layers panel, whose container follows the
// height the layers panel needs. The tab last chosen with the switch survives restarts.
#pragma once
#include <QPointer>
#include <QWidget>
#include <memory>

class QAbstractButton;
class QPropertyAnimation;
class QStackedWidget;

namespace ov {

class OVAdjustController;
class OVLayerController;
class OVLayersViewController;
class OVPresetsController;

inline constexpr const char* kOVPresetsAdjustControllerLastTabKey = "OVPresetsAdjustControllerLastTabKey";

class OVPresetsAdjustController : public QWidget {
    Q_OBJECT
public:
    explicit OVPresetsAdjustController(QWidget* parent = nullptr);
    ~OVPresetsAdjustController() override;

    std::shared_ptr<OVLayerController> layerController() const;
    void setLayerController(const std::shared_ptr<OVLayerController>& controller);
    bool layerControlsEnabled() const;
    void setLayerControlsEnabled(bool enabled);
    bool singleViewMode() const;
    void setSingleViewMode(bool on);

    OVPresetsController* presetsController();
    OVAdjustController* adjustController();
    OVLayersViewController* layersViewController();

    // The action of both switch buttons: `presets` tells which one was clicked.
    void switchChanged(bool presets);
    // Shows the Adjust tab for the presets browser (the last-tab default is not written on this path).
    void switchToAdjust();
    // The layers container takes the layers panel's required height (over 0.2 seconds when animated).
    void layoutContainersAnimated(bool animated);

    int currentTab() const;
    QAbstractButton* presetsButton() const { return presetsButton_; }
    QAbstractButton* adjustButton() const { return adjustButton_; }
    QWidget* layersContainer() const { return layersContainer_; }
    // The layers container's height now (during an animation: the animated value).
    int layersContainerHeight() const { return layersHeight_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void setLayersHeight(int height);
    void layoutParts();

    QAbstractButton* presetsButton_ = nullptr;
    QAbstractButton* adjustButton_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QWidget* layersContainer_ = nullptr;
    QWidget* separatorView_ = nullptr;
    OVPresetsController* presetsController_ = nullptr;
    OVAdjustController* adjustController_ = nullptr;
    OVLayersViewController* layersViewController_ = nullptr;
    QPointer<QPropertyAnimation> animation_;
    int layersHeight_ = 0;
};

}  // namespace ov
