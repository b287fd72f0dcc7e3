// Dialogs built from their templates: controls, keyboard rules, system menu, data exchange.
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/graphics.h>
#include <wx/menu.h>
#include <wx/stattext.h>
#include <wx/settings.h>
#include <wx/textctrl.h>

#include <algorithm>
#include <string>
#include <utility>

#include "platform/ui/Shared.h"
#include "platform/ui/wx/Gtk.h"
#include "platform/ui/wx/UiInternal.h"

wxDEFINE_EVENT(OMBRIX_EVT_SYSCOMMAND, wxCommandEvent);
wxDEFINE_EVENT(OMBRIX_EVT_QUERYDRAGICON, wxCommandEvent);

namespace {

int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>(p >= 0 ? (p + c / 2) / c : (p - c / 2) / c);
}

wxString Text(const char* utf8) { return wxString::FromUTF8(utf8 ? utf8 : ""); }

// A combo box whose edit field does not scroll sideways: it takes typed or
// pasted text only while the whole text fits the field's visible width. Of
// an insertion that would not fit, the part that fits is taken and the rest
// dropped, so a typed character that does not fit is refused. Text the
// program sets is taken whole.
class FittingComboBox : public wxComboBox {
public:
    FittingComboBox(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size)
        : wxComboBox(parent, id, wxString(), pos, size, 0, nullptr, wxCB_DROPDOWN) {
        m_handler = gtk::LimitInsertions(this, &FittingComboBox::Taken, this);
    }
    // The field outlives this part of the object by a little.
    ~FittingComboBox() override { gtk::Unlimit(this, m_handler); }

    void SetValue(const wxString& value) override {
        SetByProgram([&] { wxComboBox::SetValue(value); });
    }
    using wxComboBox::SetSelection;
    void SetSelection(int n) override {
        SetByProgram([&] { wxComboBox::SetSelection(n); });
    }

protected:
    void DoSetValue(const wxString& value, int flags) override {
        SetByProgram([&] { wxComboBox::DoSetValue(value, flags); });
    }

private:
    template <class F>
    void SetByProgram(F set) {
        const bool outer = m_byProgram;
        m_byProgram = true;
        set();
        m_byProgram = outer;
    }

    // The text fits when the field shows it whole with the caret after it.
    bool Fits(const wxString& text, int width) const {
        int w = 0, h = 0;
        GetTextExtent(text, &w, &h);
        return w < width;
    }

    // Of an insertion, the longest beginning that still fits.
    static std::size_t Taken(const gtk::Insertion& in, void* data) {
        auto* self = static_cast<FittingComboBox*>(data);
        if (self->m_byProgram || self->Fits(in.before + in.inserted + in.after, in.width)) return in.inserted.length();
        size_t low = 0, high = in.inserted.length();
        while (low < high) {
            const size_t mid = (low + high + 1) / 2;
            if (self->Fits(in.before + in.inserted.Left(mid) + in.after, in.width))
                low = mid;
            else
                high = mid - 1;
        }
        return low;
    }

    unsigned long m_handler = 0;
    bool m_byProgram = false;
};

}  // namespace

wxWindow* ActiveModalWindow() { return WindowOf(ActiveModalHandle()); }

// ---------------------------------------------------------------------------
// DialogWindow

DialogWindow::~DialogWindow() = default;

int DialogWindow::DuToPxX(int du) const { return MulDiv(du, m_baseX, 4); }
int DialogWindow::DuToPxY(int du) const { return MulDiv(du, m_baseY, 8); }

