// Windows, controls, menus, device contexts and the 24-bit image, over USER32 and GDI32.
#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "platform/ui/win32/Win32Internal.h"

// ---------------------------------------------------------------------------
// Dib

Dib::Dib(int w, int h, int bitCount) : width(w), height(h), bytesPerPixel(bitCount / 8) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top-down: row 0 is the top row
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = static_cast<WORD>(bitCount);
    info.bmiHeader.biCompression = BI_RGB;
    void* pixels = nullptr;
    bitmap = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &pixels, nullptr, 0);
    bits = static_cast<BYTE*>(pixels);
    if (bitmap == nullptr) bits = nullptr;
}

Dib::~Dib() {
    if (bitmap != nullptr) ::DeleteObject(bitmap);
}

bool Dib::BlitTo(HDC dc, int x, int y) const {
    if (!Ok() || dc == nullptr) return false;
    HDC source = ::CreateCompatibleDC(dc);
    if (source == nullptr) return false;
    HGDIOBJ before = ::SelectObject(source, bitmap);
    const BOOL ok = ::BitBlt(dc, x, y, width, height, source, 0, 0, SRCCOPY);
    ::SelectObject(source, before);
    ::DeleteDC(source);
    return ok != FALSE;
}

// ---------------------------------------------------------------------------
// Pictures kept beyond the controls

namespace {

struct Kept {
    RECT rect;  // in the dialog's client area
    std::shared_ptr<const Dib> picture;
};

struct Handed {
    HWND dialog;
    int x, y;
};

std::map<HWND, std::vector<Kept>>& Layers() {
    static std::map<HWND, std::vector<Kept>> layers;
    return layers;
}

std::map<HDC, Handed>& HandedOut() {
    static std::map<HDC, Handed> handed;
    return handed;
}

bool Covers(const RECT& outer, const RECT& inner) {
    return outer.left <= inner.left && outer.top <= inner.top && outer.right >= inner.right && outer.bottom >= inner.bottom;
}

}  // namespace

namespace retained {

void Register(HDC dc, HWND dialog, int x, int y) { HandedOut()[dc] = Handed{dialog, x, y}; }

void Unregister(HDC dc) { HandedOut().erase(dc); }

void Keep(HDC dc, int x, int y, const std::shared_ptr<const Dib>& picture) {
    const auto handed = HandedOut().find(dc);
    if (handed == HandedOut().end() || !picture) return;
    const Handed& h = handed->second;
    const RECT rect{h.x + x, h.y + y, h.x + x + picture->width, h.y + y + picture->height};
    auto& layer = Layers()[h.dialog];
    layer.erase(std::remove_if(layer.begin(), layer.end(), [&](const Kept& k) { return Covers(rect, k.rect); }),
                layer.end());
    layer.push_back(Kept{rect, picture});
}

void PaintOnto(HWND dialog, HDC dc, int originX, int originY) {
    const auto layer = Layers().find(dialog);
    if (layer == Layers().end()) return;
    for (const Kept& k : layer->second) k.picture->BlitTo(dc, k.rect.left - originX, k.rect.top - originY);
}

void Forget(HWND dialog) { Layers().erase(dialog); }

}  // namespace retained

// ---------------------------------------------------------------------------
// CMenu

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    if (m_hMenu != nullptr) return ::AppendMenuW(m_hMenu, nFlags, nIDNewItem, lpszNewItem);
    return AppendListed(nFlags, nIDNewItem, lpszNewItem);
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
    if (m_hMenu != nullptr) return static_cast<UINT>(::EnableMenuItem(m_hMenu, nIDEnableItem, nEnable | MF_BYCOMMAND));
    return EnableListed(nIDEnableItem, nEnable);
}

// ---------------------------------------------------------------------------
// Device contexts

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (m_hDC == nullptr || hIcon == nullptr) return FALSE;
    return ::DrawIcon(m_hDC, x, y, hIcon);
}

struct CPaintDC::Impl {
    HWND hwnd;
    PAINTSTRUCT ps;
};

CPaintDC::CPaintDC(CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->m_hWnd == nullptr) return;
    m_impl = std::make_unique<Impl>();
    m_impl->hwnd = pWnd->m_hWnd;
    m_hDC = ::BeginPaint(m_impl->hwnd, &m_impl->ps);
}

CPaintDC::~CPaintDC() {
    if (m_impl) ::EndPaint(m_impl->hwnd, &m_impl->ps);
}

// ---------------------------------------------------------------------------
// CImage

