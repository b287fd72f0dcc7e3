// Driving real dialogs in tests: scripted steps from a timer, X input, screen grabs, message boxes.
#include "tests/app/UiTest.h"

#include <gtest/gtest.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/statbmp.h>
#include <wx/mstream.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <wayland-client.h>
#include <unistd.h>
#include <sys/wait.h>

#include <algorithm>
#include <optional>

#include "camera/Render.h"
#include "tests/WestonScene.h"
#include "tests/camera/independent_render.h"

// Runs scripted steps against real dialogs from a timer while their modal loops run, and looks at
// the result from outside the toolkit. Steps queue up in a Script and Run ticks through them
// around a blocking call, so input a step sends is handled after its tick returns. ModalRecorder
// answers or notes the dialogs that open meanwhile. Input goes out through xdotool, while window
// state and pixels are read over a separate X connection. On Wayland the compositor's placement of
// the surface is added to toolkit coordinates, so clicks and grabs use X screen positions on both
// systems.
extern char** environ;

namespace uitest {

// ---------------------------------------------------------------------------
// Script

class Script::Ticker : public wxTimer {
public:
    // Holds a reference, so the script has to outlive the ticker; Run keeps the ticker on its own
    // stack for that.
    explicit Ticker(Script& script) : m_script(script) {}
    // Armed again only after each step has run: a timer that is always due
    // would take every turn of a busy loop from the toolkit's painting, which
    // runs at a lower priority.
    void Notify() override {
        m_script.Tick();
        StartOnce(10);
    }

private:
    Script& m_script;
};

// The zero limit is not consulted, because a step without a condition passes in the same tick as
// its action.
Script& Script::Do(std::string what, std::function<void()> action) {
    m_steps.push_back(Step{std::move(what), std::move(action), nullptr, 0ms});
    return *this;
}

// The limit counts from the tick that first reaches this step, not from the call that queues it.
Script& Script::WaitFor(std::string what, std::function<bool()> condition, std::chrono::milliseconds limit) {
    m_steps.push_back(Step{std::move(what), nullptr, std::move(condition), limit});
    return *this;
}

// Runs as many steps as it can in one go and stops at the first condition that does not hold yet;
// the next tick resumes there. Once the steps are done or one has failed, it turns to closing what
// is still open.
void Script::Tick() {
    // An action or condition may run an event loop of its own; a tick arriving from there must not
    // run the same step again.
    if (m_inTick) return;
    m_inTick = true;
    const auto now = std::chrono::steady_clock::now();
    if (m_failed || m_next >= m_steps.size()) {
        // Whatever is still open is cancelled, innermost first (a preview run
        // ends before its dialog does).
        if (now - m_lastCancel > 300ms) {
            // Spaces the rounds more than 300 ms apart, so a dialog has time to close before the
            // next one inside or around it is addressed.
            m_lastCancel = now;
            // A message box left to show is closed first: it runs inside
            // whatever dialog called it.
            if (m_failed)
                for (wxWindow* top : wxTopLevelWindows)
                    if (auto* box = dynamic_cast<wxMessageDialogBase*>(top); box && box->IsModal()) box->EndModal(wxID_OK);
            if (wxWindow* window = ActiveModalWindow()) {
                // After the last step a dialog has ten seconds to close by itself. When that has
                // passed, the test fails and the same tick sends the first cancel.
                if (m_next >= m_steps.size() && !m_failed && now > m_deadline) {
                    ADD_FAILURE() << "the script ended but the dialog is still open";
                    m_failed = true;
                }
                if (m_failed) SendDialogCommand(HandleOf(window), IDCANCEL);
            }
        }
        m_inTick = false;
        return;
    }
    while (m_next < m_steps.size()) {
        Step& step = m_steps[m_next];
        // m_waiting marks that the action of this step has run. Later ticks then test just the
        // condition, so a click is not sent again while its effect is awaited.
        if (!m_waiting) {
            if (step.action) step.action();
            m_waiting = true;
            // The clock starts after the action, so a slow xdotool call does not use up the time
            // allowed for waiting.
            m_deadline = std::chrono::steady_clock::now() + step.limit;
        }
        // The condition is tested before the deadline, so one that holds at a late tick still
        // passes.
        if (step.condition && !step.condition()) {
            if (std::chrono::steady_clock::now() > m_deadline) {
                ADD_FAILURE() << "timed out waiting for: " << step.what;
                // m_next stays on the timed-out step, so Run reports it as undone as well.
                m_failed = true;
            }
            break;
        }
        m_waiting = false;
        ++m_next;
        if (m_next == m_steps.size()) m_deadline = std::chrono::steady_clock::now() + 10s;
    }
    m_inTick = false;
}

INT_PTR Script::RunModal(CDialog& dialog) {
    return Run([&] { return dialog.DoModal(); });
}

// Blocks in body, whose event loop has to turn for the timer to fire. m_next is not reset, so a
// second Run goes on with the steps added since the first. If body returns early, the check below
// names the first step not finished.
INT_PTR Script::Run(const std::function<INT_PTR()>& body) {
    Ticker ticker(*this);
    ticker.StartOnce(10);
    const INT_PTR result = body();
    ticker.Stop();
    EXPECT_EQ(m_next, m_steps.size()) << "steps left undone; next: "
                                      << (m_next < m_steps.size() ? m_steps[m_next].what : "");
    return result;
}

// ---------------------------------------------------------------------------
// ModalRecorder

namespace {

// Searches depth first, as the picture may sit in a nested panel, and gives null when the window
// has no such child.
wxStaticBitmap* FindPicture(wxWindow* window) {
    for (wxWindow* child : window->GetChildren()) {
        if (auto* picture = dynamic_cast<wxStaticBitmap*>(child)) return picture;
        if (wxStaticBitmap* inner = FindPicture(child)) return inner;
    }
    return nullptr;
}

}  // namespace

// wxID_NONE lets the toolkit show the dialog; another value becomes the dialog's result without
// its being shown. Choosers and message boxes are tested first because both are dialogs too and
// would otherwise land in dialogsOpen.
int ModalRecorder::Enter(wxDialog* dialog) {
    if (auto* chooser = dynamic_cast<wxFileDialog*>(dialog)) {
        // Recorded before the answer is chosen, so a cancelled chooser is counted too.
        fileChoosers.push_back(FileChooser{chooser->GetFilename(), chooser->GetWildcard(), chooser->GetWindowStyle()});
        if (fileAnswer.empty()) return wxID_CANCEL;
        chooser->SetPath(fileAnswer);
        return wxID_OK;
    }
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
        // The toolkit's generic box is announced twice: before it has made
        // its controls and again once it has.
        if (box == m_boxEntered) {
            const wxStaticBitmap* picture = FindPicture(box);
            // back() is the entry made at the first announcement, so no other box may be recorded
            // between the two.
            boxIcons.back() = picture ? picture->GetBitmap().ConvertToImage() : wxImage();
            return wxID_NONE;
        }
        boxTexts.push_back(box->GetMessage());
        boxCaptions.push_back(box->GetCaption());
        boxStyles.push_back(box->GetMessageDialogStyle());
        // An empty image keeps boxIcons in step with the texts, captions and styles; a box
        // answered unseen keeps it.
        boxIcons.push_back(wxImage());
        // wxYES_NO is two bits, so both must be set for the box to count as a question. A plain OK
        // box has neither and gets wxID_OK.
        if (answerBoxes) return (box->GetMessageDialogStyle() & wxYES_NO) == wxYES_NO ? questionAnswer : wxID_OK;
        m_boxEntered = box;
        shownBox = box;
        return wxID_NONE;
    }
    dialogsOpen.push_back(dialog);
    return wxID_NONE;
}

