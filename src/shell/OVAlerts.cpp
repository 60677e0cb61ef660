// Message boxes with our own button order and answers by index.
#include "shell/OVAlerts.h"

#include <QPushButton>
#include <memory>

#include "foundation/OVLocalization.h"
#include "services/OVTrace.h"

namespace ov {

// Builds message boxes whose answer is a button's position in the caller's list, wherever the
// desktop places that button. A shared helper creates the box and records its buttons in list
// order, and a lookup turns the clicked button back into its index. A shown alert returns at once
// and answers through a closure when it finishes, while a modal one blocks and returns the index.
// The save-changes question is a shown alert with fixed texts and roles.
QString OVLocalized(const char* key, const char* comment) {
    return QString::fromStdString(OVSLocalization::localizedStringForKey(key, comment));
}

namespace {

// Appends the buttons to `made` in list order, which indexOf() relies on. The box is allocated
// here and the caller arranges its deletion.
QMessageBox* makeAlert(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons,
                       std::vector<QAbstractButton*>* made, const std::vector<QMessageBox::ButtonRole>& roles = {}) {
    auto* box = new QMessageBox(parent);
    box->setObjectName("OVAlert");
    box->setIcon(QMessageBox::NoIcon);
    box->setText(message);
    box->setInformativeText(informative);
    box->setTextFormat(Qt::PlainText);
    // Long explanations read better on wider lines than the platform's narrow default.
    box->setStyleSheet(QStringLiteral("QLabel#qt_msgbox_informativelabel { min-width: 380px; }"));
    // A role list may be shorter than the button list: the buttons past its end take the role of
    // their position. Three buttons without roles become accept, reject and no.
    for (int i = 0; i < buttons.size(); ++i) {
        // The first button is the default; roles only order them the platform's way.
        const auto role = size_t(i) < roles.size() ? roles[size_t(i)]
                          : i == 0                 ? QMessageBox::AcceptRole
                          : i == 1                 ? QMessageBox::RejectRole
                                                   : QMessageBox::NoRole;
        QPushButton* b = box->addButton(buttons[i], role);
        // The number is the list index; the save-changes alert finds its Cancel button by this
        // name.
        b->setObjectName(QStringLiteral("OVAlertButton%1").arg(i));
        made->push_back(b);
        if (i == 0) box->setDefaultButton(b);
    }
    return box;
}

// Answers -1 for a null pointer, which is what clickedButton() gives when the box ended without a
// button.
int indexOf(const std::vector<QAbstractButton*>& made, QAbstractButton* clicked) {
    for (size_t i = 0; i < made.size(); ++i)
        if (made[i] == clicked) return int(i);
    return -1;
}

}  // namespace

QMessageBox* OVShowAlert(QWidget* parent, const QString& message, const QString& informative,
                         const QStringList& buttons, std::function<void(int)> done,
                         const std::vector<QMessageBox::ButtonRole>& roles) {
    // Shared with the closure below, because the answer comes after this function has returned and
    // a local vector would be gone.
    auto made = std::make_shared<std::vector<QAbstractButton*>>();
    QMessageBox* box = makeAlert(parent, message, informative, buttons, made.get(), roles);
    // The box deletes itself once closed, so the returned pointer must not be used after that.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // With custom buttons the code passed by finished() is not a button index, so it is ignored
    // and the clicked button is looked up instead.
    QObject::connect(box, &QMessageBox::finished, box, [box, made, done](int) {
        if (done) done(indexOf(*made, box->clickedButton()));
    });
    box->open();
    OVTrace("alert-shown");
    return box;
}

QMessageBox* OVShowSaveChangesAlert(QWidget* parent, std::function<void(int)> done) {
    // Save, discard and cancel: the desktop orders them by its own convention (Cancel never between the two).
    QMessageBox* box =
        OVShowAlert(parent, OVLocalized("Would you like to save changes?", "Would you like to save changes?"),
                    QString(), {OVLocalized("Yes", "Yes"), OVLocalized("No", "No"), OVLocalized("Cancel", "Cancel")},
                    std::move(done), {QMessageBox::AcceptRole, QMessageBox::DestructiveRole, QMessageBox::RejectRole});
    // Index 2 is Cancel in the list above, so Escape or closing the box answers 2; reordering the
    // texts means changing this name too.
    if (auto* cancel = box->findChild<QAbstractButton*>(QStringLiteral("OVAlertButton2"))) box->setEscapeButton(cancel);
    return box;
}

int OVRunModalAlert(QWidget* parent, const QString& message, const QString& informative, const QStringList& buttons) {
    std::vector<QAbstractButton*> made;
    // The box is deleted on return even when it has a parent. `made` points at its child buttons,
    // so the index is taken while the box still exists.
    std::unique_ptr<QMessageBox> box(makeAlert(parent, message, informative, buttons, &made));
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    return indexOf(made, box->clickedButton());
}

}  // namespace ov
