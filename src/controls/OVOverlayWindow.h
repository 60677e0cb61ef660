// OVDimming: a translucent view that fades in over a widget. OVDimmWindow: a window with a tiled background
// image that can lay such a dimming view over its content. OVOverlayWindow: a frameless panel built by its class name that dims the window it is shown over,
// centres itself on it and runs modally until it is closed. Any window with an invokable
// setDimmed(bool dimmed, bool animated) can be the parent.
#pragma once
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "services/OVTopBarLessWindow.h"

namespace ov {

class OVBackgroundView;

// The dimming of one widget: a translucent view laid over its whole area that fades in and out. The dimming
// windows and the editing window share it.
class OVDimming {
public:
    // The dimming fades in and out over this time.
    static constexpr int kFadeMilliseconds = 250;

    explicit OVDimming(QWidget* host) : host_(host) {}
    ~OVDimming();

    bool dimmed() const { return dimmed_; }
    QColor color() const;
    void setColor(const QColor& color) { color_ = color; }
    // The dimming view while dimmed (or fading out), else null.
    OVBackgroundView* view() const;
    // Every dimming view over the host, fading ones included.
    int viewCount() const;
    // False when the state was already the one asked for.
    bool setDimmed(bool dimmed, bool animated);
    // Keeps the dimming views over the host's whole area (call from the host's resize).
    void hostResized();

private:
    void fade(OVBackgroundView* view, qreal to, std::function<void()> done);

    QWidget* host_;
    bool dimmed_ = false;
    QColor color_;
    QPointer<OVBackgroundView> view_;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

class OVDimmWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMilliseconds = OVDimming::kFadeMilliseconds;

    explicit OVDimmWindow(QWidget* parent = nullptr);
    ~OVDimmWindow() override;

    bool dimmed() const { return dimming_.dimmed(); }
    QColor dimmColor() const { return dimming_.color(); }
    void setDimmColor(const QColor& color) { dimming_.setColor(color); }
    // The dimming view while dimmed (or fading out), else null.
    OVBackgroundView* dimmView() const;
    // Every dimming view over the content, fading ones included.
    int dimmingViewCount() const { return dimming_.viewCount(); }

    void setDimmed(bool dimmed) { setDimmed(dimmed, false); }
    Q_INVOKABLE void setDimmed(bool dimmed, bool animated);

    QPixmap patternImage() const { return patternImage_; }
    void setPatternImage(const QPixmap& image);
    // Repaints the window's background: the pattern, darkened by the dim colour while dimmed; none without one.
    void validatePatternImage();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    OVDimming dimming_{this};
    QPixmap patternImage_;
};

class OVOverlayWindow : public OVTopBarLessWindow {
    Q_OBJECT
public:
    using Completion = std::function<void()>;

    explicit OVOverlayWindow(QWidget* parent = nullptr);

    // Builds the overlay registered under the class's name (it must be of that class), dims the parent with
    // animation, centres the overlay on it and runs it modally; when the session ends, undims the parent and
    // makes it the active window again. Returns the session's code, or -1 when no such overlay could be built.
    static int showInWindow(const QMetaObject& overlayClass, QWidget* parent, Completion completion = {});
    template <class T>
    static int showInWindow(QWidget* parent, Completion completion = {}) {
        return showInWindow(T::staticMetaObject, parent, std::move(completion));
    }

    void setCompletionBlock(Completion completion) { completion_ = std::move(completion); }
    // The action of the overlay's own controls: runs the completion, then ends the modal session with code 0.
    void close();
    // Whatever ends the session (Escape included) runs the completion once.
    void done(int code) override;

    // Where an overlay of this size goes over a parent with this frame.
    static QPoint centredOrigin(const QRect& parentFrame, QSize overlaySize);

private:
    Completion completion_;
};

}  // namespace ov
