// From a click on Stop Preview to its handler and to the box on the screen, in the real main dialog during a
// paced preview.
//   click_latency_bench [clicks]   (needs an X display; scripts/bench-hardening starts Xvfb)
//   click_latency_bench --wine PREFIX OMBRIX.EXE [clicks]
//       the Windows program under Wine on the X display, the board as COM1 of the prefix (made on first
//       use); the box counts as shown when the X server maps it. Its handler cannot be watched from here:
//       only click to box, and the frames sent meanwhile (scripts/bench --windows).
// The board runs in this process, so that its record of each frame's last
// byte, the clicks and the box's mapping are on one clock. The pointer is
// driven through XTest from a thread of its own, as a person's hand would be,
// while the preview loop runs on the main thread. The box counts as shown
// when the X server maps its window, seen on an X connection of the bench's
// own, not when the toolkit is about to show it.
// As a Wayland client (GDK_BACKEND=wayland, on a Weston started with --debug whose window is on the X
// display, which has the pointer) the box counts as shown when the program hands the compositor the box's
// first picture: its surface's first commit with a buffer, which is what maps a window there. The
// compositor's configure comes earlier, before the box has anything to show. The commit is seen in the
// program's own protocol log (WAYLAND_DEBUG), read as it is written.
#include <wx/app.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
// After the header above, which it builds on.
#include <wx/generic/msgdlgg.h>
#include <wx/timer.h>

#include <dlfcn.h>
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wayland-client.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/OmbrixDlg.h"
#include "platform/ui/wx/WxAccess.h"
#include "tests/WestonScene.h"
#include "tools/board/SimBoard.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Clock::time_point FromBoard(std::int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

// What the main thread saw, read by the hand's thread.
struct Seen {
    std::mutex lock;
    std::vector<Clock::time_point> stops;  // Stop Preview's handler ran
    int boxes = 0;                         // "Frame Preview Stopped." about to show
    wxDialog* box = nullptr;               // a message box showing now
    std::atomic<bool> running{false};
};

// Lets every message box show, for the hand to see it mapped and close it;
// once it is closed, starts the next run, as a person pressing Start Preview
// again would. Any kind of message box: the program's own is the toolkit's
// generic one, not the native wxMessageDialog.
class Boxes : public wxModalDialogHook {
public:
    Boxes(Seen& seen, COmbrixDlg& dlg) : m_seen(seen), m_dlg(dlg) { Register(); }
    ~Boxes() override { Unregister(); }
    std::atomic<bool> again{true};
    int others = 0;

protected:
    int Enter(wxDialog* dialog) override {
        auto* box = dynamic_cast<wxMessageDialogBase*>(dialog);
        if (box == nullptr) return wxID_NONE;
        m_seen.running = false;
        std::lock_guard<std::mutex> hold(m_seen.lock);
        if (box->GetMessage() == "Frame Preview Stopped.")
            ++m_seen.boxes;
        else
            ++others;
        m_seen.box = dialog;
        return wxID_NONE;
    }
    void Exit(wxDialog* dialog) override {
        {
            std::lock_guard<std::mutex> hold(m_seen.lock);
            if (m_seen.box == dialog) m_seen.box = nullptr;
        }
        // Once the handler of this run has returned.
        if (again) WindowOf(m_dlg.m_hWnd)->CallAfter([this] { Start(); });
    }

public:
    void Start() {
        m_seen.running = true;
        SendDialogCommand(m_dlg.m_hWnd, IDC_START_PREVIEW);
    }

private:
    Seen& m_seen;
    COmbrixDlg& m_dlg;
};