void ModalRecorder::Exit(wxDialog* dialog) {
    if (dialog == shownBox) shownBox = nullptr;
    // Forgetting the pointer matters: a later box allocated at the same address would otherwise
    // pass for the second announcement of this one.
    if (dialog == m_boxEntered) m_boxEntered = nullptr;
    dialogsOpen.erase(std::remove(dialogsOpen.begin(), dialogsOpen.end(), dialog), dialogsOpen.end());
}

// ---------------------------------------------------------------------------
// X input

namespace {
Display* OwnDisplay();
}

// Waits for the program to end, and the dialog's event loop stands still meanwhile. A caller sees
// the effect on the dialog only after returning to that loop. argv needs at least two entries,
// since the failure message prints the second.
void RunProgram(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The pointers refer into argv's strings, which stay alive until the spawn; posix_spawnp wants
    // non-const pointers but does not write through them.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) {
        ADD_FAILURE() << "cannot run " << argv[0];
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << argv[0] << " " << argv[1] << " failed";
}

namespace {

// xdotool's --sync waits for the pointer to move, which it never does when it is there already.
bool PointerAt(wxPoint screen) {
    Display* d = OwnDisplay();
    Window root = 0, child = 0;
    // The -1 values remain when there is no display, so a point on the screen does not match and
    // the caller goes on to move the pointer.
    int rx = -1, ry = -1, wx = 0, wy = 0;
    unsigned int mask = 0;
    if (d != nullptr) XQueryPointer(d, DefaultRootWindow(d), &root, &child, &rx, &ry, &wx, &wy, &mask);
    return rx == screen.x && ry == screen.y;
}

void MovePointer(wxPoint screen) {
    if (!PointerAt(screen)) RunProgram({"xdotool", "mousemove", "--sync", std::to_string(screen.x), std::to_string(screen.y)});
}

}  // namespace

