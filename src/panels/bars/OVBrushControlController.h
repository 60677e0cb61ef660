// OVBrushControlController: the brush bar the editing window shows while a layer mask is edited. Its brush face
// holds the brush picture with the drop-down button of the brush pop-up and the Size, Opacity and Softness
// controls; its gradient face the gradient's Angle and Opacity with Apply and Cancel. The mask commands (show,
// fill, clear, invert) and the Smart Erase switch sit on its left and a zoom control in its centre. The bar owns no brush state: every
// change is written at once into the active layer's mask, so the next stroke uses it.
#pragma once
#include <QCursor>
#include <QLabel>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "controls/OVButton.h"
#include "controls/OVSlider.h"
#include "controls/OVSliderControlView.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"

class QLabel;
class QWidget;

namespace ov {

class OVButton;
class OVInfoBarControlView;
class OVInfoBarSizeControlView;
class OVInfoBarZoomControlView;
class OVLayerController;
class OVMask;
class OVSliderControlView;

// What the gradient face reports to the window, with its value.
enum OVBrushControlEvent : int {
    OVBrushControlEventCancel = 0,  // 0.0
    OVBrushControlEventApply = 1,  // 0.0
    OVBrushControlEventAngleChanged = 2,  // the new tilt in radians (delivered on the main queue)
    OVBrushControlEventOpacityChanged = 3,  // the gradient opacity, 0..1
};

class OVBrushControlController : public QObject {
    Q_OBJECT
public:
    using Callback = std::function<void(int event, double value)>;
    // The largest single-precision value: a stored tilt that no real tilt equals.
    static constexpr double kNoTilt = 3.4028234663852886e38;

    explicit OVBrushControlController(QObject* parent = nullptr);
    ~OVBrushControlController() override;

    QWidget* view();
    void loadView();
    void setCallback(Callback callback) { callback_ = std::move(callback); }
    void setZoomSwitchCallback(std::function<void(int64_t percent)> callback) {
        zoomSwitchCallback_ = std::move(callback);
    }
    std::shared_ptr<OVLayerController> layerController() const { return layerController_; }
    void setLayerController(std::shared_ptr<OVLayerController> controller);

    // ---- Brush values (Size: diameter in points; Opacity, Softness: percent) ----
    double brushSize() const;
    double opacity() const;
    double softness() const;
    // Each sets its control, then writes every value into the active mask.
    void setBrushSize(double size);
    void setOpacity(double opacity);
    void setSoftness(double softness);
    void increaseRadius();
    void decreaseRadius();
    void increaseSoftness();
    void decreaseSoftness();
    bool penAdjustOpacity() const { return penAdjustOpacity_; }
    bool penAdjustRadius() const { return penAdjustRadius_; }
    void setPenAdjustOpacity(bool on);
    void setPenAdjustRadius(bool on);
    void setBrushImage(const QPixmap& image);
    QPixmap brushImage() const;
    bool eraseMaskEnabled() const { return eraseMaskEnabled_; }
    void setEraseMaskEnabled(bool enabled);

    // ---- Mask commands on the active layer's mask ----
    void fillMask();
    void clearMask();
    void invertMask();
    // The show-mask button's state goes to the layer controller's overlay.
    void showMask();
    void toggleShowMask();
    bool showMaskEnabled() const { return showMaskEnabled_; }
    // The Smart Erase button: the hue-aware brush. Its clicks go to the callback set here (the window turns every
    // layer's mask to the new state); setSmartEraseEnabled only shows a state, and each newly active layer's mask
    // takes it like the other brush settings.
    void setSmartEraseCallback(std::function<void(bool on)> callback) { smartEraseCallback_ = std::move(callback); }
    bool smartEraseEnabled() const;
    void setSmartEraseEnabled(bool on);

    // ---- Gradient face ----
    void setGradientModeActive(bool active);
    bool gradientModeActive() const;
    void setTiltInRadians(double tilt);
    double tiltInRadians() const { return tiltInRadians_; }
    double angleCorrection() const { return angleCorrection_; }
    double gradientOpacity() const { return gradientOpacity_; }
    void apply();
    void cancel();

    // ---- Zoom ----
    void setMinZoom(double minZoom, double maxZoom);
    void setZoom(double zoom);
    int64_t zoom() const;

    // ---- Cursor ----
    // The active mask's brush cursor; none without an active mask or with a zero radius.
    std::optional<QCursor> currentBrushCursorInAdjustMode(bool adjust) const;
    // True while the pop-up slider (or the title drag) of Size, Opacity or Softness is held.
    bool isAdjusting() const;
    // Closes the pop-ups of all six controls.
    void hideAllPopups();

    // ---- Control actions (the controls call them; tests too) ----
    void sliderChanged();
    void angleChanged();
    void valueChanged();
    void zoomChanged();
    // Notification handlers.
    void validateSliderValues();
    void layerChanged(const OVNotification& notification);
    void orientationChanged();

    // ---- Outlets ----
    OVInfoBarSizeControlView* radiusControl() const { return radiusControl_; }
    OVInfoBarSizeControlView* opacityControl() const { return opacityControl_; }
    OVInfoBarSizeControlView* softnessControl() const { return softnessControl_; }
    OVInfoBarControlView* angleControlView() const { return angleControlView_; }
    OVInfoBarControlView* gradientOpacityControlView() const { return gradientOpacityControlView_; }
    OVInfoBarZoomControlView* zoomView() const { return zoomView_; }
    OVButton* showMaskButton() const { return showMaskButton_; }
    OVButton* clearButton() const { return clearButton_; }
    OVButton* invertButton() const { return invertButton_; }
    OVButton* smartEraseButton() const { return smartEraseButton_; }
    OVButton* fillButton() const { return fillButton_; }
    OVButton* applyButton() const { return applyButton_; }
    OVButton* cancelButton() const { return cancelButton_; }
    OVButton* dropdownButton() const { return dropdownButton_; }
    QLabel* brushImageView() const { return brushImageView_; }
    QWidget* brushView() const { return brushView_; }
    QWidget* gradientView() const { return gradientView_; }

private:
    std::shared_ptr<OVMask> activeMask() const;
    // Writes Size / 2, Opacity / 100, Softness / 100 and the pen flags into the active mask.
    void updateMaskValues();
    void updateCursors();
    void validateAngleCorrection();
    void postCursorDidChange();
    void layoutBar();
    void send(int event, double value);

    QPointer<QWidget> view_;
    QPointer<QWidget> brushView_, gradientView_;
    QPointer<OVInfoBarSizeControlView> radiusControl_, opacityControl_, softnessControl_;
    QPointer<OVInfoBarControlView> angleControlView_, gradientOpacityControlView_;
    QPointer<OVInfoBarZoomControlView> zoomView_;
    QPointer<OVButton> showMaskButton_, clearButton_, invertButton_, fillButton_, applyButton_, cancelButton_,
        dropdownButton_, smartEraseButton_;
    QPointer<QLabel> brushImageView_;
    QPointer<QWidget> leftButtons_;

    Callback callback_;
    std::function<void(int64_t)> zoomSwitchCallback_;
    std::function<void(bool)> smartEraseCallback_;
    std::shared_ptr<OVLayerController> layerController_;
    bool eraseMaskEnabled_ = false, showMaskEnabled_ = false;
    bool penAdjustOpacity_ = false, penAdjustRadius_ = false;
    double angleCorrection_ = 0, tiltInRadians_ = 0, gradientOpacity_ = 1.0;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
