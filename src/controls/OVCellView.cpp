// The row base.
#include "controls/OVCellView.h"

#include <QContextMenuEvent>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>

#include "controls/OVControlSupport.h"
#include "foundation/OVLog.h"
#include "services/OVViewFactory.h"

namespace ov {

// --- Renaming rules ------------------------------------------------------------------------------------------

bool OVCellRename::isBlank(const QString& name) {
    // One character that is not white space settles it, and an empty string has none, so it counts
    // as blank too.
    for (QChar c : name)
        if (!c.isSpace()) return false;
    return true;
}

OVCellRename::FieldOutcome OVCellRename::endFromField(const QString& text, const OVCellRenameCallback& callback) {
    FieldOutcome out;
    out.shownName = text;
    if (isBlank(text)) {
        // Returning here keeps blank text from the callback and leaves callbackRan false.
        out.endEditing = false;
        out.selectAll = true;
        return out;
    }
    // Without a callback the defaults stand, so any name that is not blank ends the editing as
    // typed.
    if (callback) {
        QString name = text;
        // Accept starts out true and the callback works on a copy, so one that touches neither
        // argument takes the name unchanged.
        bool accept = true;
        callback(name, accept);
        out.callbackRan = true;
        out.shownName = name;
        out.endEditing = accept;  // a refusal keeps the name in the field for correction
    }
    return out;
}

// This outcome has no way to keep editing open, so shownName must be a name the row can keep.
OVCellRename::ClickOutcome OVCellRename::endByClick(const QString& text, const QString& savedName,
                                                    const OVCellRenameCallback& callback) {
    ClickOutcome out;
    // A blank name is never handed on; the row keeps the name it had.
    if (isBlank(text)) {
        out.shownName = savedName;
        return out;
    }
    out.shownName = text;
    if (callback) {
        QString name = text;
        bool accept = true;
        callback(name, accept);
        out.callbackRan = true;
        // With "Intro" saved and "Verse" typed, a refusal shows "Intro" even if the callback
        // rewrote the name; acceptance shows whatever the callback left in it.
        out.shownName = accept ? name : savedName;
    }
    return out;
}

// --- OVCellView ----------------------------------------------------------------------------------------------

OVCellView::OVCellView(QWidget* parent) : QWidget(parent) {}

// The monitor's handler captures this, so it must not outlive the row.
OVCellView::~OVCellView() { monitor_.remove(); }

OVCellView* OVCellView::cell(const QMetaObject& cellClass, QWidget* parent) {
    QWidget* view = OVViewFactory::loadView(OVBareClassName(cellClass), nullptr, parent);
    // The lookup drops the namespace, so the view built may be of another class; the inherits
    // check is what makes the static_cast valid, and a view that fails it is deleted here.
    if (view && view->metaObject()->inherits(&cellClass)) return static_cast<OVCellView*>(view);
    delete view;
    return nullptr;
}

double OVCellView::cellHeight(const QMetaObject& cellClass) {
    static QHash<QString, double> heights;
    const QString name = QString::fromLatin1(cellClass.className());  // qualified: one entry a class
    auto it = heights.constFind(name);
    if (it != heights.constEnd()) return *it;
    OVCellView* row = cell(cellClass);
    OVParameterAssert(nullptr != row);
    const double height = row ? row->height() : 0.0;
    delete row;
    // A class that could not be built is stored as well, with 0.0, so later calls do not try to
    // build it again.
    heights.insert(name, height);
    return height;
}

void OVCellView::sendLeftAction() {
    if (target_ && leftItemAction_) leftItemAction_(target_.data(), this);
}

void OVCellView::sendRightAction() {
    if (target_ && rightItemAction_) rightItemAction_(target_.data(), this);
}

void OVCellView::setTextField(QLineEdit* field) {
    // The row filters one field at a time, so the old one is released before the pointer changes.
    if (textField_) textField_->removeEventFilter(this);
    textField_ = field;
    if (field) {
        field->installEventFilter(this);
        field->setReadOnly(true);
    }
}

void OVCellView::rename() {
    if (!textField_) return;
    // This comes before the monitor so that savedName_ already holds the title when a click asks
    // for it.
    setEditing(true);
    monitor_.install(OVEventMonitor::LeftMouseDown | OVEventMonitor::RightMouseDown,
                     [this](const OVEventMonitor::Event& e) {
                         // A press inside the row, such as one that places the text cursor, leaves
                         // the editing alone.
                         if (rect().contains(mapFromGlobal(e.globalPosition).toPoint())) return false;
                         const auto out = OVCellRename::endByClick(textField_->text(), savedName_, renameCallback_);
                         textField_->setText(out.shownName);
                         endRenaming();
                         return false;  // the click goes on to its target
                     });
}

void OVCellView::endRenaming() {
    monitor_.remove();
    setEditing(false);
}

void OVCellView::setEditing(bool editing) {
    if (!textField_) return;
    // Saved only on the way in; when editing ends, the typed text must not replace the name to
    // fall back on.
    if (editing) savedName_ = textField_->text();
    // The read-only flag is what isEditing() reads, so it changes first: textColor() below then
    // picks the colour of the new state, and the focus loss at the end is no longer taken for a
    // second end of editing.
    textField_->setReadOnly(!editing);
    textField_->setFocusPolicy(editing ? Qt::StrongFocus : Qt::NoFocus);
    // Outside editing, mouse events pass through the title to the widget beneath it.
    textField_->setAttribute(Qt::WA_TransparentForMouseEvents, !editing);
    QPalette p = textField_->palette();
    p.setColor(QPalette::Text, textColor());
    p.setColor(QPalette::Base, editing ? QColor(Qt::white) : QColor(Qt::transparent));
    textField_->setPalette(p);
    textField_->setFrame(editing);
    if (editing) {
        textField_->setFocus(Qt::OtherFocusReason);
        textField_->selectAll();
    } else if (textField_->hasFocus()) {
        textField_->clearFocus();
    }
}

bool OVCellView::isEditing() const { return textField_ && !textField_->isReadOnly(); }

QColor OVCellView::textColor() const { return isEditing() ? QColor(Qt::black) : QColor(Qt::white); }

QMenu* OVCellView::menuForEvent(QContextMenuEvent*) { return nullptr; }

void OVCellView::contextMenuEvent(QContextMenuEvent* event) {
    if (isEditing()) {
        event->accept();  // no menu while the title is edited
        return;
    }
    if (QMenu* menu = menuForEvent(event)) {
        // exec blocks until the menu closes. The menu is not deleted here, so an override of
        // menuForEvent stays in charge of its lifetime.
        menu->exec(event->globalPos());
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

bool OVCellView::controlTextShouldEndEditing() {
    const auto out = OVCellRename::endFromField(textField_->text(), renameCallback_);
    // Setting the text clears the selection and the undo history, so it is done only when the
    // callback changed the name.
    if (out.shownName != textField_->text()) textField_->setText(out.shownName);
    if (!out.endEditing) {
        // Editing goes on: the field keeps (or takes back) the keyboard.
        QPointer<QLineEdit> field = textField_;
        const bool selectAll = out.selectAll;
        // When the field is just losing the focus, the change is still under way, so taking it
        // back waits for the event loop. The timer dies with the row, and the QPointer covers a
        // field deleted sooner.
        QTimer::singleShot(0, this, [field, selectAll] {
            if (!field) return;
            field->setFocus(Qt::OtherFocusReason);
            if (selectAll) field->selectAll();
        });
        if (selectAll) textField_->selectAll();
        return false;
    }
    endRenaming();
    return true;
}

bool OVCellView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textField_ && isEditing()) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Tab) {
                controlTextShouldEndEditing();
                // The key is consumed even if the name was refused, so Tab does not move the focus
                // away from the field.
                return true;
            }
        } else if (event->type() == QEvent::FocusOut) {
            // A popup, such as the field's own context menu, borrows the focus without ending the
            // editing. The event still goes on to the field below.
            if (static_cast<QFocusEvent*>(event)->reason() != Qt::PopupFocusReason) controlTextShouldEndEditing();
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace ov
