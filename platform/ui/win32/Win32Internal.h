// The Windows side of the window layer: what its parts share (the pictures kept beyond the controls, the small icons).
#pragma once

#include <memory>

#include "platform/ui/Ui.h"

// A top-down DIB section with its pixels at hand.
struct Dib {
    // bitCount 24 (three bytes a pixel, blue first) or 32 (a DWORD 0x00RRGGBB
    // a pixel, the display's own form: copied to a window without a conversion).
    Dib(int width, int height, int bitCount = 24);
    ~Dib();
    Dib(const Dib&) = delete;
    Dib& operator=(const Dib&) = delete;

    bool Ok() const { return bitmap != nullptr; }
    int Stride() const { return (bytesPerPixel * width + 3) & ~3; }
    BYTE* Row(int y) const { return bits + static_cast<std::size_t>(y) * static_cast<std::size_t>(Stride()); }
    // Copies the whole picture 1:1 onto a context.
    bool BlitTo(HDC dc, int x, int y) const;

    int width;
    int height;
    int bytesPerPixel;
    HBITMAP bitmap = nullptr;
    BYTE* bits = nullptr;
};

// The pictures drawn beyond the controls through CWnd::GetDC, kept per dialog
// and painted again whenever the dialog or a picture static on it repaints,
// until a later picture covers them.
namespace retained {

// What a blit drew at (x, y) of a context: kept for the dialog, when the
// context is one that CWnd::GetDC handed out; any other is left alone.
void Keep(HDC dc, int x, int y, const std::shared_ptr<const Dib>& picture);
// Paints the dialog's pictures onto a context whose origin is at `originX`,
// `originY` of the dialog's client area.
void PaintOnto(HWND dialog, HDC dc, int originX, int originY);
void Forget(HWND dialog);

// A context from CWnd::GetDC: on the dialog's surface from (x, y).
void Register(HDC dc, HWND dialog, int x, int y);
void Unregister(HDC dc);

}  // namespace retained

// A control told its dialog of a change (WM_COMMAND): the layer notes which
// combo box has the keyboard focus (CBN_SETFOCUS, CBN_KILLFOCUS).
void NoteFocusChange(HWND control, UINT notification);

// A picture static goes away: the bitmap SetBitmap gave it goes with it.
void ReleaseGivenBitmap(HWND picture);

// The small image of an icon the application loaded, or the icon itself.
HICON SmallIconOf(HICON icon);
