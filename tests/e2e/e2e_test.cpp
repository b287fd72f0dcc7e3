// End to end: the real viewer as a process and the simulated board as its COM1, clicked through with xdotool,
// checked on a screenshot; our program on the X display itself and as a Wayland client of a compositor (Weston)
// shown on it, and the same cases against the Windows build's Ombrix.exe under Wine (tests/windows runs them
// so); and our program ended otherwise than by OK.
#include <gtest/gtest.h>

// Ours first: Xlib's macros (None, Status, ...) would clash with our names.
#include "camera/Render.h"
#include "platform/comm/comm.h"
#include "tests/TempDir.h"
#include "tests/Weston.h"
#include "tests/Xvfb.h"
#include "tests/camera/independent_render.h"
#include "tools/board/SimBoard.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A child program, ended when the test is done with it.
class Child {
public:
    // Standard error goes to errPath when one is given.
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
          const std::string& errPath = std::string()) {
        // A variable given replaces the one inherited.
        auto given = [&](const std::string& e) {
            const std::string name = e.substr(0, e.find('=') + 1);
            for (const auto& x : extraEnv)
                if (x.rfind(name, 0) == 0) return true;
            return false;
        };
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e)
            if (!given(*e)) env.emplace_back(*e);
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (!errPath.empty()) posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), envp.data()) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    // A program that does not end on SIGTERM within a few seconds is killed,
    // so the test still ends and shows its own failure.
    ~Child() {
        if (m_pid <= 0 || m_status) return;
        kill(m_pid, SIGTERM);
        if (!WaitExit(5s)) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    pid_t Pid() const { return m_pid; }
    // The exit status once the program has ended by itself, within the limit.
    std::optional<int> WaitExit(std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!m_status && Clock::now() < deadline) {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            // Polling a child that gives no other sign of ending.
            std::this_thread::sleep_for(20ms);
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
};

int RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {},
            std::chrono::milliseconds limit = 20s) {
    Child child(argv, extraEnv);
    const auto status = child.WaitExit(limit);
    return status ? *status : -1;
}

// The X side, as a person sees it: windows of the program and screenshots.
class Screen {
public:
    explicit Screen(const char* name = nullptr) : m_display(XOpenDisplay(name)) {
        // A window can go between the query that found it and the next one
        // about it (a box closing): such a call fails and the window counts
        // as gone, instead of Xlib ending the test.
        static const XErrorHandler xlibs = XSetErrorHandler(nullptr);
        XSetErrorHandler([](Display* d, XErrorEvent* e) {
            return e->error_code == BadWindow ? 0 : xlibs(d, e);
        });
    }
    ~Screen() {
        if (m_display) XCloseDisplay(m_display);
    }
    bool Ok() const { return m_display != nullptr; }

    // Viewable top-level windows of a process, in stacking order.
    std::vector<Window> WindowsOf(pid_t pid) {
        std::vector<Window> found;
        Window root = DefaultRootWindow(m_display), parent = 0, *children = nullptr;
        unsigned int n = 0;
        if (!XQueryTree(m_display, root, &root, &parent, &children, &n)) return found;
        const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", False);
        for (unsigned int i = 0; i < n; ++i) {
            XWindowAttributes a{};
            if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable) continue;
            Atom type = 0;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                   &after, &data) == Success &&
                data != nullptr) {
                if (count == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid)
                    found.push_back(children[i]);
                XFree(data);
            }
        }
        if (children) XFree(children);
        return found;
    }

    // The window's class hint: the name part, which desktops match against the desktop entry.
    std::string ClassNameOf(Window w) {
        XClassHint hint{};
        if (!XGetClassHint(m_display, w, &hint)) return std::string();
        const std::string name = hint.res_name ? hint.res_name : "";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
        return name;
    }
    // The window a dialog was made transient for (0: none).
    Window TransientFor(Window w) {
        Window owner = 0;
        return XGetTransientForHint(m_display, w, &owner) ? owner : 0;
    }
    int Width() const { return DisplayWidth(m_display, DefaultScreen(m_display)); }
    int Height() const { return DisplayHeight(m_display, DefaultScreen(m_display)); }

    struct Geometry {
        int x, y, width, height;
    };
    Geometry GeometryOf(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(m_display, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        XTranslateCoordinates(m_display, w, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
        return Geometry{x, y, a.width, a.height};
    }

private:
    Display* m_display;
};

// A screenshot taken with ImageMagick's import, as a P6 picture.
struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    Rgb At(int x, int y) const {
        const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
        return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
    }
};

std::optional<Picture> Screenshot(const std::string& path) {
    if (RunTool({"/usr/bin/import", "-window", "root", "-depth", "8", "ppm:" + path}) != 0) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Picture p;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    in.get();
    if (magic != "P6" || maxval != 255 || p.width <= 0 || p.height <= 0) return std::nullopt;
    p.rgb.resize(3 * static_cast<std::size_t>(p.width) * p.height);
    in.read(reinterpret_cast<char*>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
    if (!in) return std::nullopt;
    return p;
}

// Every screen pixel of the 480 x 360 picture from (left, top) is its frame
// pixel's colour, in 6 x 6 blocks.
bool ShowsFrame(const Picture& shot, int left, int top, const render_test::Picture& expected) {
    if (left < 0 || top < 0 || left + 480 > shot.width || top + 360 > shot.height) return false;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 480; ++x)
            if (!(shot.At(left + x, top + y) ==
                  expected.pixels[static_cast<std::size_t>(y / 6)][static_cast<std::size_t>(x / 6)]))
                return false;
    return true;
}

// A Wayland client's windows are no X windows: the main dialog is found on the screenshot by its red preview
// field, and its client area as the run of the dialog's background around that field.
std::optional<Screen::Geometry> DialogOnPicture(const Picture& shot) {
    const Rgb red{255, 0, 0};
    auto redBlock = [&](int x, int y) {
        if (x + 80 > shot.width || y + 60 > shot.height) return false;
        for (int dy = 0; dy < 60; ++dy)
            for (int dx = 0; dx < 80; ++dx)
                if (!(shot.At(x + dx, y + dy) == red)) return false;
        return true;
    };
    for (int y = 1; y < shot.height; ++y)
        for (int x = 1; x < shot.width; ++x) {
            if (!(shot.At(x, y) == red) || shot.At(x - 1, y) == red || shot.At(x, y - 1) == red || !redBlock(x, y))
                continue;
            // Beside the field's top row and above and below the middle of the space right of it the dialog
            // holds no control: the background runs from edge to edge.
            const Rgb background = shot.At(x - 1, y + 1);
            int left = x - 1, right = x + 80;
            while (left > 0 && shot.At(left - 1, y + 1) == background) --left;
            while (right < shot.width && shot.At(right, y + 1) == background) ++right;
            const int column = (x + 80 + right) / 2;
            int top = y + 1, bottom = y + 1;
            while (top > 0 && shot.At(column, top - 1) == background) --top;
            while (bottom < shot.height && shot.At(column, bottom) == background) ++bottom;
            return Screen::Geometry{left, top, right - left, bottom - top};
        }
    return std::nullopt;
}

