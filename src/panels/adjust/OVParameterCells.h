// The rows of the adjustment outline that edit a group's parameters: OVSliderCellView binds one parameter to one
// slider (values, one undo step a gesture, the modifying flag, the clearing of the active preset),
// OVSepparatorCellView draws a titled or plain dividing line, and OVCompositeCell shows a tabbed group as a tab
// selector over the rows of the selected tab.
#pragma once
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

#include "controls/OVBinding.h"
#include "controls/OVCellView.h"
#include "engine/OVParameter.h"
#include "panels/adjust/OVParametersContainer.h"

namespace ov {

class OVSlider;
class OVCategorySelectView;

class OVSliderCellView : public OVCellView {
    Q_OBJECT
public:
    explicit OVSliderCellView(QWidget* parent = nullptr);
    ~OVSliderCellView() override;

    static double cellHeight();

    OVSlider* slider() const { return slider_; }
    const OVParameterPtr& parameter() const { return parameter_; }
    // Rebinds the row completely: the slider takes the parameter's range, default, value, name, colour track and
    // plus-sign rule before it gets this row as its target, so setting up reports nothing. The row then follows the
    // parameter's "value" (when it differs by more than 0.01) and "defaultValue".
    void setParameter(const OVParameterPtr& parameter);
    bool isEnabled() const;
    void setEnabled(bool enabled);
    // The binding of the row's "enabled" to a model key (the adjustment outline binds it to the parameter's).
    OVBinding& enabledBinding() { return enabledBinding_; }
    // YES keeps the slider at the bottom of the row, NO at the top (the group's last row).
    void setBottomCell(bool bottom);
    bool isBottomCell() const { return bottomCell_; }

    // The slider's action: one report turned into parameter changes.
    void sliderChanged(OVSlider* slider);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeSlider();

    OVSlider* slider_ = nullptr;
    OVParameterPtr parameter_;
    OVBinding valueBinding_, defaultBinding_, enabledBinding_;
    bool bottomCell_ = true;
};

class OVSepparatorCellView : public OVCellView {
    Q_OBJECT
public:
    explicit OVSepparatorCellView(QWidget* parent = nullptr);
    static double cellHeight();
    // A new row with the frame (0, 0, 100, 22).
    static OVSepparatorCellView* cell(QWidget* parent = nullptr);

    QString title() const { return title_; }
    void setTitle(const QString& title);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // Where the two line pieces run (x from, x to) for a row of `width` and a title of `titleWidth` (none: 0 and
    // no title): one piece without title, none for a title wider than the row.
    static std::vector<std::pair<double, double>> lineSegments(double width, double titleWidth, bool hasTitle);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    bool enabled_ = true;
};

class OVCompositeCell : public QWidget, public OVParameterStateReceiver {
    Q_OBJECT
public:
    // Frame (0, 0, width, the container's height); the tab selector takes the top 50 points.
    OVCompositeCell(std::shared_ptr<OVParametersContainer> container, double width, bool makeShowAllSection,
                    QWidget* parent = nullptr);
    ~OVCompositeCell() override;

    const std::shared_ptr<OVParametersContainer>& container() const { return container_; }
    OVCategorySelectView* tabView() const { return tabView_; }
    const std::vector<QPointer<QWidget>>& cells() const { return cells_; }
    bool isEnabled() const { return enabled_; }
    // A change rebuilds the rows.
    void setEnabled(bool enabled);
    QRect tabViewFrame() const;
    void setTabViewFrame(const QRect& frame);

    // The tab selector's action: selects the tab and rebuilds the rows.
    void groupChanged(OVCategorySelectView* selector);
    void validateParameterState(const OVParameterPtr& parameter) override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    // Rows of the untabbed parameters (with a separator row above them) at the bottom, the current tab's above.
    void buildCellView();

    std::shared_ptr<OVParametersContainer> container_;
    OVCategorySelectView* tabView_ = nullptr;
    std::vector<QPointer<QWidget>> cells_;
    bool enabled_ = true;
};

}  // namespace ov
