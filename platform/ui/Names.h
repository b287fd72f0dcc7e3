// The window layer's names and values of the Windows platform: the system's own on Windows, the wx side's elsewhere.
#pragma once

#include "platform/wintypes.h"

#ifdef _WIN32
#include <windows.h>
#include <commctrl.h>
#else
#include "platform/ui/wx/SystemNames.h"
#endif

#ifndef _T
#define _T(x) L##x
#endif
#define afx_msg

inline constexpr UINT ID_HELP = 0xE146;
inline constexpr DWORD AFX_RESTART_MANAGER_SUPPORT_RESTART = 0x01;

class CRect : public RECT {
public:
    CRect() : RECT{0, 0, 0, 0} {}
    CRect(LONG l, LONG t, LONG r, LONG b) : RECT{l, t, r, b} {}
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    operator LPRECT() { return this; }
};