// What a Wayland client asked of its compositor and heard back (its WAYLAND_DEBUG log): its windows, their
// parents and names, and which of them has the keyboard.
class WaylandLog {
public:
    explicit WaylandLog(std::string path) : m_path(std::move(path)) {}

    struct Toplevel {
        std::string id;        // the xdg_toplevel object
        std::string surface;   // its wl_surface
        std::string parent;    // the xdg_toplevel it was made transient for, or "nil"
        std::string appId;
        bool focused = false;  // has the keyboard now
        bool pointed = false;  // has the pointer now
        bool destroyed = false;
    };
    // The toplevels made so far, in order.
    std::vector<Toplevel> Toplevels() const {
        std::ifstream in(m_path);
        std::vector<Toplevel> found;
        std::map<std::string, std::string> surfaceOf;  // xdg_surface -> wl_surface
        std::string line;
        static const std::regex xdgSurface(R"re(-> xdg_wm_base@\d+\.get_xdg_surface\(new id (xdg_surface@\d+), (wl_surface@\d+)\))re");
        static const std::regex toplevel(R"re(-> (xdg_surface@\d+)\.get_toplevel\(new id (xdg_toplevel@\d+)\))re");
        static const std::regex parent(R"re(-> (xdg_toplevel@\d+)\.set_parent\((nil|xdg_toplevel@\d+)\))re");
        static const std::regex appId(R"re(-> (xdg_toplevel@\d+)\.set_app_id\("([^"]*)"\))re");
        static const std::regex destroy(R"re(-> (xdg_toplevel@\d+)\.destroy\(\))re");
        static const std::regex enter(R"re( wl_keyboard@\d+\.enter\(\d+, (wl_surface@\d+), )re");
        static const std::regex leave(R"re( wl_keyboard@\d+\.leave\(\d+, (wl_surface@\d+)\))re");
        static const std::regex pointerEnter(R"re( wl_pointer@\d+\.enter\(\d+, (wl_surface@\d+), )re");
        static const std::regex pointerLeave(R"re( wl_pointer@\d+\.leave\(\d+, (wl_surface@\d+)\))re");
        // Ids are used again once their object is gone: the last one living of the id is meant.
        auto living = [&](const std::string& id) -> Toplevel* {
            for (auto it = found.rbegin(); it != found.rend(); ++it)
                if (it->id == id && !it->destroyed) return &*it;
            return nullptr;
        };
        auto bySurface = [&](const std::string& surface) -> Toplevel* {
            for (auto it = found.rbegin(); it != found.rend(); ++it)
                if (it->surface == surface && !it->destroyed) return &*it;
            return nullptr;
        };
        std::smatch m;
        while (std::getline(in, line)) {
            if (std::regex_search(line, m, xdgSurface)) {
                surfaceOf[m[1]] = m[2];
            } else if (std::regex_search(line, m, toplevel)) {
                found.push_back(Toplevel{m[2], surfaceOf[m[1]], "nil", "", false, false, false});
            } else if (std::regex_search(line, m, parent)) {
                if (Toplevel* t = living(m[1])) t->parent = m[2];
            } else if (std::regex_search(line, m, appId)) {
                if (Toplevel* t = living(m[1])) t->appId = m[2];
            } else if (std::regex_search(line, m, destroy)) {
                if (Toplevel* t = living(m[1])) t->destroyed = true;
            } else if (std::regex_search(line, m, enter)) {
                if (Toplevel* t = bySurface(m[1])) t->focused = true;
            } else if (std::regex_search(line, m, leave)) {
                if (Toplevel* t = bySurface(m[1])) t->focused = false;
            } else if (std::regex_search(line, m, pointerEnter)) {
                if (Toplevel* t = bySurface(m[1])) t->pointed = true;
            } else if (std::regex_search(line, m, pointerLeave)) {
                if (Toplevel* t = bySurface(m[1])) t->pointed = false;
            }
        }
        return found;
    }
    // How many pop-up menus the compositor has placed so far.
    int MenusShown() const {
        std::ifstream in(m_path);
        static const std::regex placed(R"re( xdg_popup@\d+\.configure\()re");
        int count = 0;
        std::string line;
        while (std::getline(in, line)) count += std::regex_search(line, placed) ? 1 : 0;
        return count;
    }
    std::vector<Toplevel> Living() const {
        std::vector<Toplevel> all = Toplevels(), living;
        for (const Toplevel& t : all)
            if (!t.destroyed) living.push_back(t);
        return living;
    }

private:
    std::string m_path;
};

// Where the viewer runs: our program on the X display itself or as a Wayland client of a compositor shown on
// that display, or the Windows build's Ombrix.exe under Wine, on an X display of the test's own.
enum class Viewer { X11, Wayland, Wine };

// The Windows build's tests (tests/windows/CMakeLists.txt) name its Ombrix.exe, the Wine prefix to run it on
// and the script that runs a program there (cmake/wine-run.sh); given them, the cases run against that
// program instead of ours.
struct WineViewer {
    std::string run;
    std::string prefix;
    std::string exe;
};
std::optional<WineViewer> WineViewerGiven() {
    const char* run = std::getenv("OMBRIX_E2E_WINE_RUN");
    const char* prefix = std::getenv("OMBRIX_E2E_WINE_PREFIX");
    const char* exe = std::getenv("OMBRIX_E2E_EXE");
    if (run == nullptr || prefix == nullptr || exe == nullptr) return std::nullopt;
    return WineViewer{run, prefix, exe};
}
std::vector<Viewer> ViewersHere() {
    if (WineViewerGiven()) return {Viewer::Wine};
    return {Viewer::X11, Viewer::Wayland};
}
std::string ViewerName(Viewer v) {
    return v == Viewer::X11 ? "X11" : v == Viewer::Wayland ? "Wayland" : "Wine";
}
// Named so in the test list.
void PrintTo(Viewer v, std::ostream* out) { *out << ViewerName(v); }

using xvfb_test::PrivateDisplay;

// Under Wine every test has an X server of its own: the prefix's desktop goes with it, and no later run
// meets a desktop of a display that is gone.
class OwnDisplay {
public:
    explicit OwnDisplay(bool wanted) {
        if (!wanted) return;
        m_x = std::make_unique<PrivateDisplay>();
        if (m_x->Ok()) setenv("DISPLAY", m_x->Name().c_str(), 1);
    }

private:
    std::unique_ptr<PrivateDisplay> m_x;
};

// A 24-bit bitmap of the program's resources (res/), its rows from the top.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    Rgb At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

std::optional<Bitmap> ReadBitmap(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto u32 = [&](std::size_t at) {
        return static_cast<std::uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16) |
               static_cast<std::uint32_t>(b[at + 3]) << 24;
    };
    if (b.size() < 54 || b[0] != 'B' || b[1] != 'M' || (b[28] | b[29] << 8) != 24) return std::nullopt;
    Bitmap bmp;
    bmp.width = static_cast<std::int32_t>(u32(18));
    const auto height = static_cast<std::int32_t>(u32(22));
    bmp.height = std::abs(height);
    const std::size_t offset = u32(10), stride = (3 * static_cast<std::size_t>(bmp.width) + 3) & ~std::size_t{3};
    if (bmp.width <= 0 || bmp.height == 0 || offset + stride * bmp.height > b.size()) return std::nullopt;
    for (int y = 0; y < bmp.height; ++y) {
        const std::size_t row = offset + stride * static_cast<std::size_t>(height > 0 ? bmp.height - 1 - y : y);
        for (int x = 0; x < bmp.width; ++x) {
            const std::size_t p = row + 3 * static_cast<std::size_t>(x);
            bmp.pixels.push_back(Rgb{b[p + 2], b[p + 1], b[p]});
        }
    }
    return bmp;
}