// The pointer and its button, through XTest on a connection of its own.
class Hand {
public:
    // `protocolLog`: on Wayland, the read end of the program's protocol log, where the box's mapping shows;
    // the rest of what the program writes there goes on to `passOn`.
    bool Open(int protocolLog, int passOn) {
        auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
        m_sync = reinterpret_cast<decltype(&XSync)>(dlsym(RTLD_DEFAULT, "XSync"));
        m_close = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
        void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
        if (xtst == nullptr || open == nullptr || m_sync == nullptr || m_close == nullptr) return false;
        m_motion = reinterpret_cast<Motion>(dlsym(xtst, "XTestFakeMotionEvent"));
        m_button = reinterpret_cast<Button>(dlsym(xtst, "XTestFakeButtonEvent"));
        if (m_motion == nullptr || m_button == nullptr) return false;
        m_display = open(nullptr);
        return m_display != nullptr && (protocolLog >= 0 ? m_maps.OpenLog(protocolLog, passOn) : m_maps.Open());
    }
    ~Hand() {
        m_maps.Close();
        if (m_display != nullptr) m_close(m_display);
    }
    // When the X server mapped a top-level window after `after`, or nothing
    // within `limit`. No window of the dialog but the box is mapped in a run.
    std::optional<Clock::time_point> MappedAfter(Clock::time_point after, Clock::duration limit,
                                                 Window* window = nullptr) {
        return m_maps.After(after, limit, window);
    }
    Display* XDisplay() const { return m_display; }
    void MoveTo(wxPoint p) {
        m_motion(m_display, -1, p.x, p.y, 0);
        m_sync(m_display, False);
        m_at = p;
    }
    // Along a straight path in steps, as a hand moves, not in one jump.
    void Glide(wxPoint to, int steps, std::chrono::milliseconds apart) {
        const wxPoint from = m_at;
        for (int i = 1; i <= steps; ++i) {
            MoveTo(wxPoint(from.x + (to.x - from.x) * i / steps, from.y + (to.y - from.y) * i / steps));
            if (i < steps) std::this_thread::sleep_for(apart);
        }
    }
    // When the press reached the display server.
    Clock::time_point Click(std::chrono::milliseconds held) {
        m_button(m_display, 1, True, 0);
        m_sync(m_display, False);
        const Clock::time_point pressed = Clock::now();
        std::this_thread::sleep_for(held);
        m_button(m_display, 1, False, 0);
        m_sync(m_display, False);
        return pressed;
    }

private:
    // The top-level windows' mappings, watched on a connection of their own
    // from a thread of their own, each noted when it arrives.
    class MapWatch {
    public:
        bool Open() {
            auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
            m_close = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
            auto select = reinterpret_cast<decltype(&XSelectInput)>(dlsym(RTLD_DEFAULT, "XSelectInput"));
            auto root = reinterpret_cast<decltype(&XDefaultRootWindow)>(dlsym(RTLD_DEFAULT, "XDefaultRootWindow"));
            auto flush = reinterpret_cast<decltype(&XFlush)>(dlsym(RTLD_DEFAULT, "XFlush"));
            auto pending = reinterpret_cast<decltype(&XPending)>(dlsym(RTLD_DEFAULT, "XPending"));
            auto next = reinterpret_cast<decltype(&XNextEvent)>(dlsym(RTLD_DEFAULT, "XNextEvent"));
            auto fd = reinterpret_cast<decltype(&XConnectionNumber)>(dlsym(RTLD_DEFAULT, "XConnectionNumber"));
            if (!open || !m_close || !select || !root || !flush || !pending || !next || !fd) return false;
            m_display = open(nullptr);
            if (m_display == nullptr) return false;
            select(m_display, root(m_display), SubstructureNotifyMask);
            flush(m_display);
            m_thread = std::thread([this, pending, next, fd] {
                pollfd p{fd(m_display), POLLIN, 0};
                while (!m_stop) {
                    poll(&p, 1, 50);
                    while (pending(m_display) > 0) {
                        XEvent event;
                        next(m_display, &event);
                        if (event.type != MapNotify) continue;
                        std::lock_guard<std::mutex> hold(m_lock);
                        m_maps.push_back(Clock::now());
                        m_mapped.push_back(event.xmap.window);
                        m_changed.notify_all();
                    }
                }
            });
            return true;
        }
        // The Wayland client's protocol log: a top-level window is mapped at its surface's first commit with a
        // buffer. What else the program writes goes on to standard error (`passOn`).
        bool OpenLog(int fd, int passOn) {
            m_passOn = passOn;
            m_thread = std::thread([this, fd] {
                static const std::regex surface(R"re(-> wl_compositor@\d+\.create_surface\(new id (wl_surface@\d+)\))re");
                static const std::regex xdgSurface(R"re(-> xdg_wm_base@\d+\.get_xdg_surface\(new id (xdg_surface@\d+), (wl_surface@\d+)\))re");
                static const std::regex toplevel(R"re(-> (xdg_surface@\d+)\.get_toplevel\()re");
                static const std::regex attach(R"re(-> (wl_surface@\d+)\.attach\(wl_buffer@)re");
                static const std::regex commit(R"re(-> (wl_surface@\d+)\.commit\(\))re");
                std::map<std::string, std::string> surfaceOf;  // xdg_surface -> wl_surface
                std::set<std::string> unmapped, attached;      // toplevels' surfaces not yet mapped; with a buffer
                std::string text;
                char chunk[8192];
                for (;;) {
                    pollfd p{fd, POLLIN, 0};
                    if (m_stop && poll(&p, 1, 0) <= 0) break;
                    if (poll(&p, 1, 50) <= 0) continue;
                    const ssize_t n = read(fd, chunk, sizeof chunk);
                    if (n <= 0) break;
                    const Clock::time_point now = Clock::now();
                    text.append(chunk, static_cast<std::size_t>(n));
                    for (std::size_t nl; (nl = text.find('\n')) != std::string::npos; text.erase(0, nl + 1)) {
                        const std::string line = text.substr(0, nl);
                        std::smatch m;
                        if (line.empty() || line[0] != '[') {
                            const std::string out = line + "\n";
                            if (write(m_passOn, out.data(), out.size()) < 0) {}
                        } else if (std::regex_search(line, m, commit)) {
                            if (unmapped.count(m[1]) && attached.count(m[1])) {
                                unmapped.erase(m[1]);
                                std::lock_guard<std::mutex> hold(m_lock);
                                m_maps.push_back(now);
                                m_changed.notify_all();
                            }
                        } else if (std::regex_search(line, m, attach)) {
                            attached.insert(m[1]);
                        } else if (std::regex_search(line, m, surface)) {
                            unmapped.erase(m[1]);
                            attached.erase(m[1]);
                        } else if (std::regex_search(line, m, xdgSurface)) {
                            surfaceOf[m[1]] = m[2];
                        } else if (std::regex_search(line, m, toplevel)) {
                            unmapped.insert(surfaceOf[m[1]]);
                        }
                    }
                }
            });
            return true;
        }
        void Close() {
            m_stop = true;
            if (m_thread.joinable()) m_thread.join();
            if (m_display != nullptr) m_close(m_display);
            m_display = nullptr;
        }
        std::optional<Clock::time_point> After(Clock::time_point after, Clock::duration limit, Window* window = nullptr) {
            std::unique_lock<std::mutex> hold(m_lock);
            std::optional<Clock::time_point> found;
            m_changed.wait_for(hold, limit, [&] {
                for (std::size_t i = 0; i < m_maps.size(); ++i)
                    if (m_maps[i] > after) {
                        found = m_maps[i];
                        if (window != nullptr && i < m_mapped.size()) *window = m_mapped[i];
                        break;
                    }
                return found.has_value();
            });
            return found;
        }

