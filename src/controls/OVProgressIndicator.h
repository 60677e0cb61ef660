// Activity indicators. OVProgressIndicator: twelve fins around a centre whose brightness runs round, or a pie in
// determinate mode; it answers the platform indicator's messages. OVSpinner: a twelve-picture sequence turning
// once a second. Both animate on the GUI thread with a timer.
#pragma once
#include <QColor>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <vector>

namespace ov {

// The fins' brightness: which fin is brightest and every fin's alpha, stepped as the animation runs.
class OVProgressFins {
public:
    explicit OVProgressFins(int numFins = 12) : alphas_(size_t(numFins), 0.0), numFins_(numFins) {}
    int numFins() const { return numFins_; }
    int position() const { return position_; }
    double alpha(int fin) const { return alphas_[size_t(fin)]; }
    const std::vector<double>& alphas() const { return alphas_; }
    // Starting puts the brightest fin at 1.
    void start() { position_ = 1; }
    // One step: the brightest fin moves one back, every fin fades to 85 % (not below the floor: 0.15 when the
    // indicator stays displayed when stopped, else 0.01), and the fin at the new position is lit fully.
    void step(bool displayedWhenStopped);

private:
    std::vector<double> alphas_;
    int numFins_;
    int position_ = 0;
};

class OVProgressIndicator : public QWidget {
    Q_OBJECT
public:
    // A step every 50 milliseconds: a full turn of 12 fins takes 0.6 seconds.
    static constexpr int kStepMilliseconds = 50;

    explicit OVProgressIndicator(QWidget* parent = nullptr);
    ~OVProgressIndicator() override;

    void startAnimation(QObject* sender = nullptr);
    void stopAnimation(QObject* sender = nullptr);
    bool isAnimating() const { return animating_; }
    // Only the spinning style (1) exists.
    void setStyle(int style);

    QColor color() const { return color_; }
    void setColor(const QColor& color);
    QColor backgroundColor() const { return backgroundColor_; }
    void setBackgroundColor(const QColor& color);
    bool drawsBackground() const { return drawsBackground_; }
    void setDrawsBackground(bool on);
    bool isIndeterminate() const { return indeterminate_; }
    void setIndeterminate(bool on);
    double doubleValue() const { return doubleValue_; }
    void setDoubleValue(double value);
    double maxValue() const { return maxValue_; }
    void setMaxValue(double value);
    bool usesThreadedAnimation() const { return usesThreadedAnimation_; }
    // Kept for the callers that set it; both ways animate on the GUI thread at the same pace.
    void setUsesThreadedAnimation(bool on);
    bool isDisplayedWhenStopped() const { return displayedWhenStopped_; }
    void setDisplayedWhenStopped(bool on);

    const OVProgressFins& fins() const { return fins_; }
    // One animation step (what the timer runs).
    void updateFrame();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void actuallyStartAnimation();
    void actuallyStopAnimation();

    OVProgressFins fins_;
    QTimer timer_;
    QColor color_{Qt::black}, backgroundColor_{Qt::transparent};
    bool animating_ = false, drawsBackground_ = false, displayedWhenStopped_ = true;
    bool usesThreadedAnimation_ = true, indeterminate_ = true;
    double doubleValue_ = 0.0, maxValue_ = 100.0;
};

class OVSpinner : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFrames = 12;
    static constexpr int kPeriodMilliseconds = 1000;

    explicit OVSpinner(QWidget* parent = nullptr);
    // Loads the pictures and starts turning (what loading from a layout does; the constructor calls it).
    void commonInit();
    // The picture shown at a time since the start: twelve equal steps a second, round and round.
    static int frameAt(qint64 milliseconds);
    int currentFrame() const { return frame_; }
    // "spinner00" ... "spinner11".
    static QString frameName(int index);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();
    std::vector<QPixmap> frames_;
    QTimer timer_;
    QElapsedTimer clock_;
    int frame_ = 0;
};

}  // namespace ov