// What of the port's settings a viewer puts back as it goes: all of them, where it is ours; under Wine, what
// a DCB carries (the speeds, the character size, parity, stop bits, the flow control and its characters),
// since Wine's SetCommState also sets IGNBRK, CLOCAL, NOFLSH and VMIN, which no DCB holds and so no Windows
// program can take back. The fields that differ, named; empty when none does.
std::string SettingsChanged(Viewer viewer, const termios& before, const termios& after) {
    const bool all = viewer != Viewer::Wine;
    const tcflag_t iflags = all ? ~tcflag_t{0} : tcflag_t{IXON | IXOFF | IXANY};
    const tcflag_t cflags = all ? ~tcflag_t{0} : tcflag_t{CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS};
    std::ostringstream out;
    auto field = [&](const char* name, unsigned long was, unsigned long is) {
        if (was != is) out << name << " " << std::oct << was << " now " << is << std::dec << "; ";
    };
    field("iflag", before.c_iflag & iflags, after.c_iflag & iflags);
    field("cflag", before.c_cflag & cflags, after.c_cflag & cflags);
    field("ispeed", cfgetispeed(&before), cfgetispeed(&after));
    field("ospeed", cfgetospeed(&before), cfgetospeed(&after));
    field("VSTART", before.c_cc[VSTART], after.c_cc[VSTART]);
    field("VSTOP", before.c_cc[VSTOP], after.c_cc[VSTOP]);
    if (all) {
        field("oflag", before.c_oflag, after.c_oflag);
        field("lflag", before.c_lflag, after.c_lflag);
        for (int i = 0; i < NCCS; ++i)
            if (i != VSTART && i != VSTOP) field(("cc[" + std::to_string(i) + "]").c_str(), before.c_cc[i], after.c_cc[i]);
    }
    return out.str();
}

// Raw (a terminal with IXON reaches Windows as fOutX), but 9600 baud, 7 bits, even parity and two stop bits,
// which no viewer chooses: "put back as before" is then told from "left as the viewer set it".
bool SetSettingsNoViewerChooses(int fd, termios* now) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return false;
    cfmakeraw(&t);
    t.c_cflag = (t.c_cflag & ~(CSIZE | PARODD)) | CS7 | PARENB | CSTOPB;
    cfsetspeed(&t, B9600);
    return tcsetattr(fd, TCSANOW, &t) == 0 && tcgetattr(fd, now) == 0;
}

// The processor time of every thread of a process so far (the scheduler's own count).
double CpuSeconds(pid_t pid) {
    double total = 0;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "schedstat");
        long long ns = 0;
        if (in >> ns) total += static_cast<double>(ns) * 1e-9;
    }
    return total;
}

// The main dialog's controls, in dialog units (x, y, width, height).
struct Control {
    int x, y, cx, cy;
};
constexpr Control kOpenPort{41, 41, 72, 30};
constexpr Control kClosePort{42, 74, 70, 32};
constexpr Control kStartPreview{41, 137, 69, 33};
constexpr Control kStopPreview{42, 176, 69, 31};
constexpr Control kOk{209, 343, 50, 14};

