// The window layer's own calls into GTK, GDK, GLib and cairo: the one file that includes their headers.
#include "platform/ui/wx/Gtk.h"

#include <wx/combobox.h>
#include <wx/dc.h>
#include <wx/graphics.h>
#include <wx/toplevel.h>
#include <wx/window.h>

// gdk_cairo_create is marked deprecated for drawing inside a paint cycle; it is the call for drawing
// outside one, which is what it serves here.
#define GDK_DISABLE_DEPRECATION_WARNINGS
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>

namespace gtk {

// ---------------------------------------------------------------------------
// The dispatch

namespace {

// Wheel, touch, tablet-pad and close-request events count as input beside keys and buttons. GDK's
// extra double- and triple-click events fall to Other, but the ordinary press that comes with each
// is already Input.
EventKind KindOf(const GdkEvent* event) {
    switch (event->type) {
    case GDK_MOTION_NOTIFY: return EventKind::Motion;
    case GDK_BUTTON_PRESS:
    case GDK_BUTTON_RELEASE:
    case GDK_KEY_PRESS:
    case GDK_KEY_RELEASE:
    case GDK_SCROLL:
    case GDK_DELETE:
    case GDK_TOUCH_BEGIN:
    case GDK_TOUCH_UPDATE:
    case GDK_TOUCH_END:
    case GDK_TOUCH_CANCEL:
    case GDK_TOUCHPAD_SWIPE:
    case GDK_TOUCHPAD_PINCH:
    case GDK_PAD_BUTTON_PRESS:
    case GDK_PAD_BUTTON_RELEASE:
    case GDK_PAD_RING:
    case GDK_PAD_STRIP:
    case GDK_PAD_GROUP_MODE: return EventKind::Input;
    default: return EventKind::Other;
    }
}

void (*g_watch)(Event) = nullptr;

Event Of(const GdkEvent* event) { return Event{KindOf(event), gdk_event_get_time(event)}; }

// The watcher sees an event before any widget does. Setting a GDK event handler replaces GTK's
// own, so the event has to be passed on here or no widget would receive it.
void OnEvent(GdkEvent* event, gpointer /*data*/) {
    g_watch(Of(event));
    gtk_main_do_event(event);
}

}  // namespace

// The pointer is stored before the handler goes in, because OnEvent calls it without a null check;
// watch must not be null.
void WatchEvents(void (*watch)(Event event)) {
    g_watch = watch;
    gdk_event_handler_set(&OnEvent, nullptr, nullptr);
}

// Looks only at what GDK has already queued and reads nothing new from the display. The peek hands
// back a copy, which is freed here, while the event itself stays queued for the next Turn.
Event NextEvent() {
    GdkDisplay* display = gdk_display_get_default();
    GdkEvent* event = display != nullptr ? gdk_display_peek_event(display) : nullptr;
    if (event == nullptr) return Event{EventKind::Nothing, 0};
    const Event next = Of(event);
    gdk_event_free(event);
    return next;
}

// Runs one pass of the main loop without waiting; false means that nothing was ready.
bool Turn() { return g_main_context_iteration(nullptr, FALSE) != FALSE; }

// ---------------------------------------------------------------------------
// Start-up and the endings

void SetProgramName(const char* name) { g_set_prgname(name); }

// An empty result means there is no display at all or that it has a seat. A seatless display
// without a name gives "(none)", so the result still tells the two cases apart.
std::string SeatlessDisplay() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || gdk_display_get_default_seat(display) != nullptr) return std::string();
    const char* name = gdk_display_get_name(display);
    return name != nullptr && name[0] != '\0' ? name : "(none)";
}

