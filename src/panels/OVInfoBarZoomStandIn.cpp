// The EXIF bar's stand-in zoom control.
#include "panels/OVInfoBarZoomStandIn.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <algorithm>
#include <cmath>

#include "services/OVInterfaceStyle.h"

namespace ov {

// Builds a row of title, value and menu button, and keeps the rounded number behind the text. A
// menu choice runs through chooseZoom, which limits it to the range, shows it with setValue and
// then calls the action, so the receiver already reads the new number from value(). setValue alone
// calls no action, so an owner can show a zoom without being called back.
OVInfoBarZoomStandIn::OVInfoBarZoomStandIn(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(4, 0, 4, 0);
    layout->setSpacing(6);
    title_ = new QLabel(this);
    value_ = new QLabel(this);
    button_ = new QToolButton(this);
    for (QLabel* l : {title_, value_}) {
        l->setFont(OVInterfaceFont(12));
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, ovColorWithRed(175, 175, 175));
        l->setPalette(pal);
    }
    button_->setArrowType(Qt::DownArrow);
    button_->setAutoRaise(true);
    button_->setFixedSize(16, 16);
    auto* menu = new QMenu(button_);
    for (int zoom : {25, 50, 100, 150, 200, 300}) {
        QAction* a = menu->addAction(QString("%1%").arg(zoom));
        connect(a, &QAction::triggered, this, [this, zoom] { chooseZoom(zoom); });
    }
    button_->setMenu(menu);
    button_->setPopupMode(QToolButton::InstantPopup);
    layout->addWidget(title_);
    layout->addWidget(value_);
    layout->addWidget(button_);
}

void OVInfoBarZoomStandIn::setMinValue(double minValue, double maxValue, double defaultValue) {
    minValue_ = minValue;
    maxValue_ = maxValue;
    defaultValue_ = defaultValue;
}

void OVInfoBarZoomStandIn::setTitle(const QString& title) { title_->setText(title); }

// The label keeps its old text; the new symbol appears with the next setValue.
void OVInfoBarZoomStandIn::setSpecialSymbol(const QString& symbol) { symbol_ = symbol; }

void OVInfoBarZoomStandIn::setValue(double v) {
    // NaN and infinities are shown as 0.
    shown_ = std::isfinite(v) ? std::round(v) : 0;
    // Just a one-character symbol is appended: 150 with "%" reads "150%", while a longer or empty
    // symbol leaves "150".
    value_->setText(QString::asprintf("%.0f", shown_) + (symbol_.size() == 1 ? symbol_ : QString()));
}

void OVInfoBarZoomStandIn::sizeToFit() { resize(sizeHint()); }

void OVInfoBarZoomStandIn::chooseZoom(double percent) {
    // std::clamp needs an upper bound that is not below the lower one, hence the max. With the
    // initial range of 0 to 100, choosing 300 shows 100.
    setValue(std::clamp(percent, minValue_, std::max(minValue_, maxValue_)));
    if (action_) action_(this);
}

}  // namespace ov
