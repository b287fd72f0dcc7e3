// What the window layer asks of GTK, GDK, GLib and cairo beyond wxWidgets, as plain calls of our own:
// only Gtk.cpp sees the toolkit's headers.
#pragma once

#include <wx/bitmap.h>
#include <wx/colour.h>
#include <wx/gdicmn.h>
#include <wx/region.h>
#include <wx/string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class wxComboBox;
class wxDC;
class wxTopLevelWindow;
class wxWindow;

namespace gtk {

// ---------------------------------------------------------------------------
// The dispatch

// What an event of the toolkit is, as Windows would queue it: pointer motion; input (a press, a
// release, a key, a wheel turn, a touch, a close request), which Windows queues as a message of its
// own; or something else (crossings, focus, configure, map, the extra presses of a double click).
enum class EventKind { Nothing, Motion, Input, Other };

// An event's kind and the display server's time of it, in milliseconds (0 for an event with none).
struct Event {
    EventKind kind;
    std::uint32_t time;
};

// `watch` sees every event GTK handles from now on, just before GTK handles it.
void WatchEvents(void (*watch)(Event event));
// The event the display hands out next; of kind Nothing when none is ready.
Event NextEvent();
// One turn of the toolkit's loop that never blocks; false when nothing was ready.
bool Turn();

// ---------------------------------------------------------------------------
// Start-up and the endings

// The name the desktop knows the program by; before the toolkit starts.
void SetProgramName(const char* name);

// The display's name when it has no input seat, else empty.
std::string SeatlessDisplay();

// `release` runs before the toolkit ends the process for a lost display: an X connection broken, or a
// Wayland compositor gone (found when GDK logs, which it does before it ends the process).
void WatchDisplayLoss(void (*release)());

// GDK's log messages, held back from construction until Release.
class HeldMessages {
public:
    HeldMessages();
    ~HeldMessages() { Release(false); }
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

    // Stops holding; the messages held are written as GLib would have, or dropped.
    void Release(bool write);

private:
    static void Hold(const char* domain, int level, const char* message, void* data);
    unsigned m_id = 0;
    std::vector<std::pair<int, std::string>> m_held;
};

// ---------------------------------------------------------------------------
// Controls and windows

// GTK's theme gives a combo box's edit field and drop-down button paddings made for its own larger
// controls; in a box of a dialog template's size they would leave the field room for three digits where
// the dialog's own system shows seven. Narrowed for the boxes given here only, by a style sheet loaded
// once for the screen above the theme, which picks them by a name of their own.
void NarrowComboPadding(wxComboBox* combo);

// An insertion into an edit field: the text before the caret, the text inserted, the text after, and
// the width of the field's visible text area in pixels.
struct Insertion {
    wxString before;
    wxString inserted;
    wxString after;
    int width;
};
// How many characters of the insertion to take; fewer than all: the rest is refused with the error bell.
using InsertionLimit = std::size_t (*)(const Insertion& insertion, void* data);

// Puts `limit` before every insertion typed or pasted into the combo box's edit field (none before the
// field is laid out). Handed back: what Unlimit takes; 0 when the box has no edit field.
unsigned long LimitInsertions(wxComboBox* combo, InsertionLimit limit, void* data);
void Unlimit(wxComboBox* combo, unsigned long handle);

// Asks the window manager to move the window, or size it from its bottom-right corner, with the
// pointer's first button from `at` (screen coordinates); GTK emulates it when there is none.
void BeginMoveDrag(wxTopLevelWindow* window, wxPoint at);
void BeginSizeDrag(wxTopLevelWindow* window, wxPoint at);

// ---------------------------------------------------------------------------
// Drawing

// A picture held in the form the display takes as it is: 32-bit pixels 0x00RRGGBB, one machine word
// each, in rows `Stride()` pixels apart. It goes to the window as it is, where a bitmap of the toolkit is
// converted pixel by pixel into such a surface at every draw. Copies share the pixels.
//
// It may be shown whole times enlarged, each of its pixels a block of `scale` pixels. An X server
// enlarges it on its side as it draws, from the few pixels it was sent; where the program draws the
// window's pixels itself (a Wayland client), it is enlarged once after it was written, at its first
// draw, and copied as it is from then on.
class Picture {
public:
    Picture() = default;
    // `width` x `height` pixels, shown `scale` times as large; not Ok() if the memory is not there.
    Picture(int width, int height, wxSize scale = wxSize(1, 1));

    bool Ok() const { return m_surface != nullptr; }
    // The size it is shown at.
    int Width() const { return PixelsWide() * m_scale.x; }
    int Height() const { return PixelsHigh() * m_scale.y; }
    wxSize Scale() const { return m_scale; }
    // Whether no other copy shows these pixels.
    bool Unique() const { return m_surface.use_count() == 1; }

    // The pixels to write, PixelsWide() x PixelsHigh() of them; Written() once they are, before the
    // picture is drawn again.
    int PixelsWide() const;
    int PixelsHigh() const;
    std::uint32_t* Pixels();
    int Stride() const;
    void Written();
    const std::uint32_t* Pixels() const;

    cairo_surface_t* Surface() const { return m_surface.get(); }
    // The picture at the size it is shown at; null if the memory is not there.
    cairo_surface_t* Enlarged() const;

private:
    struct Enlargement;
    std::shared_ptr<cairo_surface_t> m_surface;
    std::shared_ptr<Enlargement> m_enlargement;
    wxSize m_scale{1, 1};
};

// Draws the picture at the size it is shown at through a device context of the toolkit.
void Draw(wxDC& dc, const Picture& picture, int x, int y);

// Drawing straight onto a window's own surface, clipped to `clip` (window coordinates). A device
// context of the toolkit would do the same, at the cost of a graphics context (fonts, pens, colours)
// made afresh for every picture.
class WindowDrawing {
public:
    WindowDrawing(wxWindow* window, const wxRect& clip);
    WindowDrawing(wxWindow* window, const wxRegion& clip);
    ~WindowDrawing();
    WindowDrawing(const WindowDrawing&) = delete;
    WindowDrawing& operator=(const WindowDrawing&) = delete;

    bool Ok() const { return m_cr != nullptr; }
    void Draw(const wxBitmap& bitmap, int x, int y);
    void Draw(const Picture& picture, int x, int y);
    // The whole clip in one colour.
    void Fill(const wxColour& colour);

private:
    cairo_t* m_cr = nullptr;
};

// Sends what was drawn to the display server now, not when the toolkit next flushes.
void FlushDisplay();

// Whether what is drawn onto a window outside the toolkit's paint is on the screen once it is flushed: on
// an X server. A Wayland compositor takes a window's picture only when the toolkit's paint hands it over.
bool ShowsDrawingAtOnce();

// Runs `run(data)` once, at the toolkit's next frame, before it lays its windows out and paints them;
// false, without running it, when the window is not realized yet and has no frame to wait for.
bool BeforeNextFrame(wxWindow* window, void (*run)(void* data), void* data);

// Asks the toolkit to repaint `rect` of the window (window coordinates) and of the windows within it at its
// next paint: only that. wxWidgets' RefreshRect of a top-level window has the whole window repainted.
void InvalidateRect(wxWindow* window, const wxRect& rect);

}  // namespace gtk