void ClickAt(wxPoint screen, int button) {
    if (PointerAt(screen))
        RunProgram({"xdotool", "click", std::to_string(button)});
    else
        RunProgram({"xdotool", "mousemove", "--sync", std::to_string(screen.x), std::to_string(screen.y), "click",
                    std::to_string(button)});
}

// Clicks the centre: a window at x = 100 that is 81 wide is clicked at x = 140.
void ClickWindow(wxWindow* window, int button) {
    ASSERT_NE(window, nullptr);
    const wxRect r = ScreenRect(window);
    ClickAt(wxPoint(r.x + r.width / 2, r.y + r.height / 2), button);
}

void ClickAt(wxWindow* window, wxPoint client, int button) {
    ASSERT_NE(window, nullptr);
    ClickAt(ScreenPoint(window, client), button);
}

void Key(const std::string& keys) { RunProgram({"xdotool", "key", keys}); }

// Gives 0 until GTK has realized the widget, which is when its GDK window comes into being.
unsigned long XidOf(wxWindow* topLevel) {
    // wxWidgets hands out the GTK widget; the X window behind it comes from GTK and GDK.
    GdkWindow* gdkWindow = topLevel != nullptr ? gtk_widget_get_window(topLevel->GetHandle()) : nullptr;
    return gdkWindow != nullptr ? gdk_x11_window_get_xid(gdkWindow) : 0;
}

bool Viewable(wxWindow* topLevel) {
    if (OnWayland()) return topLevel != nullptr && PlacedAt(topLevel).has_value();
    const unsigned long xid = XidOf(topLevel);
    Display* d = OwnDisplay();
    if (xid == 0 || d == nullptr) return false;
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(d, xid, &attributes)) return false;
    // IsViewable means the window and its ancestors are mapped; a window covered by another still
    // counts.
    return attributes.map_state == IsViewable;
}

wxString TitleOnServer(wxWindow* topLevel) {
    const unsigned long xid = XidOf(topLevel);
    Display* d = OwnDisplay();
    if (xid == 0 || d == nullptr) return wxString();
    XTextProperty name{};
    if (!XGetWMName(d, xid, &name) || name.value == nullptr) return wxString();
    wxString title;
    char** list = nullptr;
    int count = 0;
    // A positive result counts characters that could not be converted, so such a title comes back
    // empty. The list can exist even then, which is why it is freed apart from this test.
    if (Xutf8TextPropertyToTextList(d, &name, &list, &count) == Success && count > 0) title = wxString::FromUTF8(list[0]);
    if (list != nullptr) XFreeStringList(list);
    XFree(name.value);
    return title;
}

