// Small classes of the shell beside the main paths: the extension's editor window (a dimming window whose body
// is the "top_bar" pattern), the rating prompt, the acknowledgements overlay, and the application's name. The script runner of the other
// platform has no counterpart here.
#pragma once
#include <QPoint>
#include <QString>

#include "controls/OVOverlayWindow.h"
#include "services/OVSWindows.h"

namespace ov {

class OVExtentionMainWindow : public OVAbstractDimmWindow {
    Q_OBJECT
public:
    explicit OVExtentionMainWindow(QWidget* parent = nullptr);
    // Shows the window in front, then gives it the "top_bar" pattern.
    void orderFront();
};

// The rating prompt: "review" ends the modal run with 1, "cancel" and "contact" with 0.
class OVRateWindow : public OVTopBarLessWindow {
    Q_OBJECT
public:
    explicit OVRateWindow(QWidget* parent = nullptr);
    // Builds the window from its registered view and runs it modally; true when the user chose to review.
    static bool runWindow();

    void cancel();
    void onContact();
    void review();

protected:
    // A rounded dark face, moved by dragging its body.
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPoint dragOffset_;
    bool dragging_ = false;
};

// The acknowledgements: an overlay listing the libraries the application is built with and their licences
// (the resources' "Acknowledgements.txt"), closed by its button or Escape.
class OVAcknowledgementWindow : public OVOverlayWindow {
    Q_OBJECT
public:
    explicit OVAcknowledgementWindow(QWidget* parent = nullptr);
    // The text shown: the resource file's, or a line saying it is missing.
    static QString acknowledgementsText();
};

class OVCommon {
public:
    static QString applicationName();  // "Crestel DW"
    // Every "Crestel" (any letter case) replaced by the application's name.
    static QString stringWithCorrectAppNameFromString(const QString& string);
};

}  // namespace ov
