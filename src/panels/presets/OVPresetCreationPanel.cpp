// The preset-name sheet.
#include "panels/presets/OVPresetCreationPanel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "controls/OVControlSupport.h"
#include "engine/OVPresetManager.h"
#include "panels/presets/OVPresetsModel.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {
// Asks for a name in a window-modal sheet and gives the answer to a callback exactly once per
// answer. runPanelForWindow makes or reuses the panel, stores the callback and opens the sheet; ok
// and cancel both end in finish, which hides it and calls back. gPanel is a QPointer, so it turns
// null when Qt deletes the panel along with its parent window, and the next run makes a new one.
QPointer<OVPresetCreationPanel> gPanel;
}

OVPresetCreationPanel::OVPresetCreationPanel(QWidget* parent) : QDialog(parent) {
    setObjectName("OVPresetCreationPanel");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 14);
    layout->setSpacing(8);
    titleLabel_ = new QLabel(this);
    titleLabel_->setFont(OVInterfaceFont(13, QFont::DemiBold));
    textField_ = new QLineEdit(this);
    textField_->setObjectName("ovPresetName");
    textField_->setMinimumWidth(260);
    errorLabel_ = new QLabel(this);
    errorLabel_->setObjectName("ovPresetNameError");
    QPalette pal = errorLabel_->palette();
    pal.setColor(QPalette::WindowText, OVInterfaceColor(OVColorRole::ErrorText));
    errorLabel_->setPalette(pal);
    errorLabel_->hide();
    okButton_ = new QPushButton(OVLocalized("OK"), this);
    okButton_->setDefault(true);
    cancelButton_ = new QPushButton(OVLocalized("Cancel"), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(cancelButton_);
    buttons->addWidget(okButton_);
    layout->addWidget(titleLabel_);
    layout->addWidget(textField_);
    layout->addWidget(errorLabel_);
    layout->addLayout(buttons);
    connect(textField_, &QLineEdit::textChanged, this,
            [this](const QString& text) { okButton_->setEnabled(canConfirm(text)); });
    connect(okButton_, &QPushButton::clicked, this, [this] { ok(); });
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancel(); });
}

OVPresetCreationPanel* OVPresetCreationPanel::sharedPanel() { return gPanel.data(); }

void OVPresetCreationPanel::runPanelForWindow(QWidget* parent, const QString& title, Callback callback) {
    // setParent without flags would reset the window flags and turn the dialog into a plain child
    // widget, so the current flags are passed along.
    if (!gPanel) gPanel = new OVPresetCreationPanel(parent);
    else if (gPanel->parentWidget() != parent) gPanel->setParent(parent, gPanel->windowFlags());
    OVPresetCreationPanel* panel = gPanel.data();
    if (panel->titleLabel_->text() != title) {
        panel->titleLabel_->setText(title);
        panel->textField_->clear();
    }
    panel->callback_ = std::move(callback);
    // textChanged does not fire when the text stays the same, as on a new panel with an empty
    // field, so the button's state is also set here.
    panel->okButton_->setEnabled(canConfirm(panel->textField_->text()));
    panel->errorLabel_->setText(OVLocalized("This name is already taken"));
    panel->errorLabel_->hide();
    panel->open();
    panel->textField_->setFocus();
    panel->textField_->selectAll();
}

QString OVPresetCreationPanel::validatedPresetName(const QString& text) {
    return QString::fromStdString(OVValidatedPresetName(text.toStdString()));
}

bool OVPresetCreationPanel::canConfirm(const QString& text) { return OVPresetNameCanConfirm(text.toStdString()); }

void OVPresetCreationPanel::ok() {
    const QString name = validatedPresetName(textField_->text());
    if (name.isEmpty()) return;
    // Names that cannot become file names are refused here as in the store, and so are names already taken.
    std::string message;
    // On refusal the sheet stays open and callback_ stays stored, so the user can correct the name
    // or still cancel.
    if (!OVCheckPresetName(*OVPresetManager::sharedManager(), name.toStdString(), &message)) {
        errorLabel_->setText(QString::fromStdString(message));
        errorLabel_->show();
        textField_->setFocus();
        textField_->selectAll();
        return;
    }
    finish(false, name);
}

// Closing the window also ends here, as QDialog's close event calls reject().
void OVPresetCreationPanel::cancel() { finish(true, QString()); }

void OVPresetCreationPanel::finish(bool cancelled, const QString& name) {
    // The callback is moved out before it is called, so it may open the sheet again and store a
    // new one without losing it. A second cancel finds none and calls nothing.
    Callback callback = std::move(callback_);
    callback_ = nullptr;
    hide();
    setResult(cancelled ? QDialog::Rejected : QDialog::Accepted);
    if (callback) callback(cancelled, name);
}

}  // namespace ov
