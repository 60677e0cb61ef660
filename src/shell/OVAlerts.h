// Alerts of the shell: message boxes in the interface's look, either run to an answer (modal) or shown and
// answered later through a closure (sheets over a window, or application-modal without one).
#pragma once
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QWidget;

namespace ov {

// The localised English text.
QString OVLocalized(const char* key, const char* comment = "");

// Shows the alert and returns at once; `done` gets the index of the button pressed (0 = the first, the
// default). With a parent it is a sheet of that window; without one it is application-modal. Every alert has
// the object name "OVAlert" so that tests can find and answer it.
// `roles` (when given) order the buttons the desktop's way; the indices stay those of `buttons`.
QMessageBox* OVShowAlert(QWidget* parent, const QString& message, const QString& informative,
                         const QStringList& buttons, std::function<void(int index)> done = {},
                         const std::vector<QMessageBox::ButtonRole>& roles = {});
// "Would you like to save changes?" with Yes (0, the default), No (1, discards) and Cancel (2, also Escape).
QMessageBox* OVShowSaveChangesAlert(QWidget* parent, std::function<void(int index)> done);
// Runs the alert modally and returns the index of the button pressed (-1 when it was closed otherwise).
int OVRunModalAlert(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons);

}  // namespace ov
