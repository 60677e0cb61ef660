// OVProgress: a busy panel over one window while long work runs (loading, the full-size render), keeping the
// user from using that window meanwhile; at most one per window. The application shows the panel as a sheet;
// the extension lays it over the window's content and blocks the window with an invisible sheet.
#pragma once
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace ov {

// The panel built for "OVProgressWindow": a spinner and a title on a dark rounded face, 231 x 114 points.
class OVProgressPanel : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 231;
    static constexpr int kHeight = 114;
    explicit OVProgressPanel(QWidget* parent = nullptr);

    QString title() const;
    void setTitle(const QString& title);
    bool isAnimating() const { return timerId_ != 0; }
    void startAnimation();
    void stopAnimation();

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QLabel* title_;
    int timerId_ = 0;
    int frame_ = 0;
};

class OVProgress {
public:
    // Which form begin and end use: the application's sheet or the extension's overlay.
    enum class Form { Application, Extension };
    static void setForm(Form form);
    static Form form();

    static void beginProgressForWindow(QWidget* window) { beginProgressForWindow(window, QString()); }
    // Does nothing when the window already shows a progress. An empty title keeps the panel's own text.
    static void beginProgressForWindow(QWidget* window, const QString& title);
    // Ending a progress that was never begun is a programming error (assertion "NSNotFound != index").
    static void endProgressForWindow(QWidget* window);
    static bool isProgressActive(QWidget* window);

    // The class-level lists, kept in step by position; empty (released) when no progress is shown.
    static QList<QPointer<QWidget>>& windows();
    static QList<QPointer<QWidget>>& sheets();
    static QList<QPointer<QWidget>>& views();
    static bool listsAllocated();
    // The panel shown over the window, or null.
    static OVProgressPanel* panelForWindow(QWidget* window);
};

}  // namespace ov