bool DialogWindow::Build(wxWindow* parent, const res::DialogTemplate& t) {
    long style = wxTAB_TRAVERSAL;
    if (t.style & res::kCaption) style |= wxCAPTION;
    if (t.style & res::kSysMenu) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
    if (t.style & res::kSizingBorder) style |= wxRESIZE_BORDER;
    if (t.style & res::kMinimizeBox) style |= wxMINIMIZE_BOX;
    if (t.style & res::kMaximizeBox) style |= wxMAXIMIZE_BOX;
    if (!Create(parent, wxID_ANY, Text(t.caption), wxDefaultPosition, wxDefaultSize, style)) return false;
    m_hasSystemMenu = (t.style & res::kSysMenu) != 0;
    m_hasSizingBorder = (t.style & res::kSizingBorder) != 0;

    // The template names the system's dialog font at its own size: here the
    // desktop's font family at the template's points. Points become pixels
    // with the desktop's text scaling, as for every font of the toolkit, so a
    // high-resolution desktop gets a dialog as readable as its other windows.
    // The controls take the font from the dialog.
    wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
    if (!font.IsOk()) font = wxFont(wxFontInfo(t.fontPoints).Family(wxFONTFAMILY_SWISS));
    if (t.fontPoints > 0) font.SetPointSize(t.fontPoints);
    SetFont(font);

    // Its base units are those Windows takes: the average width of the Latin
    // letters and the line height.
    int extent = 0;
    int height = 0;
    GetTextExtent("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &extent, &height);
    if (extent > 0) m_baseX = (extent / 26 + 1) / 2;
    if (GetCharHeight() > 0) m_baseY = GetCharHeight();

    SetClientSize(DuToPxX(t.cx), DuToPxY(t.cy));

    for (const res::ControlTemplate& c : t.controls) {
        const int id = c.id < 0 ? wxID_ANY : c.id;
        const wxPoint pos(DuToPxX(c.x), DuToPxY(c.y));
        const wxSize size(DuToPxX(c.cx), DuToPxY(c.cy));
        wxWindow* control = nullptr;
        switch (c.kind) {
        case res::ControlKind::PushButton:
        case res::ControlKind::DefPushButton: {
            auto* button = new wxButton(this, id, Text(c.text), pos, size);
            if (c.kind == res::ControlKind::DefPushButton) {
                button->SetDefault();
                m_defaultId = id;
            }
            control = button;
            break;
        }
        case res::ControlKind::StaticText: {
            control = new StaticLabel(this, id, pos, size, (c.style & res::kNoPrefix) != 0, Text(c.text));
            break;
        }
        case res::ControlKind::StaticBitmap:
            control = new StaticPicture(this, id, pos, LoadBitmapW(AfxGetInstanceHandle(), MAKEINTRESOURCEW(c.resourceId)));
            break;
        case res::ControlKind::StaticIcon: {
            HBITMAP bitmap = nullptr;
            if (CWinApp* app = AfxGetApp()) {
                if (HICON icon = app->LoadIcon(static_cast<UINT>(c.resourceId)))
                    bitmap = new BitmapObject{icon->BitmapOf(GetSystemMetrics(SM_CXICON))};
            }
            control = new StaticPicture(this, id, pos, bitmap);
            break;
        }
        case res::ControlKind::Edit: {
            long editStyle = 0;
            if (c.style & res::kMultiLine) editStyle |= wxTE_MULTILINE;
            if ((c.style & res::kMultiLine) && (c.style & res::kAutoHScroll)) editStyle |= wxTE_DONTWRAP;
            if ((c.style & res::kMultiLine) && !(c.style & res::kVScroll)) editStyle |= wxTE_NO_VSCROLL;
            if (c.style & res::kReadOnly) editStyle |= wxTE_READONLY;
            if (c.style & res::kWantReturn) editStyle |= wxTE_PROCESS_ENTER;
            editStyle |= (c.style & res::kBorder) ? wxBORDER_SUNKEN : wxBORDER_NONE;
            control = new wxTextCtrl(this, id, Text(c.text), pos, size, editStyle,
                                     wxDefaultValidator, (c.style & res::kWantReturn) ? "wantreturn" : "edit");
            break;
        }
        case res::ControlKind::ComboBox: {
            // The sorted style orders only appended entries on Windows; the
            // dialogs insert at positions, so wxCB_SORT (which refuses that)
            // is never used.
            wxComboBox* combo = (c.style & res::kAutoHScroll)
                                    ? new wxComboBox(this, id, wxString(), pos, size, 0, nullptr, wxCB_DROPDOWN)
                                    : new FittingComboBox(this, id, pos, size);
            gtk::NarrowComboPadding(combo);
            control = combo;
            break;
        }
        }
        if (control != nullptr && (c.style & res::kTabStop)) m_tabStops.push_back(control);
    }

    Bind(wxEVT_CHAR_HOOK, &DialogWindow::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &DialogWindow::OnClose, this);
    Bind(wxEVT_CONTEXT_MENU, &DialogWindow::OnContextMenu, this);
    Bind(wxEVT_CHILD_FOCUS, &DialogWindow::OnChildFocus, this);
    // Minimised and restored windows paint something else: the icon, or the
    // dialog again.
    Bind(wxEVT_ICONIZE, [this](wxIconizeEvent& event) {
        Refresh();
        event.Skip();
    });
    return true;
}

void DialogWindow::Retain(const wxRect& rect, const wxBitmap& bitmap) { Retain(Retained{rect, bitmap, {}}); }
void DialogWindow::Retain(const wxRect& rect, const gtk::Picture& picture) { Retain(Retained{rect, {}, picture}); }

void DialogWindow::Retain(Retained retained) {
    const wxRect rect = retained.rect;
    m_retained.erase(std::remove_if(m_retained.begin(), m_retained.end(),
                                    [&](const Retained& r) { return rect.Contains(r.rect); }),
                     m_retained.end());
    m_retained.push_back(std::move(retained));
    // The statics within it, which paint the pictures over themselves too, with it.
    gtk::InvalidateRect(this, rect);
}

void DialogWindow::ShowNow(const wxRect& rect) {
    // Drawn straight onto the window, as the toolkit's own paint cycle would
    // repaint the whole window and only at its next turn. Where the display
    // takes a window's picture only from the toolkit's paint, that paint is
    // what shows it, and a drawing before it would only be painted over. A
    // minimised dialog shows its icon, not the pictures.
    if (!gtk::ShowsDrawingAtOnce() || !IsShownOnScreen() || IsIconized()) return;
    auto paint = [&](wxWindow* window, const wxPoint& origin) {
        const wxRect clip(rect.GetPosition() - origin, rect.GetSize());
        gtk::WindowDrawing drawing(window, clip);
        if (!drawing.Ok()) return;
        for (const Retained& r : m_retained)
            if (r.rect.Intersects(rect)) {
                if (r.picture.Ok())
                    drawing.Draw(r.picture, r.rect.x - origin.x, r.rect.y - origin.y);
                else
                    drawing.Draw(r.bitmap, r.rect.x - origin.x, r.rect.y - origin.y);
            }
    };
    paint(this, wxPoint(0, 0));
    // The statics paint the pictures over themselves too.
    for (wxWindow* child : GetChildren())
        if (dynamic_cast<StaticPicture*>(child) != nullptr && child->IsShownOnScreen() && child->GetRect().Intersects(rect))
            paint(child, child->GetPosition());
    // Out to the display server now, not when the toolkit next flushes.
    gtk::FlushDisplay();
}

void DialogWindow::PaintRetained(wxDC& dc, const wxPoint& origin) const {
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    auto* cr = gc != nullptr ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr;
    for (const Retained& r : m_retained) {
        const int x = r.rect.x - origin.x;
        const int y = r.rect.y - origin.y;
        if (r.picture.Ok())
            gtk::Draw(dc, r.picture, x, y);
        else if (cr != nullptr)
            r.bitmap.Draw(cr, x, y, false);
        else
            dc.DrawBitmap(r.bitmap, x, y, false);
    }
}

void DialogWindow::PaintRetained(OwnPaintSurface& surface) const {
    for (const Retained& r : m_retained)
        if (surface.Own().Contains(r.rect) == wxOutRegion)
            continue;
        else if (r.picture.Ok())
            surface.DrawPicture(r.picture, r.rect.x, r.rect.y);
        else
            surface.DrawBitmap(r.bitmap, r.rect.x, r.rect.y);
}

void DialogWindow::InvalidateOwn() {
    if (m_ownPaintQueued) return;
    m_ownPaintQueued = true;
    CallAfter([this] { PaintOwn(); });
}

void DialogWindow::PaintOwn() {
    m_ownPaintQueued = false;
    // A dialog not on the screen is painted whole once it shows; a minimised
    // one shows its icon, which the toolkit asks for itself.
    if (!IsShownOnScreen() || IsIconized()) {
        Refresh(false);
        return;
    }
    wxRegion own(wxRect(wxPoint(0, 0), GetClientSize()));
    for (wxWindow* child : GetChildren())
        if (child->IsShown() && !child->IsTopLevel()) own.Subtract(child->GetRect());
    OwnPaintSurface surface(this, own);
    if (!surface.Ok()) return;
    m_ownPaint = &surface;
    struct Done {
        OwnPaintSurface*& paint;
        ~Done() { paint = nullptr; }
    } done{m_ownPaint};
    // Without erasing, a dialog whose map paints nothing leaves its area as it is.
    m_owner.OnWndMsg(WM_PAINT, 0, 0, nullptr);
    gtk::FlushDisplay();
}

wxWindow* DialogWindow::ControlOf(wxWindow* window) const {
    for (wxWindow* w = window; w != nullptr; w = w->GetParent())
        if (w->GetParent() == this) return w;
    return nullptr;
}

void DialogWindow::FocusFirstTabStop() {
    for (wxWindow* w : m_tabStops) {
        if (w->IsShown() && w->IsEnabled()) {
            w->SetFocus();
            m_lastFocus = w;
            return;
        }
    }
}

void DialogWindow::MoveFocus(bool forward) {
    // The dialog's tab order is the template's; GTK's own focus chain would
    // also stop on the combo box's drop-down button.
    std::vector<wxWindow*> stops;
    for (wxWindow* w : m_tabStops)
        if (w->IsShown() && w->IsEnabled()) stops.push_back(w);
    if (stops.empty()) return;
    wxWindow* current = ControlOf(FindFocus());
    if (current == nullptr) current = m_lastFocus;
    auto it = std::find(stops.begin(), stops.end(), current);
    std::size_t index;
    if (it == stops.end())
        index = forward ? 0 : stops.size() - 1;
    else if (forward)
        index = (static_cast<std::size_t>(it - stops.begin()) + 1) % stops.size();
    else
        index = (static_cast<std::size_t>(it - stops.begin()) + stops.size() - 1) % stops.size();
    wxWindow* next = stops[index];
    next->SetFocus();
    m_lastFocus = next;
    // As in any dialog, tabbing into a text field selects its text.
    if (auto* edit = dynamic_cast<wxTextCtrl*>(next)) edit->SelectAll();
    if (auto* combo = dynamic_cast<wxComboBox*>(next)) combo->SelectAll();
}

void DialogWindow::SendCommand(int id) {
    if (id == wxID_NONE) return;
    wxCommandEvent command(wxEVT_BUTTON, id);
    wxWindow* control = FindWindow(id);
    command.SetEventObject(control ? control : this);
    GetEventHandler()->ProcessEvent(command);
}

void DialogWindow::OnCharHook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const bool plain = !event.HasAnyModifiers();
    if (DispatchedWithoutDialogKeys() && KeyWithoutDialogRules(event)) return;
    if (key == WXK_ESCAPE && plain) {
        SendCommand(IDCANCEL);
        return;
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && plain) {
        wxWindow* control = ControlOf(FindFocus());
        if (control && control->GetName() == "wantreturn") {
            event.Skip();
            return;
        }
        // A focused push button takes Enter itself; anywhere else Enter is the
        // default button's (GTK would put a new line into a multi-line field).
        if (auto* button = dynamic_cast<wxButton*>(control))
            SendCommand(button->GetId());
        else
            SendCommand(m_defaultId);
        return;
    }
    if (key == WXK_TAB && !event.ControlDown() && !event.AltDown()) {
        MoveFocus(!event.ShiftDown());
        return;
    }
    if (key == WXK_MENU || key == WXK_WINDOWS_MENU || (key == WXK_F10 && event.GetModifiers() == wxMOD_SHIFT)) {
        ShowSystemMenu(wxPoint(0, 0));
        return;
    }
    event.Skip();
}

