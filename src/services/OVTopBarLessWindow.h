// The services framework's window without a title bar: a frameless dialog that can run modally.
#pragma once
#include <QDialog>

namespace ov {

class OVTopBarLessWindow : public QDialog {
    Q_OBJECT
public:
    explicit OVTopBarLessWindow(QWidget* parent = nullptr);

    // Runs the window as the application's modal window; the code given to stopModalWithCode (or done).
    int runModal();
    void stopModalWithCode(int code) { done(code); }
};

}  // namespace ov
