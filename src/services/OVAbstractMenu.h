// Menus of the services framework: OVAbstractMenu (a menu in the interface's dark look) and OVAbstractMenuItem
// (an item that carries a tag and a represented object), plus the tag lookups the windows use to find their
// menu items: every item of the program's menus can carry a tag of the caller's own numbering.
#pragma once
#include <QAction>
#include <QMenu>
#include <QVariant>
#include <cstdint>

class QMenuBar;

namespace ov {

class OVAbstractMenu : public QMenu {
    Q_OBJECT
public:
    explicit OVAbstractMenu(QWidget* parent = nullptr);
    explicit OVAbstractMenu(const QString& title, QWidget* parent = nullptr);
};

class OVAbstractMenuItem : public QAction {
    Q_OBJECT
public:
    explicit OVAbstractMenuItem(const QString& title, QObject* parent = nullptr);

    int64_t tag() const;
    void setTag(int64_t tag);
    QVariant representedObject() const { return data(); }
    void setRepresentedObject(const QVariant& object) { setData(object); }
};

// Tags on any action (0 when none was given).
int64_t OVMenuItemTag(const QAction* action);
void OVSetMenuItemTag(QAction* action, int64_t tag);
// The first item with the tag directly inside the menu (not in submenus), or null.
QAction* OVMenuItemWithTag(const QMenu* menu, int64_t tag);
QAction* OVMenuItemWithTag(const QMenuBar* menuBar, int64_t tag);

}  // namespace ov