bool DialogWindow::KeyWithoutDialogRules(wxKeyEvent& event) {
    // Escape, Enter and Tab go to the focused control as they are, and no
    // control here makes a dialog key of them: nothing is pressed, ended or
    // focused. A field of lines takes Enter and Tab as characters (GTK would
    // move the focus on a Tab). A button ignores the arrows, which GTK would
    // take to move the focus as the dialog's rules do.
    const int key = event.GetKeyCode();
    wxWindow* control = ControlOf(FindFocus());
    const bool arrow = key == WXK_LEFT || key == WXK_RIGHT || key == WXK_UP || key == WXK_DOWN;
    if (arrow && dynamic_cast<wxButton*>(control) != nullptr) return true;
    if (key != WXK_ESCAPE && key != WXK_RETURN && key != WXK_NUMPAD_ENTER && key != WXK_TAB) return false;
    auto* edit = dynamic_cast<wxTextCtrl*>(control);
    const bool lines = edit != nullptr && edit->IsMultiLine() && edit->IsEditable();
    if (lines && key != WXK_ESCAPE && !event.HasAnyModifiers()) {
        if (key == WXK_TAB)
            edit->WriteText("\t");
        else
            event.Skip();
    }
    return true;
}

void DialogWindow::OnClose(wxCloseEvent& event) {
    // The close box is Cancel, as in any dialog.
    if (event.CanVeto()) event.Veto();
    SendCommand(IDCANCEL);
}