namespace {

// OnDisplayLost and OnLog call this unchecked, so WatchDisplayLoss sets it before it installs
// either of them.
void (*g_release)() = nullptr;

// The handler GDK set for a lost X connection, which ends the process (_exit, so no exit handler
// runs); the release runs before it.
XIOErrorHandler g_toolkitIOError = nullptr;

int OnDisplayLost(Display* display) {
    g_release();
    return g_toolkitIOError != nullptr ? g_toolkitIOError(display) : 0;
}

// GDK on Wayland ends the process (_exit) when it finds the compositor gone, logging a message first:
// that message is where the release can still run. GDK logs in GLib's structured form, which only the
// program's one writer sees. A message counts only when the compositor's connection has really gone
// (hung up, or at its end).
int g_compositorFd = -1;

// The zero timeout keeps the poll from blocking. Readable data alone does not mean the connection
// is gone: only a read of 0 bytes marks its end. MSG_PEEK leaves any byte in place for the Wayland
// library, which would otherwise lose its position in the stream.
bool CompositorGone() {
    pollfd p{g_compositorFd, POLLIN, 0};
    if (g_compositorFd < 0 || poll(&p, 1, 0) < 0) return false;
    if ((p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return true;
    char byte = 0;
    return (p.revents & POLLIN) != 0 && recv(g_compositorFd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Runs for every structured message, whatever its domain. Each message logged once the connection
// is gone calls the release again, so the release must bear repeated calls.
GLogWriterOutput OnLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer data) {
    if (CompositorGone()) g_release();
    return g_log_writer_default(level, fields, count, data);
}

// Does nothing on other kinds of display, so g_compositorFd stays -1 there and CompositorGone
// answers false. The descriptor still belongs to the Wayland connection and is never closed here.
void WatchCompositor() {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_WAYLAND_DISPLAY(display)) return;
    wl_display* connection = gdk_wayland_display_get_wl_display(display);
    if (connection == nullptr) return;
    g_compositorFd = wl_display_get_fd(connection);
    // GLib's default writer still writes every message; it is only looked at first.
    g_log_set_writer_func(&OnLog, nullptr, nullptr);
}

}  // namespace

// Call once, after GDK has opened its display. A second call would get OnDisplayLost back as the
// previous handler, which would then call itself without end; GLib also accepts a writer function
// only once.
void WatchDisplayLoss(void (*release)()) {
    g_release = release;
    // Xlib's handler is the process's, whichever kind of display GDK opened: on Wayland it is never called.
    g_toolkitIOError = XSetIOErrorHandler(&OnDisplayLost);
    WatchCompositor();
}

namespace {
constexpr const char* kGdkDomain = "Gdk";
// GLib picks a handler only if its mask covers all the flags of a message, so the fatal and
// recursion bits are needed beside the levels.
constexpr auto kAllLevels = static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);
}  // namespace

// GLib keeps this object's address as the handler's data, so the object must stay where it is
// until Release removes the handler.
HeldMessages::HeldMessages() {
    m_id = g_log_set_handler(kGdkDomain, kAllLevels,
                             [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer data) {
                                 Hold(domain, static_cast<int>(level), message, data);
                             },
                             this);
}

// A second call finds m_id at 0 and does nothing. The held messages are written in the order they
// came, or dropped when write is false.
void HeldMessages::Release(bool write) {
    if (m_id == 0) return;
    g_log_remove_handler(kGdkDomain, m_id);
    m_id = 0;
    if (write)
        for (const auto& [level, message] : m_held)
            g_log_default_handler(kGdkDomain, static_cast<GLogLevelFlags>(level), message.c_str(), nullptr);
    m_held.clear();
}

// The text is GLib's and lasts only for the call, so a copy is kept; a null message is held as an
// empty one.
void HeldMessages::Hold(const char* /*domain*/, int level, const char* message, void* data) {
    static_cast<HeldMessages*>(data)->m_held.emplace_back(level, message ? message : "");
}

// ---------------------------------------------------------------------------
// Controls and windows

void NarrowComboPadding(wxComboBox* combo) {
    static constexpr const char* kName = "ombrix-template-combo";
    // Runs on the first call only and its result is kept. If there is no screen or the sheet fails
    // to load then, later combo boxes keep the theme's padding too.
    static const bool loaded = [] {
        GdkScreen* screen = gdk_screen_get_default();
        if (screen == nullptr) return false;
        GtkCssProvider* provider = gtk_css_provider_new();
        // Both rules select by widget name, so other combo boxes in the program are untouched.
        // Without min-width: 0 the theme's minimum could still keep the parts wide.
        const std::string css = std::string("#") + kName +
                                " entry { padding-left: 2px; padding-right: 2px; min-width: 0; }\n#" + kName +
                                " button { padding-left: 1px; padding-right: 1px; min-width: 0; }\n";
        if (!gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()), nullptr)) {
            g_object_unref(provider);
            return false;
        }
        gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                                  GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        // The screen holds its own reference to the provider, so the one from gtk_css_provider_new
        // is given up.
        g_object_unref(provider);
        return true;
    }();
    if (loaded) gtk_widget_set_name(combo->GetHandle(), kName);
}

namespace {

// A combo box with an edit field holds a GtkEntry as its child; with any other child the result is
// null, and the callers then do nothing.
GtkEntry* EntryOf(wxComboBox* combo) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(combo->GetHandle()));
    return child != nullptr && GTK_IS_ENTRY(child) ? GTK_ENTRY(child) : nullptr;
}

// Owned by the signal connection: GLib deletes it when the handler is disconnected or the entry is
// destroyed. The handler's id is kept so that OnInsertText can block itself.
struct Limiter {
    InsertionLimit limit;
    void* data;
    gulong handler = 0;
};

