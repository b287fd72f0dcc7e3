// The fault matrix's window rows: the real main dialog on a private display, driven with real clicks.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/OmbrixDlg.h"
#include "tests/Xvfb.h"
#include "tests/app/UiTest.h"
#include "tests/faults/FaultMatrix.h"

namespace fault_matrix {
namespace {

// The processor time of the thread the window runs on, sampled from a thread
// of its own: the window's loop dispatches only a couple of events a frame, so
// nothing scheduled inside it would look at the clock when the test wants.
class MainThreadCpu {
public:
    MainThreadCpu() {
        pthread_getcpuclockid(pthread_self(), &m_clock);
        m_thread = std::thread([this] {
            while (!m_stop.load()) {
                Sample();
                std::this_thread::sleep_for(5ms);  // a sampling period, not a wait for anything
            }
        });
    }
    ~MainThreadCpu() {
        m_stop.store(true);
        m_thread.join();
    }

    // The share of [from, to] the window's thread spent on a processor.
    double Share(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(m_mutex);
        auto at = [&](Clock::time_point t) {
            auto it = std::lower_bound(m_samples.begin(), m_samples.end(), t,
                                       [](const auto& s, Clock::time_point v) { return s.first < v; });
            return it == m_samples.end() ? m_samples.back() : *it;
        };
        if (m_samples.empty()) return 0;
        const auto a = at(from);
        const auto b = at(to);
        const double wall = Seconds(b.first - a.first);
        return wall > 0 ? (b.second - a.second) / wall : 0;
    }

private:
    void Sample() {
        timespec ts{};
        clock_gettime(m_clock, &ts);
        const double cpu = static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_samples.emplace_back(Clock::now(), cpu);
    }

    clockid_t m_clock{};
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<std::pair<Clock::time_point, double>> m_samples;
    std::thread m_thread;
};

constexpr auto kWatchAfterFault = 1s;

// When the row's fault took effect: the board's record, or the test's own act.
Clock::time_point FaultAt(const Row& row, Com1Board& board, const Outcome& o) {
    if (row.trigger == Trigger::None && board.board->FaultTime()) return FromBoard(*board.board->FaultTime());
    return o.triggeredAt.value_or(Clock::now());
}

using xvfb_test::PrivateDisplay;

PrivateDisplay* g_display = nullptr;
bool g_toolkit = false;

bool StartWindows() {
    if (g_toolkit) return true;
    // Rows with real pointer clicks run side by side, each process on a server of its own.
    g_display = new PrivateDisplay;
    if (!g_display->Ok()) return false;
    setenv("DISPLAY", g_display->Name().c_str(), 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    setenv("GDK_BACKEND", "x11", 1);
    static int argc = 1;
    static char name[] = "fault_matrix_test";
    static char* argv[] = {name, nullptr};
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return false;
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ADD_FAILURE() << "wxWidgets check failed at " << file << ":" << line << " in " << func << ": " << cond
                      << " " << msg;
    });
    g_toolkit = true;
    return true;
}

// Answers every message box at once with OK, noting what it said and when.
class TimedBoxes : public wxModalDialogHook {
public:
    TimedBoxes() { Register(); }
    ~TimedBoxes() override { Unregister(); }

    struct Box {
        std::string text;
        Clock::time_point at;
    };
    std::vector<Box> boxes;

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
            boxes.push_back(Box{box->GetMessage().ToStdString(), Clock::now()});
            return wxID_OK;
        }
        return wxID_NONE;
    }
    void Exit(wxDialog*) override {}
};

class WindowViewer final : public Viewer {
public:
    std::string ExpectedEnding(Ending ending) const override {
        // Close COM Port during a run ends it as a failed transfer.
        return ending == Ending::Pictures ? "" : kFailure;
    }