void DialogWindow::OnContextMenu(wxContextMenuEvent& event) {
    // Only the dialog's background (and the statics on it) offers the system
    // menu; the controls keep their own.
    auto* source = dynamic_cast<wxWindow*>(event.GetEventObject());
    if (source != this && dynamic_cast<StaticPicture*>(source) == nullptr && dynamic_cast<wxStaticText*>(source) == nullptr) {
        event.Skip();
        return;
    }
    wxPoint at = event.GetPosition();
    at = (at == wxDefaultPosition) ? wxPoint(0, 0) : ScreenToClient(at);
    ShowSystemMenu(at);
}

void DialogWindow::OnChildFocus(wxChildFocusEvent& event) {
    if (wxWindow* control = ControlOf(event.GetWindow())) m_lastFocus = control;
    event.Skip();
}

void DialogWindow::ShowSystemMenu(const wxPoint& at) {
    CMenu* menu = m_owner.GetSystemMenu(FALSE);
    if (menu == nullptr || menu->GetMenuItemCount() == 0) return;
    // wxWidgets menu ids stay below 0x7FFF, system commands do not: the
    // pop-up numbers its entries and the choice is turned back into the
    // entry's command.
    constexpr int kFirstEntryId = 1;
    const auto& items = menu->Items();
    wxMenu popup;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (items[i].flags & MF_SEPARATOR)
            popup.AppendSeparator();
        else if (wxMenuItem* entry = popup.Append(kFirstEntryId + static_cast<int>(i), WxText(items[i].text)))
            entry->Enable((items[i].flags & (MF_GRAYED | MF_DISABLED)) == 0);
    }
    const int chosen = GetPopupMenuSelectionFromUser(popup, at);
    if (chosen == wxID_NONE || chosen < kFirstEntryId || chosen - kFirstEntryId >= static_cast<int>(items.size())) return;
    const CMenu::Item item = items[static_cast<std::size_t>(chosen - kFirstEntryId)];
    wxCommandEvent command(OMBRIX_EVT_SYSCOMMAND, GetId());
    command.SetInt(static_cast<int>(item.id));
    command.SetExtraLong(0);
    command.SetEventObject(this);
    GetEventHandler()->ProcessEvent(command);
}