    private:
        Display* m_display = nullptr;
        decltype(&XCloseDisplay) m_close = nullptr;
        int m_passOn = -1;
        std::atomic<bool> m_stop{false};
        std::mutex m_lock;
        std::condition_variable m_changed;
        std::vector<Clock::time_point> m_maps;
        std::vector<Window> m_mapped;  // the X windows of m_maps (none from a protocol log)
        std::thread m_thread;
    };

    MapWatch m_maps;
    using Motion = int (*)(Display*, int, int, int, unsigned long);
    using Button = int (*)(Display*, unsigned int, Bool, unsigned long);
    Display* m_display = nullptr;
    decltype(&XSync) m_sync = nullptr;
    decltype(&XCloseDisplay) m_close = nullptr;
    Motion m_motion = nullptr;
    Button m_button = nullptr;
    wxPoint m_at;
};

// One way of clicking: how the pointer comes to the button and how long it
// rests there before the press.
struct Manner {
    const char* name;
    const char* says;
    bool glide;      // a hand's path, or one jump as xdotool's mousemove makes
    bool rest;       // rests one to two frames before the press: the motion has been looked at
};

struct Figures {
    std::vector<double> toStop;  // ms, click to Stop Preview's handler
    std::vector<double> toBox;   // ms, click to the box mapped on the X server
    std::vector<double> frames;  // frames whose last byte the board sent between the click and the box
    int missed = 0;
};

