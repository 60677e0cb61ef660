// OVOutlineHeaderView: the group header row of the adjustment outline and the presets browser: the header strip,
// a disclosure arrow, the title, an enable checkbox (the right action) and a reset button (the reset action). A
// click in the title area flips the arrow and sends the left action; the arrow follows the item's "expanded" key
// when the item announces it.
#pragma once
#include <QPointer>
#include <QString>

#include "controls/OVBinding.h"
#include "controls/OVCellView.h"

class QAbstractButton;
class QLabel;

namespace ov {

class OVOutlineDisclosureView;

class OVOutlineHeaderView : public OVCellView {
    Q_OBJECT
public:
    explicit OVOutlineHeaderView(QWidget* parent = nullptr);
    ~OVOutlineHeaderView() override;

    static double cellHeight();

    // Binds "expanded" to the item's "expanded" key when the item is an observable group.
    void setItem(std::shared_ptr<OVObject> item) override;

    bool expanded() const;
    // Without animation.
    void setExpanded(bool expanded);
    bool checked() const;
    void setChecked(bool checked);
    bool showsRightItem() const { return showsRightItem_; }
    void setShowsRightItem(bool shows);
    QString title() const;
    void setTitle(const QString& title);
    bool isResetButtonHidden() const { return resetButtonHidden_; }
    void setResetButtonHidden(bool hidden);
    void setResetAction(Action action) { resetAction_ = std::move(action); }
    // The binding of "checked" to a model key (the adjustment outline binds it to the group's "enabled").
    OVBinding& checkedBinding() { return checkedBinding_; }

    QAbstractButton* stateButton() const { return stateButton_; }
    QAbstractButton* resetButton() const { return resetButton_; }
    OVOutlineDisclosureView* disclosureView() const { return disclosureView_; }
    QLabel* titleField() const { return titleField_; }

    QColor textColor() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void layoutParts();
    void applyHover();

    OVOutlineDisclosureView* disclosureView_ = nullptr;
    QLabel* titleField_ = nullptr;
    QAbstractButton* stateButton_ = nullptr;
    QAbstractButton* resetButton_ = nullptr;
    OVBinding expandedBinding_, checkedBinding_;
    Action resetAction_;
    bool showsRightItem_ = true;
    bool resetButtonHidden_ = false;
    bool hovered_ = false;
};

}  // namespace ov
