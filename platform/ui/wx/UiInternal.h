// The wxWidgets side of the window layer: the dialog window, bitmap statics, drawing surfaces.
#pragma once

#include <wx/bitmap.h>
#include <wx/dc.h>
#include <wx/dcclient.h>
#include <wx/dialog.h>
#include <wx/iconbndl.h>
#include <wx/image.h>
#include <wx/stattext.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/wx/Gtk.h"
#include "platform/ui/wx/WxAccess.h"
#include "res/Resources.h"

// The largest icon a window is drawn with on a desktop (title bar, task bar,
// switcher); larger views take the icon installed with the program.
constexpr int kLargestWindowIcon = 48;

struct IconObject {
    std::span<const std::uint8_t> file;  // the whole .ico, built into the program
    wxIconBundle bundle;                 // the window's icons: sizes up to kLargestWindowIcon
    std::vector<wxImage> images;         // the best image of each of those sizes
    wxBitmap BitmapOf(int size) const;
};

// The best image of each size in an .ico file: of the images of one size,
// the one with an alpha channel (the deepest).
std::vector<wxImage> IconImages(std::span<const std::uint8_t> file);

struct BitmapObject {
    wxBitmap bitmap;
};

// Drawing inside a paint handler, straight onto the window.
class PaintSurface : public DrawingSurface {
public:
    explicit PaintSurface(wxWindow* window) : m_window(window), m_dc(window) {}
    void DrawBitmap(const wxBitmap& bitmap, int x, int y) override { m_dc.DrawBitmap(bitmap, x, y, true); }
    void DrawPicture(const gtk::Picture& picture, int x, int y) override { gtk::Draw(m_dc, picture, x, y); }
    void EraseBackground() override;
    wxDC& Dc() { return m_dc; }

private:
    wxWindow* m_window;
    wxPaintDC m_dc;
};

// A dialog's own paint outside the toolkit's paint cycle: straight onto the
// dialog's surface, within the dialog's own area only (the controls are
// windows of their own and keep what they show).
class OwnPaintSurface : public DrawingSurface {
public:
    OwnPaintSurface(wxWindow* window, const wxRegion& own)
        : m_window(window), m_own(own), m_drawing(window, own) {}
    bool Ok() const { return m_drawing.Ok(); }
    const wxRegion& Own() const { return m_own; }
    void DrawBitmap(const wxBitmap& bitmap, int x, int y) override { m_drawing.Draw(bitmap, x, y); }
    void DrawPicture(const gtk::Picture& picture, int x, int y) override { m_drawing.Draw(picture, x, y); }
    void EraseBackground() override { m_drawing.Fill(m_window->GetBackgroundColour()); }

private:
    wxWindow* m_window;
    wxRegion m_own;
    gtk::WindowDrawing m_drawing;
};

class DialogWindow;

// A control's own context: drawing lands on the dialog's retained layer from
// the control's top-left corner, not clipped to the control.
class RetainedSurface : public DrawingSurface {
public:
    RetainedSurface(DialogWindow* dialog, wxPoint origin) : m_dialog(dialog), m_origin(origin) {}
    void DrawBitmap(const wxBitmap& bitmap, int x, int y) override;
    void DrawPicture(const gtk::Picture& picture, int x, int y) override;
    void EraseBackground() override {}
    // The context is given back: what it drew goes on screen now.
    void Release();

private:
    DialogWindow* m_dialog;
    wxPoint m_origin;
    wxRect m_drawn;
};

// The toolkit's default colours and font of a window, worked out once: wxWidgets asks GTK's theme for
// them afresh at every paint (each device context inherits the window's colours), which cost as much
// as the rest of a frame. Worked out again when the desktop's colours change.
class DefaultAttributes {
public:
    explicit DefaultAttributes(wxWindow* window);
    wxVisualAttributes Get(const std::function<wxVisualAttributes()>& workOut) const;

private:
    wxWindow* m_window;
    mutable std::optional<wxVisualAttributes> m_attributes;
};

// A static that shows a bitmap or an icon at the picture's own size. Painted
// by us so that the dialog's retained drawings show over it too.
class StaticPicture : public wxWindow {
public:
    wxVisualAttributes GetDefaultAttributes() const override {
        return m_defaults.Get([this] { return wxWindow::GetDefaultAttributes(); });
    }
    StaticPicture(wxWindow* parent, int id, const wxPoint& pos, HBITMAP bitmap);
    ~StaticPicture() override;

    HBITMAP SwapBitmap(HBITMAP bitmap);  // hands back the one shown before
    HBITMAP Bitmap() const { return m_bitmap; }
    bool AcceptsFocus() const override { return false; }
    bool AcceptsFocusFromKeyboard() const override { return false; }

private:
    void OnPaint(wxPaintEvent& event);
    HBITMAP m_bitmap;
    DefaultAttributes m_defaults{this};
};