constexpr Manner manners[] = {
    {"aimed", "moved onto the button along a path, resting 1-2 frames, then clicked", true, true},
    {"at_once", "moved onto the button in one jump and clicked at once (xdotool's way)", false, false},
};

// A timer that calls a function.
class Every : public wxTimer {
public:
    explicit Every(std::function<void()> f) : m_f(std::move(f)) {}
    void Notify() override { m_f(); }

private:
    std::function<void()> m_f;
};

// The toolkit runs on a Wayland display.
bool OnWayland() {
    GdkDisplay* display = gdk_display_get_default();
    return display != nullptr && GDK_IS_WAYLAND_DISPLAY(display);
}

// The protocol id of a top-level window's surface, by which the compositor names it too.
unsigned SurfaceId(wxWindow* topLevel) {
    GdkWindow* gdkWindow = gtk_widget_get_window(topLevel->GetHandle());
    wl_surface* surface = gdkWindow != nullptr ? gdk_wayland_window_get_wl_surface(gdkWindow) : nullptr;
    return surface != nullptr ? wl_proxy_get_id(reinterpret_cast<wl_proxy*>(surface)) : 0;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}
double Most(const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); }

// The figures of each manner, one per line. The time to Stop's handler is known only inside the program.
void PrintFigures(const std::vector<Figures>& figures, double framePeriodMs, bool stopSeen) {
    std::printf("frame_ms %.1f\n", framePeriodMs);
    auto frames = [&](double ms) { return framePeriodMs > 0 ? ms / framePeriodMs : 0.0; };
    for (std::size_t m = 0; m < std::size(manners); ++m) {
        const Figures& f = figures[m];
        const char* n = manners[m].name;
        std::printf("%s_clicks %zu\n", n, f.toBox.size());
        std::printf("%s_missed %d\n", n, f.missed);
        if (stopSeen) {
            std::printf("%s_stop_median_ms %.0f\n", n, Median(f.toStop));
            std::printf("%s_stop_max_ms %.0f\n", n, Most(f.toStop));
        }
        std::printf("%s_box_median_ms %.0f\n", n, Median(f.toBox));
        std::printf("%s_box_max_ms %.0f\n", n, Most(f.toBox));
        if (stopSeen) {
            std::printf("%s_stop_median_frames %.2f\n", n, frames(Median(f.toStop)));
            std::printf("%s_stop_max_frames %.2f\n", n, frames(Most(f.toStop)));
        }
        std::printf("%s_box_median_frames %.2f\n", n, frames(Median(f.toBox)));
        std::printf("%s_box_max_frames %.2f\n", n, frames(Most(f.toBox)));
        std::printf("%s_sent_median %.0f\n", n, Median(f.frames));
        std::printf("%s_sent_max %.0f\n", n, Most(f.frames));
        std::printf("# %s: %s\n", n, manners[m].says);
    }
}

template <class F>
F XCall(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_DEFAULT, name));
}

