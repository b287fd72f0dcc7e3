// The Windows names and values the dialogs use, for a system that has none of its own (Windows has them in <windows.h>).
#pragma once

#include <cstdint>

#include "platform/wintypes.h"

using UINT = unsigned int;
using LONG = std::int32_t;
using INT_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using COLORREF = DWORD;
using TCHAR = wchar_t;
using LPCTSTR = const wchar_t*;
using LPCWSTR = const wchar_t*;
using HINSTANCE = void*;

// Handles are opaque: what is behind them is the wx side's own.
struct WindowObject;
struct IconObject;
struct BitmapObject;
struct DrawingSurface;
struct MenuObject;
using HWND = WindowObject*;
using HICON = const IconObject*;
using HCURSOR = HICON;
using HBITMAP = BitmapObject*;
using HDC = DrawingSurface*;
using HMENU = MenuObject*;  // never made here: menus are lists of entries

inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr UINT MB_OK = 0x0000;
inline constexpr UINT MB_YESNO = 0x0004;
inline constexpr UINT MB_ICONEXCLAMATION = 0x0030;
inline constexpr UINT MB_DEFBUTTON2 = 0x0100;
inline constexpr DWORD SRCCOPY = 0x00CC0020;
inline constexpr int SM_CXICON = 11;
inline constexpr int SM_CYICON = 12;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_ENDSESSION = 0x0016;
inline constexpr UINT WM_ICONERASEBKGND = 0x0027;
inline constexpr UINT WM_QUERYDRAGICON = 0x0037;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT BN_CLICKED = 0;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT MF_STRING = 0x0000;
inline constexpr UINT MF_SEPARATOR = 0x0800;
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
inline constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
inline constexpr UINT SC_SIZE = 0xF000;
inline constexpr UINT SC_MOVE = 0xF010;
inline constexpr UINT SC_CLOSE = 0xF060;
inline constexpr DWORD ICC_WIN95_CLASSES = 0x000000FF;
inline constexpr int CB_ERR = -1;

constexpr COLORREF RGB(BYTE r, BYTE g, BYTE b) {
    return static_cast<COLORREF>(r) | (static_cast<COLORREF>(g) << 8) | (static_cast<COLORREF>(b) << 16);
}
constexpr BYTE GetRValue(COLORREF c) { return static_cast<BYTE>(c & 0xFF); }
constexpr BYTE GetGValue(COLORREF c) { return static_cast<BYTE>((c >> 8) & 0xFF); }
constexpr BYTE GetBValue(COLORREF c) { return static_cast<BYTE>((c >> 16) & 0xFF); }

// A resource named by its number, as the resource calls take it.
inline LPCWSTR MAKEINTRESOURCEW(UINT id) { return reinterpret_cast<LPCWSTR>(static_cast<std::uintptr_t>(id)); }

struct RECT {
    LONG left, top, right, bottom;
};
using LPRECT = RECT*;

struct POINT {
    LONG x, y;
};

struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
using LPMSG = MSG*;

BOOL DeleteObject(HBITMAP hObject);
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
int GetSystemMetrics(int nIndex);

struct INITCOMMONCONTROLSEX {
    DWORD dwSize;
    DWORD dwICC;
};
// Registers the classes of the common controls the dialogs use.
BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX* picce);

// TRUE when a message is waiting, described in *lpMsg for DispatchMessageW.
// Never blocks.
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Turns key presses into characters.
BOOL TranslateMessage(const MSG* lpMsg);
// Dispatches the message PeekMessageW saw waiting: one input event, or all
// the pointer motion up to the next one. The dialog's keyboard rules do not
// apply to it.
LRESULT DispatchMessageW(const MSG* lpMsg);