// What every test of the real program on a desktop shares: the test's display, a directory, the board's
// options, and clicks, frames and waits on the screen.
class DesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(screen.Ok()) << "needs a display (scripts/test starts Xvfb)";
        ASSERT_TRUE(tmp.Ok());
        options.seed = 5;  // the board's default pacing: a 230400-baud line
    }

    // The centre of a control given in dialog units, on the screen. The
    // dialog is 585 x 364 units of whole pixels (a quarter and an eighth of
    // them), so its size gives them back exactly; positions are rounded as
    // the dialog rounds them.
    std::pair<int, int> Centre(const Screen::Geometry& g, int x, int y, int cx, int cy) {
        const int baseX = (g.width * 4 + 585 / 2) / 585;
        const int baseY = (g.height * 8 + 364 / 2) / 364;
        return {g.x + ((2 * x + cx) * baseX + 4) / 8, g.y + ((2 * y + cy) * baseY + 8) / 16};
    }
    std::pair<int, int> Centre(const Screen::Geometry& g, Control c) { return Centre(g, c.x, c.y, c.cx, c.cy); }
    void Click(std::pair<int, int> at, const std::vector<std::string>& env = {}) {
        ASSERT_EQ(RunTool({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(at.first),
                           std::to_string(at.second), "click", "1"},
                          env),
                  0);
    }
    // The board's frame at (left, top) of the screenshot, searching its first frames.
    int FrameAt(const Picture& shot, int left, int top) {
        for (int k = 0; k < 400; ++k) {
            if (expected.size() <= static_cast<std::size_t>(k))
                expected.push_back(render_test::Expected(MakeBoardFrame(k, options)));
            if (ShowsFrame(shot, left, top, expected[static_cast<std::size_t>(k)])) return k;
        }
        return -1;
    }
    // The board's frame on the screen now.
    int FrameOnScreen(int left, int top) {
        const auto shot = Screenshot(dir + "/shot.ppm");
        return shot ? FrameAt(*shot, left, top) : -1;
    }
    template <class F>
    bool Within(std::chrono::milliseconds limit, F condition) {
        const auto deadline = Clock::now() + limit;
        while (Clock::now() < deadline) {
            if (condition()) return true;
            // Each look is a screenshot or a window query of its own; a short
            // gap keeps the test from hogging the X server it watches.
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    OwnDisplay own{WineViewerGiven().has_value()};
    Screen screen;
    testdir::TempDir tmp{"e2e"};
    const std::string dir = tmp.Path().string();
    BoardOptions options;
    std::vector<render_test::Picture> expected;  // of the board's frames, made as they are needed
};

// One viewer on its desktop, started with COM1 being the board's terminal: what differs between the viewers
// is here (how it is started, where its windows are found, what its boxes said, how its session ends); the
// cases below are written once for all of them.
class ViewerTest : public DesktopTest {
protected:
    virtual Viewer Which() const = 0;

    void SetUp() override {
        DesktopTest::SetUp();
        if (HasFatalFailure()) return;
        viewer = Which();
        if (viewer == Viewer::Wayland) {
            // A strip of the X screen is left beside the compositor's window, for the pointer to come in from.
            weston = std::make_unique<weston_test::Weston>(weston_test::Backend::X11, screen.Width() - kStrip,
                                                           screen.Height());
            ASSERT_TRUE(weston->Ok()) << weston->Log();
        }
        if (viewer == Viewer::Wine) {
            const auto given = WineViewerGiven();
            ASSERT_TRUE(given.has_value()) << "no Ombrix.exe given (OMBRIX_E2E_EXE and its prefix)";
            wine = *given;
        }
    }
    void TearDown() override {
        app.reset();
        // The prefix's server and the services the program started end with the test: they would hold its
        // output open, and its display goes with it.
        if (viewer == Viewer::Wine) {
            const char* wineDir = std::getenv("OMBRIX_WINE_DIR");
            const std::string server = std::string(wineDir ? wineDir : "/usr/lib/wine") + "/wineserver";
            RunTool({server, "-k"}, {"WINEPREFIX=" + wine.prefix});
            RunTool({server, "-w"}, {"WINEPREFIX=" + wine.prefix});
        }
        if (far >= 0) close(far);
        board.reset();
    }

    // The viewer, on this test's desktop, its COM ports in the test's directory; on Wayland with its protocol
    // log, under Wine with a trace of its boxes.
    std::unique_ptr<Child> StartApp(std::vector<std::string> env = {}) {
        env.push_back("OMBRIX_DOSDEVICES=" + dir);
        switch (viewer) {
        case Viewer::X11:
            return std::make_unique<Child>(std::vector<std::string>{OMBRIX_APP}, env);
        case Viewer::Wayland:
            for (const std::string& e : weston->ClientEnv()) env.push_back(e);
            env.push_back("WAYLAND_DEBUG=1");
            return std::make_unique<Child>(std::vector<std::string>{OMBRIX_APP}, env, waylandLog);
        case Viewer::Wine:
            // +msgbox: Wine traces each box's text as it makes it, which is how the test reads what it said.
            env.push_back("OMBRIX_WINEDEBUG=-all,+msgbox");
            return std::make_unique<Child>(std::vector<std::string>{wine.run, wine.prefix, wine.exe}, env, wineLog);
        }
        return nullptr;
    }
    // The viewer with COM1 being the board's terminal: a link in the device directory, or the prefix's port
    // mapping, which Wine reads as the prefix's server starts.
    std::unique_ptr<Child> StartViewerOn(SimBoard& on) {
        if (viewer == Viewer::Wine) {
            // The first run makes the prefix, which takes a while.
            if (RunTool({OMBRIX_WINE_COM1, wine.prefix, on.DevicePath()}, {}, 180s) != 0) return nullptr;
        } else if (std::string error; !on.Link(dir + "/com1", error)) {
            ADD_FAILURE() << error;
            return nullptr;
        }
        return StartApp();
    }

    // The main dialog's client area on the screen, once it shows.
    std::optional<Screen::Geometry> MainDialog(const Child& of) {
        if (viewer != Viewer::Wayland) {
            const std::vector<Window> windows = screen.WindowsOf(of.Pid());
            if (windows.size() != 1) return std::nullopt;
            return screen.GeometryOf(windows[0]);
        }
        const auto shot = Screenshot(dir + "/find.ppm");
        if (!shot) return std::nullopt;
        return DialogOnPicture(*shot);
    }
    // How many windows of the viewer show.
    std::size_t WindowsShown() {
        if (viewer == Viewer::Wayland) return log.Living().size();
        return screen.WindowsOf(app->Pid()).size();
    }

    // A compositor whose window was made under the X pointer hears nothing of it until it comes in: brought in from
    // the strip beside the window onto the dialog's background until the dialog has it.
    void BringPointer(const Screen::Geometry& at) {
        ASSERT_TRUE(Within(10s, [&] {
            const auto toplevels = log.Living();
            if (!toplevels.empty() && toplevels[0].pointed) return true;
            RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(screen.Width() - 1), "0"});
            RunTool({"/usr/bin/xdotool", "mousemove", std::to_string(at.x + 300), std::to_string(at.y + 450)});
            return false;
        })) << "the pointer never reached the dialog";
    }

    // The board (with the options given) on a terminal that is the viewer's COM1, held open by the test too with
    // settings of its own; the viewer started, its dialog on the screen at g.
    void StartBoardAndDialog(const BoardOptions& with) {
        board = std::make_unique<SimBoard>(with);
        std::string error;
        ASSERT_TRUE(board->Start(error)) << error;
        far = open(board->DevicePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(far, 0);
        ASSERT_TRUE(SetSettingsNoViewerChooses(far, &before));
        app = StartViewerOn(*board);
        ASSERT_TRUE(app != nullptr && app->Pid() > 0) << "the viewer did not start";
        std::optional<Screen::Geometry> found;
        // Wine starts the prefix's services with the first program.
        ASSERT_TRUE(Within(30s, [&] { return (found = MainDialog(*app)).has_value(); })) << "no dialog on the screen";
        g = *found;
        if (viewer == Viewer::Wayland) {
            ASSERT_NO_FATAL_FAILURE(BringPointer(g));
        }
    }

    // The port's mark beside Open COM Port shows (exactly), in the dialog.
    bool PortShows(const char* mark) {
        const auto bmp = ReadBitmap(std::string(OMBRIX_SOURCE_DIR "/res/") + mark);
        const auto shot = Screenshot(dir + "/mark.ppm");
        if (!bmp || !shot) return false;
        // Its middle, a stroke of the mark, first: the mark's edge is of the dialog's colour.
        const Rgb middle = bmp->At(bmp->width / 2, bmp->height / 2);
        for (int y = std::max(0, g.y); y + bmp->height <= std::min(shot->height, g.y + g.height); ++y)
            for (int x = std::max(0, g.x); x + bmp->width <= std::min(shot->width, g.x + g.width); ++x) {
                if (!(shot->At(x + bmp->width / 2, y + bmp->height / 2) == middle)) continue;
                bool all = true;
                for (int by = 0; all && by < bmp->height; ++by)
                    for (int bx = 0; all && bx < bmp->width; ++bx) all = shot->At(x + bx, y + by) == bmp->At(bx, by);
                if (all) return true;
            }
        return false;
    }
    // The first of the board's frames on the screen, exactly, at the preview field's place give or take the
    // viewer's rounding of dialog units; its place kept in `preview`. -1 while none shows.
    int LocatePreview() {
        const auto shot = Screenshot(dir + "/shot.ppm");
        if (!shot) return -1;
        const auto at = Centre(g, 125, 121, 0, 0);
        for (int dy = -3; dy <= 3; ++dy)
            for (int dx = -3; dx <= 3; ++dx) {
                const int k = FrameAt(*shot, at.first + dx, at.second + dy);
                if (k >= 0) {
                    preview = {at.first + dx, at.second + dy};
                    return k;
                }
            }
        return -1;
    }
    int FrameInPreview() { return FrameOnScreen(preview.first, preview.second); }

    // Waits for the viewer's second window and checks it is the dialog's; then it has the keyboard. Centred
    // over the dialog is checked where our program places it (on X11). The file chooser takes its time the
    // first time on a busy machine.
    void SecondWindowOfTheDialog(const std::string& what, std::chrono::milliseconds within = 30s) {
        SCOPED_TRACE(what);
        if (viewer != Viewer::Wayland) {
            std::vector<Window> windows;
            ASSERT_TRUE(Within(within, [&] { return (windows = screen.WindowsOf(app->Pid())).size() == 2; }))
                << "not shown";
            const Window main = screen.TransientFor(windows[0]) == windows[1] ? windows[1] : windows[0];
            const Window second = main == windows[0] ? windows[1] : windows[0];
            EXPECT_EQ(screen.TransientFor(second), main) << "not transient for the dialog";
            if (viewer == Viewer::X11) {
                // A window may be placed again once its final size is known, just after it shows.
                Screen::Geometry m{}, b{};
                EXPECT_TRUE(Within(5s, [&] {
                    m = screen.GeometryOf(main);
                    b = screen.GeometryOf(second);
                    return std::abs(2 * b.x + b.width - 2 * m.x - m.width) <= 2 &&
                           std::abs(2 * b.y + b.height - 2 * m.y - m.height) <= 2;
                })) << "not centred over the dialog: " << b.width << " x " << b.height << " at " << b.x << ", "
                    << b.y << " over " << m.width << " x " << m.height << " at " << m.x << ", " << m.y;
            }
            ASSERT_EQ(RunTool({"/usr/bin/xdotool", "windowfocus", "--sync", std::to_string(second)}), 0);
        } else {
            // The compositor places the windows; it keeps a window over the one it is transient for.
            std::vector<WaylandLog::Toplevel> toplevels;
            ASSERT_TRUE(Within(within, [&] { return (toplevels = log.Living()).size() == 2 && toplevels[1].focused; }))
                << "not shown with the keyboard";
            EXPECT_EQ(toplevels[1].parent, toplevels[0].id) << "not transient for the dialog";
        }
    }
    bool OnlyTheDialogLeft() {
        if (viewer != Viewer::Wayland) return Within(10s, [&] { return screen.WindowsOf(app->Pid()).size() == 1; });
        return Within(10s, [&] {
            const auto toplevels = log.Living();
            return toplevels.size() == 1 && toplevels[0].focused;
        });
    }
    // What the viewer's boxes said so far, where the system tells (Wine's trace); nothing elsewhere.
    std::optional<std::vector<std::string>> BoxTexts() const {
        if (viewer != Viewer::Wine) return std::nullopt;
        std::ifstream in(wineLog);
        static const std::regex box(R"re(MSGBOX_OnInit L"(.*)")re");
        std::vector<std::string> texts;
        std::smatch m;
        for (std::string line; std::getline(in, line);)
            if (std::regex_search(line, m, box)) texts.push_back(m[1]);
        return texts;
    }
    // Ends the viewer's session during its run as the system would; the exit status it must end with.
    int EndSession() {
        if (viewer == Viewer::Wine) {
            // A logoff or shutdown: wineboot asks every window (WM_QUERYENDSESSION), then tells it
            // (WM_ENDSESSION), as Windows does before it ends the programs.
            EXPECT_EQ(RunTool({wine.run, wine.prefix, "wineboot", "--end-session"}, {}, 60s), 0);
            return 0;
        }
        // A desktop session's end terminates its programs.
        EXPECT_EQ(kill(app->Pid(), SIGTERM), 0);
        return 128 + SIGTERM;
    }
    // The port's settings as they were before the viewer opened it.
    void ExpectSettingsAsBefore() {
        termios after{};
        ASSERT_EQ(tcgetattr(far, &after), 0);
        EXPECT_EQ(SettingsChanged(viewer, before, after), "") << "the port's settings are not put back";
    }

    static constexpr int kStrip = 8;
    Viewer viewer = Viewer::X11;
    const std::string waylandLog = dir + "/wayland.log";
    const std::string wineLog = dir + "/wine.log";
    const WaylandLog log{waylandLog};
    std::unique_ptr<weston_test::Weston> weston;
    WineViewer wine;
    std::unique_ptr<SimBoard> board;
    int far = -1;                // the board's terminal, as the test holds it
    termios before{};            // its settings before the viewer opened it
    std::unique_ptr<Child> app;  // the viewer
    Screen::Geometry g{};        // its main dialog on the screen
    std::pair<int, int> preview{-1, -1};  // where its preview shows the board's frames
};