// ---------------------------------------------------------------------------
// StaticLabel

StaticLabel::StaticLabel(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, bool noPrefix,
                         const wxString& text)
    : wxStaticText(parent, id, wxString(), pos, size, wxST_NO_AUTORESIZE | wxALIGN_LEFT, noPrefix ? "noprefix" : "static"),
      m_noPrefix(noPrefix) {
    Put(text);
}

void StaticLabel::SetText(const wxString& text) {
    m_pending = text;
    if (m_queued) return;
    // Put in before the toolkit lays out and paints its next frame, which paints the frame's picture:
    // one paint for both.
    m_queued = gtk::BeforeNextFrame(this, [](void* self) {
        auto* label = static_cast<StaticLabel*>(self);
        label->m_queued = false;
        label->Put(label->m_pending);
    }, this);
    if (!m_queued) Put(text);
}

wxString StaticLabel::Text() const {
    if (m_queued) return m_pending;
    return m_noPrefix ? GetLabelText() : GetLabel();
}

void StaticLabel::Put(const wxString& text) {
    if (m_noPrefix)
        SetLabelText(text);
    else
        SetLabel(text);
}

// ---------------------------------------------------------------------------
// MessageBridge

wxBEGIN_EVENT_TABLE(MessageBridge, wxEvtHandler)
    EVT_BUTTON(wxID_ANY, MessageBridge::OnButton)
    EVT_PAINT(MessageBridge::OnPaint)
    wx__DECLARE_EVT0(OMBRIX_EVT_SYSCOMMAND, wxCommandEventHandler(MessageBridge::OnSysCommand))
    wx__DECLARE_EVT0(OMBRIX_EVT_QUERYDRAGICON, wxCommandEventHandler(MessageBridge::OnQueryDragIcon))
