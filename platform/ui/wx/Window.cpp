// Windows, controls, menus, device contexts, bitmaps, icons and the 24-bit image.
#include <wx/combobox.h>
#include <wx/dcmemory.h>
#include <wx/imagpng.h>
#include <wx/mstream.h>
#include <wx/rawbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include <algorithm>
#include <cstring>

#include "platform/ui/wx/Gtk.h"
#include "platform/ui/wx/UiInternal.h"

// ---------------------------------------------------------------------------
// Pictures

void EnsureImageHandlers() {
    // The look-up makes repeated calls harmless, so each decoder can call this first. Once added,
    // a handler belongs to wxImage. BMP needs no entry here because wxWidgets registers that
    // handler itself.
    if (wxImage::FindHandler(wxBITMAP_TYPE_PNG) == nullptr) wxImage::AddHandler(new wxPNGHandler);
    if (wxImage::FindHandler(wxBITMAP_TYPE_ICO) == nullptr) wxImage::AddHandler(new wxICOHandler);
}

// Decodes an icon file into at most one image per width, in the order in which the widths first
// appear. An empty file gives an empty list.
std::vector<wxImage> IconImages(std::span<const std::uint8_t> file) {
    std::vector<wxImage> images;
    if (file.empty()) return images;
    EnsureImageHandlers();
    wxMemoryInputStream counter(file.data(), file.size());
    const int count = wxImage::GetImageCount(counter, wxBITMAP_TYPE_ICO);
    for (int i = 0; i < count; ++i) {
        // Each image is read through a fresh stream from byte 0, so the position left by the count
        // or by an earlier image does not matter.
        wxMemoryInputStream stream(file.data(), file.size());
        wxImage image;
        // An image that cannot be decoded is skipped, and the others are still kept.
        if (!image.LoadFile(stream, wxBITMAP_TYPE_ICO, i)) continue;
        auto same = std::find_if(images.begin(), images.end(),
                                 [&](const wxImage& im) { return im.GetWidth() == image.GetWidth(); });
        // Of two images equally wide, the later one wins unless that would lose transparency. A
        // 32-pixel image with alpha followed by one without keeps the first; if both have alpha,
        // or neither does, the second replaces it.
        if (same == images.end())
            images.push_back(image);
        else if (image.HasAlpha() || !same->HasAlpha())
            *same = image;
    }
    return images;
}

namespace {

// The image of `size`, else the smallest larger one (or, with none larger,
// the first) scaled to it.
wxBitmap BestOf(const std::vector<wxImage>& images, int size) {
    const wxImage* best = nullptr;
    for (const wxImage& image : images) {
        // An exact width is used as it is, so it never goes through the smoothing of Scale.
        if (image.GetWidth() == size) return wxBitmap(image);
        if (best == nullptr || (image.GetWidth() > size && image.GetWidth() < best->GetWidth())) best = &image;
    }
    // With no images the result is an invalid bitmap, which DrawIcon detects with IsOk.
    if (best == nullptr) return wxBitmap();
    return wxBitmap(best->Scale(size, size, wxIMAGE_QUALITY_HIGH));
}

}  // namespace

wxBitmap IconObject::BitmapOf(int size) const {
    // Larger than the window's sizes: the file's images, decoded for this call only.
    const bool kept = std::any_of(images.begin(), images.end(), [&](const wxImage& im) { return im.GetWidth() >= size; });
    // The vector chosen here may be a temporary that ends with this statement. That is enough,
    // because BestOf returns a bitmap of its own and no pointer into the list.
    return BestOf(kept ? images : IconImages(file), size);
}

HINSTANCE AfxGetInstanceHandle() {
    // Everything lives in the executable itself; the handle only names it.
    static int self;
    // The address of a static is non-null and stays the same for the whole run.
    return &self;
}