// A dialog's static text. A new text goes to the toolkit at its next frame, which paints the label
// anyway: setting a label costs GTK a new layout of the text and of the dialog, work that would
// otherwise sit between a frame's last byte and the next request, where the read-out is set. Its
// text is the new one from the moment it is set.
class StaticLabel : public wxStaticText {
public:
    // Without prefix processing, an ampersand shows as itself.
    StaticLabel(wxWindow* parent, int id, const wxPoint& pos, const wxSize& size, bool noPrefix, const wxString& text);

    void SetText(const wxString& text);
    wxString Text() const;

private:
    void Put(const wxString& text);

    bool m_noPrefix;
    wxString m_pending;
    bool m_queued = false;
};

// Hands the toolkit's events a message map can name to the map of the
// object that owns the window: pushed onto the window's handlers, so the
// handlers bound to the window itself come after it.
class MessageBridge : public wxEvtHandler {
public:
    explicit MessageBridge(CCmdTarget& target) : m_target(target) {}

private:
    void OnButton(wxCommandEvent& event);
    void OnPaint(wxPaintEvent& event);
    void OnSysCommand(wxCommandEvent& event);
    void OnQueryDragIcon(wxCommandEvent& event);

    CCmdTarget& m_target;
    wxDECLARE_EVENT_TABLE();
};

class DialogWindow : public wxDialog {
public:
    explicit DialogWindow(CDialog& owner) : m_owner(owner) {}
    ~DialogWindow() override;

    wxVisualAttributes GetDefaultAttributes() const override {
        return m_defaults.Get([this] { return wxDialog::GetDefaultAttributes(); });
    }

    bool Build(wxWindow* parent, const res::DialogTemplate& dialogTemplate);

    CDialog& Owner() { return m_owner; }
    bool HasSystemMenu() const { return m_hasSystemMenu; }
    bool HasSizingBorder() const { return m_hasSizingBorder; }

    // Dialog units to pixels with the dialog font's metrics.
    int DuToPxX(int du) const;
    int DuToPxY(int du) const;
    wxSize BaseUnits() const { return wxSize(m_baseX, m_baseY); }
    // wxWidgets reports an empty client area while the window is minimised;
    // the area is still there to paint in, and the minimised icon is centred
    // in it.
    wxSize PaintableClientSize() const {
        int w = 0, h = 0;
        wxWindow::DoGetClientSize(&w, &h);
        return wxSize(w, h);
    }

    // The layer of pictures drawn beyond the controls, painted on every repaint
    // until something is drawn over them.
    void Retain(const wxRect& rect, const wxBitmap& bitmap);
    void Retain(const wxRect& rect, const gtk::Picture& picture);
    void PaintRetained(wxDC& dc, const wxPoint& origin) const;
    void PaintRetained(OwnPaintSurface& surface) const;
    // Puts the pictures within `rect` on the screen before returning,
    // without waiting for the toolkit's next paint cycle, where the display
    // shows them so.
    void ShowNow(const wxRect& rect);

    // Invalidated without erasing: the owner's paint handler runs at the
    // next look at the queue (many invalidations, one paint), onto the
    // dialog's own area only, as on Windows, where a control is a window of
    // its own that repaints only what it has damaged itself. The toolkit
    // would repaint the whole window with every control in it.
    void InvalidateOwn();
    // The surface of the own paint under way, or null.
    OwnPaintSurface* OwnPaint() const { return m_ownPaint; }

    void ShowSystemMenu(const wxPoint& at);
    // A button's command, as if it had been clicked.
    void SendCommand(int id);
    void FocusFirstTabStop();

private:
    wxWindow* ControlOf(wxWindow* window) const;
    void MoveFocus(bool forward);
    void OnCharHook(wxKeyEvent& event);
    // A key the preview loop dispatched; false if it is no dialog key.
    bool KeyWithoutDialogRules(wxKeyEvent& event);
    void OnClose(wxCloseEvent& event);
    void OnContextMenu(wxContextMenuEvent& event);
    void OnChildFocus(wxChildFocusEvent& event);
    void PaintOwn();

    // A bitmap (an icon), or a picture: the one that is Ok.
    struct Retained {
        wxRect rect;
        wxBitmap bitmap;
        gtk::Picture picture;
    };
    void Retain(Retained retained);

    CDialog& m_owner;
    int m_baseX = 8;
    int m_baseY = 16;
    int m_defaultId = wxID_NONE;
    bool m_hasSystemMenu = false;
    bool m_hasSizingBorder = false;
    std::vector<wxWindow*> m_tabStops;  // template order
    wxWindow* m_lastFocus = nullptr;
    std::vector<Retained> m_retained;
    bool m_ownPaintQueued = false;
    OwnPaintSurface* m_ownPaint = nullptr;
    DefaultAttributes m_defaults{this};
};

// The dialog a window of the layer belongs to, or null.
DialogWindow* DialogOf(wxWindow* window);
void EnsureImageHandlers();

// Whether the event being handled now was handed out by DispatchMessageW
// (the preview loop's own dispatch), which passes nothing through the
// dialog's keyboard rules.
bool DispatchedWithoutDialogKeys();