// The viewable top-level window of that name on the display, or 0.
Window TopLevelNamed(Display* display, const char* name) {
    auto root = XCall<decltype(&XDefaultRootWindow)>("XDefaultRootWindow");
    auto query = XCall<decltype(&XQueryTree)>("XQueryTree");
    auto fetch = XCall<decltype(&XFetchName)>("XFetchName");
    auto attributes = XCall<decltype(&XGetWindowAttributes)>("XGetWindowAttributes");
    auto xfree = XCall<decltype(&XFree)>("XFree");
    Window rootWindow = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    if (!query(display, root(display), &rootWindow, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
        char* title = nullptr;
        XWindowAttributes a;
        if (fetch(display, children[i], &title) && title != nullptr) {
            if (std::string(title) == name && attributes(display, children[i], &a) && a.map_state == IsViewable)
                found = children[i];
            xfree(title);
        }
    }
    if (children != nullptr) xfree(children);
    return found;
}

bool Viewable(Display* display, Window window) {
    XWindowAttributes a;
    return XCall<decltype(&XGetWindowAttributes)>("XGetWindowAttributes")(display, window, &a) && a.map_state == IsViewable;
}

wxRect ScreenRectOf(Display* display, Window window) {
    XWindowAttributes a;
    Window child = 0;
    int x = 0, y = 0;
    if (!XCall<decltype(&XGetWindowAttributes)>("XGetWindowAttributes")(display, window, &a)) return wxRect();
    XCall<decltype(&XTranslateCoordinates)>("XTranslateCoordinates")(
        display, window, XCall<decltype(&XDefaultRootWindow)>("XDefaultRootWindow")(display), 0, 0, &x, &y, &child);
    return wxRect(x, y, a.width, a.height);
}

// A window of the program's with its caption (the boxes have the executable's name as theirs).
bool Captioned(Display* display, Window window, const char* name) {
    char* title = nullptr;
    if (!XCall<decltype(&XFetchName)>("XFetchName")(display, window, &title) || title == nullptr) return false;
    const bool same = std::string(title) == name;
    XCall<decltype(&XFree)>("XFree")(title);
    return same;
}

// Ombrix.exe under Wine: the same clicks on its real window, from this process, with the board here.
int RunUnderWine(const std::string& prefix, const std::string& program, int clicks) {
    auto initThreads = XCall<decltype(&XInitThreads)>("XInitThreads");
    if (initThreads == nullptr || initThreads() == 0) {
        std::fprintf(stderr, "click_latency_bench: no Xlib\n");
        return 2;
    }
    const fs::path dir = fs::temp_directory_path() / ("ombrix-clicks-wine-" + std::to_string(getpid()));
    fs::create_directories(dir);
    BoardOptions options;  // paced, as a real line
    options.seed = 11;
    SimBoard board(options);
    const std::string link = (dir / "com1").string();
    std::string error;
    if (!board.Start(error) || !board.Link(link, error)) {
        std::fprintf(stderr, "click_latency_bench: no board: %s\n", error.c_str());
        return 2;
    }
    const std::string com1 = std::string(OMBRIX_E2E_COM1) + " '" + prefix + "' '" + link + "' >&2";
    if (std::system(com1.c_str()) != 0) {
        std::fprintf(stderr, "click_latency_bench: the board did not become COM1 of %s\n", prefix.c_str());
        return 2;
    }
    const char* wineDir = std::getenv("OMBRIX_WINE_DIR");
    const std::string wine = std::string(wineDir != nullptr ? wineDir : "/usr/lib/wine") + "/wine64";
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    std::vector<char*> argv{const_cast<char*>(wine.c_str()), const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, wine.c_str(), nullptr, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "click_latency_bench: cannot run %s\n", wine.c_str());
        return 2;
    }

    Hand hand;
    std::vector<Figures> figures(2);
    double framePeriodMs = 0.0;
    int status = 0;
    [&] {
        if (!hand.Open(-1, -1)) {
            std::fprintf(stderr, "click_latency_bench: no XTest\n");
            status = 2;
            return;
        }
        Display* display = hand.XDisplay();
        // A window Wine has already destroyed is no error here.
        XCall<decltype(&XSetErrorHandler)>("XSetErrorHandler")([](Display*, XErrorEvent*) { return 0; });
        Window main = 0;
        for (auto limit = Clock::now() + std::chrono::seconds(60); main == 0 && Clock::now() < limit;
             std::this_thread::sleep_for(std::chrono::milliseconds(50)))
            main = TopLevelNamed(display, "Ombrix");
        if (main == 0) {
            std::fprintf(stderr, "click_latency_bench: no Ombrix window\n");
            status = 2;
            return;
        }
        // The controls' centres from the template's dialog units (585 x 364) and the window's size.
        const wxRect w = ScreenRectOf(display, main);
        auto du = [&](int ux, int uy, int uw, int uh) {
            return wxPoint(w.x + (2 * ux + uw) * w.width / 1170, w.y + (2 * uy + uh) * w.height / 728);
        };
        const wxPoint openPort = du(41, 41, 72, 30), startPreview = du(41, 137, 69, 33), onStop = du(42, 176, 69, 31);
        const wxPoint away(w.x + 125 * w.width / 585 + 240, w.y + 121 * w.height / 364 + 180);
        auto framesSent = [&] { return board.FrameTimes().size(); };
        auto waitFrames = [&](std::size_t n) {
            const std::size_t until = framesSent() + n;
            const auto limit = Clock::now() + std::chrono::seconds(10);
            while (framesSent() < until && Clock::now() < limit) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            return framesSent() >= until;
        };
        auto start = [&] {
            hand.MoveTo(startPreview);
            hand.Click(std::chrono::milliseconds(12));
            return waitFrames(1);
        };
        hand.MoveTo(openPort);
        hand.Click(std::chrono::milliseconds(12));
        // Start Preview waits in the queue while the port opens.
        if (!start() || !waitFrames(3)) {
            std::fprintf(stderr, "click_latency_bench: the preview did not start\n");
            status = 2;
            return;
        }
        {
            const auto t = board.FrameTimes();
            framePeriodMs = Millis(FromBoard(t.back().lastByte) - FromBoard(t[t.size() - 3].lastByte)) / 2;
        }
        const auto period = std::chrono::duration<double, std::milli>(framePeriodMs);
        std::mt19937 random(5);
        for (std::size_t m = 0; m < std::size(manners); ++m) {
            for (int i = 0; i < clicks; ++i) {
                hand.MoveTo(away);
                waitFrames(2);
                std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(
                    period * std::uniform_real_distribution<double>(0.0, 1.0)(random)));
                if (manners[m].glide)
                    hand.Glide(onStop, 8, std::chrono::milliseconds(15));
                else
                    hand.MoveTo(onStop);
                if (manners[m].rest)
                    std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(
                        period * std::uniform_real_distribution<double>(1.0, 2.0)(random)));
                const Clock::time_point pressed = hand.Click(std::chrono::milliseconds(12));
                // Wine maps windows of its own on the way (gone again by the time they are looked at).
                Window box = 0;
                std::optional<Clock::time_point> mapped = hand.MappedAfter(pressed, std::chrono::seconds(10), &box);
                while (mapped && (box == main || !Captioned(display, box, "Ombrix")))
                    mapped = hand.MappedAfter(*mapped, std::chrono::seconds(10), &box);
                const auto sent = board.FrameTimes();
                if (!mapped) {
                    ++figures[m].missed;
                    continue;
                }
                figures[m].toBox.push_back(Millis(*mapped - pressed));
                figures[m].frames.push_back(static_cast<double>(
                    std::count_if(sent.begin(), sent.end(), [&](const SimBoard::FrameTime& f) {
                        return FromBoard(f.lastByte) > pressed && FromBoard(f.lastByte) < *mapped;
                    })));
                // OK on the box, then Start Preview again, as a person would. Wine takes a box's button
                // only from a press held a while; the button sits centred, 22 pixels above the box's foot.
                for (auto limit = Clock::now() + std::chrono::seconds(10); Viewable(display, box) && Clock::now() < limit;) {
                    const wxRect b = ScreenRectOf(display, box);
                    hand.MoveTo(wxPoint(b.x + b.width / 2, b.y + b.height - 22));
                    hand.Click(std::chrono::milliseconds(200));
                    for (auto gone = Clock::now() + std::chrono::seconds(1); Viewable(display, box) && Clock::now() < gone;)
                        std::this_thread::sleep_for(std::chrono::milliseconds(10));
                }
                if (!start()) {
                    std::fprintf(stderr, "click_latency_bench: the preview did not start again\n");
                    status = 2;
                    return;
                }
            }
        }
    }();
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    board.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (status != 0) return status;

    PrintFigures(figures, framePeriodMs, false);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--wine") {
        if (argc < 4) {
            std::fprintf(stderr, "usage: click_latency_bench --wine PREFIX OMBRIX.EXE [clicks]\n");
            return 2;
        }
        return RunUnderWine(argv[2], argv[3], argc > 4 ? std::max(1, std::atoi(argv[4])) : 20);
    }
    const int clicks = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    auto initThreads = reinterpret_cast<decltype(&XInitThreads)>(dlsym(RTLD_DEFAULT, "XInitThreads"));
    if (initThreads == nullptr || initThreads() == 0) {
        std::fprintf(stderr, "click_latency_bench: no Xlib\n");
        return 2;
    }
    // As a Wayland client, the program's protocol log is its standard error, read from a pipe.
    const char* backend = std::getenv("GDK_BACKEND");
    const bool wayland = backend != nullptr && std::string(backend) == "wayland";
    int protocolLog = -1, standardError = -1;
    if (wayland) {
        int fds[2];
        if (pipe(fds) != 0 || (standardError = dup(2)) < 0 || dup2(fds[1], 2) < 0) {
            std::fprintf(stderr, "click_latency_bench: no pipe for the protocol log\n");
            return 2;
        }
        close(fds[1]);
        protocolLog = fds[0];
        setenv("WAYLAND_DEBUG", "client", 1);
    }
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        if (wayland) dup2(standardError, 2);
        std::fprintf(stderr, "click_latency_bench: needs a display\n");
        return 2;
    }
    if (wayland && !OnWayland()) {
        dup2(standardError, 2);
        std::fprintf(stderr, "click_latency_bench: GDK_BACKEND=wayland but the toolkit is not on a compositor\n");
        return 2;
    }

    const fs::path dir = fs::temp_directory_path() / ("ombrix-clicks-" + std::to_string(getpid()));
    fs::create_directories(dir);
    BoardOptions options;  // paced, as a real line
    options.seed = 11;
    SimBoard board(options);
    std::string error;
    if (!board.Start(error) || !board.Link((dir / "com1").string(), error)) {
        std::fprintf(stderr, "click_latency_bench: no board: %s\n", error.c_str());
        return 2;
    }
    setenv("OMBRIX_DOSDEVICES", dir.c_str(), 1);

    std::vector<Figures> figures(std::size(manners));
    Seen seen;
    Hand hand;
    bool handOk = hand.Open(protocolLog, standardError);
    std::thread driver;
    double framePeriodMs = 0.0;
    int otherBoxes = 0;
    {
        COmbrixDlg dlg;
        Boxes boxes(seen, dlg);
        bool started = false;
        bool painted = false;
        bool watching = false;
        Every starter([&] {
            wxWindow* window = WindowOf(dlg.m_hWnd);
            if (window == nullptr || !window->IsShownOnScreen() || started) return;
            if (!watching) {
                watching = true;
                window->GetEventHandler()->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
                    painted = true;
                    e.Skip();
                });
            }
            // The window on the screen before the pointer goes to it.
            if (!painted) return;
            // On Wayland the toolkit counts from the corner of the window's surface, which the compositor places.
            wxPoint origin(0, 0);
            if (wayland) {
                const auto placed = weston_test::PlacedAt(OMBRIX_WESTON_DEBUG, getpid(), SurfaceId(window));
                if (!placed) return;
                origin = wxPoint(placed->first, placed->second);
            }
            started = true;
            starter.Stop();
            wxWindow* stop = WindowOf(dlg.GetDlgItem(IDC_STOP_PREVIEW));
            stop->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
                {
                    std::lock_guard<std::mutex> hold(seen.lock);
                    seen.stops.push_back(Clock::now());
                }
                e.Skip();
            });
            const wxRect s(origin + stop->GetScreenPosition(), stop->GetSize());
            const wxPoint onStop(s.x + s.width / 2, s.y + s.height / 2);
            wxWindow* pic = WindowOf(dlg.GetDlgItem(IDC_PREVIEW));
            const wxPoint away = origin + pic->GetScreenPosition() + wxPoint(240, 180);
            if (!handOk) {
                SendDialogCommand(HandleOf(window), IDOK);
                return;
            }
            driver = std::thread([&, onStop, away, window] {
                std::mt19937 random(5);
                auto framesSent = [&] { return board.FrameTimes().size(); };
                // Waits for the board to send `n` more frames, or gives up.
                auto waitFrames = [&](std::size_t n) {
                    const std::size_t until = framesSent() + n;
                    const auto limit = Clock::now() + std::chrono::seconds(10);
                    while (framesSent() < until && Clock::now() < limit)
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                };
                waitFrames(3);
                {
                    const auto t = board.FrameTimes();
                    framePeriodMs = Millis(FromBoard(t.back().lastByte) - FromBoard(t[t.size() - 3].lastByte)) / 2;
                }
                const auto period = std::chrono::duration<double, std::milli>(framePeriodMs);
                for (std::size_t m = 0; m < std::size(manners); ++m) {
                    const Manner& manner = manners[m];
                    for (int i = 0; i < clicks; ++i) {
                        const auto limit = Clock::now() + std::chrono::seconds(10);
                        while (!seen.running && Clock::now() < limit)
                            std::this_thread::sleep_for(std::chrono::milliseconds(2));
                        // The run under way, the hand away from the button and
                        // that motion long handled.
                        hand.MoveTo(away);
                        waitFrames(2);
                        // A phase within the frame that differs from click to click.
                        std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(
                            period * std::uniform_real_distribution<double>(0.0, 1.0)(random)));
                        if (manner.glide)
                            hand.Glide(onStop, 8, std::chrono::milliseconds(15));
                        else
                            hand.MoveTo(onStop);
                        if (manner.rest)
                            std::this_thread::sleep_for(std::chrono::duration_cast<Clock::duration>(
                                period * std::uniform_real_distribution<double>(1.0, 2.0)(random)));
                        std::size_t stopsBefore = 0;
                        int boxesBefore = 0;
                        {
                            std::lock_guard<std::mutex> hold(seen.lock);
                            stopsBefore = seen.stops.size();
                            boxesBefore = seen.boxes;
                        }
                        // xdotool's click holds the button for 12 ms.
                        const Clock::time_point pressed = hand.Click(std::chrono::milliseconds(12));
                        const std::optional<Clock::time_point> mapped =
                            hand.MappedAfter(pressed, std::chrono::seconds(10));
                        const auto sent = board.FrameTimes();
                        // The box goes as a person's OK would take it, mapped or
                        // not; the next run is under way once it has gone.
                        auto closeBox = [&] {
                            const auto limit = Clock::now() + std::chrono::seconds(10);
                            wxDialog* closing = nullptr;
                            while (Clock::now() < limit) {
                                {
                                    std::lock_guard<std::mutex> hold(seen.lock);
                                    if (closing != nullptr && seen.box != closing) return;
                                    if (closing == nullptr && seen.box != nullptr) {
                                        closing = seen.box;
                                        closing->CallAfter([closing] { closing->EndModal(wxID_OK); });
                                    }
                                }
                                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                            }
                        };
                        closeBox();
                        std::lock_guard<std::mutex> hold(seen.lock);
                        if (!mapped || seen.boxes == boxesBefore || seen.stops.size() == stopsBefore) {
                            ++figures[m].missed;
                            continue;
                        }
                        figures[m].toStop.push_back(Millis(seen.stops[stopsBefore] - pressed));
                        figures[m].toBox.push_back(Millis(*mapped - pressed));
                        figures[m].frames.push_back(static_cast<double>(
                            std::count_if(sent.begin(), sent.end(), [&](const SimBoard::FrameTime& f) {
                                return FromBoard(f.lastByte) > pressed && FromBoard(f.lastByte) < *mapped;
                            })));
                    }
                }
                boxes.again = false;
                // OK ends the run under way and then the dialog.
                const auto limit = Clock::now() + std::chrono::seconds(10);
                while (!seen.running && Clock::now() < limit)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
                window->CallAfter([window] { SendDialogCommand(HandleOf(window), IDOK); });
            });
            SendDialogCommand(HandleOf(window), IDC_OPEN_PORT);
            // The first run; it runs inside this call until its click.
            boxes.Start();
        });
        starter.Start(20);
        dlg.DoModal();
        if (driver.joinable()) driver.join();
        otherBoxes = boxes.others;
    }
    board.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    wxEntryCleanup();
    // What is written from now on is no protocol.
    if (wayland) dup2(standardError, 2);
    if (!handOk) {
        std::fprintf(stderr, "click_latency_bench: no XTest\n");
        return 2;
    }
    if (otherBoxes != 0) std::fprintf(stderr, "click_latency_bench: %d other message boxes\n", otherBoxes);

    PrintFigures(figures, framePeriodMs, true);
    return 0;
}
