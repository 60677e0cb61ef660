// OVPresetCreationPanel: the sheet that asks for the name of a new preset or preset group. It trims the outer
// spaces, refuses a name some preset already bears (any letter case) or one that cannot become a file name, and
// hands the result to a callback. One panel serves the whole program.
#pragma once
#include <QDialog>
#include <QString>
#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace ov {

class OVPresetCreationPanel : public QDialog {
    Q_OBJECT
public:
    using Callback = std::function<void(bool cancelled, QString name)>;

    // Opens the sheet on `parent` (window-modal; returns at once). Reopening with the same title keeps the text
    // typed last; another title empties the field.
    static void runPanelForWindow(QWidget* parent, const QString& title, Callback callback);
    // The panel, once made (tests and the real-window test drive it).
    static OVPresetCreationPanel* sharedPanel();

    // The text without leading and trailing spaces (" "), other white space kept.
    static QString validatedPresetName(const QString& text);
    // OK is on when the text holds a character other than a space.
    static bool canConfirm(const QString& text);

    QLineEdit* textField() const { return textField_; }
    QLabel* errorLabel() const { return errorLabel_; }
    QLabel* titleLabel() const { return titleLabel_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

    void ok();
    void cancel();
    // Escape cancels.
    void reject() override { cancel(); }

private:
    explicit OVPresetCreationPanel(QWidget* parent = nullptr);
    void finish(bool cancelled, const QString& name);

    QLabel* titleLabel_ = nullptr;
    QLineEdit* textField_ = nullptr;
    QLabel* errorLabel_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    Callback callback_;
};

}  // namespace ov
