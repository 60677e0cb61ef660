// Alerts of the shell: message boxes in the interface's look, either run to an answer (modal) or shown and
// answered later through a closure (sheets over a window, or application-modal without one).
#pragma once
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace ov {

// The localised English text.
QString OVLocalized(const char* key, const char* comment = "");

// Shows the alert and returns at once; `done` gets the index of the button pressed (0 = the first, the
// default). With a parent it is a sheet of that window; without one it is application-modal. Every alert has
// the object name "OVAlert" so that tests can find and answer it.
QMessageBox* OVShowAlert(QWidget* parent, const QString& message, const QString& informative,
                         const QStringList& buttons, std::function<void(int index)> done = {});
// Runs the alert modally and returns the index of the button pressed (-1 when it was closed otherwise).
int OVRunModalAlert(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons);

}  // namespace ov