class EndToEnd : public ViewerTest, public ::testing::WithParamInterface<Viewer> {
protected:
    Viewer Which() const override { return GetParam(); }
};

TEST_P(EndToEnd, APersonOpensThePortStartsAndStopsThePreview) {
    ASSERT_NO_FATAL_FAILURE(StartBoardAndDialog(options));
    // The desktop finds the program's entry (ombrix.desktop) by the window's class or application id.
    if (viewer == Viewer::X11) {
        EXPECT_EQ(screen.ClassNameOf(screen.WindowsOf(app->Pid()).at(0)), "ombrix");
    } else if (viewer == Viewer::Wayland) {
        const auto toplevels = log.Living();
        ASSERT_EQ(toplevels.size(), 1u);
        EXPECT_EQ(toplevels[0].appId, "ombrix");
    }
    // Mapped is not yet painted: the dialog's first paint comes a moment later.
    EXPECT_TRUE(Within(10s, [&] { return PortShows("port_closed.bmp"); })) << "the port does not show closed";

    Click(Centre(g, kOpenPort));
    EXPECT_TRUE(Within(10s, [&] { return PortShows("port_open.bmp"); })) << "Open COM Port: the port does not show open";
    Click(Centre(g, kStartPreview));
    int first = -1;
    ASSERT_TRUE(Within(20s, [&] { return (first = LocatePreview()) >= 0; }))
        << "no frame of the board's on the screen, pixel for pixel";
    termios during{};
    ASSERT_EQ(tcgetattr(far, &during), 0);
    EXPECT_TRUE(cfgetispeed(&during) == B230400 && cfgetospeed(&during) == B230400 &&
                (during.c_cflag & CSIZE) == CS8 && (during.c_cflag & PARENB) == 0)
        << "the port does not run at 230400 baud, 8 bits, no parity while previewing";
    int later = -1;
    EXPECT_TRUE(Within(15s, [&] { return (later = FrameInPreview()) > first; }))
        << "the picture did not move on from frame " << first;

    // Stop Preview ends the run after the frame in flight; how soon is measured by the click benchmark, so the
    // bound here only keeps a lost click from passing.
    Click(Centre(g, kStopPreview));
    ASSERT_NO_FATAL_FAILURE(SecondWindowOfTheDialog("the box at the preview's end", 20s));
    if (const auto said = BoxTexts()) {
        EXPECT_EQ(*said, std::vector<std::string>{"Frame Preview Stopped."});
    }
    ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(OnlyTheDialogLeft()) << "the box stayed";
    int last = -1;
    EXPECT_TRUE(Within(10s, [&] { return (last = FrameInPreview()) >= later; }))
        << "the last picture is not on the screen after the box";

    Click(Centre(g, kOk));
    const auto status = app->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the viewer did not end after OK";
    EXPECT_EQ(*status, 0);
    ExpectSettingsAsBefore();
}