// Runs before GTK's own insertion, and a plain return lets that go ahead with the whole text. For
// "abc" with "XY" arriving at position 1, the limit sees before "a" and after "bc". If it answers
// 1, only "X" goes in and the position becomes 2.
void OnInsertText(GtkEditable* editable, const gchar* text, gint length, gint* position, gpointer data) {
    auto* limiter = static_cast<Limiter*>(data);
    if (text == nullptr || position == nullptr) return;
    GdkRectangle area{0, 0, 0, 0};
    gtk_entry_get_text_area(GTK_ENTRY(editable), &area);
    if (area.width <= 0) return;  // not laid out yet
    Insertion insertion;
    // GTK gives the length in bytes, negative for text that ends at its nul, while the position
    // below counts characters.
    insertion.inserted = length < 0 ? wxString::FromUTF8(text) : wxString::FromUTF8(text, static_cast<size_t>(length));
    const wxString current = wxString::FromUTF8(gtk_entry_get_text(GTK_ENTRY(editable)));
    const size_t at = std::min(static_cast<size_t>(std::max(*position, 0)), current.length());
    insertion.before = current.Left(at);
    insertion.after = current.Mid(at);
    insertion.width = area.width;
    const std::size_t taken = limiter->limit(insertion, limiter->data);
    if (taken >= insertion.inserted.length()) return;
    // Ends the outer emission, so GTK does not insert the whole text after the shortened one.
    g_signal_stop_emission_by_name(editable, "insert-text");
    gtk_widget_error_bell(GTK_WIDGET(editable));
    if (taken == 0) return;
    const std::string kept = insertion.inserted.Left(taken).utf8_string();
    // The insertion below emits insert-text again; blocked, this handler does not measure the kept
    // part a second time.
    g_signal_handler_block(editable, limiter->handler);
    // The size is in bytes of UTF-8, so a kept "é" counts 2. The call also moves the position past
    // the new text, where the original caller expects it.
    gtk_editable_insert_text(editable, kept.c_str(), static_cast<gint>(kept.size()), position);
    g_signal_handler_unblock(editable, limiter->handler);
}

}  // namespace

// Returns 0 if there is no edit field, which Unlimit takes as nothing to undo. The data pointer is
// used at every insertion, so it must stay valid until Unlimit.
unsigned long LimitInsertions(wxComboBox* combo, InsertionLimit limit, void* data) {
    GtkEntry* entry = EntryOf(combo);
    if (entry == nullptr) return 0;
    auto* limiter = new Limiter{limit, data};
    limiter->handler = g_signal_connect_data(
        entry, "insert-text", G_CALLBACK(OnInsertText), limiter,
        [](gpointer l, GClosure*) { delete static_cast<Limiter*>(l); }, GConnectFlags{});
    return limiter->handler;
}

// Disconnecting also deletes the Limiter. The combo box's widget must still exist, since the entry
// is looked up through it.
void Unlimit(wxComboBox* combo, unsigned long handle) {
    if (GtkEntry* entry = EntryOf(combo); entry != nullptr && handle != 0) g_signal_handler_disconnect(entry, handle);
}

// The point is in screen coordinates, and 1 is the left mouse button, whose release ends the drag.
void BeginMoveDrag(wxTopLevelWindow* window, wxPoint at) {
    gtk_window_begin_move_drag(GTK_WINDOW(window->GetHandle()), 1, at.x, at.y, GDK_CURRENT_TIME);
}

// Drags the bottom right corner, so the top left one stays in place.
void BeginSizeDrag(wxTopLevelWindow* window, wxPoint at) {
    gtk_window_begin_resize_drag(GTK_WINDOW(window->GetHandle()), GDK_WINDOW_EDGE_SOUTH_EAST, 1, at.x, at.y,
                                 GDK_CURRENT_TIME);
}

// ---------------------------------------------------------------------------
// Drawing

namespace {

// On failure, such as a negative size, cairo returns a surface in an error state rather than null,
// and even that one has to be destroyed.
std::shared_ptr<cairo_surface_t> NewSurface(int width, int height) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    return std::shared_ptr<cairo_surface_t>(surface, &cairo_surface_destroy);
}

}  // namespace

// Reached through a pointer, so the const Enlarged can fill it and mark it fresh.
struct Picture::Enlargement {
    std::shared_ptr<cairo_surface_t> surface;
    bool fresh = false;  // made from the pixels as they are now
};