struct CImage::Impl {
    std::unique_ptr<Dib> pixels;
    // Enlargements made at the size last asked for. One of them may be kept
    // by a dialog as what it shows; the next frame goes into the other, so a
    // kept picture never changes under the dialog.
    std::shared_ptr<Dib> big[2];
    std::vector<int> columns;  // the source column of each output column
    std::vector<DWORD> row32;  // a source row in the enlargement's form
};

CImage::CImage() = default;
CImage::~CImage() = default;

BOOL CImage::Create(int nWidth, int nHeight, int nBPP, DWORD /*dwFlags*/) {
    if (nWidth <= 0 || nHeight <= 0 || nBPP != 24) return FALSE;
    auto impl = std::make_unique<Impl>();
    impl->pixels = std::make_unique<Dib>(nWidth, nHeight);
    if (!impl->pixels->Ok()) return FALSE;
    std::memset(impl->pixels->bits, 0, static_cast<std::size_t>(impl->pixels->Stride()) * nHeight);
    m_impl = std::move(impl);
    return TRUE;
}

void CImage::Destroy() { m_impl.reset(); }
bool CImage::IsNull() const { return !m_impl; }
int CImage::GetWidth() const { return m_impl ? m_impl->pixels->width : 0; }
int CImage::GetHeight() const { return m_impl ? m_impl->pixels->height : 0; }

void* CImage::GetBits() { return m_impl ? m_impl->pixels->bits : nullptr; }
int CImage::GetPitch() const { return m_impl ? m_impl->pixels->Stride() : 0; }

