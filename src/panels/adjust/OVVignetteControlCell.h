// OVVignetteControlCell: the vignette centre's row of the adjustment outline. Its place-centre button borrows the
// editing window's picture for one click that sets the centre (the pick belongs to the parameter and outlives
// the row); its reset button puts the centre back in the middle. Both write the centre without an undo step.
// While the gradient tool is on, its controls are off.
#pragma once
#include <QPointer>
#include <memory>

#include "controls/OVButton.h"
#include "controls/OVCellView.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservationSet.h"

namespace ov {

class OVButton;
class OVCustomCellParameter;
class OVPanelHost;

class OVVignetteControlCell : public OVCellView {
    Q_OBJECT
public:
    explicit OVVignetteControlCell(QWidget* parent = nullptr);
    ~OVVignetteControlCell() override;
    // The row's height in the outline.
    static double rowHeight();

    // The window that picks the centre (the shared panel host).
    OVPanelHost* mainWindowController() const;
    std::shared_ptr<OVCustomCellParameter> parameter() const;
    // A row handed a parameter whose centre pick is pending shows the pick (its button pushed).
    void setItem(std::shared_ptr<OVObject> item) override;

    // Actions of the two buttons.
    void placeCenter();
    void reset();
    // Each control is enabled exactly while the gradient tool's overlay is off.
    void validateButton();
    OVButton* placeCenterButton() const { return placeCenterButton_; }
    OVButton* resetButton() const { return resetButton_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void showPendingPick();
    void cancelPick();

    QPointer<OVButton> placeCenterButton_, resetButton_;
    OVObservationSet observations_;  // last: ends before the members its handlers use
};

}  // namespace ov
