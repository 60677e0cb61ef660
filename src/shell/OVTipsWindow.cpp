// The welcome screen's pages, paging animation, newsletter sign-up and start-up checkbox.
#include "shell/OVTipsWindow.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QParallelAnimationGroup>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "controls/OVBackgroundView.h"
#include "controls/OVButton.h"
#include "controls/OVCategorySelectView.h"
#include "controls/OVProgressIndicator.h"
#include "foundation/OVLog.h"
#include "foundation/OVUserDefaults.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVServiceUtils.h"
#include "services/OVViewFactory.h"
#include "shell/OVAlerts.h"
#include "shell/OVEditingModes.h"

namespace ov {

namespace {

// Builds a fixed-size window whose pages are pictures slid through a clipping container, and
// drives it from one number, selectedIndex_. The arrows, the page control and the first display
// all end in setSelectedIndex, which swaps the picture and passes the index back to the page
// control. The constructor only builds widgets and connections; awakeFromNib must follow it to
// load the stored state and show a page. The start-up choice and the count of openings live in the
// user defaults and so outlast the window, while a sign-up is answered through a callback that may
// find the window gone.
constexpr int kPageWidth = 560, kPageHeight = 260;
constexpr int kSlideMilliseconds = 250;

// The factory finishes the window before handing it out: without awakeFromNib there would be no
// page picture and the checkbox would not show the stored choice.
OVViewRegistration registerTips("OVTipsWindow", [](QObject*, QWidget* parent) -> QWidget* {
    auto* window = new OVTipsWindow(parent);
    window->awakeFromNib();
    return window;
});

QPushButton* arrowButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setFlat(true);
    b->setFixedSize(28, 28);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(
        "QPushButton { color: rgb(200,200,204); font-size: 18px; border: none; background: transparent; }"
        "QPushButton:hover { color: white; }");
    return b;
}

}  // namespace

OVTipsWindow::OVTipsWindow(QWidget* parent) : OVOverlayWindow(parent) {
    setObjectName("OVTipsWindow");
    // Comes to 600 by 410: the side margins of 20 pixels each, and 150 pixels of height for the
    // rows below the page, the margins and the spacing.
    setFixedSize(kPageWidth + 40, kPageHeight + 150);
    // A child widget does not paint its palette's Window colour unless this is on, so the colour
    // set next would not show.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, OVInterfaceColor(OVColorRole::TipsBackground));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(10);

    auto* pageRow = new QHBoxLayout();
    prevButton_ = arrowButton(QStringLiteral("‹"), this);
    prevButton_->setObjectName("prevButton");
    nextButton_ = arrowButton(QStringLiteral("›"), this);
    nextButton_->setObjectName("nextButton");
    tipsContainerView_ = new QWidget(this);
    tipsContainerView_->setObjectName("tipsContainerView");
    // Leaves 60 pixels of the page width for the arrows and shrinks the height in proportion: 560
    // - 60 = 500 wide, and 260 * 500 / 560 = 232 high in whole numbers.
    tipsContainerView_->setFixedSize(kPageWidth - 60, kPageHeight * (kPageWidth - 60) / kPageWidth);
    pageRow->addWidget(prevButton_);
    pageRow->addWidget(tipsContainerView_, 1);
    pageRow->addWidget(nextButton_);
    layout->addLayout(pageRow);

    pageControl_ = new OVPageControl(this);
    pageControl_->setObjectName("pageControl");
    pageControl_->setFixedHeight(10);
    layout->addWidget(pageControl_);

    auto* subscribeRow = new QHBoxLayout();
    emailTextField_ = new QLineEdit(this);
    emailTextField_->setObjectName("emailTextField");
    emailTextField_->setPlaceholderText(OVLocalized("Your e-mail address", "Your e-mail address"));
    emailTextField_->setStyleSheet(
        "QLineEdit { background: rgb(24,24,25); color: rgb(220,220,222); border: 1px solid "
        "rgb(60,60,64); border-radius: 3px; padding: 3px 6px; }");
    subscribeButton_ = new OVButton(this);
    subscribeButton_->setObjectName("subscribeButton");
    subscribeButton_->setText(OVLocalized("Subscribe", "Subscribe"));
    progressIndicator_ = new OVProgressIndicator(this);
    progressIndicator_->setFixedSize(16, 16);
    subscribeRow->addWidget(emailTextField_, 1);
    subscribeRow->addWidget(progressIndicator_);
    subscribeRow->addWidget(subscribeButton_);
    layout->addLayout(subscribeRow);
    // This build has no newsletter service: a sign-up that can only fail is not offered.
    for (QWidget* w : std::initializer_list<QWidget*>{emailTextField_, progressIndicator_, subscribeButton_}) w->hide();

    auto* bottomRow = new QHBoxLayout();
    showAtStartupCheckbox_ = new OVButton(this);
    showAtStartupCheckbox_->setObjectName("showAtStartupCheckbox");
    showAtStartupCheckbox_->setBehavior(OVAbstractButton::OVButtonBehaviorPushOnPushOff);
    showAtStartupCheckbox_->setText(OVLocalized("Show at startup", "Show at startup"));
    auto* videos = new QPushButton(OVLocalized("Watch video tutorials", "Watch video tutorials"), this);
    videos->setFlat(true);
    videos->setStyleSheet("QPushButton { color: rgb(120,160,215); border: none; background: transparent; }");
    auto* close = new OVButton(this);
    close->setObjectName("closeButton");
    close->setText(OVLocalized("Close", "Close"));
    bottomRow->addWidget(showAtStartupCheckbox_);
    bottomRow->addStretch(1);
    bottomRow->addWidget(videos);
    bottomRow->addWidget(close);
    layout->addLayout(bottomRow);

    connect(nextButton_, &QPushButton::clicked, this, &OVTipsWindow::nextTip);
    connect(prevButton_, &QPushButton::clicked, this, &OVTipsWindow::prevTip);
    connect(subscribeButton_, &QAbstractButton::clicked, this, &OVTipsWindow::subscribe);
    connect(showAtStartupCheckbox_, &QAbstractButton::clicked, this, &OVTipsWindow::showAtStartup);
    connect(videos, &QPushButton::clicked, this, &OVTipsWindow::watchVideos);
    // The base class is named because the local variable close, the button, hides the member
    // function of that name here.
    connect(close, &QAbstractButton::clicked, this, [this] { OVOverlayWindow::close(); });
    pageControl_->setTarget(this);
    pageControl_->setAction([](QObject* target, OVPageControl*) {
        if (auto* tips = qobject_cast<OVTipsWindow*>(target)) tips->selctedIndexChanged();
    });
}

