// OVTipsWindow: the welcome screen over the editing window: seven tip pages that slide in turn, a newsletter
// sign-up, a link to the video tutorials and the "show at start-up" checkbox. Each opening starts one page on.
#pragma once
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <cstdint>

#include "controls/OVBackgroundView.h"
#include "controls/OVOverlayWindow.h"

class QLineEdit;
class QPushButton;

namespace ov {

class OVButton;
class OVPageControl;
class OVProgressIndicator;

inline constexpr const char* OVShowTipsKey = "OVShowTipsKey";
inline constexpr const char* OVTipIndexKey = "OVTipIndexKey";

class OVTipsWindow : public OVOverlayWindow {
    Q_OBJECT
public:
    explicit OVTipsWindow(QWidget* parent = nullptr);

    static bool wantsShowAtStartup();
    static void setWantsShowAtStartup(bool show);
    static const QStringList& screenImageNames();

    // The one-time set-up after building: checkbox, page count, the opening counter and the first page.
    void awakeFromNib();
    int64_t selectedIndex() const { return selectedIndex_; }
    void setSelectedIndex(int64_t index);

    void nextTip();
    void prevTip();
    void selctedIndexChanged();
    void showAtStartup();
    void subscribe();
    void watchVideos();

    QPushButton* nextButton() const { return nextButton_; }
    QPushButton* prevButton() const { return prevButton_; }
    OVButton* subscribeButton() const { return subscribeButton_; }
    OVButton* showAtStartupCheckbox() const { return showAtStartupCheckbox_; }
    QLineEdit* emailTextField() const { return emailTextField_; }
    OVPageControl* pageControl() const { return pageControl_; }
    QWidget* tipsContainerView() const { return tipsContainerView_; }
    QLabel* tipImageView() const { return tipImageView_; }

private:
    QPushButton* nextButton_ = nullptr;
    QPushButton* prevButton_ = nullptr;
    OVButton* subscribeButton_ = nullptr;
    OVButton* showAtStartupCheckbox_ = nullptr;
    QLineEdit* emailTextField_ = nullptr;
    OVProgressIndicator* progressIndicator_ = nullptr;
    OVPageControl* pageControl_ = nullptr;
    QWidget* tipsContainerView_ = nullptr;
    QPointer<QLabel> tipImageView_;
    int64_t selectedIndex_ = INT64_MAX;
};

}  // namespace ov
