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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/OmbrixDlg.h"
#include "platform/ui/UiInternal.h"
#include "tools/board/SimBoard.h"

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
        if (dynamic_cast<wxMessageDialog*>(dialog) == nullptr) return wxID_NONE;
        ++boxes;
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

// Calls `after` at the end of every paint cycle of the top-level window (the
// frame clock's after-paint). The toolkit's C calls are looked up in the
// libraries already loaded, so no toolkit headers are needed here.
void WatchPaintCycles(wxWindow* topLevel, std::function<void()> after) {
    using WidgetWindow = void* (*)(void*);
    using FrameClock = void* (*)(void*);
    using Connect = unsigned long (*)(void*, const char*, void (*)(void*, void*), void*, void*, int);
    static auto widgetWindow = reinterpret_cast<WidgetWindow>(dlsym(RTLD_DEFAULT, "gtk_widget_get_window"));
    static auto frameClock = reinterpret_cast<FrameClock>(dlsym(RTLD_DEFAULT, "gdk_window_get_frame_clock"));
    static auto connect = reinterpret_cast<Connect>(dlsym(RTLD_DEFAULT, "g_signal_connect_data"));
    if (widgetWindow == nullptr || frameClock == nullptr || connect == nullptr) return;
    void* gdkWindow = widgetWindow(topLevel->GetHandle());
    void* clock = gdkWindow ? frameClock(gdkWindow) : nullptr;
    if (clock == nullptr) return;
    static std::function<void()> s_after;  // one dialog per run of this program
    s_after = std::move(after);
    connect(clock, "after-paint", [](void*, void*) { s_after(); }, nullptr, nullptr, 0);
}

// Opens the port and starts the preview once the dialog is up, as the
// buttons would; the preview then runs inside this call.
class Starter : public wxTimer {
public:
    Starter(COmbrixDlg& dlg, std::function<void()> onShown) : m_dlg(dlg), m_onShown(std::move(onShown)) {}
    void Notify() override {
        auto* window = dynamic_cast<DialogWindow*>(m_dlg.m_hWnd);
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
        window->SendCommand(IDC_OPEN_PORT);
        window->SendCommand(IDC_START_PREVIEW);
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
    if (!board.Start() || !board.Link((dir / "com1").string())) {
        std::fprintf(stderr, "paint_latency_bench: no board\n");
        return 2;
    }
    setenv("OMBRIX_DOSDEVICES", dir.c_str(), 1);

    // Each paint of the preview's area: when the toolkit started it (the
    // dialog's paint handler) and when its whole paint cycle was done (the
    // frame clock's after-paint, once the window's drawing has gone out).
    struct Paint {
        Clock::time_point start;
        std::optional<Clock::time_point> done;
    };
    std::vector<Paint> paints;
    bool ending = false;
    {
        NoBoxes modal;
        COmbrixDlg dlg;
        Starter starter(dlg, [&] {
            wxWindow* window = dlg.m_hWnd;
            wxWindow* pic = dlg.GetDlgItem(IDC_PREVIEW);
            const wxRect preview(pic->GetPosition(), wxSize(6 * kFrameWidth, 6 * kFrameHeight));
            // Ahead of the dialog's own paint handler.
            window->GetEventHandler()->Bind(wxEVT_PAINT, [&, window, preview](wxPaintEvent& e) {
                starter.m_painted = true;
                if (window->GetUpdateRegion().Contains(preview) != wxOutRegion) paints.push_back(Paint{Clock::now(), {}});
                e.Skip();
                // One frame more than measured, so the last one measured has its paint.
                if (!ending && board.FrameTimes().size() > static_cast<std::size_t>(frames) + 1) {
                    ending = true;
                    // OK during a run only asks the run to end; the dialog
                    // closes the port and ends once the run has unwound.
                    dynamic_cast<DialogWindow*>(window)->SendCommand(IDOK);
                }
            });
            WatchPaintCycles(window, [&] {
                if (!paints.empty() && !paints.back().done) paints.back().done = Clock::now();
            });
        });
        starter.StartOnce(20);
        dlg.DoModal();
        if (modal.boxes != 0) std::fprintf(stderr, "paint_latency_bench: %d message boxes\n", modal.boxes);
    }
    board.Stop();
    std::error_code ec;
    fs::remove_all(dir, ec);

    // The first paint after a frame's last byte shows that frame (the dialog
    // paints only when its loop dispatches, after the frame was drawn); a
    // frame whose first paint comes after the next frame's last byte was
    // never shown. The first frame is left out: it races the dialog's start.
    const auto times = board.FrameTimes();
    std::vector<double> started;
    std::vector<double> done;
    int unpainted = 0;
    for (std::size_t i = 1; i < times.size() && started.size() < static_cast<std::size_t>(frames); ++i) {
        const Clock::time_point last = FromBoard(times[i].lastByte);
        const Clock::time_point next =
            i + 1 < times.size() ? FromBoard(times[i + 1].lastByte) : Clock::time_point::max();
        const auto it = std::find_if(paints.begin(), paints.end(), [&](const Paint& p) { return p.start > last; });
        if (it == paints.end() || it->start >= next) {
            ++unpainted;
            continue;
        }
        started.push_back(Millis(it->start - last));
        if (it->done) done.push_back(Millis(*it->done - last));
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