// A missing key counts as yes, so the checkbox starts out on for a user who has never changed it.
bool OVTipsWindow::wantsShowAtStartup() {
    return OVUserDefaults::standardUserDefaults().boolForKey(OVShowTipsKey, true);
}

void OVTipsWindow::setWantsShowAtStartup(bool show) {
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    defaults.setBool(show, OVShowTipsKey);
    defaults.synchronize();
}

// Page indexes count from 0 but picture names from 1, so page 0 shows img_1. The list is built on
// the first call and shared afterwards.
const QStringList& OVTipsWindow::screenImageNames() {
    static const QStringList names = [] {
        QStringList list;
        for (int i = 1; i <= kOVTipsPageCount; ++i) list << QStringLiteral("img_%1").arg(i);
        return list;
    }();
    return names;
}

void OVTipsWindow::awakeFromNib() {
    showAtStartupCheckbox_->setPushed(wantsShowAtStartup());
    pageControl_->setNumberOfItems(kOVTipsPageCount);
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    // The stored number counts openings, not pages, and keeps growing; the remainder picks the
    // page. With seven pages, 6, 7 and 8 earlier openings give pages 6, 0 and 1. A negative stored
    // value is taken as 0, since its remainder could be negative too.
    const int64_t openings = std::max<int64_t>(0, defaults.integerForKey(OVTipIndexKey, 0));
    // Stored before the page is shown, and paging by hand does not touch it, so the next opening
    // moves on by one page whatever the user does in this one.
    defaults.setInteger(openings + 1, OVTipIndexKey);
    defaults.synchronize();
    // No page has this index, so the equality test in setSelectedIndex cannot skip the first page.
    selectedIndex_ = INT64_MAX;
    setSelectedIndex(openings % kOVTipsPageCount);
    emailTextField_->setFocus();
}

