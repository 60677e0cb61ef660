// Two custom-drawn choice controls. OVCategorySelectView: a segmented control whose segment widths follow their
// titles. OVPageControl: a row of dots, one per page. Both report a choice to a weakly held target.
#pragma once
#include <QColor>
#include <QFont>
#include <QStringList>
#include <QWidget>

#include "controls/OVControlSupport.h"

namespace ov {

// The segments' geometry from their titles' widths.
struct OVSegmentGeometry {
    // floor(title width x view width / sum of the title widths).
    static double widthForIndex(const std::vector<double>& titleWidths, double viewWidth, size_t index);
    // The segment under x: the first whose right edge lies beyond x. A click in the sliver the floored widths
    // leave at the right end takes the last segment; -1 without segments or outside the view.
    static int indexAt(const std::vector<double>& titleWidths, double viewWidth, double x);
};

class OVCategorySelectView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int selectedSegmentIndex READ selectedSegmentIndex WRITE setSelectedSegmentIndex NOTIFY
                   selectedSegmentIndexChanged)
public:
    using Action = OVTargetAction<OVCategorySelectView>::Action;

    explicit OVCategorySelectView(QWidget* parent = nullptr);
    void commonInit();

    QStringList names() const { return names_; }
    void setNames(const QStringList& names) { names_ = names; }  // the owner redisplays
    int selectedSegmentIndex() const { return selected_; }
    // Stores and redisplays; never sends the action.
    void setSelectedSegmentIndex(int index);
    template <class T>
    void setTarget(T* target, void (T::*action)(OVCategorySelectView*)) {
        setTarget(target, OVTargetAction<OVCategorySelectView>::make(action));
    }
    void setTarget(QObject* target, Action action);

    double fontSize() const { return fontSize_; }
    void setFontSize(double size);
    QPointF textOffset() const { return textOffset_; }
    // x right, y up, as the titles' offset from their centred place.
    void setTextOffset(QPointF offset);
    void setNormalTextColor(const QColor& c) { normalTextColor_ = c; }
    void setSelectedTextColor(const QColor& c) { selectedTextColor_ = c; }
    void setNormalFillColor(const QColor& c) { normalFillColor_ = c; }
    void setSelectedFillColor(const QColor& c) { selectedFillColor_ = c; }

    double widthForIndex(int index) const;

signals:
    void selectedSegmentIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::vector<double> titleWidths() const;

    QStringList names_;
    int selected_ = 0;
    double fontSize_ = 12;
    QFont font_;
    QColor normalTextColor_, selectedTextColor_, normalFillColor_, selectedFillColor_, borderColor_, topLineColor_;
    QPointF textOffset_{0, -2};
    OVTargetAction<OVCategorySelectView> targetAction_;
};

class OVPageControl : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int numberOfItems READ numberOfItems WRITE setNumberOfItems NOTIFY numberOfItemsChanged)
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
public:
    using Action = OVTargetAction<OVPageControl>::Action;

    explicit OVPageControl(QWidget* parent = nullptr);

    int numberOfItems() const { return numberOfItems_; }
    void setNumberOfItems(int n);
    int selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int index);
    void setTarget(QObject* target) { targetAction_.setTarget(target); }
    void setAction(Action action) { targetAction_.setAction(std::move(action)); }

    // The square of dot i: side d = the height truncated; the row n d + (n - 1) (d / 2) wide, centred.
    static QRectF rectForItemIndex(QSizeF bounds, int numberOfItems, int index);
    QRectF rectForItemIndex(int index) const { return rectForItemIndex(size(), numberOfItems_, index); }

signals:
    void numberOfItemsChanged(int n);
    void selectedIndexChanged(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    int numberOfItems_ = 0, selectedIndex_ = 0;
    OVTargetAction<OVPageControl> targetAction_;
};

}  // namespace ov
