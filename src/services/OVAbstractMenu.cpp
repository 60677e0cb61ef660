// Dark menus and tagged menu items.
#include "services/OVAbstractMenu.h"

#include <QMenuBar>

namespace ov {

namespace {
// Keeps integer tags on menu actions as a Qt dynamic property, so a plain QAction can carry one
// just as an OVAbstractMenuItem can. The item's accessors and both lookups go through the same two
// free functions.
constexpr const char* kTagProperty = "ovMenuItemTag";
}

OVAbstractMenu::OVAbstractMenu(QWidget* parent) : QMenu(parent) {}
OVAbstractMenu::OVAbstractMenu(const QString& title, QWidget* parent) : QMenu(title, parent) {}

OVAbstractMenuItem::OVAbstractMenuItem(const QString& title, QObject* parent) : QAction(title, parent) {}

int64_t OVAbstractMenuItem::tag() const { return OVMenuItemTag(this); }
void OVAbstractMenuItem::setTag(int64_t tag) { OVSetMenuItemTag(this, tag); }

int64_t OVMenuItemTag(const QAction* action) {
    if (!action) return 0;
    const QVariant v = action->property(kTagProperty);
    // An action without a tag reads as 0, so looking up 0 finds the first untagged action, which
    // may be a separator.
    return v.isValid() ? v.toLongLong() : 0;
}

void OVSetMenuItemTag(QAction* action, int64_t tag) {
    // Stored as qlonglong so that toLongLong() gets all 64 bits back.
    if (action) action->setProperty(kTagProperty, QVariant::fromValue<qlonglong>(tag));
}

QAction* OVMenuItemWithTag(const QMenu* menu, int64_t tag) {
    if (!menu) return nullptr;
    for (QAction* a : menu->actions())
        if (OVMenuItemTag(a) == tag) return a;
    return nullptr;
}

QAction* OVMenuItemWithTag(const QMenuBar* menuBar, int64_t tag) {
    if (!menuBar) return nullptr;
    for (QAction* a : menuBar->actions())
        if (OVMenuItemTag(a) == tag) return a;
    return nullptr;
}

}  // namespace ov