    Outcome Run(const Row& row, Com1Board& board) override {
        Outcome o;
        if (!StartWindows()) {
            o.log = "no display for the window";
            return o;
        }
        setenv("OMBRIX_DOSDEVICES", board.DosDevices().c_str(), 1);

        TimedBoxes modal;
        uitest::Script script;
        COmbrixDlg dlg;
        std::vector<Clock::time_point> paints;  // the dialog painting the preview's area
        std::vector<Clock::time_point> closes;  // Close COM Port handled
        wxRect preview;
        MainThreadCpu cpu;
        std::size_t boxesBefore = 0;

        auto status = [&] { return uitest::TextOf(dlg, IDC_STATUS).ToStdString(); };
        auto click = [&](int id) { uitest::ClickWindow(uitest::Control(dlg, id)); };
        // The first paint of the preview after a frame's last byte shows that frame.
        auto paintAfter = [&](std::size_t frame) -> std::optional<Clock::time_point> {
            const auto times = board.board->FrameTimes();
            if (frame >= times.size()) return std::nullopt;
            for (const auto& t : paints)
                if (t > FromBoard(times[frame].lastByte)) return t;
            return std::nullopt;
        };

        script
            .WaitFor("the dialog on screen",
                     [&] { return WindowOf(dlg.m_hWnd) != nullptr && WindowOf(dlg.m_hWnd)->IsShownOnScreen() && uitest::Viewable(WindowOf(dlg.m_hWnd)); })
            .Do("watch the paints and the Close clicks",
                [&] {
                    wxWindow* pic = uitest::Control(dlg, IDC_PREVIEW);
                    preview = wxRect(pic->GetPosition(), wxSize(6 * kFrameWidth, 6 * kFrameHeight));
                    WindowOf(dlg.m_hWnd)->GetEventHandler()->Bind(wxEVT_PAINT, [&](wxPaintEvent& e) {
                        if (WindowOf(dlg.m_hWnd)->GetUpdateRegion().Contains(preview) != wxOutRegion)
                            paints.push_back(Clock::now());
                        e.Skip();
                    });
                    uitest::Control(dlg, IDC_CLOSE_PORT)->Bind(wxEVT_BUTTON, [&](wxCommandEvent& e) {
                        closes.push_back(Clock::now());
                        e.Skip();
                    });
                })
            .Do("Open COM Port", [&] { click(IDC_OPEN_PORT); })
            .WaitFor("the port open", [&] { return status() == "COM Port open successful."; })
            .Do("Start Preview", [&] { click(IDC_START_PREVIEW); })
            .WaitFor("the first frame drawn", [&] { return !uitest::TextOf(dlg, IDC_MINMAX).empty(); })
            .Do("note the settings in use", [&] {
                if (termios t{}; board.Settings(&t)) o.during = t;
            });

        switch (row.trigger) {
        case Trigger::None:
            break;
        case Trigger::RemoveDevice:
            script.Do("unplug the board", [&] {
                board.Remove();
                o.triggeredAt = Clock::now();
            });
            break;
        case Trigger::ClosePort:
            script.Do("Close COM Port during the run", [&] { click(IDC_CLOSE_PORT); })
                .WaitFor("the Close click handled", [&] { return !closes.empty(); })
                .Do("note when", [&] { o.triggeredAt = closes.front(); });
            break;
        }

        if (row.ending == Ending::Pictures) {
            script
                .WaitFor("the faulty frames on screen", [&] { return paintAfter(kPictureFrames - 1).has_value(); })
                .Do("look at the picture and the read-out",
                    [&] {
                        const auto sent = board.board->SentFrames();
                        const wxImage shown = uitest::Grab(wxRect(WindowOf(dlg.m_hWnd)->ClientToScreen(preview.GetPosition()),
                                                                  preview.GetSize()));
                        const int index = uitest::MatchFrame(shown, sent);
                        if (index < kSoundFrames) o.shownAsSent = false;
                        if (sent.empty() || uitest::TextOf(dlg, IDC_MINMAX).ToStdString() != ReadOut(sent.back()))
                            o.shownAsSent = false;
                        for (int f = kSoundFrames; f < kPictureFrames; ++f)
                            if (paintAfter(static_cast<std::size_t>(f))) ++o.faultyFramesShown;
                        o.endedAt = paintAfter(kSoundFrames);
                        if (!modal.boxes.empty()) o.ending = modal.boxes.front().text;
                        boxesBefore = modal.boxes.size();
                    })
                .Do("Stop Preview", [&] { click(IDC_STOP_PREVIEW); })
                .WaitFor("the preview stopped", [&] { return modal.boxes.size() > boxesBefore; }, kGiveUp);
        } else {
            script.WaitFor("the run ended", [&] { return !modal.boxes.empty(); }, kGiveUp)
                .Do("note the ending", [&] {
                    const auto& box = modal.boxes.front();
                    o.ending = box.text;
                    o.endedAt = box.at;
                });
        }

        // Right after the ending, another button must work at once. After
        // Close COM Port ended the run, Open COM Port is the other button, and
        // the port is closed again after it.
        const bool reopen = row.trigger == Trigger::ClosePort;
        const char* answer = reopen ? "COM Port open successful." : "Serial Port Closed.";
        bool answered = false;
        script.Do("click another button", [&] { click(reopen ? IDC_OPEN_PORT : IDC_CLOSE_PORT); })
            .WaitFor("that click handled", [&] { return answered = status() == answer; }, 2s);
        if (reopen) {
            script.Do("Close COM Port", [&] { click(IDC_CLOSE_PORT); })
                .WaitFor("the port closed", [&] { return status() == "Serial Port Closed."; });
        }
        // An ending that comes at once leaves no wait to spin in; the window
        // is looked at for a while after the fault instead, so a loop left
        // spinning behind the ending shows too.
        script
            .WaitFor("the window watched for a while after the fault",
                     [&] { return Clock::now() >= FaultAt(row, board, o) + kWatchAfterFault; }, kGiveUp)
            .Do("the window's processor time since the fault",
                [&] {
                    const Clock::time_point from = FaultAt(row, board, o);
                    const Clock::time_point to = std::max(o.endedAt.value_or(from), from + kWatchAfterFault);
                    o.cpuShare = cpu.Share(from, to);
                })
            .Do("Cancel", [&] { click(IDCANCEL); });

        EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
        if (row.ending == Ending::Pictures) {
            // The stop's own box is no fault ending; it must be the stop's.
            answered = answered && modal.boxes.size() == boxesBefore + 1 && modal.boxes.back().text == kStopped;
        }
        o.answered = answered;
        for (const auto& b : modal.boxes) o.log += "box: " + b.text + "; ";
        unsetenv("OMBRIX_DOSDEVICES");
        return o;
    }
};

}  // namespace

std::unique_ptr<Viewer> MakeWindowViewer() { return std::make_unique<WindowViewer>(); }

void ShutDownWindows() {
    if (g_toolkit) wxEntryCleanup();
    g_toolkit = false;
    delete g_display;
    g_display = nullptr;
}

}  // namespace fault_matrix
