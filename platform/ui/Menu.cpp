// The menu's list of entries, which every system's side keeps for a menu that is no menu of the system's.
#include "platform/ui/Menu.h"

BOOL CMenu::AppendListed(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    if ((nFlags & MF_SEPARATOR) != 0) {
        m_items.push_back(Item{MF_SEPARATOR, 0, CString()});
        return TRUE;
    }
    m_items.push_back(Item{nFlags, nIDNewItem, CString(lpszNewItem)});
    return TRUE;
}

UINT CMenu::EnableListed(UINT nIDEnableItem, UINT nEnable) {
    constexpr UINT kState = MF_GRAYED | MF_DISABLED;
    for (Item& item : m_items) {
        if ((item.flags & MF_SEPARATOR) != 0 || item.id != nIDEnableItem) continue;
        const UINT before = item.flags & kState;
        item.flags = (item.flags & ~kState) | (nEnable & kState);
        return before;
    }
    return static_cast<UINT>(-1);
}