// Width and height count the pixels before enlargement. A scale below 1 or a failed surface leaves
// m_surface null, and the accessors then give 0 or null. At scale 1 by 1 no second surface is
// needed.
Picture::Picture(int width, int height, wxSize scale) : m_scale(scale) {
    if (scale.x < 1 || scale.y < 1) return;
    m_surface = NewSurface(width, height);
    if (m_surface && scale != wxSize(1, 1)) m_enlargement = std::make_shared<Enlargement>();
}

// Turns each pixel into a block of scale.x by scale.y and keeps the result until Written is
// called. With 3 by 2 pixels at scale 2 by 2 the copy is 6 by 4: source row 1 is spread into row 2
// and then copied to row 3.
cairo_surface_t* Picture::Enlarged() const {
    if (!m_surface) return nullptr;
    if (!m_enlargement) return m_surface.get();
    Enlargement& e = *m_enlargement;
    if (e.fresh) return e.surface.get();
    // The surface is made once and refilled afterwards; if making it fails, the next call tries
    // again.
    if (!e.surface && !(e.surface = NewSurface(Width(), Height()))) return nullptr;
    cairo_surface_flush(e.surface.get());
    const std::uint32_t* const from = Pixels();
    auto* const to = reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(e.surface.get()));
    const std::size_t fromStride = static_cast<std::size_t>(Stride());
    // Cairo gives strides in bytes, while the pointers here step in 32-bit pixels.
    const std::size_t toStride = static_cast<std::size_t>(cairo_image_surface_get_stride(e.surface.get())) / sizeof(std::uint32_t);
    const std::size_t rowBytes = sizeof(std::uint32_t) * static_cast<std::size_t>(Width());
    for (int y = 0; y < PixelsHigh(); ++y) {
        const std::uint32_t* in = from + static_cast<std::size_t>(y) * fromStride;
        std::uint32_t* const first = to + static_cast<std::size_t>(y) * static_cast<std::size_t>(m_scale.y) * toStride;
        std::uint32_t* out = first;
        // fill_n returns the place after the run it wrote, so out moves along the row by itself.
        for (int x = 0; x < PixelsWide(); ++x, ++in) out = std::fill_n(out, m_scale.x, *in);
        for (int k = 1; k < m_scale.y; ++k) std::memcpy(first + static_cast<std::size_t>(k) * toStride, first, rowBytes);
    }
    cairo_surface_mark_dirty(e.surface.get());
    e.fresh = true;
    return e.surface.get();
}

int Picture::PixelsWide() const { return m_surface ? cairo_image_surface_get_width(m_surface.get()) : 0; }
int Picture::PixelsHigh() const { return m_surface ? cairo_image_surface_get_height(m_surface.get()) : 0; }
// Counted in pixels, not bytes, so it can be added directly to the pointer from Pixels.
int Picture::Stride() const {
    return m_surface ? cairo_image_surface_get_stride(m_surface.get()) / static_cast<int>(sizeof(std::uint32_t)) : 0;
}

// Whoever writes through this pointer must call Written afterwards, or Enlarged goes on returning
// the copy of the old pixels.
std::uint32_t* Picture::Pixels() {
    if (!m_surface) return nullptr;
    // Whatever cairo still has to write into the pixels goes in before we do.
    cairo_surface_flush(m_surface.get());
    return reinterpret_cast<std::uint32_t*>(cairo_image_surface_get_data(m_surface.get()));
}

const std::uint32_t* Picture::Pixels() const {
    if (!m_surface) return nullptr;
    cairo_surface_flush(m_surface.get());
    return reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(m_surface.get()));
}

// A display backend may keep its own copy of a surface it was given (an X pixmap); marked, it takes
// the pixels afresh.
void Picture::Written() {
    if (m_surface) cairo_surface_mark_dirty(m_surface.get());
    if (m_enlargement) m_enlargement->fresh = false;
}

namespace {

void Paint(cairo_t* cr, const Picture& picture, int x, int y) {
    // An X server enlarges the picture on its side; anywhere else the pixels are this program's to make.
    const bool onServer = cairo_surface_get_type(cairo_get_target(cr)) == CAIRO_SURFACE_TYPE_XLIB;
    cairo_surface_t* const source = onServer ? picture.Surface() : picture.Enlarged();
    if (source == nullptr) return;
    // The context may be the caller's own, as in Draw for a wxDC, so its position, scale and
    // source are put back at the end.
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // The enlarged copy already has its final size and must not be scaled again. At scale 1 by 1
    // both are the same surface, and scaling by 1 changes nothing.
    if (source == picture.Surface()) cairo_scale(cr, picture.Scale().x, picture.Scale().y);
    cairo_set_source_surface(cr, source, 0, 0);
    // Keeps enlarged pixels as sharp blocks; cairo's default filter would blend neighbours.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_NEAREST);
    // Measured in the source's own pixels, which the scale above enlarges: 3 by 2 at scale 2 by 2
    // covers 6 by 4.
    cairo_rectangle(cr, 0, 0, cairo_image_surface_get_width(source), cairo_image_surface_get_height(source));
    cairo_fill(cr);
    cairo_restore(cr);
}

}  // namespace