void FocusTopLevel(wxWindow* topLevel) {
    EXPECT_TRUE(Viewable(topLevel)) << "focus given to a window not on the screen";
    if (OnWayland()) {
        // A client cannot take the keyboard on Wayland; a click on the window's title bar gives it, as a
        // person's would. The compositor gives a window that shows the keyboard already.
        if (HasKeyboard(topLevel)) return;
        // The title bar, drawn by the toolkit, lies above the client area.
        ClickAt(ScreenPoint(topLevel, wxPoint(40, -12)));
        return;
    }
    const unsigned long xid = XidOf(topLevel);
    ASSERT_NE(xid, 0u);
    RunProgram({"xdotool", "windowfocus", "--sync", std::to_string(xid)});
}

// Not a plain query: on Wayland a miss moves the pointer out of the compositor's window and back
// into this one, then answers false. GDK learns of the entry once the event loop runs, so callers
// ask again, as a WaitFor condition does.
bool PointerIn(wxWindow* topLevel) {
    if (!OnWayland()) return true;
    GdkWindow* window = topLevel != nullptr ? gtk_widget_get_window(topLevel->GetHandle()) : nullptr;
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (window == nullptr || pointer == nullptr) return false;
    if (gdk_device_get_window_at_position(pointer, nullptr, nullptr) != nullptr &&
        gdk_window_get_toplevel(gdk_device_get_window_at_position(pointer, nullptr, nullptr)) == window)
        return true;
    Display* d = OwnDisplay();
    if (d == nullptr) return false;
    // On a 1280-wide screen this is x = 1279, in the 8-pixel strip that the test's main function
    // leaves beside the compositor. Coming in from there makes the pointer enter anew.
    const wxPoint strip(DisplayWidth(d, DefaultScreen(d)) - 1, 0);
    MovePointer(strip);
    MovePointer(ScreenPoint(topLevel, wxPoint(4, 4)));
    return false;
}

bool ShownOnScreen(wxWindow* topLevel) {
    // PointerIn comes last because it may move the pointer, and its target is meaningful only once
    // Viewable has found the window placed.
    return topLevel != nullptr && topLevel->IsShownOnScreen() && Viewable(topLevel) && PointerIn(topLevel);
}

bool HasKeyboard(wxWindow* topLevel) {
    auto* window = dynamic_cast<wxTopLevelWindow*>(topLevel);
    return window != nullptr && window->IsActive();
}

// ---------------------------------------------------------------------------
// Wayland

bool OnWayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

namespace {

// The protocol id of the top-level window's surface, as the compositor names it too (0: none yet).
unsigned SurfaceId(wxWindow* topLevel) {
    GdkWindow* gdkWindow = topLevel != nullptr ? gtk_widget_get_window(topLevel->GetHandle()) : nullptr;
    wl_surface* surface = gdkWindow != nullptr ? gdk_wayland_window_get_wl_surface(gdkWindow) : nullptr;
    return surface != nullptr ? wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface)) : 0;
}

}  // namespace

// Starts weston-debug on each call that finds a surface, and blocks for up to its ten-second
// limit. Surface ids are unique only within one client, hence the process id beside it.
std::optional<wxPoint> PlacedAt(wxWindow* topLevel) {
    const unsigned id = SurfaceId(topLevel);
    if (id == 0) return std::nullopt;
    const auto placed = weston_test::PlacedAt(OMBRIX_WESTON_DEBUG, getpid(), id);
    if (!placed) return std::nullopt;
    return wxPoint(placed->first, placed->second);
}

// ---------------------------------------------------------------------------
// Screen

namespace {

Display* OwnDisplay() {
    // Opened on first use and kept for the rest of the run; a failed open is kept too, as null.
    static Display* display = XOpenDisplay(nullptr);
    return display;
}

// Counts the zero bits below a colour mask: 0xFF0000 gives 16, so pixel 0x336699 yields red 0x33.
// The test for zero keeps an empty mask from looping forever.
int Shift(unsigned long mask) {
    int s = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++s;
    }
    return s;
}

}  // namespace

