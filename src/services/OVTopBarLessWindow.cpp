// The services framework's window without a title bar.
#include "services/OVTopBarLessWindow.h"

namespace ov {

OVTopBarLessWindow::OVTopBarLessWindow(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground, false);
}

int OVTopBarLessWindow::runModal() {
    setWindowModality(Qt::ApplicationModal);
    return exec();
}

}  // namespace ov
