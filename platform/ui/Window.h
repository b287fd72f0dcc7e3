// The window layer's windows and controls.
#pragma once

#include "platform/ui/Drawing.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageMap.h"
#include "platform/ui/Strings.h"

// Windows and controls.

// Everything with a message map.
class CCmdTarget {
public:
    CCmdTarget() = default;
    virtual ~CCmdTarget() = default;
    CCmdTarget(const CCmdTarget&) = delete;
    CCmdTarget& operator=(const CCmdTarget&) = delete;

    // Runs the handler the maps name for the message, the most derived
    // class's first; FALSE when none names one. A command's wParam holds its
    // id in the low and its notification code in the high 16 bits.
    BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

protected:
    static const OmbrixMessageMap* OmbrixThisMessageMap();
    virtual const OmbrixMessageMap* GetMessageMap() const;
};

class CWnd : public CCmdTarget {
public:
    CWnd() = default;
    ~CWnd() override = default;

    HWND GetSafeHwnd() const { return m_hWnd; }
    void SetWindowText(const CString& text);
    void GetWindowText(CString& text) const;
    int GetDlgCtrlID() const;
    void Invalidate(BOOL bErase = TRUE);
    void GetClientRect(LPRECT lpRect) const;
    BOOL IsIconic() const;
    // A context that draws on the parent's surface from this window's top-left
    // corner, unclipped; what is drawn is kept until something drawn over it.
    CDC* GetDC();
    int ReleaseDC(CDC* pDC);
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    virtual CMenu* GetSystemMenu(BOOL bRevert);

    // Ties the wrapper to an existing control of a dialog (DDX_Control).
    BOOL SubclassDlgItem(UINT nID, CWnd* pParent);
    void UnsubclassWindow() { m_hWnd = nullptr; }

    HWND m_hWnd = nullptr;

protected:
    // The default handling of the system commands: close, move, size.
    void OnSysCommand(UINT nID, LPARAM lParam);
    // The default painting: what was drawn beyond the controls is painted again.
    void OnPaint();
};

class CEdit : public CWnd {};

class CStatic : public CWnd {
public:
    // Shows the bitmap at its own size and hands back the one shown before,
    // which the caller now owns. The control releases the one it shows when
    // it goes away.
    HBITMAP SetBitmap(HBITMAP hBitmap);
    HBITMAP GetBitmap() const;
};

class CComboBox : public CWnd {
public:
    // Inserting at a position never sorts, whatever the box's style.
    int InsertString(int nIndex, LPCTSTR lpszString);
    int AddString(LPCTSTR lpszString);
    // The first entry after nStartAfter (wrapping; -1: from the top) that
    // begins with the text, letter case ignored; CB_ERR when none does.
    int FindString(int nStartAfter, LPCTSTR lpszString) const;
    int SelectString(int nStartAfter, LPCTSTR lpszString);
    int GetCount() const;
    int GetCurSel() const;
    void GetLBText(int nIndex, CString& text) const;
};
