// The fault matrix's shared pieces: a row, the board on COM1, what a viewer saw, the viewer interface.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "camera/PreviewLoop.h"
#include "tests/TempDir.h"
#include "tests/camera/independent_render.h"
#include "tools/board/SimBoard.h"

namespace fault_matrix {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// From the moment the board misbehaves to the viewer showing the right ending.
inline constexpr auto kWithin = 1500ms;
// A trickle starts with the start byte, and only the frame's deadline from
// that byte ends it; the same 0.3 s for the viewer to show it as kWithin
// gives the start-byte limit.
inline constexpr auto kTrickleWithin = link_limits::kFrameDeadline + 300ms;
// The viewer's processor time over the wait, as a share of the wait: a viewer
// that spins while it waits uses all of it. Loose on purpose.
inline constexpr double kMostCpuShare = 0.20;
// A board that floods the line with noise keeps the viewer taking one byte
// after another for the whole wait: work, not spinning, and dearer under the
// sanitizers. A spinning viewer would still show at about 1.0.
inline constexpr double kBusyLineCpuShare = 0.50;
// No row runs anywhere near this long; it only keeps a broken one from hanging.
inline constexpr auto kGiveUp = 10s;

inline constexpr const char* kFailure = "Data Acquisition Failure.";
inline constexpr const char* kStopped = "Frame Preview Stopped.";

// What the test itself does to the run once the first frame has been shown.
enum class Trigger {
    None,
    RemoveDevice,  // the far end of the terminal closed and its link gone, as unplugging would
    ClosePort,     // the window: Close COM Port; the headless viewer has no such button: SIGTERM
};

enum class Ending {
    Failure,     // "Data Acquisition Failure."
    Pictures,    // the faulty frames shown as they are, the run going on
    PortClosed,  // as the viewer's own way of closing the port during a run says
};

struct Row {
    const char* name;
    BoardFault fault;
    int lateMs;
    Trigger trigger;
    Ending ending;
    bool deviceStays;  // the port is still there afterwards, so its settings can be read back
    bool busyLine;     // the line carries bytes the whole time the viewer waits
    Clock::duration within;  // the longest the ending may take after the fault
};

inline void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Every fault starts after one sound frame, so each run first shows that the
// viewer works and then what the fault does to it.
inline constexpr int kSoundFrames = 1;
// Frames a Pictures row lets the viewer draw: the sound one and two faulty ones.
inline constexpr int kPictureFrames = 3;

// steady_clock is CLOCK_MONOTONIC, the board's clock.
inline Clock::time_point FromBoard(std::int64_t monotonicNs) {
    return Clock::time_point(std::chrono::nanoseconds(monotonicNs));
}

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The read-out line for a frame, worked out apart from the renderer.
inline std::string ReadOut(const FrameBuffer& frame) {
    const render_test::Picture p = render_test::Expected(frame);
    char text[64];
    std::snprintf(text, sizeof text, "Max= %d, Min= %d", p.maximum, p.minimum);
    return text;
}

// A paced board linked as COM1 in a private device directory. The test holds
// the terminal open itself and gives it settings no viewer would choose, so
// "put back as before" can be told from "left as the viewer set it".
class Com1Board {
public:
    explicit Com1Board(const Row& row) {
        if (tmp.Ok()) fs::create_directories(dir / "dosdevices");
        BoardOptions options;
        options.paced = true;
        options.fault = row.fault;
        options.afterFrames = kSoundFrames;
        options.lateMs = row.lateMs;
        options.seed = 5;
        board = std::make_unique<SimBoard>(options);
    }
    ~Com1Board() {
        if (m_slave >= 0) close(m_slave);
        board->Stop();
    }
    Com1Board(const Com1Board&) = delete;
    Com1Board& operator=(const Com1Board&) = delete;

    // False, with why in `error`, when the board or the test's hold on its terminal cannot be had.
    bool Start(std::string& error) {
        if (!board->Start(error) || !board->Link(Link().string(), error)) return false;
        m_slave = open(board->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios t{};
        if (m_slave < 0 || tcgetattr(m_slave, &t) != 0) {
            error = board->DevicePath() + ": " + std::strerror(errno);
            return false;
        }
        t.c_iflag = ICRNL | IGNBRK;
        t.c_oflag = OPOST | ONLCR;
        t.c_cflag = CS7 | PARENB | CREAD | CLOCAL | HUPCL;
        t.c_lflag = ICANON | ISIG | IEXTEN;
        t.c_cc[VMIN] = 3;
        t.c_cc[VTIME] = 7;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        if (tcsetattr(m_slave, TCSANOW, &t) != 0 || !Settings(&before)) {
            error = board->DevicePath() + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    fs::path Link() const { return dir / "dosdevices" / "com1"; }
    std::string DosDevices() const { return (dir / "dosdevices").string(); }

    bool Settings(termios* t) const { return m_slave >= 0 && tcgetattr(m_slave, t) == 0; }

    // Unplugged: the terminal closed and the name gone.
    void Remove() {
        board->HangUp();
        std::error_code ec;
        fs::remove(Link(), ec);
    }

    testdir::TempDir tmp{"faults"};
    const fs::path dir = tmp.Path();
    std::unique_ptr<SimBoard> board;
    termios before{};

private:
    int m_slave = -1;
};

inline ::testing::AssertionResult SameSettings(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag) return ::testing::AssertionFailure() << "c_iflag " << a.c_iflag << " vs " << b.c_iflag;
    if (a.c_oflag != b.c_oflag) return ::testing::AssertionFailure() << "c_oflag " << a.c_oflag << " vs " << b.c_oflag;
    if (a.c_cflag != b.c_cflag) return ::testing::AssertionFailure() << "c_cflag " << a.c_cflag << " vs " << b.c_cflag;
    if (a.c_lflag != b.c_lflag) return ::testing::AssertionFailure() << "c_lflag " << a.c_lflag << " vs " << b.c_lflag;
    if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) return ::testing::AssertionFailure() << "c_cc differs";
    if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
        return ::testing::AssertionFailure() << "speed differs";
    return ::testing::AssertionSuccess();
}

// What a viewer saw of one row.
struct Outcome {
    std::string ending;                            // the message it ended with; empty for none
    std::optional<Clock::time_point> endedAt;      // that message, or the first faulty frame, shown
    std::optional<Clock::time_point> triggeredAt;  // when the test's own fault took effect
    int faultyFramesShown = 0;                     // frames sent with the fault, shown exactly
    bool shownAsSent = true;                       // every frame looked at equals the frame sent
    std::optional<bool> answered;                  // a click right after the ending was handled
    std::optional<termios> during;                 // the port's settings while the first frame showed
    double cpuShare = 0;                           // the viewer's processor time / the time it waited
    std::string log;                               // for failure messages
};

class Viewer {
public:
    virtual ~Viewer() = default;
    // Runs the whole row against the board, closing the port at the end as
    // its user would.
    virtual Outcome Run(const Row& row, Com1Board& board) = 0;
    // How the viewer is meant to end a row.
    virtual std::string ExpectedEnding(Ending ending) const = 0;
};

// The real main dialog, in this process, on a display of its own.
std::unique_ptr<Viewer> MakeWindowViewer();
// Ends the toolkit and the display if a window row started them.
void ShutDownWindows();

}  // namespace fault_matrix
