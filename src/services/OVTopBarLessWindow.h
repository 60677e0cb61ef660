// The services framework's window without a title bar: a frameless dialog that can run modally.
#pragma once
#include <QDialog>

namespace ov {

class OVTopBarLessWindow : public QDialog {
    Q_OBJECT
public:
    explicit OVTopBarLessWindow(QWidget* parent = nullptr);
};

}  // namespace ov
