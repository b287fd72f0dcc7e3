// From a frame's last byte on the wire to the paint that shows it, in the real main dialog.
//   paint_latency_bench [frames]   (needs a display; scripts/bench-hardening starts Xvfb)
// The board runs in this process so that its record of each frame's last byte
// and the dialog's paints are on one clock (CLOCK_MONOTONIC).
#include <wx/app.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/timer.h>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/OmbrixDlg.h"
#include "platform/ui/wx/WxAccess.h"
#include "tools/board/SimBoard.h"

// Last: Xlib's macros would clash with the names above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

Clock::time_point FromBoard(std::int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

// A box would wait for a person; there should be none, and one is counted.
class NoBoxes : public wxModalDialogHook {
public:
    NoBoxes() { Register(); }
    ~NoBoxes() override { Unregister(); }
    int boxes = 0;

protected:
    int Enter(wxDialog* dialog) override {
        if (dynamic_cast<wxMessageDialogBase*>(dialog) == nullptr) return wxID_NONE;
        ++boxes;
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// Watches a row of screen pixels through a connection of its own to the X
// server and notes each time they change: the moment a picture is on screen,
// whichever way the window put it there. Xlib is already loaded (the toolkit
// uses it); its calls are looked up at run time so the bench links nothing
// more.
class ScreenWatcher {
public:
    struct Change {
        Clock::time_point at;
        std::size_t pixels;  // a hash of the row
    };

    static bool Prepare() {
        auto initThreads = reinterpret_cast<decltype(&XInitThreads)>(dlsym(RTLD_DEFAULT, "XInitThreads"));
        return initThreads != nullptr && initThreads() != 0;
    }

    ~ScreenWatcher() { Stop(); }

    // Watches the screen row from `at`, `width` pixels long.
    bool Start(wxPoint at, int width) {
        auto open = reinterpret_cast<decltype(&XOpenDisplay)>(dlsym(RTLD_DEFAULT, "XOpenDisplay"));
        m_getImage = reinterpret_cast<decltype(&XGetImage)>(dlsym(RTLD_DEFAULT, "XGetImage"));
        m_close = reinterpret_cast<decltype(&XCloseDisplay)>(dlsym(RTLD_DEFAULT, "XCloseDisplay"));
        if (open == nullptr || m_getImage == nullptr || m_close == nullptr) return false;
        m_display = open(nullptr);
        if (m_display == nullptr) return false;
        m_thread = std::thread([this, at, width] { Watch(at, width); });
        return true;
    }

    void Stop() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_display != nullptr) m_close(m_display);
        m_display = nullptr;
    }

    // Only once stopped.
    const std::vector<Change>& Changes() const { return m_changes; }

private:
    void Watch(wxPoint at, int width) {
        const Window root = DefaultRootWindow(m_display);
        std::optional<std::size_t> last;
        while (!m_stop) {
            XImage* image = m_getImage(m_display, root, at.x, at.y, static_cast<unsigned>(width), 1, AllPlanes, ZPixmap);
            const Clock::time_point now = Clock::now();
            if (image != nullptr) {
                const std::size_t pixels = std::hash<std::string_view>{}(
                    std::string_view(image->data, static_cast<std::size_t>(image->bytes_per_line)));
                XDestroyImage(image);
                if (last != pixels) m_changes.push_back(Change{now, pixels});
                last = pixels;
            }
            // Often enough to time a picture to a tenth of a millisecond or
            // so, without keeping the X server busy.
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

    Display* m_display = nullptr;
    decltype(&XGetImage) m_getImage = nullptr;
    decltype(&XCloseDisplay) m_close = nullptr;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::vector<Change> m_changes;
};

// Opens the port and starts the preview once the dialog is up, as the
// buttons would; the preview then runs inside this call.
class Starter : public wxTimer {
public:
    Starter(COmbrixDlg& dlg, std::function<void()> onShown) : m_dlg(dlg), m_onShown(std::move(onShown)) {}
    void Notify() override {
        wxWindow* window = WindowOf(m_dlg.m_hWnd);
        if (window == nullptr || !window->IsShownOnScreen()) {
            StartOnce(20);
            return;
        }
        if (!m_watching) {
            m_onShown();
            m_watching = true;
        }
        // Started before the dialog's first paint, the toolkit would not
        // paint it at all while the preview runs (no person is that fast).
        if (!m_painted) {
            StartOnce(20);
            return;
        }
        SendDialogCommand(HandleOf(window), IDC_OPEN_PORT);
        SendDialogCommand(HandleOf(window), IDC_START_PREVIEW);
    }

private:
    COmbrixDlg& m_dlg;
    std::function<void()> m_onShown;
    bool m_watching = false;

public:
    bool m_painted = false;
};

}  // namespace

int main(int argc, char** argv) {
    const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;

    if (!ScreenWatcher::Prepare()) {
        std::fprintf(stderr, "paint_latency_bench: no Xlib\n");
        return 2;
    }
    wxApp::SetInstance(new wxApp);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        std::fprintf(stderr, "paint_latency_bench: needs a display\n");
        return 2;
    }

    const fs::path dir = fs::temp_directory_path() / ("ombrix-latency-" + std::to_string(getpid()));
    fs::create_directories(dir);
    BoardOptions options;  // paced, as a real line
    options.seed = 7;
    SimBoard board(options);
    std::string error;
    if (!board.Start(error) || !board.Link((dir / "com1").string(), error)) {
        std::fprintf(stderr, "paint_latency_bench: no board: %s\n", error.c_str());
        return 2;
    }
    setenv("OMBRIX_DOSDEVICES", dir.c_str(), 1);

    // When each paint of the preview's area started (the dialog's paint
    // handler), and when the screen showed a new picture there.
    std::vector<Clock::time_point> paints;
    ScreenWatcher screen;
    bool watching = false;
    bool ending = false;
    {
        NoBoxes modal;
        COmbrixDlg dlg;
        Starter starter(dlg, [&] {
            wxWindow* window = WindowOf(dlg.m_hWnd);
            wxWindow* pic = WindowOf(dlg.GetDlgItem(IDC_PREVIEW));
            const wxRect preview(pic->GetPosition(), wxSize(6 * kFrameWidth, 6 * kFrameHeight));
            // A row through the middle of the first row of blocks.
            watching = screen.Start(window->ClientToScreen(preview.GetTopLeft() + wxPoint(0, 3)), preview.width);
            // Ahead of the dialog's own paint handler.
            window->GetEventHandler()->Bind(wxEVT_PAINT, [&, window, preview](wxPaintEvent& e) {
                starter.m_painted = true;
                if (window->GetUpdateRegion().Contains(preview) != wxOutRegion) paints.push_back(Clock::now());
                e.Skip();
                // One frame more than measured, so the last one measured has its paint.
                if (!ending && board.FrameTimes().size() > static_cast<std::size_t>(frames) + 1) {
                    ending = true;
                    // OK during a run only asks the run to end; the dialog
                    // closes the port and ends once the run has unwound.
                    SendDialogCommand(HandleOf(window), IDOK);
                }
            });
        });
        starter.StartOnce(20);
        dlg.DoModal();
        if (modal.boxes != 0) std::fprintf(stderr, "paint_latency_bench: %d message boxes\n", modal.boxes);
    }
    screen.Stop();
    board.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (!watching) {
        std::fprintf(stderr, "paint_latency_bench: cannot watch the screen\n");
        return 2;
    }

    // A frame is shown by the first change of the screen after its last
    // byte, if that comes before the next frame's last byte; its paint
    // started at the first paint of the preview after its last byte, or when
    // it was on screen if that was earlier (drawing straight onto the window
    // has no paint). The first frame is left out: it races the dialog's start.
    const auto times = board.FrameTimes();
    const auto& changes = screen.Changes();
    std::vector<double> started;
    std::vector<double> done;
    int unpainted = 0;
    for (std::size_t i = 1; i < times.size() && started.size() < static_cast<std::size_t>(frames); ++i) {
        const Clock::time_point last = FromBoard(times[i].lastByte);
        const Clock::time_point next =
            i + 1 < times.size() ? FromBoard(times[i + 1].lastByte) : Clock::time_point::max();
        const auto shown = std::find_if(changes.begin(), changes.end(), [&](const auto& c) { return c.at > last; });
        if (shown == changes.end() || shown->at >= next) {
            ++unpainted;
            continue;
        }
        const auto paint = std::find_if(paints.begin(), paints.end(), [&](Clock::time_point p) { return p > last; });
        const Clock::time_point start = paint == paints.end() ? shown->at : std::min(*paint, shown->at);
        started.push_back(Millis(start - last));
        done.push_back(Millis(shown->at - last));
    }
    wxEntryCleanup();
    if (started.empty()) {
        std::fprintf(stderr, "paint_latency_bench: no frame painted\n");
        return 1;
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    };
    auto most = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    std::printf("frames %zu\n", started.size());
    std::printf("unpainted %d\n", unpainted);
    std::printf("paint_start_median_ms %.3f\n", median(started));
    std::printf("paint_start_max_ms %.3f\n", most(started));
    std::printf("paint_done_frames %zu\n", done.size());
    std::printf("paint_done_median_ms %.3f\n", done.empty() ? 0.0 : median(done));
    std::printf("paint_done_max_ms %.3f\n", most(done));
    return 0;
}