wxEND_EVENT_TABLE()

// What no map names goes on to the window's own handlers.
void MessageBridge::OnButton(wxCommandEvent& event) {
    const int id = event.GetId();
    const bool named = id >= 0 && id <= 0xFFFF &&
                       m_target.OnWndMsg(WM_COMMAND, (static_cast<WPARAM>(BN_CLICKED) << 16) | static_cast<WPARAM>(id), 0,
                                         nullptr);
    if (!named) event.Skip();
}

void MessageBridge::OnPaint(wxPaintEvent& event) {
    if (!m_target.OnWndMsg(WM_PAINT, 0, 0, nullptr)) event.Skip();
}

void MessageBridge::OnSysCommand(wxCommandEvent& event) {
    const auto nID = static_cast<WPARAM>(static_cast<UINT>(event.GetInt()));
    if (!m_target.OnWndMsg(WM_SYSCOMMAND, nID, static_cast<LPARAM>(event.GetExtraLong()), nullptr)) event.Skip();
}

void MessageBridge::OnQueryDragIcon(wxCommandEvent& event) {
    LRESULT icon = 0;
    if (!m_target.OnWndMsg(WM_QUERYDRAGICON, 0, 0, &icon)) {
        event.Skip();
        return;
    }
    event.SetClientData(reinterpret_cast<void*>(icon));
}

void SendDialogCommand(HWND dialog, int id) {
    if (auto* window = dynamic_cast<DialogWindow*>(WindowOf(dialog))) window->SendCommand(id);
}

wxSize DialogBaseUnits(HWND dialog) {
    auto* window = dynamic_cast<DialogWindow*>(WindowOf(dialog));
    return window ? window->BaseUnits() : wxSize();
}

// ---------------------------------------------------------------------------
// CDialog

