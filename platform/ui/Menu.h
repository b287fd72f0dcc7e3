// The window layer's menus: the system menu, or a list of entries where the system has none.
#pragma once

#include <vector>

#include "platform/ui/Strings.h"

// Menus: the system menu is the system's own where it has one (m_hMenu), and
// elsewhere a list of entries the dialog turns into a pop-up.

class CMenu {
public:
    struct Item {
        UINT flags;
        UINT_PTR id;
        CString text;
    };
    BOOL AppendMenu(UINT nFlags, UINT_PTR nIDNewItem = 0, LPCTSTR lpszNewItem = nullptr);
    // By command only: MF_ENABLED, or MF_GRAYED (and MF_DISABLED) for an
    // entry shown but not to be chosen. The entry's previous state, or
    // (UINT)-1 when no entry has the id.
    UINT EnableMenuItem(UINT nIDEnableItem, UINT nEnable);
    // The list of entries, for a menu that is no menu of the system's.
    int GetMenuItemCount() const { return static_cast<int>(m_items.size()); }
    const std::vector<Item>& Items() const { return m_items; }
    void RemoveAll() { m_items.clear(); }

    // The system's menu the calls act on, where there is one; null otherwise.
    HMENU m_hMenu = nullptr;

private:
    // The calls on the list of entries, every system's part (Menu.cpp).
    BOOL AppendListed(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem);
    UINT EnableListed(UINT nIDEnableItem, UINT nEnable);

    std::vector<Item> m_items;
};