// Returns null when the id is unknown or its data does not decode. Otherwise the caller owns the
// new object, until it passes it to DeleteObject or to a StaticPicture, which takes it over.
HBITMAP LoadBitmapW(HINSTANCE /*hInstance*/, LPCWSTR lpBitmapName) {
    // The name is a resource number carried in a pointer, as MAKEINTRESOURCE makes it. It is never
    // dereferenced, so a real string would only be misread as a number.
    const int id = static_cast<int>(reinterpret_cast<std::uintptr_t>(lpBitmapName));
    const auto bytes = res::FindBitmap(id);
    if (bytes.empty()) return nullptr;
    EnsureImageHandlers();
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    if (!image.LoadFile(stream, wxBITMAP_TYPE_BMP)) return nullptr;
    return new BitmapObject{wxBitmap(image)};
}

// A bitmap still set in a StaticPicture must not come here, since that control deletes it in its
// destructor. Take it out with SwapBitmap first.
BOOL DeleteObject(HBITMAP hObject) {
    if (hObject == nullptr) return FALSE;
    delete hObject;
    return TRUE;
}

// Only the icon size is answered, and DrawIcon relies on it to choose its bitmap. Any other index
// gives 0.
int GetSystemMetrics(int nIndex) {
    switch (nIndex) {
    case SM_CXICON:
    case SM_CYICON: return 32;
    default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Surfaces and device contexts

void PaintSurface::EraseBackground() {
    m_dc.SetBackground(wxBrush(m_window->GetBackgroundColour()));
    m_dc.Clear();
}

// Nothing reaches the screen here: the bitmap is handed to the dialog and its area noted until
// Release. Coordinates change from the control's to the dialog's, so with an origin of (100, 50) a
// bitmap drawn at (5, 5) is retained at (105, 55).
void RetainedSurface::DrawBitmap(const wxBitmap& bitmap, int x, int y) {
    if (m_dialog == nullptr || !bitmap.IsOk()) return;
    const wxRect rect(m_origin.x + x, m_origin.y + y, bitmap.GetWidth(), bitmap.GetHeight());
    m_dialog->Retain(rect, bitmap);
    // Union ignores an empty rectangle, so the first drawing sets the area exactly instead of
    // stretching it to the corner (0, 0).
    m_drawn.Union(rect);
}

void RetainedSurface::DrawPicture(const gtk::Picture& picture, int x, int y) {
    if (m_dialog == nullptr || !picture.Ok()) return;
    const wxRect rect(m_origin.x + x, m_origin.y + y, picture.Width(), picture.Height());
    m_dialog->Retain(rect, picture);
    m_drawn.Union(rect);
}

void RetainedSurface::Release() {
    // As a window's own context on Windows: what was drawn is on screen when
    // the context is given back, not at some later repaint.
    if (m_dialog != nullptr && !m_drawn.IsEmpty()) m_dialog->ShowNow(m_drawn);
    // With the area emptied, a second Release shows nothing again.
    m_drawn = wxRect();
}

BOOL CDC::DrawIcon(int x, int y, HICON hIcon) {
    if (m_hDC == nullptr || hIcon == nullptr) return FALSE;
    const wxBitmap bitmap = hIcon->BitmapOf(GetSystemMetrics(SM_CXICON));
    if (!bitmap.IsOk()) return FALSE;
    m_hDC->DrawBitmap(bitmap, x, y);
    return TRUE;
}

// Holds the surface for as long as the CPaintDC lives, since m_hDC points into it.
struct CPaintDC::Impl {
    explicit Impl(wxWindow* window) : surface(window) {}
    PaintSurface surface;
};

// Picks the surface in one of two ways. A dialog that has an own-paint surface at the moment lends
// it; any other window gets a new PaintSurface. OnPaint later tells the two apart by their type.
CPaintDC::CPaintDC(CWnd* pWnd) {
    if (pWnd == nullptr || pWnd->m_hWnd == nullptr) return;
    wxWindow* window = WindowOf(pWnd->m_hWnd);
    if (auto* dialog = dynamic_cast<DialogWindow*>(window); dialog != nullptr && dialog->OwnPaint() != nullptr) {
        // This surface is borrowed: m_impl stays empty, so the destructor does not touch it.
        m_hDC = dialog->OwnPaint();
        return;
    }
    m_impl = std::make_unique<Impl>(window);
    m_hDC = &m_impl->surface;
}

// Defined here, where Impl is a complete type, because the unique_ptr needs that to delete it.
CPaintDC::~CPaintDC() = default;

// ---------------------------------------------------------------------------
// CImage

struct CImage::Impl {
    int width = 0;
    int height = 0;
    int pitch = 0;
    std::vector<unsigned char> bits;  // 24-bit rows, blue, green, red, as a DIB section's
    // The enlargements at the size last asked for, reused frame after frame:
    // one is written while the one drawn before may still be on show. And the
    // source column of each of their columns.
    std::vector<gtk::Picture> big;
    std::vector<int> columns;
};

CImage::CImage() = default;
CImage::~CImage() = default;

// Accepts 24-bit images of positive size only. The new image is built completely before it
// replaces the old one, so a refused call leaves the old one in place. A successful call starts
// out black and also drops the cached enlargements.
BOOL CImage::Create(int nWidth, int nHeight, int nBPP, DWORD /*dwFlags*/) {
    if (nWidth <= 0 || nHeight <= 0 || nBPP != 24) return FALSE;
    auto impl = std::make_unique<Impl>();
    impl->width = nWidth;
    impl->height = nHeight;
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and get a pitch of 16,
    // while 4 pixels take 12 and need no padding.
    impl->pitch = (3 * nWidth + 3) & ~3;
    impl->bits.assign(static_cast<std::size_t>(impl->pitch) * static_cast<std::size_t>(nHeight), 0);
    m_impl = std::move(impl);
    return TRUE;
}

void CImage::Destroy() { m_impl.reset(); }
bool CImage::IsNull() const { return !m_impl; }
int CImage::GetWidth() const { return m_impl ? m_impl->width : 0; }
int CImage::GetHeight() const { return m_impl ? m_impl->height : 0; }
// The pointer is valid until the next Create or Destroy. Row 0 is the top row and the pitch is
// positive, so row y starts at y times GetPitch().
void* CImage::GetBits() { return m_impl ? m_impl->bits.data() : nullptr; }
int CImage::GetPitch() const { return m_impl ? m_impl->pitch : 0; }

void CImage::SetPixel(int x, int y, COLORREF color) {
    if (!m_impl || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return;
    // With a width of 5 and a pitch of 16, pixel (2, 1) starts at byte 16 + 6 = 22.
    unsigned char* p = &m_impl->bits[static_cast<std::size_t>(y * m_impl->pitch + 3 * x)];
    p[0] = GetBValue(color);
    p[1] = GetGValue(color);
    p[2] = GetRValue(color);
}

// Outside the image, or without one, the answer is 0, which cannot be told from a black pixel.
COLORREF CImage::GetPixel(int x, int y) const {
    if (!m_impl || x < 0 || y < 0 || x >= GetWidth() || y >= GetHeight()) return 0;
    const unsigned char* p = &m_impl->bits[static_cast<std::size_t>(y * m_impl->pitch + 3 * x)];
    return RGB(p[2], p[1], p[0]);
}

BOOL CImage::StretchBlt(HDC hDestDC, int xDest, int yDest, int nDestWidth, int nDestHeight, DWORD dwROP) const {
    if (!m_impl || hDestDC == nullptr || dwROP != SRCCOPY || nDestWidth <= 0 || nDestHeight <= 0) return FALSE;
    // Every screen pixel has to be exactly the colour of the source pixel under it (the source column
    // dx * width / nDestWidth, likewise the row). A whole multiple is the display's to enlarge: it is given
    // the source's pixels as they are, and draws each as a block. Any other size is enlarged here, in one
    // pass, and drawn unscaled: a scaled draw rounds its step, and so would pick another source column
    // than this mapping for some output columns (as the toolkit's wxImage::Scale does).
    Impl& impl = *m_impl;
    // A 160 by 120 source drawn at 320 by 240 is whole: the picture stays 160 by 120 with a scale
    // of 2 by 2. At 300 by 240 the width is no multiple, so the picture is made 300 by 240 with a
    // scale of 1. A destination smaller than the source is never whole.
    const bool whole = nDestWidth % impl.width == 0 && nDestHeight % impl.height == 0;
    const wxSize scale = whole ? wxSize(nDestWidth / impl.width, nDestHeight / impl.height) : wxSize(1, 1);
    const int wide = whole ? impl.width : nDestWidth;
    const int high = whole ? impl.height : nDestHeight;
    // The cached pictures and the column table are good only for one combination of width, scale
    // and height; a change in any of them discards both. The source size needs no check, because
    // Create starts a new Impl.
    if (impl.columns.size() != static_cast<std::size_t>(wide) || impl.big.empty() ||
        impl.big.front().Scale() != scale || impl.big.front().Height() != nDestHeight) {
        impl.big.clear();
        // The table spares a division per pixel. From 160 to 300 columns, the last one, 299, maps
        // to 299 * 160 / 300 = 159, so the index stays inside the source row. When the scale is
        // whole, each column maps to itself.
        impl.columns.resize(static_cast<std::size_t>(wide));
        for (int dx = 0; dx < wide; ++dx)
            impl.columns[static_cast<std::size_t>(dx)] = static_cast<int>(static_cast<long long>(dx) * impl.width / wide);
    }
    // Pixels still shown somewhere (the dialog keeps what was drawn) are not written over.
    auto free = std::find_if(impl.big.begin(), impl.big.end(), [](const gtk::Picture& p) { return p.Unique(); });
    // Every picture is still in use, or there is none yet, so one more is added. The list grows
    // only as far as the number of pictures held at the same time.
    if (free == impl.big.end()) {
        gtk::Picture fresh(wide, high, scale);
        if (!fresh.Ok()) return FALSE;
        impl.big.push_back(fresh);
        // push_back may move the vector's storage, which would leave the old iterator dangling, so
        // it is taken anew.
        free = impl.big.end() - 1;
    }
    gtk::Picture& to = *free;
    std::uint32_t* const pixels = to.Pixels();
    // The stride is added to a 32-bit pointer below, so it counts pixels, not bytes, and it can
    // exceed the width.
    const std::size_t stride = static_cast<std::size_t>(to.Stride());
    const std::size_t rowBytes = sizeof(std::uint32_t) * static_cast<std::size_t>(wide);
    const std::uint32_t* previous = nullptr;  // the output row before, and the source row it came from
    // No source row is -1, so the first pass always converts a row, and previous is set before
    // anything is copied from it.
    int shown = -1;
    for (int dy = 0; dy < high; ++dy) {
        std::uint32_t* const row = pixels + static_cast<std::size_t>(dy) * stride;
        // Rows use the same rounding down as the columns: with 120 rows drawn 300 high, output
        // rows 0, 1 and 2 come from source row 0, and output row 3 from source row 1.
        const int sy = static_cast<int>(static_cast<long long>(dy) * impl.height / high);
        if (sy != shown) {
            const unsigned char* in = &impl.bits[static_cast<std::size_t>(sy * impl.pitch)];
            for (int dx = 0; dx < wide; ++dx) {
                const unsigned char* source = in + 3 * impl.columns[static_cast<std::size_t>(dx)];
                // Bytes stored as blue, green, red become one number with red on top: red 255,
                // green 128, blue 0 gives 0xFF8000. The highest byte stays zero.
                row[dx] = (std::uint32_t{source[2]} << 16) | (std::uint32_t{source[1]} << 8) | source[0];
            }
            shown = sy;
        } else {
            // The output row comes from the same source row as the one before, so copying it
            // replaces the conversion pixel by pixel.
            std::memcpy(row, previous, rowBytes);
        }
        previous = row;
    }
    to.Written();
    hDestDC->DrawPicture(to, xDest, yDest);
    return TRUE;
}

// ---------------------------------------------------------------------------
// DefaultAttributes

DefaultAttributes::DefaultAttributes(wxWindow* window) : m_window(window) {
    // The handler captures this, so the object has to stay at its address for as long as the
    // window can send the event. Skip lets the window's other handlers see the colour change too.
    window->Bind(wxEVT_SYS_COLOUR_CHANGED, [this](wxSysColourChangedEvent& event) {
        m_attributes.reset();
        event.Skip();
    });
}

wxVisualAttributes DefaultAttributes::Get(const std::function<wxVisualAttributes()>& workOut) const {
    // workOut runs only when nothing is cached: at first, until the window has its native handle,
    // and again after a colour change.
    if (m_attributes) return *m_attributes;
    // Before the toolkit's widget is there, the answer is not yet the theme's.
    const wxVisualAttributes attributes = workOut();
    if (m_window->GetHandle() != nullptr) m_attributes = attributes;
    return attributes;
}

// ---------------------------------------------------------------------------
// StaticPicture

StaticPicture::StaticPicture(wxWindow* parent, int id, const wxPoint& pos, HBITMAP bitmap)
    : wxWindow(parent, id, pos, wxDefaultSize, wxBORDER_NONE), m_bitmap(bitmap) {
    // With this style wxWidgets does not erase the background before painting, so OnPaint has to
    // fill the whole area itself.
    SetBackgroundStyle(wxBG_STYLE_PAINT);
    if (m_bitmap != nullptr && m_bitmap->bitmap.IsOk())
        SetSize(m_bitmap->bitmap.GetWidth(), m_bitmap->bitmap.GetHeight());
    Bind(wxEVT_PAINT, &StaticPicture::OnPaint, this);
}

// The control owns the bitmap it holds at the end, whether it came from the constructor or from
// SwapBitmap.
StaticPicture::~StaticPicture() { delete m_bitmap; }

// Takes over the new bitmap and gives the old one back to the caller, who must delete it. With a
// null or invalid bitmap the control keeps its size and shows only the background.
HBITMAP StaticPicture::SwapBitmap(HBITMAP bitmap) {
    HBITMAP old = m_bitmap;
    m_bitmap = bitmap;
    if (m_bitmap != nullptr && m_bitmap->bitmap.IsOk())
        SetSize(m_bitmap->bitmap.GetWidth(), m_bitmap->bitmap.GetHeight());
    Refresh(false);
    return old;
}

void StaticPicture::OnPaint(wxPaintEvent&) {
    wxPaintDC dc(this);
    dc.SetBackground(wxBrush(GetParent()->GetBackgroundColour()));
    dc.Clear();
    if (m_bitmap != nullptr && m_bitmap->bitmap.IsOk()) dc.DrawBitmap(m_bitmap->bitmap, 0, 0, true);
    // Goes last, so that what was drawn through GetDC lies over the bitmap. The dialog keeps it in
    // its own coordinates, hence the control's position.
    if (DialogWindow* dialog = DialogOf(this)) dialog->PaintRetained(dc, GetPosition());
}

// ---------------------------------------------------------------------------
// CMenu

BOOL CMenu::AppendMenu(UINT nFlags, UINT_PTR nIDNewItem, LPCTSTR lpszNewItem) {
    return AppendListed(nFlags, nIDNewItem, lpszNewItem);
}

UINT CMenu::EnableMenuItem(UINT nIDEnableItem, UINT nEnable) {
    return EnableListed(nIDEnableItem, nEnable);
}

// ---------------------------------------------------------------------------
// CWnd

DialogWindow* DialogOf(wxWindow* window) {
    // The search starts with the window itself and goes up through its parents. It stops at the
    // first top-level window that is no DialogWindow, so a separate window opened from a dialog is
    // not taken for a part of it.
    for (wxWindow* w = window; w != nullptr; w = w->GetParent()) {
        if (auto* dialog = dynamic_cast<DialogWindow*>(w)) return dialog;
        if (w->IsTopLevel()) return nullptr;
    }
    return nullptr;
}

void CWnd::SetWindowText(const CString& text) {
    if (m_hWnd == nullptr) return;
    if (auto* combo = dynamic_cast<wxComboBox*>(WindowOf(m_hWnd))) {
        combo->SetValue(WxText(text));
    } else if (auto* edit = dynamic_cast<wxTextCtrl*>(WindowOf(m_hWnd))) {
        // ChangeValue, unlike SetValue, sends no text event, so text set by the program is not
        // reported as typing.
        edit->ChangeValue(WxText(text));
    } else if (auto* label = dynamic_cast<StaticLabel*>(WindowOf(m_hWnd))) {
        label->SetText(WxText(text));
    } else if (auto* top = dynamic_cast<wxTopLevelWindow*>(WindowOf(m_hWnd))) {
        top->SetTitle(WxText(text));
    } else {
        WindowOf(m_hWnd)->SetLabel(WxText(text));
    }
}

void CWnd::GetWindowText(CString& text) const {
    if (m_hWnd == nullptr) {
        // Without a window the text is emptied, so the caller does not go on with an old value.
        text.Empty();
    } else if (auto* combo = dynamic_cast<wxComboBox*>(WindowOf(m_hWnd))) {
        text = FromWx(combo->GetValue());
    } else if (auto* edit = dynamic_cast<wxTextCtrl*>(WindowOf(m_hWnd))) {
        text = FromWx(edit->GetValue());
    } else if (auto* top = dynamic_cast<wxTopLevelWindow*>(WindowOf(m_hWnd))) {
        text = FromWx(top->GetTitle());
    } else if (auto* label = dynamic_cast<StaticLabel*>(WindowOf(m_hWnd))) {
        text = FromWx(label->Text());
    } else {
        text = FromWx(WindowOf(m_hWnd)->GetLabel());
    }
}

int CWnd::GetDlgCtrlID() const { return m_hWnd ? WindowOf(m_hWnd)->GetId() : 0; }

void CWnd::Invalidate(BOOL bErase) {
    if (m_hWnd == nullptr) return;
    // Only a dialog invalidated without erasing takes the InvalidateOwn path. Any other case is a
    // normal Refresh, with bErase deciding whether the background is erased.
    if (auto* dialog = dynamic_cast<DialogWindow*>(WindowOf(m_hWnd)); dialog != nullptr && bErase == FALSE)
        dialog->InvalidateOwn();
    else
        WindowOf(m_hWnd)->Refresh(bErase != FALSE);
}

void CWnd::GetClientRect(LPRECT lpRect) const {
    if (lpRect == nullptr) return;
    wxSize size(0, 0);
    // The cast of a null window gives null, so without a handle both branches are passed over and
    // the rectangle is empty.
    if (auto* dialog = dynamic_cast<DialogWindow*>(WindowOf(m_hWnd)))
        size = dialog->PaintableClientSize();
    else if (m_hWnd != nullptr)
        size = WindowOf(m_hWnd)->GetClientSize();
    *lpRect = RECT{0, 0, size.x, size.y};
}

BOOL CWnd::IsIconic() const {
    auto* top = dynamic_cast<wxTopLevelWindow*>(WindowOf(m_hWnd));
    return top != nullptr && top->IsIconized() ? TRUE : FALSE;
}

// Each context from here needs one ReleaseDC, which shows what was drawn and frees both objects.
// For a window outside any dialog the surface has no dialog and ignores drawing.
CDC* CWnd::GetDC() {
    if (m_hWnd == nullptr) return nullptr;
    DialogWindow* dialog = DialogOf(WindowOf(m_hWnd));
    // The origin turns a control's coordinates into the dialog's; the dialog itself needs no
    // shift.
    const wxPoint origin = (dialog == WindowOf(m_hWnd)) ? wxPoint(0, 0) : WindowOf(m_hWnd)->GetPosition();
    auto* surface = new RetainedSurface(dialog, origin);
    return new CDC(surface);
}

// For contexts from GetDC only, since both the context and its surface are deleted. Release has to
// come first because it still needs the surface's record of the drawn area.
int CWnd::ReleaseDC(CDC* pDC) {
    if (pDC == nullptr) return 0;
    if (auto* retained = dynamic_cast<RetainedSurface*>(pDC->m_hDC)) retained->Release();
    delete pDC->m_hDC;
    delete pDC;
    return 1;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM /*lParam*/) {
    if (message == WM_ICONERASEBKGND) {
        // wParam carries the surface pointer itself, so the sender has to pass a context's HDC
        // value unchanged.
        if (auto* surface = reinterpret_cast<DrawingSurface*>(wParam)) surface->EraseBackground();
        return 1;
    }
    return 0;
}

CMenu* CWnd::GetSystemMenu(BOOL /*bRevert*/) { return nullptr; }

// Ties this object to a control that already exists. Only direct children are searched and the
// first with the id wins; on failure m_hWnd keeps its value.
BOOL CWnd::SubclassDlgItem(UINT nID, CWnd* pParent) {
    if (pParent == nullptr || pParent->m_hWnd == nullptr) return FALSE;
    for (wxWindow* child : WindowOf(pParent->m_hWnd)->GetChildren()) {
        if (child->GetId() == static_cast<int>(nID)) {
            m_hWnd = HandleOf(child);
            return TRUE;
        }
    }
    return FALSE;
}

namespace {

// Moving and sizing are the window manager's; GTK asks it to start them, and
// emulates them when there is none. wxWidgets has no call for this.
void BeginMoveOrSize(wxWindow* window, bool size) {
    auto* top = dynamic_cast<wxTopLevelWindow*>(window);
    if (top == nullptr) return;
    if (size)
        gtk::BeginSizeDrag(top, wxGetMousePosition());
    else
        gtk::BeginMoveDrag(top, wxGetMousePosition());
}

}  // namespace

void CWnd::OnSysCommand(UINT nID, LPARAM /*lParam*/) {
    if (m_hWnd == nullptr) return;
    // Windows reserves the low four bits of a system command for its own use, so 0xF008, sizing
    // from a corner or edge, has to count as SC_SIZE, 0xF000.
    switch (nID & 0xFFF0) {
    case SC_CLOSE: WindowOf(m_hWnd)->Close(); break;
    case SC_MOVE: BeginMoveOrSize(WindowOf(m_hWnd), false); break;
    case SC_SIZE: BeginMoveOrSize(WindowOf(m_hWnd), true); break;
    default: break;
    }
}

void CWnd::OnPaint() {
    CPaintDC dc(this);
    auto* dialog = dynamic_cast<DialogWindow*>(WindowOf(m_hWnd));
    if (dialog == nullptr) return;
    // The surface type depends on the choice CPaintDC made, and each type needs its own
    // PaintRetained call.
    if (auto* own = dynamic_cast<OwnPaintSurface*>(dc.m_hDC))
        dialog->PaintRetained(*own);
    else if (auto* surface = dynamic_cast<PaintSurface*>(dc.m_hDC))
        dialog->PaintRetained(surface->Dc(), wxPoint(0, 0));
}

// ---------------------------------------------------------------------------
// CStatic

HBITMAP CStatic::SetBitmap(HBITMAP hBitmap) {
    auto* picture = dynamic_cast<StaticPicture*>(WindowOf(m_hWnd));
    // On any other kind of control the bitmap is not taken over and stays the caller's. On success
    // the caller gets the former bitmap to delete.
    if (picture == nullptr) return nullptr;
    return picture->SwapBitmap(hBitmap);
}

HBITMAP CStatic::GetBitmap() const {
    auto* picture = dynamic_cast<StaticPicture*>(WindowOf(m_hWnd));
    // The control goes on owning this bitmap, so the caller must not delete it.
    return picture ? picture->Bitmap() : nullptr;
}

// ---------------------------------------------------------------------------
// CComboBox

namespace {

wxComboBox* ComboOf(HWND hWnd) { return dynamic_cast<wxComboBox*>(WindowOf(hWnd)); }

}  // namespace

int CComboBox::InsertString(int nIndex, LPCTSTR lpszString) {
    wxComboBox* combo = ComboOf(m_hWnd);
    if (combo == nullptr) return CB_ERR;
    const int count = static_cast<int>(combo->GetCount());
    const wxString text(lpszString ? lpszString : L"");
    // A negative index means append; the result is the position at which the entry ended up.
    if (nIndex < 0) return combo->Append(text);
    // An index equal to the count is still valid and inserts after the last entry.
    if (nIndex > count) return CB_ERR;
    return combo->Insert(text, static_cast<unsigned int>(nIndex));
}

int CComboBox::AddString(LPCTSTR lpszString) { return InsertString(-1, lpszString); }

// Finds the next entry that begins with the text, ignoring case, and wraps round at the end. With
// four entries and a start after 1, the order is 2, 3, 0, 1, so the starting entry is tried last.
// A search for "com1" also accepts "COM10" if that comes first, and an empty text matches the
// first entry tried.
int CComboBox::FindString(int nStartAfter, LPCTSTR lpszString) const {
    wxComboBox* combo = ComboOf(m_hWnd);
    if (combo == nullptr) return CB_ERR;
    const int count = static_cast<int>(combo->GetCount());
    if (count == 0) return CB_ERR;
    const wxString prefix = wxString(lpszString ? lpszString : L"").Lower();
    const int first = (nStartAfter < 0 || nStartAfter >= count) ? 0 : nStartAfter + 1;
    for (int i = 0; i < count; ++i) {
        const int index = (first + i) % count;
        if (combo->GetString(static_cast<unsigned int>(index)).Lower().StartsWith(prefix)) return index;
    }
    return CB_ERR;
}

int CComboBox::SelectString(int nStartAfter, LPCTSTR lpszString) {
    const int index = FindString(nStartAfter, lpszString);
    if (index == CB_ERR) return index;
    // The data exchange selects the port's entry once a frame: a box that shows that entry, selected, is
    // left as it is. One the user typed into is not, and gets the entry back.
    wxComboBox* combo = ComboOf(m_hWnd);
    // FindString succeeded, so the combo box is not null here.
    if (combo->GetSelection() != index || combo->GetValue() != combo->GetString(static_cast<unsigned int>(index)))
        combo->SetSelection(index);
    return index;
}

int CComboBox::GetCount() const {
    wxComboBox* combo = ComboOf(m_hWnd);
    return combo ? static_cast<int>(combo->GetCount()) : 0;
}

int CComboBox::GetCurSel() const {
    wxComboBox* combo = ComboOf(m_hWnd);
    // wxWidgets reports no selection as -1, which is also the value of CB_ERR.
    return combo ? combo->GetSelection() : CB_ERR;
}

void CComboBox::GetLBText(int nIndex, CString& text) const {
    wxComboBox* combo = ComboOf(m_hWnd);
    if (combo == nullptr || nIndex < 0 || nIndex >= static_cast<int>(combo->GetCount())) {
        text.Empty();
        return;
    }
    text = CString(combo->GetString(static_cast<unsigned int>(nIndex)));
}