void Draw(wxDC& dc, const Picture& picture, int x, int y) {
    if (!picture.Ok()) return;
    wxGraphicsContext* gc = dc.GetGraphicsContext();
    if (auto* cr = gc != nullptr ? static_cast<cairo_t*>(gc->GetNativeContext()) : nullptr) Paint(cr, picture, x, y);
}

// Without a GDK window m_cr stays null. The drawing methods use it unchecked, so callers ask Ok
// first, as DialogWindow::ShowNow does.
WindowDrawing::WindowDrawing(wxWindow* window, const wxRect& clip) {
    GdkWindow* gdkWindow = window->GTKGetDrawingWindow();
    if (gdkWindow == nullptr) return;
    m_cr = gdk_cairo_create(gdkWindow);
    if (m_cr == nullptr) return;
    cairo_rectangle(m_cr, clip.x, clip.y, clip.width, clip.height);
    cairo_clip(m_cr);
}

WindowDrawing::WindowDrawing(wxWindow* window, const wxRegion& clip) {
    GdkWindow* gdkWindow = window->GTKGetDrawingWindow();
    if (gdkWindow == nullptr) return;
    m_cr = gdk_cairo_create(gdkWindow);
    if (m_cr == nullptr) return;
    // All rectangles go into one path before the clip, as clipping after each would keep only what
    // they share. An empty region leaves an empty path, which clips everything away.
    for (wxRegionIterator it(clip); it; ++it) cairo_rectangle(m_cr, it.GetX(), it.GetY(), it.GetW(), it.GetH());
    cairo_clip(m_cr);
}

WindowDrawing::~WindowDrawing() {
    if (m_cr != nullptr) cairo_destroy(m_cr);
}

void WindowDrawing::Draw(const wxBitmap& bitmap, int x, int y) { bitmap.Draw(m_cr, x, y, false); }

void WindowDrawing::Draw(const Picture& picture, int x, int y) {
    if (picture.Ok()) Paint(m_cr, picture, x, y);
}

// Paints all of the clip and ignores the colour's alpha. Cairo takes components from 0 to 1, so 51
// becomes 0.2.
void WindowDrawing::Fill(const wxColour& colour) {
    cairo_set_source_rgb(m_cr, colour.Red() / 255.0, colour.Green() / 255.0, colour.Blue() / 255.0);
    cairo_paint(m_cr);
}

namespace {

struct Run {
    void (*run)(void*);
    void* data;
};

// Runs once: the return value removes the callback, and GTK then deletes the Run.
gboolean OnTick(GtkWidget* /*widget*/, GdkFrameClock* /*clock*/, gpointer data) {
    const auto* r = static_cast<const Run*>(data);
    r->run(r->data);
    return G_SOURCE_REMOVE;
}

}  // namespace

// False means nothing was queued and run will not be called, so the caller must act itself, as
// StaticLabel::SetText does. If the widget goes before the frame, run is never called either.
bool BeforeNextFrame(wxWindow* window, void (*run)(void* data), void* data) {
    GtkWidget* widget = window->GetHandle();
    if (widget == nullptr || !gtk_widget_get_realized(widget)) return false;
    // A tick runs in the frame's update phase, before layout and paint; dropped with the widget.
    gtk_widget_add_tick_callback(widget, &OnTick, new Run{run, data}, [](gpointer r) { delete static_cast<Run*>(r); });
    return true;
}

void InvalidateRect(wxWindow* window, const wxRect& rect) {
    GdkWindow* gdkWindow = window->GTKGetDrawingWindow();
    if (gdkWindow == nullptr || rect.IsEmpty()) return;
    const GdkRectangle area{rect.x, rect.y, rect.width, rect.height};
    // Only marks the area for the next paint. TRUE includes child GDK windows, so controls with
    // windows of their own are repainted as well.
    gdk_window_invalidate_rect(gdkWindow, &area, TRUE);
}

// Sends out what is buffered without waiting for the display server to handle it.
void FlushDisplay() {
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

// False without a display as well; DialogWindow::ShowNow then draws nothing and leaves the picture
// to the next paint.
bool ShowsDrawingAtOnce() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_X11_DISPLAY(display);
}

}  // namespace gtk