// A logoff or shutdown during a preview: the viewer ends without a box, the port's settings put back first.
TEST_P(EndToEnd, TheSessionEndsDuringAPreview) {
    ASSERT_NO_FATAL_FAILURE(StartBoardAndDialog(options));
    Click(Centre(g, kOpenPort));
    Click(Centre(g, kStartPreview));
    ASSERT_TRUE(Within(20s, [&] { return LocatePreview() >= 0; })) << "no frame of the board's on the screen";
    const int want = EndSession();
    const auto status = app->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the viewer did not end with its session";
    EXPECT_EQ(*status, want);
    ExpectSettingsAsBefore();
    if (const auto said = BoxTexts()) {
        EXPECT_EQ(*said, std::vector<std::string>{}) << "a box on the way out";
    }
}

// A board gone wrong after its sound frames. A fault that the viewer sees at once (a hang-up) comes after
// more of them, so the picture is on the screen long enough to be seen before the box covers it.
struct FaultCase {
    const char* name;
    BoardFault fault;
    int soundFrames = 1;
};
void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class BoardGoneWrong : public ViewerTest, public ::testing::WithParamInterface<std::tuple<Viewer, FaultCase>> {
protected:
    Viewer Which() const override { return std::get<0>(GetParam()); }
};

// The preview ends with the box that says so, soon after the fault and without spinning while it waits; the
// port can be closed at once and the viewer ended, its settings put back.
TEST_P(BoardGoneWrong, EndsThePreviewWithABox) {
    const FaultCase c = std::get<1>(GetParam());
    BoardOptions faulty = options;
    faulty.fault = c.fault;
    faulty.afterFrames = c.soundFrames;
    ASSERT_NO_FATAL_FAILURE(StartBoardAndDialog(faulty));
    Click(Centre(g, kOpenPort));
    Click(Centre(g, kStartPreview));
    ASSERT_TRUE(Within(20s, [&] { return LocatePreview() >= 0; })) << "the sound frame is not on the screen";
    const auto seen = Clock::now();
    const double cpu0 = CpuSeconds(app->Pid());

    // The board's frame time at 230400 baud (9841 bytes at 23040 a second) and the bound from a fault to its
    // box; the fault comes at most as many frames after a sound frame is on the screen as there are sound frames.
    constexpr auto kFrame = std::chrono::microseconds(9841LL * 1000000 / 23040);
    const auto kFaultWithin = 1500ms + kFrame * c.soundFrames;
    std::optional<Clock::time_point> shown;
    EXPECT_TRUE(Within(std::chrono::duration_cast<std::chrono::milliseconds>(kFaultWithin + 10s), [&] {
        if (WindowsShown() < 2) return false;
        shown = Clock::now();
        return true;
    })) << "no box";
    if (shown) {
        EXPECT_LE(*shown - seen, kFaultWithin) << "the box came "
            << std::chrono::duration<double>(*shown - seen).count() << " s after the sound frame";
        // The wait ran from the sound frame to the box; a viewer left spinning after it shows as well.
        // A period to measure over, not a wait for anything.
        std::this_thread::sleep_until(*shown + 1s);
        const double share = (CpuSeconds(app->Pid()) - cpu0) / std::chrono::duration<double>(Clock::now() - seen).count();
        EXPECT_LE(share, 0.20) << "the viewer's processor share over the wait";
    }
    ASSERT_NO_FATAL_FAILURE(SecondWindowOfTheDialog("the box of the failure"));
    if (const auto said = BoxTexts()) {
        EXPECT_EQ(*said, std::vector<std::string>{"Data Acquisition Failure."});
    }
    ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(OnlyTheDialogLeft()) << "the box stayed";

    Click(Centre(g, kClosePort));
    EXPECT_TRUE(Within(5s, [&] { return PortShows("port_closed.bmp"); }))
        << "Close COM Port right after the failure: the port does not show closed";
    Click(Centre(g, kOk));
    const auto status = app->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "the viewer did not end after OK";
    EXPECT_EQ(*status, 0);
    // A board that hung up leaves a terminal with nothing to put back.
    if (c.fault != BoardFault::HangUp) ExpectSettingsAsBefore();
}