// Reads the root window, so whatever covers the area is in the picture. The rectangle must lie
// wholly on the screen, because XGetImage answers one that does not with a BadMatch error.
wxImage Grab(const wxRect& r) {
    Display* d = OwnDisplay();
    if (d == nullptr || r.width <= 0 || r.height <= 0) return wxImage();
    XImage* image = XGetImage(d, DefaultRootWindow(d), r.x, r.y, static_cast<unsigned>(r.width),
                              static_cast<unsigned>(r.height), AllPlanes, ZPixmap);
    if (image == nullptr) return wxImage();
    wxImage out(r.width, r.height, false);
    const int rs = Shift(image->red_mask), gs = Shift(image->green_mask), bs = Shift(image->blue_mask);
    // The usual 32-bit layout is read straight from the data; anything else
    // pixel by pixel.
    const bool direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int y = 0; y < r.height; ++y) {
        // Rows are stepped by bytes_per_line, which may include padding beyond the width.
        const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + static_cast<std::ptrdiff_t>(y) * image->bytes_per_line);
        for (int x = 0; x < r.width; ++x) {
            const unsigned long p = direct ? row[x] : XGetPixel(image, x, y);
            out.SetRGB(x, y, static_cast<unsigned char>((p & image->red_mask) >> rs),
                       static_cast<unsigned char>((p & image->green_mask) >> gs),
                       static_cast<unsigned char>((p & image->blue_mask) >> bs));
        }
    }
    XDestroyImage(image);
    return out;
}

Expected ExpectedPicture(const FrameBuffer& frame) {
    const render_test::Picture p = render_test::Expected(frame);
    // The image starts uncleared, so the 6 x 6 blocks have to cover it: 480 x 360 takes 80 x 60 of
    // them. Pixel (2, 1) fills x 12 to 17 and y 6 to 11.
    wxImage picture(480, 360, false);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const Rgb& c = p.pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            picture.SetRGB(wxRect(x * 6, y * 6, 6, 6), c.r, c.g, c.b);
        }
    return Expected{picture, p.maximum, p.minimum};
}

bool SameImage(const wxImage& a, const wxImage& b) {
    // Two invalid images count as different, so a failed grab cannot match a picture that failed
    // to load.
    if (!a.IsOk() || !b.IsOk() || a.GetSize() != b.GetSize()) return false;
    // Exact comparison of three bytes a pixel, with no tolerance; alpha is not looked at.
    return std::equal(a.GetData(), a.GetData() + 3 * a.GetWidth() * a.GetHeight(), b.GetData());
}

int MatchFrame(const wxImage& shown, const std::vector<FrameBuffer>& frames) {
    // Searched from the newest, so of several frames with the same picture the highest index is
    // returned.
    for (std::size_t i = frames.size(); i-- > 0;)
        if (SameImage(shown, ExpectedPicture(frames[i]).picture)) return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------------------
// Controls

wxWindow* Control(CDialog& dialog, int id) { return WindowOf(dialog.GetDlgItem(id)); }

wxString TextOf(CDialog& dialog, int id) {
    CWnd control;
    control.m_hWnd = dialog.GetDlgItem(id);
    CString text;
    control.GetWindowText(text);
    // The CWnd only borrows the dialog's handle, so it is let go before the object is destroyed.
    control.m_hWnd = nullptr;
    return WxText(text);
}

namespace {

// Where the toolkit's screen coordinates of the window start on the X screen. On Wayland they count from the
// corner of the window's surface, which the compositor places; off the screen while it is not placed.
wxPoint Origin(wxWindow* window) {
    if (!OnWayland()) return wxPoint(0, 0);
    // A child window has no placement of its own, so its top-level parent is looked up.
    return PlacedAt(wxGetTopLevelParent(window)).value_or(wxPoint(-100000, -100000));
}

}  // namespace

// With the surface placed at (100, 80), a control the toolkit puts at (20, 30) starts at (120,
// 110) on the X screen.
wxRect ScreenRect(wxWindow* window) { return wxRect(Origin(window) + window->GetScreenPosition(), window->GetSize()); }

wxPoint ScreenPoint(wxWindow* window, wxPoint client) { return Origin(window) + window->ClientToScreen(client); }

wxImage ResourceImage(int bitmapId) {
    const auto bytes = res::FindBitmap(bitmapId);
    // The stream reads the bytes in place, so they must stay alive until the image is loaded.
    wxMemoryInputStream stream(bytes.data(), bytes.size());
    wxImage image;
    image.LoadFile(stream, wxBITMAP_TYPE_BMP);
    return image;
}

}  // namespace uitest
