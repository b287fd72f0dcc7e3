// The toolkit behind the interface's handles and texts, for the wx side and the tests that reach into it.
#pragma once

#include <wx/bitmap.h>
#include <wx/event.h>
#include <wx/gdicmn.h>
#include <wx/string.h>
#include <wx/window.h>

#include "platform/ui/Ui.h"

namespace gtk {
class Picture;
}

// A window handle is the toolkit's window itself.
inline wxWindow* WindowOf(HWND hWnd) { return reinterpret_cast<wxWindow*>(hWnd); }
inline HWND HandleOf(wxWindow* window) { return reinterpret_cast<HWND>(window); }

inline wxString WxText(const CString& text) { return wxString(text.ToWide()); }
inline CString FromWx(const wxString& text) { return CString(text.ToStdWstring()); }

// Where a device context (HDC) draws.
struct DrawingSurface {
    virtual ~DrawingSurface() = default;
    virtual void DrawBitmap(const wxBitmap& bitmap, int x, int y) = 0;
    virtual void DrawPicture(const gtk::Picture& picture, int x, int y) = 0;
    virtual void EraseBackground() = 0;
};

// The system command of a system menu entry (int: the command, extra long:
// lParam) and the question for the icon shown while dragging a minimised
// window (client data: the answer).
wxDECLARE_EVENT(OMBRIX_EVT_SYSCOMMAND, wxCommandEvent);
wxDECLARE_EVENT(OMBRIX_EVT_QUERYDRAGICON, wxCommandEvent);

// The innermost running dialog's window, or null.
wxWindow* ActiveModalWindow();
// A button's command to a running dialog, as if the button had been clicked.
void SendDialogCommand(HWND dialog, int id);
// A running dialog's base units: the dialog font's average letter width and line height.
wxSize DialogBaseUnits(HWND dialog);