void CImage::SetPixel(int x, int y, COLORREF color) {
    if (!m_impl || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return;
    BYTE* p = m_impl->pixels->Row(y) + 3 * x;
    p[0] = GetBValue(color);
    p[1] = GetGValue(color);
    p[2] = GetRValue(color);
}

COLORREF CImage::GetPixel(int x, int y) const {
    if (!m_impl || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return 0;
    const BYTE* p = m_impl->pixels->Row(y) + 3 * x;
    return RGB(p[2], p[1], p[0]);
}

BOOL CImage::StretchBlt(HDC hDestDC, int xDest, int yDest, int nDestWidth, int nDestHeight, DWORD dwROP) const {
    if (!m_impl || hDestDC == nullptr || dwROP != SRCCOPY || nDestWidth <= 0 || nDestHeight <= 0) return FALSE;
    // The system's own StretchBlt does not make exact blocks everywhere (under
    // Wine the last row and column of each block show the next pixel): the
    // enlargement is made here and copied 1:1. It is made in the display's
    // own 32-bit form: under Wine a 24-bit picture is converted pixel by pixel
    // on every blit to a window, between a frame's last byte and the next
    // request.
    Impl& impl = *m_impl;
    const Dib& src = *impl.pixels;
    std::shared_ptr<Dib>* slot = nullptr;
    for (auto& candidate : impl.big) {
        if (candidate && (candidate->width != nDestWidth || candidate->height != nDestHeight)) candidate.reset();
        if (slot == nullptr && (!candidate || candidate.use_count() == 1)) slot = &candidate;
    }
    if (slot == nullptr) slot = &impl.big[0];
    if (!*slot || slot->use_count() > 1) *slot = std::make_shared<Dib>(nDestWidth, nDestHeight, 32);
    Dib& big = **slot;
    if (!big.Ok()) return FALSE;
    if (impl.columns.size() != static_cast<std::size_t>(nDestWidth)) {
        impl.columns.resize(static_cast<std::size_t>(nDestWidth));
        for (int dx = 0; dx < nDestWidth; ++dx)
            impl.columns[static_cast<std::size_t>(dx)] = static_cast<int>(static_cast<long long>(dx) * src.width / nDestWidth);
    }
    // A blit from this DIB may still be queued.
    ::GdiFlush();
    const int stride = big.Stride();
    std::vector<DWORD>& row32 = impl.row32;
    row32.resize(static_cast<std::size_t>(src.width));
    int shown = -1;  // the source row the previous output row came from
    for (int dy = 0; dy < nDestHeight; ++dy) {
        BYTE* out = big.Row(dy);
        const int sy = static_cast<int>(static_cast<long long>(dy) * src.height / nDestHeight);
        if (sy == shown) {
            std::memcpy(out, out - stride, 4 * static_cast<std::size_t>(nDestWidth));
            continue;
        }
        const BYTE* row = src.Row(sy);
        for (int sx = 0; sx < src.width; ++sx) {
            const BYTE* p = row + 3 * sx;
            row32[static_cast<std::size_t>(sx)] = static_cast<DWORD>(p[0]) | static_cast<DWORD>(p[1]) << 8 |
                                                  static_cast<DWORD>(p[2]) << 16;
        }
        auto* out32 = reinterpret_cast<DWORD*>(out);
        for (int dx = 0; dx < nDestWidth; ++dx)
            out32[dx] = row32[static_cast<std::size_t>(impl.columns[static_cast<std::size_t>(dx)])];
        shown = sy;
    }
    if (!big.BlitTo(hDestDC, xDest, yDest)) return FALSE;
    retained::Keep(hDestDC, xDest, yDest, *slot);
    return TRUE;
}

HINSTANCE AfxGetInstanceHandle() { return ::GetModuleHandleW(nullptr); }

// ---------------------------------------------------------------------------
// CWnd

void CWnd::SetWindowText(const CString& text) {
    if (m_hWnd != nullptr) ::SetWindowTextW(m_hWnd, text);
}

void CWnd::GetWindowText(CString& text) const {
    text.Empty();
    if (m_hWnd == nullptr) return;
    const int length = ::GetWindowTextLengthW(m_hWnd);
    if (length <= 0) return;
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(m_hWnd, buffer.data(), length + 1);
    buffer.resize(static_cast<std::size_t>(std::max(got, 0)));
    text = CString(std::move(buffer));
}

int CWnd::GetDlgCtrlID() const { return m_hWnd ? ::GetDlgCtrlID(m_hWnd) : 0; }

void CWnd::Invalidate(BOOL bErase) {
    if (m_hWnd != nullptr) ::InvalidateRect(m_hWnd, nullptr, bErase);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (lpRect == nullptr) return;
    *lpRect = RECT{0, 0, 0, 0};
    if (m_hWnd != nullptr) ::GetClientRect(m_hWnd, lpRect);
}

BOOL CWnd::IsIconic() const { return m_hWnd != nullptr && ::IsIconic(m_hWnd) ? TRUE : FALSE; }

CDC* CWnd::GetDC() {
    if (m_hWnd == nullptr) return nullptr;
    // A control's context is its dialog's, moved to the control's corner and
    // not clipped to it, as the statics' class (parent context) gives on
    // Windows: stated here rather than left to the class.
    HWND surface = m_hWnd;
    POINT at{0, 0};
    if ((::GetWindowLongPtrW(m_hWnd, GWL_STYLE) & WS_CHILD) != 0) {
        surface = ::GetParent(m_hWnd);
        ::MapWindowPoints(m_hWnd, surface, &at, 1);
    }
    HDC dc = ::GetDC(surface);
    if (dc == nullptr) return nullptr;
    ::SetViewportOrgEx(dc, at.x, at.y, nullptr);
    retained::Register(dc, surface, at.x, at.y);
    return new CDC(dc);
}

int CWnd::ReleaseDC(CDC* pDC) {
    if (pDC == nullptr) return 0;
    int released = 0;
    if (HDC dc = pDC->m_hDC) {
        retained::Unregister(dc);
        ::SetViewportOrgEx(dc, 0, 0, nullptr);
        released = ::ReleaseDC(::WindowFromDC(dc), dc);
    }
    delete pDC;
    return released;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_hWnd ? ::SendMessageW(m_hWnd, message, wParam, lParam) : 0;
}

CMenu* CWnd::GetSystemMenu(BOOL /*bRevert*/) { return nullptr; }

BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr || pParent->m_hWnd == nullptr) return FALSE;
    m_hWnd = ::GetDlgItem(pParent->m_hWnd, static_cast<int>(nID));
    return m_hWnd != nullptr ? TRUE : FALSE;
}

// Closing, moving, sizing, the keyboard's menu: the system's own handling.
void CWnd::OnSysCommand(UINT nID, LPARAM lParam) {
    if (m_hWnd != nullptr) ::DefWindowProcW(m_hWnd, WM_SYSCOMMAND, nID, lParam);
}

void CWnd::OnPaint() {
    CPaintDC dc(this);
    if (dc.m_hDC != nullptr) retained::PaintOnto(m_hWnd, dc.m_hDC, 0, 0);
}

// ---------------------------------------------------------------------------
// CStatic

namespace {

// Bitmaps handed to statics by SetBitmap, which the static releases when it
// goes away (the system's static would leave them).
std::set<HBITMAP>& GivenBitmaps() {
    static std::set<HBITMAP> given;
    return given;
}

}  // namespace

HBITMAP CStatic::SetBitmap(HBITMAP hBitmap) {
    if (m_hWnd == nullptr) return nullptr;
    auto old = reinterpret_cast<HBITMAP>(
        ::SendMessageW(m_hWnd, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(hBitmap)));
    if (hBitmap != nullptr) GivenBitmaps().insert(hBitmap);
    GivenBitmaps().erase(old);
    return old;
}