// Accepts an index one past either end, as nextTip and prevTip can make it: the equality test sees
// the raw index, and OVWrapTipIndex then turns it into the page number that selectedIndex_ keeps.
// The first page has no predecessor and appears without a slide.
void OVTipsWindow::setSelectedIndex(int64_t index) {
    if (index == selectedIndex_) return;
    const int64_t i = OVWrapTipIndex(index);
    const QPixmap picture = OVImageNamed(screenImageNames()[int(i)]);
    OVParameterAssert(!picture.isNull());
    QPointer<QLabel> old = tipImageView_;
    auto* view = new QLabel(tipsContainerView_);
    view->setGeometry(tipsContainerView_->rect());
    view->setScaledContents(true);
    view->setPixmap(picture);
    // A child added to a parent already on screen stays hidden until it is shown.
    view->show();
    tipImageView_ = view;
    if (old) {
        const int width = tipsContainerView_->width();
        // Forward slides in from the right, backward (and the wrap to the first page) from the left.
        const int startX = selectedIndex_ < i ? width : -width;
        // Placed one container width to the side, where the container clips it. Neither animation
        // has a start value, so each begins at its label's current position; this move must
        // therefore come before the start.
        view->move(startX, 0);
        auto* group = new QParallelAnimationGroup(view);
        auto* in = new QPropertyAnimation(view, "pos", group);
        in->setDuration(kSlideMilliseconds);
        in->setEndValue(QPoint(0, 0));
        auto* out = new QPropertyAnimation(old.data(), "pos", group);
        out->setDuration(kSlideMilliseconds);
        out->setEndValue(QPoint(-startX, 0));
        group->addAnimation(in);
        group->addAnimation(out);
        connect(group, &QAbstractAnimation::finished, old.data(), &QObject::deleteLater);
        group->start(QAbstractAnimation::DeleteWhenStopped);
    }
    // Set before the page control is told: should its action answer with selctedIndexChanged, the
    // index already matches and that call ends at the equality test.
    selectedIndex_ = i;
    pageControl_->setSelectedIndex(int(i));
}

void OVTipsWindow::nextTip() { setSelectedIndex(selectedIndex_ + 1); }
void OVTipsWindow::prevTip() { setSelectedIndex(selectedIndex_ - 1); }
void OVTipsWindow::selctedIndexChanged() { setSelectedIndex(pageControl_->selectedIndex()); }
void OVTipsWindow::showAtStartup() { setWantsShowAtStartup(showAtStartupCheckbox_->pushed()); }

void OVTipsWindow::watchVideos() {
    // An address kept in the user defaults takes the place of the built-in one.
    const std::string address =
        OVUserDefaults::standardUserDefaults().stringForKey("OVVideoTutorialsURL",
                                                            "https://www.orvane.com/design-works/tutorials");
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
}

// Checks the trimmed address in two steps with an alert for each failure, then locks the field and
// the button so that no second request can be started from them while one is under way.
void OVTipsWindow::subscribe() {
    const QString email = emailTextField_->text().trimmed();
    if (email.isEmpty()) {
        OVRunModalAlert(this,
                        OVLocalized("E-mail Address field cannot be empty", "E-mail Address field cannot be empty"),
                        QString(), {OVLocalized("OK", "OK")});
        return;
    }
    if (!OVServiceUtils::validateEmail(email.toStdString())) {
        OVRunModalAlert(this, OVLocalized("Incorrect E-mail format", "Incorrect E-mail format"), QString(),
                        {OVLocalized("OK", "OK")});
        emailTextField_->update();
        return;
    }
    emailTextField_->setEnabled(false);
    subscribeButton_->setEnabled(false);
    progressIndicator_->startAnimation();
    // The request may outlast the window, so the callback holds a guarded pointer that turns null
    // when the window is destroyed.
    QPointer<OVTipsWindow> self(this);
    OVServiceUtils::subscribeUserWithEmail(email.toStdString(), true, [self](bool success, const OVError&) {
        if (!self) return;
        self->progressIndicator_->stopAnimation();
        if (success) {
            // The field stays disabled and carries the thanks, and the button goes, which ends the
            // sign-up for this window.
            self->emailTextField_->setText(OVLocalized("Thank you!", "Thank you!"));
            self->subscribeButton_->hide();
            return;
        }
        OVRunModalAlert(self, OVLocalized("Error", "Error"),
                        OVLocalized("Could not subscribe you. Please check your internet connection.",
                                    "Could not subscribe you. Please check your internet connection."),
                        {OVLocalized("OK", "OK")});
        // The window can be destroyed while the modal alert is up, hence the second test before
        // its widgets are touched.
        if (!self) return;
        self->subscribeButton_->setEnabled(true);
        self->emailTextField_->setEnabled(true);
    });
}

}  // namespace ov
