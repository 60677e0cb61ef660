// OVMainMenu: the editing window's menu bar, built from one table per menu (title, tag, command, keys,
// handler), its items found by tag and their enabled states refreshed each time a menu opens.
#pragma once
#include <QKeySequence>
#include <QObject>
#include <QPointer>
#include <concepts>
#include <functional>
#include <vector>

#include "shell/OVMenuValidation.h"

class QAction;
class QMenu;
class QMenuBar;

namespace ov {

// What a menu item does when chosen: a plain call, or one that is given the item and its checked state.
class OVMenuHandler {
public:
    OVMenuHandler() = default;
    template <class F>
    requires std::invocable<F&> OVMenuHandler(F f) : fn_([f = std::move(f)](QAction*, bool) mutable { f(); }) {}
    template <class F>
    requires(!std::invocable<F&> && std::invocable<F&, QAction*, bool>) OVMenuHandler(F f) : fn_(std::move(f)) {}

    explicit operator bool() const { return static_cast<bool>(fn_); }
    void operator()(QAction* item, bool checked) const { fn_(item, checked); }

private:
    std::function<void(QAction*, bool)> fn_;
};

// One row of a menu's table: an item (a title), a separator (no title) or a submenu (`submenu` set).
struct OVMenuRow {
    enum class Kind { Item, Separator, Submenu, SubmenuHolder };

    const char* title = nullptr;
    int64_t tag = 0;
    OVMenuAction action = OVMenuAction::None;
    QKeySequence keys{};
    OVMenuHandler handler{};

    Kind kind = Kind::Item;
    bool checkable = false;
    // The desktop's own bindings of this command, added after `keys` (each key once).
    QKeySequence::StandardKey desktopKeys = QKeySequence::UnknownKey;
    const char* objectName = nullptr;
    bool hidden = false;
    // A submenu's rows, the call made each time it opens, and whether it keeps its items' states itself (its
    // items are then left alone by the validation).
    std::vector<OVMenuRow> rows{};
    std::function<void()> onOpen{};
    bool keepsOwnStates = false;

    static OVMenuRow separator(int64_t tag = 0);
    // A submenu made here, with its rows.
    static OVMenuRow submenu(const char* title, int64_t tag, std::vector<OVMenuRow> rows,
                             std::function<void()> onOpen = {});
    // An item whose submenu is put in later (the item keeps its place when the submenu is replaced).
    static OVMenuRow submenuHolder(const char* title, int64_t tag);
};

struct OVMenuTable {
    const char* title;
    int64_t tag;
    std::vector<OVMenuRow> rows{};
};

class OVMainMenu : public QObject {
    Q_OBJECT
public:
    struct Validation {
        // Whether an item is enabled now.
        std::function<bool(QAction* item)> item;
        // Whether the item holding a submenu is enabled now, `in` being the menu it stands in.
        std::function<bool(QMenu* in, QAction* holder)> submenu;
    };

    OVMainMenu(QMenuBar* bar, Validation validation, QObject* parent);

    // Builds the menus, left to right, then validates every item each time its menu opens and once now.
    void build(const std::vector<OVMenuTable>& tables);

    QMenuBar* bar() const { return bar_; }
    // The first item with the tag, menus of the bar first, then their items depth first.
    QAction* itemWithTag(int64_t tag) const;
    // The menu of the menu or submenu item with the tag.
    QMenu* menuWithTag(int64_t tag) const;
    // Every menu of the bar and their submenus, depth first.
    std::vector<QMenu*> menus() const;
    // Enables every item for the current state.
    void validate();

private:
    void addRows(QMenu* menu, const std::vector<OVMenuRow>& rows);
    QPointer<QMenuBar> bar_;
    Validation validation_;
    std::vector<QPointer<QMenu>> keepingOwnStates_;
};

}  // namespace ov
