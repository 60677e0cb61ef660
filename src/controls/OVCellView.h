// OVCellView: the base of every row of the outlines and info bars. Rows are built by class name (a cached height
// per class), carry a model item, a weakly held target with a left and a right action, and rename their title
// inline with a callback that may change or refuse the name. OVCellRename holds the renaming rules.
#pragma once
#include <QLineEdit>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "controls/OVEventMonitor.h"
#include "foundation/OVObject.h"

class QMenu;

namespace ov {

class OVCellView;

// The callback gets the proposed name and may replace it; it must say whether it accepts.
using OVCellRenameCallback = std::function<void(QString& name, bool& accept)>;

struct OVCellRename {
    // Nothing left after taking out every space.
    static bool isBlank(const QString& name);

    // Ending from the field (Return, Tab, the field losing the keyboard).
    struct FieldOutcome {
        bool endEditing = true;
        bool selectAll = false;  // a blank name: the text is selected for correction
        QString shownName;  // what the title shows
        bool callbackRan = false;
    };
    static FieldOutcome endFromField(const QString& text, const OVCellRenameCallback& callback);

    // Ending by a click outside the row: a blank or refused name gives the saved one back; editing ends.
    struct ClickOutcome {
        QString shownName;
        bool callbackRan = false;
    };
    static ClickOutcome endByClick(const QString& text, const QString& savedName, const OVCellRenameCallback& callback);
};

class OVCellView : public QWidget {
    Q_OBJECT
public:
    using Action = std::function<void(QObject* target, OVCellView* cell)>;

    explicit OVCellView(QWidget* parent = nullptr);
    ~OVCellView() override;

    // A row built by the builder registered under the class's name; null when none is of that class.
    static OVCellView* cell(const QMetaObject& cellClass, QWidget* parent = nullptr);
    template <class T>
    static T* cell(QWidget* parent = nullptr) {
        return static_cast<T*>(cell(T::staticMetaObject, parent));
    }
    // The row height of a class, measured once from a row built for it.
    static double cellHeight(const QMetaObject& cellClass);
    template <class T>
    static double cellHeight() {
        return cellHeight(T::staticMetaObject);
    }

    std::shared_ptr<OVObject> item() const { return item_; }
    virtual void setItem(std::shared_ptr<OVObject> item) { item_ = std::move(item); }
    QObject* target() const { return target_.data(); }
    void setTarget(QObject* target) { target_ = target; }
    void setLeftItemAction(Action action) { leftItemAction_ = std::move(action); }
    void setRightItemAction(Action action) { rightItemAction_ = std::move(action); }
    // An action from a member function of the target's class.
    template <class T>
    static Action action(void (T::*method)(OVCellView*)) {
        return [method](QObject* target, OVCellView* cell) {
            if (auto* t = dynamic_cast<T*>(target)) (t->*method)(cell);
        };
    }
    void sendLeftAction();
    void sendRightAction();

    void setRenameCallback(OVCellRenameCallback callback) { renameCallback_ = std::move(callback); }
    const OVCellRenameCallback& renameCallback() const { return renameCallback_; }
    QLineEdit* textField() const { return textField_.data(); }
    void setTextField(QLineEdit* field);
    QString savedName() const { return savedName_; }

    // Starts inline renaming of the title.
    void rename();
    virtual void setEditing(bool editing);
    bool isEditing() const;
    // Black while editing (on the white editor), white otherwise.
    virtual QColor textColor() const;
    // The row's context menu; none while editing. The default has none.
    virtual QMenu* menuForEvent(QContextMenuEvent* event);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // Ending from the field: answers whether editing ended.
    bool controlTextShouldEndEditing();
    void endRenaming();

    std::shared_ptr<OVObject> item_;
    QPointer<QObject> target_;
    Action leftItemAction_, rightItemAction_;
    OVCellRenameCallback renameCallback_;
    QPointer<QLineEdit> textField_;
    QString savedName_;
    OVEventMonitor monitor_;
};

}  // namespace ov
