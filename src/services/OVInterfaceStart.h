// The interface's start in a process: made once by each program's main after its QApplication exists.
#pragma once
#include <QApplication>

namespace ov {

// Runs the main queue on Qt's event loop and applies the interface style to the application.
void OVStartInterface(QApplication& app);

}  // namespace ov