HBITMAP CStatic::GetBitmap() const {
    return m_hWnd ? reinterpret_cast<HBITMAP>(::SendMessageW(m_hWnd, STM_GETIMAGE, IMAGE_BITMAP, 0)) : nullptr;
}

void ReleaseGivenBitmap(HWND picture) {
    auto shown = reinterpret_cast<HBITMAP>(::SendMessageW(picture, STM_GETIMAGE, IMAGE_BITMAP, 0));
    if (shown == nullptr || GivenBitmaps().erase(shown) == 0) return;
    ::SendMessageW(picture, STM_SETIMAGE, IMAGE_BITMAP, 0);
    ::DeleteObject(shown);
}

// ---------------------------------------------------------------------------
// CComboBox

namespace {

// The combo box of a dialog that has the keyboard focus, as the boxes tell
// their dialogs: asking the system (GetFocus) is, under Wine, a round trip
// through the server.
HWND g_focusedCombo = nullptr;

bool IsComboBox(HWND control) {
    wchar_t name[16] = {};
    return control != nullptr && ::GetClassNameW(control, name, 16) != 0 && ::lstrcmpiW(name, L"ComboBox") == 0;
}

}  // namespace

void NoteFocusChange(HWND control, UINT notification) {
    if ((notification != CBN_SETFOCUS && notification != CBN_KILLFOCUS) || !IsComboBox(control)) return;
    if (notification == CBN_SETFOCUS)
        g_focusedCombo = control;
    else if (g_focusedCombo == control)
        g_focusedCombo = nullptr;
}

int CComboBox::InsertString(int nIndex, LPCTSTR lpszString) {
    if (m_hWnd == nullptr) return CB_ERR;
    return static_cast<int>(::SendMessageW(m_hWnd, CB_INSERTSTRING, static_cast<WPARAM>(nIndex),
                                           reinterpret_cast<LPARAM>(lpszString ? lpszString : L"")));
}

int CComboBox::AddString(LPCTSTR lpszString) {
    if (m_hWnd == nullptr) return CB_ERR;
    return static_cast<int>(
        ::SendMessageW(m_hWnd, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(lpszString ? lpszString : L"")));
}

int CComboBox::FindString(int nStartAfter, LPCTSTR lpszString) const {
    if (m_hWnd == nullptr) return CB_ERR;
    return static_cast<int>(::SendMessageW(m_hWnd, CB_FINDSTRING, static_cast<WPARAM>(nStartAfter),
                                           reinterpret_cast<LPARAM>(lpszString ? lpszString : L"")));
}

int CComboBox::SelectString(int nStartAfter, LPCTSTR lpszString) {
    if (m_hWnd == nullptr) return CB_ERR;
    // Selecting the item the box already shows sets the same text again, and
    // repaints the box (under Wine round trips through the server), once a
    // frame of a preview. The box's text and selection are as the selection
    // would leave them then; unless the box has the focus, where the selection
    // also selects all of its text.
    const int found = FindString(nStartAfter, lpszString);
    if (found != CB_ERR && found == GetCurSel() && g_focusedCombo != m_hWnd) {
        CString item;
        CString shown;
        GetLBText(found, item);
        GetWindowText(shown);
        if (item == shown) return found;
    }
    return static_cast<int>(::SendMessageW(m_hWnd, CB_SELECTSTRING, static_cast<WPARAM>(nStartAfter),
                                           reinterpret_cast<LPARAM>(lpszString ? lpszString : L"")));
}

int CComboBox::GetCount() const {
    return m_hWnd ? static_cast<int>(::SendMessageW(m_hWnd, CB_GETCOUNT, 0, 0)) : 0;
}

int CComboBox::GetCurSel() const {
    return m_hWnd ? static_cast<int>(::SendMessageW(m_hWnd, CB_GETCURSEL, 0, 0)) : CB_ERR;
}

void CComboBox::GetLBText(int nIndex, CString& text) const {
    text.Empty();
    if (m_hWnd == nullptr) return;
    const auto length = ::SendMessageW(m_hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(nIndex), 0);
    if (length == CB_ERR || length <= 0) return;
    std::wstring buffer(static_cast<std::size_t>(length) + 1, L'\0');
    const auto got = ::SendMessageW(m_hWnd, CB_GETLBTEXT, static_cast<WPARAM>(nIndex), reinterpret_cast<LPARAM>(buffer.data()));
    if (got == CB_ERR) return;
    buffer.resize(static_cast<std::size_t>(got));
    text = CString(std::move(buffer));
}