INSTANTIATE_TEST_SUITE_P(Faults, BoardGoneWrong,
                         ::testing::Combine(::testing::ValuesIn(ViewersHere()),
                                            ::testing::Values(FaultCase{"short_line", BoardFault::ShortLine},
                                                              FaultCase{"silent_before_start", BoardFault::SilentAfter},
                                                              FaultCase{"silent_mid_line", BoardFault::SilentMidLine},
                                                              FaultCase{"hang_up_mid_frame", BoardFault::HangUp, 3})),
                         [](const ::testing::TestParamInfo<std::tuple<Viewer, FaultCase>>& info) {
                             return ViewerName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
                         });

// The system menu's windows (the About box, the file chooser of Save Frame) and the end-of-preview box are the
// dialog's: transient for it, so that the desktop keeps them over it, and on X11 (where the program places them)
// centred over it.
TEST_P(EndToEnd, TheSystemMenusWindowsBelongToTheDialog) {
    if (viewer == Viewer::Wine) GTEST_SKIP() << "the system menu of a Linux desktop";
    ASSERT_NO_FATAL_FAILURE(StartBoardAndDialog(options));
    auto keyboardOnTheDialog = [&] {
        if (viewer == Viewer::X11) {
            ASSERT_EQ(RunTool({"/usr/bin/xdotool", "windowfocus", "--sync",
                               std::to_string(screen.WindowsOf(app->Pid()).at(0))}),
                      0);
        } else {
            ASSERT_TRUE(OnlyTheDialogLeft()) << "the dialog never had the keyboard";
        }
    };
    // The system menu from the keyboard; its last entry that can be chosen is About while no frame has come,
    // Save Frame after one.
    auto lastMenuEntry = [&] {
        ASSERT_NO_FATAL_FAILURE(keyboardOnTheDialog());
        const int menus = log.MenusShown();
        if (viewer == Viewer::Wayland) {
            // Weston grants a pop-up's grab only for the latest key event: a key let go before the toolkit's
            // request arrives (a busy machine) makes it dismiss the menu at once. So the keys are held
            // until the menu is placed, as a person's would be.
            ASSERT_EQ(RunTool({"/usr/bin/xdotool", "keydown", "shift", "keydown", "F10"}), 0);
            ASSERT_TRUE(Within(10s, [&] { return log.MenusShown() > menus; })) << "no menu";
            ASSERT_EQ(RunTool({"/usr/bin/xdotool", "keyup", "F10", "keyup", "shift"}), 0);
            // The keys go on to the dialog's surface; its toolkit hands them to the menu.
        } else {
            ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "shift+F10"}), 0);
        }
        ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "--delay", "100", "Up", "Return"}), 0);
    };

    ASSERT_NO_FATAL_FAILURE(lastMenuEntry());
    ASSERT_NO_FATAL_FAILURE(SecondWindowOfTheDialog("the About box"));
    ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(OnlyTheDialogLeft()) << "the About box stayed";

    // A frame, for Save Frame; the preview's end says so in a box.
    Click(Centre(g, kOpenPort));
    Click(Centre(g, kStartPreview));
    ASSERT_TRUE(Within(15s, [&] { return LocatePreview() >= 0; })) << "no frame";
    Click(Centre(g, kStopPreview));
    ASSERT_NO_FATAL_FAILURE(SecondWindowOfTheDialog("the box at the preview's end"));
    ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "Return"}), 0);
    ASSERT_TRUE(OnlyTheDialogLeft()) << "the box stayed";

    ASSERT_NO_FATAL_FAILURE(lastMenuEntry());
    ASSERT_NO_FATAL_FAILURE(SecondWindowOfTheDialog("the file chooser"));
    ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "Escape"}), 0);
    ASSERT_TRUE(OnlyTheDialogLeft()) << "the file chooser stayed";

    Click(Centre(g, kOk));
    const auto status = app->WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "Ombrix did not end after OK";
    EXPECT_EQ(*status, 0);
}

// The dialog's size follows the desktop's text scaling (here GTK's own
// setting for it), so a high-resolution desktop gets it as readable as its
// other windows; at the plain scale it fits a 1366 x 768 screen.
TEST_P(EndToEnd, TheDialogGrowsWithTheDesktopsTextScaling) {
    // Found by its picture there, a dialog larger than the compositor's output cannot be measured.
    if (viewer != Viewer::X11) GTEST_SKIP() << "measured on X11 only";
    auto sizeAt = [&](const std::string& scale) {
        const auto scaled = StartApp({"GDK_DPI_SCALE=" + scale});
        std::optional<Screen::Geometry> found;
        EXPECT_TRUE(Within(10s, [&] { return (found = MainDialog(*scaled)).has_value(); }));
        return found.value_or(Screen::Geometry{0, 0, 0, 0});
    };
    const Screen::Geometry plain = sizeAt("1");
    ASSERT_GT(plain.width, 0);
    EXPECT_LE(plain.width, 1366);
    EXPECT_LE(plain.height, 700);
    for (const double scale : {1.5, 2.0}) {
        const Screen::Geometry scaled = sizeAt(std::to_string(scale));
        SCOPED_TRACE("text scale " + std::to_string(scale));
        // Whole-pixel dialog units round the scale a little.
        EXPECT_NEAR(static_cast<double>(scaled.width) / plain.width, scale, 0.1 * scale);
        EXPECT_NEAR(static_cast<double>(scaled.height) / plain.height, scale, 0.1 * scale);
    }
}

enum class Ending {
    Signal,          // sent to the program
    XServerGone,     // its X server ends
    CompositorGone,  // it runs on Wayland, and the compositor ends
};

// How the window is ended while a preview runs with the port open.
struct EndingCase {
    const char* name;
    Ending ending;
    int sig;
    int status;  // its exit status, 128 + signal when it ends by one
};

