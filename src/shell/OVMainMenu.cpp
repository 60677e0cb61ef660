// The editing window's menu bar built from its tables, its items found by tag, and their validation.
#include "shell/OVMainMenu.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <algorithm>

#include "services/OVAbstractMenu.h"
#include "shell/OVAlerts.h"

namespace ov {

namespace {

// Turns tables of rows into the menus of a menu bar and keeps their items enabled or disabled.
// Building goes down the rows recursively, tagging and connecting items as it adds them; later
// lookups walk the finished menus by tag instead of keeping an index. Validation asks the supplied
// callbacks about the items, once after building and again whenever a validated menu is about to
// open. Menus marked as keeping their own states are left out of both.
void collectMenus(QMenu* menu, std::vector<QMenu*>& out) {
    if (!menu) return;
    out.push_back(menu);
    for (QAction* a : menu->actions())
        if (a->menu()) collectMenus(a->menu(), out);
}

}  // namespace

OVMenuRow OVMenuRow::separator(int64_t tag) {
    OVMenuRow row;
    row.kind = Kind::Separator;
    row.tag = tag;
    return row;
}

OVMenuRow OVMenuRow::submenu(const char* title, int64_t tag, std::vector<OVMenuRow> rows,
                             std::function<void()> onOpen) {
    OVMenuRow row;
    row.kind = Kind::Submenu;
    row.title = title;
    row.tag = tag;
    row.rows = std::move(rows);
    row.onOpen = std::move(onOpen);
    return row;
}

// Gives a submenu that starts empty; menuWithTag can find it by this tag so that its rows can be
// added later.
OVMenuRow OVMenuRow::submenuHolder(const char* title, int64_t tag) {
    OVMenuRow row;
    row.kind = Kind::SubmenuHolder;
    row.title = title;
    row.tag = tag;
    return row;
}

OVMainMenu::OVMainMenu(QMenuBar* bar, Validation validation, QObject* parent)
    : QObject(parent), bar_(bar), validation_(std::move(validation)) {}

// Meant to run once for a bar: a second call would add its tables after the first and connect the
// earlier menus to validate again.
void OVMainMenu::build(const std::vector<OVMenuTable>& tables) {
    for (const OVMenuTable& table : tables) {
        QMenu* menu = bar_->addMenu(OVLocalized(table.title, table.title));
        OVSetMenuItemTag(menu->menuAction(), table.tag);
        addRows(menu, table.rows);
    }
    // Connected only after all rows exist, so nested submenus are included. Qt runs handlers in
    // the order of connection, so a submenu's onOpen, connected in addRows, runs before validate,
    // which then sees any rows it added.
    for (QMenu* menu : menus())
        if (std::find(keepingOwnStates_.begin(), keepingOwnStates_.end(), menu) == keepingOwnStates_.end())
            connect(menu, &QMenu::aboutToShow, this, &OVMainMenu::validate);
    validate();
}

void OVMainMenu::addRows(QMenu* menu, const std::vector<OVMenuRow>& rows) {
    for (const OVMenuRow& row : rows) {
        switch (row.kind) {
            case OVMenuRow::Kind::Separator: {
                QAction* separator = menu->addSeparator();
                // A tag of 0 means untagged, so nothing is set.
                if (row.tag) OVSetMenuItemTag(separator, row.tag);
                break;
            }
            case OVMenuRow::Kind::Submenu: {
                QMenu* submenu = menu->addMenu(OVLocalized(row.title, row.title));
                OVSetMenuItemTag(submenu->menuAction(), row.tag);
                if (row.keepsOwnStates) keepingOwnStates_.emplace_back(submenu);
                if (row.onOpen) connect(submenu, &QMenu::aboutToShow, this, row.onOpen);
                addRows(submenu, row.rows);
                break;
            }
            case OVMenuRow::Kind::SubmenuHolder: {
                auto* holder = new QAction(OVLocalized(row.title, row.title), menu);
                if (row.tag) OVSetMenuItemTag(holder, row.tag);
                // An action does not own its menu, so the parent menu is made the owner and
                // deletes it.
                holder->setMenu(new QMenu(menu));
                menu->addAction(holder);
                break;
            }
            case OVMenuRow::Kind::Item: {
                auto* item = new QAction(OVLocalized(row.title, row.title), menu);
                if (row.tag) OVSetMenuItemTag(item, row.tag);
                if (row.action != OVMenuAction::None) OVSetMenuItemAction(item, row.action);
                QList<QKeySequence> keys;
                // The row's own keys come first, which makes them the shortcut shown in the menu.
                // The platform's bindings follow, without repeats: a row with Ctrl+S whose
                // standard key is also Ctrl+S gets it once.
                if (!row.keys.isEmpty()) keys.append(row.keys);
                if (row.desktopKeys != QKeySequence::UnknownKey)
                    for (const QKeySequence& more : QKeySequence::keyBindings(row.desktopKeys))
                        if (!keys.contains(more)) keys.append(more);
                if (!keys.isEmpty()) item->setShortcuts(keys);
                item->setCheckable(row.checkable);
                // The handler is copied into the connection, so the tables need not outlive build.
                if (row.handler)
                    connect(item, &QAction::triggered, this,
                            [handler = row.handler, item](bool checked) { handler(item, checked); });
                menu->addAction(item);
                if (row.objectName) item->setObjectName(row.objectName);
                if (row.hidden) item->setVisible(false);
                break;
            }
        }
    }
}

// Lists each menu before its submenus, top menus from first to last. The result is made anew at
// each call, so menus added after build are found too.
std::vector<QMenu*> OVMainMenu::menus() const {
    std::vector<QMenu*> out;
    if (bar_)
        for (QAction* top : bar_->actions()) collectMenus(top->menu(), out);
    return out;
}

// Looks at the bar's own entries first and inside the menus only when none of them matches. If a
// tag is used twice, the first one found is returned.
QAction* OVMainMenu::itemWithTag(int64_t tag) const {
    if (!bar_) return nullptr;
    std::vector<QMenu*> menus;
    for (QAction* top : bar_->actions()) {
        if (OVMenuItemTag(top) == tag) return top;
        collectMenus(top->menu(), menus);
    }
    for (QMenu* menu : menus)
        for (QAction* a : menu->actions())
            if (OVMenuItemTag(a) == tag) return a;
    return nullptr;
}

QMenu* OVMainMenu::menuWithTag(int64_t tag) const {
    QAction* item = itemWithTag(tag);
    // Null both when no item has the tag and when the item opens no menu.
    return item ? item->menu() : nullptr;
}

void OVMainMenu::validate() {
    for (QMenu* menu : menus()) {
        // Only this menu's own items are skipped. Its entry in the parent menu is still validated
        // there, and its submenus are separate entries in the list.
        if (std::find(keepingOwnStates_.begin(), keepingOwnStates_.end(), menu) != keepingOwnStates_.end()) continue;
        for (QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            if (action->menu()) {
                // An item that opens a submenu is judged by the submenu callback, which also gets
                // the menu it stands in.
                action->setEnabled(validation_.submenu(menu, action));
                continue;
            }
            action->setEnabled(validation_.item(action));
        }
    }
}

}  // namespace ov