INT_PTR CDialog::DoModal() {
    const res::DialogTemplate* t = res::FindDialog(static_cast<int>(m_nIDTemplate));
    if (t == nullptr || m_hWnd != nullptr) return -1;

    // With no parent given, a dialog belongs to the dialog running now.
    wxWindow* owner = WindowOf(ModalOwner(m_pParentWnd));
    MessageBridge bridge(*this);
    DialogWindow window(*this);
    if (!window.Build(owner, *t)) return -1;

    m_hWnd = HandleOf(&window);
    window.PushEventHandler(&bridge);
    PushModal(this);

    m_sysMenu.RemoveAll();
    if (window.HasSystemMenu()) {
        m_sysMenu.AppendMenu(MF_STRING, SC_MOVE, L"&Move");
        if (window.HasSizingBorder()) m_sysMenu.AppendMenu(MF_STRING, SC_SIZE, L"&Size");
        m_sysMenu.AppendMenu(MF_SEPARATOR);
        m_sysMenu.AppendMenu(MF_STRING, SC_CLOSE, L"&Close");
    }

    if (OnInitDialog()) window.FocusFirstTabStop();
    if (owner != nullptr)
        window.CentreOnParent();
    else
        window.CentreOnScreen();

    const int result = window.ShowModal();

    PopModal(this);
    window.PopEventHandler(false);
    for (CWnd* control : m_bound) control->UnsubclassWindow();
    m_bound.clear();
    m_hWnd = nullptr;
    return result;
}

void CDialog::EndDialog(int nResult) {
    auto* window = dynamic_cast<DialogWindow*>(WindowOf(m_hWnd));
    if (window != nullptr && window->IsModal()) window->EndModal(nResult);
}

HICON CDialog::SetIcon(HICON hIcon, BOOL bBigIcon) {
    HICON& slot = bBigIcon ? m_hIconBig : m_hIconSmall;
    HICON old = slot;
    slot = hIcon;
    // GTK takes one set of icons and picks the size it needs itself.
    if (auto* window = dynamic_cast<DialogWindow*>(WindowOf(m_hWnd)); window && hIcon) window->SetIcons(hIcon->bundle);
    return old;
}

CMenu* CDialog::GetSystemMenu(BOOL bRevert) {
    auto* window = dynamic_cast<DialogWindow*>(WindowOf(m_hWnd));
    if (window == nullptr || !window->HasSystemMenu()) return nullptr;
    if (bRevert) {
        m_sysMenu.RemoveAll();
        m_sysMenu.AppendMenu(MF_STRING, SC_MOVE, L"&Move");
        if (window->HasSizingBorder()) m_sysMenu.AppendMenu(MF_STRING, SC_SIZE, L"&Size");
        m_sysMenu.AppendMenu(MF_SEPARATOR);
        m_sysMenu.AppendMenu(MF_STRING, SC_CLOSE, L"&Close");
        return nullptr;
    }
    return &m_sysMenu;
}

HWND CDialog::GetDlgItem(int nID) const {
    if (m_hWnd == nullptr) return nullptr;
    for (wxWindow* child : WindowOf(m_hWnd)->GetChildren())
        if (child->GetId() == nID) return HandleOf(child);
    return nullptr;
}

// ---------------------------------------------------------------------------
// CFileDialog

INT_PTR CFileDialog::DoModal() {
    ASSERT(!m_bOpenFileDialog);
    if (m_bOpenFileDialog) return IDCANCEL;
    // The filter's closing "||" has no counterpart in the toolkit's wildcard.
    wxString wildcard = WxText(m_strFilter);
    while (wildcard.EndsWith("|")) wildcard.RemoveLast();
    if (wildcard.empty()) wildcard = wxFileSelectorDefaultWildcardStr;
    long style = wxFD_SAVE;
    if (m_dwFlags & OFN_OVERWRITEPROMPT) style |= wxFD_OVERWRITE_PROMPT;
    wxWindow* owner = WindowOf(ModalOwner(m_pParentWnd));
    wxFileDialog chooser(owner, wxFileSelectorPromptStr, wxString(), WxText(m_strFileName), wildcard, style);
    if (chooser.ShowModal() != wxID_OK) return IDCANCEL;
    // A chooser answered without being shown (as a test's hook does) has no
    // path of its own yet, only the folder and name it was given.
    wxFileName chosen(chooser.GetPath());
    if (!chosen.HasName()) chosen = wxFileName(chooser.GetDirectory(), chooser.GetFilename());
    if (!chosen.HasName()) return IDCANCEL;
    if (!chosen.HasExt() && !m_strDefExt.IsEmpty()) chosen.SetExt(WxText(m_strDefExt));
    m_strPathName = CString(chosen.GetFullPath().ToStdWstring());
    return IDOK;
}