class WindowEndings : public DesktopTest, public ::testing::WithParamInterface<EndingCase> {
protected:
    // The dialog's background (GTK's default theme) covers a good part of the screen.
    bool ShowsDialog(const std::vector<std::string>& env) {
        if (RunTool({"/usr/bin/import", "-window", "root", "-depth", "8", "ppm:" + dir + "/screen.ppm"}, env) != 0)
            return false;
        std::ifstream in(dir + "/screen.ppm", std::ios::binary);
        std::string magic;
        int width = 0, height = 0, maxval = 0;
        in >> magic >> width >> height >> maxval;
        in.get();
        long background = 0;
        for (char rgb[3]; in.read(rgb, 3);)
            if (rgb[0] == '\xf6' && rgb[1] == '\xf5' && rgb[2] == '\xf4') ++background;
        return magic == "P6" && background > 200000;
    }
};

// However it ends, the port has its settings of before and is no longer held
// exclusively, so the next program can open it.
TEST_P(WindowEndings, PutThePortBackAndReleaseIt) {
    const EndingCase c = GetParam();
    PrivateDisplay x;
    ASSERT_TRUE(x.Ok()) << "no Xvfb";
    const std::vector<std::string> onX = {"DISPLAY=" + x.Name()};
    SimBoard board(options);
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    ASSERT_TRUE(board.Link(dir + "/com1", error)) << error;

    const int fd = open(board.DevicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios before{};
    ASSERT_TRUE(SetSettingsNoViewerChooses(fd, &before));

    // The window on the private X server, or on a compositor shown there.
    std::optional<weston_test::Weston> weston;
    std::vector<std::string> env = {"OMBRIX_DOSDEVICES=" + dir, onX[0]};
    if (c.ending == Ending::CompositorGone) {
        weston.emplace(weston_test::Backend::X11, 1200, 900, onX);
        ASSERT_TRUE(weston->Ok()) << weston->Log();
        // The compositor's window has the X keyboard before the dialog comes: moved there later, Weston
        // at times takes the dialog's keyboard away and never gives it back.
        ASSERT_EQ(RunTool({"/usr/bin/xdotool", "search", "--sync", "--class", "weston", "windowfocus", "--sync"}, onX),
                  0);
        for (const std::string& e : weston->ClientEnv()) env.push_back(e);
        env.push_back("WAYLAND_DEBUG=1");
    }
    const std::string protocolLog = dir + "/wayland.log";
    Child app({OMBRIX_APP}, env, weston ? protocolLog : std::string());
    ASSERT_GT(app.Pid(), 0);
    std::pair<int, int> openAt, previewAt;
    if (weston) {
        // The compositor places the dialog: it is reached by keys, from the
        // focus on its first control (OK).
        ASSERT_TRUE(Within(15s, [&] { return ShowsDialog(onX); })) << "no dialog in the compositor's window";
        // Keys typed before the compositor gives the dialog the keyboard are lost.
        const WaylandLog log(protocolLog);
        ASSERT_TRUE(Within(10s, [&] {
            const auto toplevels = log.Living();
            return toplevels.size() == 1 && toplevels[0].focused;
        })) << "the dialog never had the keyboard";
    } else {
        // Closed at once: once the display goes, a connection to it would end the test too.
        Screen own(x.Name().c_str());
        ASSERT_TRUE(own.Ok());
        std::vector<Window> windows;
        ASSERT_TRUE(Within(10s, [&] { return (windows = own.WindowsOf(app.Pid())).size() == 1; }));
        const Screen::Geometry g = own.GeometryOf(windows[0]);
        openAt = Centre(g, 41, 41, 72, 30);
        previewAt = Centre(g, 41, 137, 69, 33);
    }

    if (weston)
        ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "Tab", "Tab", "space"}, onX), 0);
    else
        Click(openAt, onX);  // Open COM Port
    termios open{};
    ASSERT_TRUE(Within(10s, [&] { return tcgetattr(fd, &open) == 0 && cfgetispeed(&open) == B230400; }))
        << "the port was not opened";
    int held = 0;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &held), 0);
    EXPECT_EQ(held, 1) << "the open port is not held exclusively";
    // From Open COM Port past Close COM Port, the status line and the port box.
    if (weston)
        ASSERT_EQ(RunTool({"/usr/bin/xdotool", "key", "Tab", "Tab", "Tab", "Tab", "space"}, onX), 0);
    else
        Click(previewAt, onX);  // Start Preview
    ASSERT_TRUE(Within(15s, [&] { return board.SentFrames().size() >= 2; })) << "no preview";

    switch (c.ending) {
    case Ending::Signal:
        ASSERT_EQ(kill(app.Pid(), c.sig), 0);
        break;
    case Ending::XServerGone:
        x.End();
        break;
    case Ending::CompositorGone:
        weston->End();
        break;
    }
    const auto status = app.WaitExit(10s);
    ASSERT_TRUE(status.has_value()) << "Ombrix did not end";
    EXPECT_EQ(*status, c.status);

    termios after{};
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    EXPECT_EQ(SettingsChanged(Viewer::X11, before, after), "") << "the port's settings are not put back";
    int exclusive = -1;
    ASSERT_EQ(ioctl(fd, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0) << "the port is still held exclusively";
    close(fd);

    // The next program's open, exclusive as ours: neither held (TIOCEXCL) nor locked.
    setenv("OMBRIX_DOSDEVICES", dir.c_str(), 1);
    HANDLE next = CreateFileW(L"COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    unsetenv("OMBRIX_DOSDEVICES");
    EXPECT_NE(next, INVALID_HANDLE_VALUE) << "the port cannot be opened again";
    if (next != INVALID_HANDLE_VALUE) CloseHandle(next);
}

INSTANTIATE_TEST_SUITE_P(Endings, WindowEndings,
                         ::testing::Values(EndingCase{"sigterm", Ending::Signal, SIGTERM, 128 + SIGTERM},
                                           EndingCase{"sighup", Ending::Signal, SIGHUP, 128 + SIGHUP},
                                           EndingCase{"sigint", Ending::Signal, SIGINT, 128 + SIGINT},
                                           EndingCase{"x_server_gone", Ending::XServerGone, 0, 1},
                                           EndingCase{"compositor_gone", Ending::CompositorGone, 0, 1}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(Desktops, EndToEnd, ::testing::ValuesIn(ViewersHere()),
                         [](const ::testing::TestParamInfo<Viewer>& info) { return ViewerName(info.param); });

}  // namespace
