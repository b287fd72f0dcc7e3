// The fault matrix: every way the board misbehaves, against every viewer, with one set of checks.
#include <gtest/gtest.h>
#include <png.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera/PreviewLoop.h"
#include "tests/camera/independent_render.h"
#include "tests/tools/ChildProcess.h"
#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tool_test::ChildProcess;

// From the moment the board misbehaves to the viewer showing the right ending.
constexpr auto kWithin = 1500ms;
// The viewer's processor time over its whole run, as a share of the time it
// ran: a viewer that spins while it waits uses all of it. Loose on purpose.
constexpr double kMostCpuShare = 0.20;
// No row runs anywhere near this long; it only keeps a broken one from hanging.
constexpr auto kGiveUp = 10s;

constexpr const char* kFailure = "Data Acquisition Failure.";

// What the test itself does to the run once the first frame has been shown.
enum class Trigger {
    None,
    RemoveDevice,  // the far end of the terminal closed and its link gone, as unplugging would
    ClosePort,     // the window: Close COM Port; the headless viewer has no such button: SIGTERM
};

enum class Ending {
    Failure,   // "Data Acquisition Failure."
    Pictures,  // the faulty frames shown as they are, the run going on
    PortClosed,
};

struct Row {
    const char* name;
    BoardFault fault;
    int lateMs;
    Trigger trigger;
    Ending ending;
    bool deviceStays;  // the port is still there afterwards, so its settings can be read back
};

// Every fault starts after one sound frame, so each run first shows that the
// viewer works and then what the fault does to it.
constexpr int kSoundFrames = 1;
// Frames a Pictures row lets the viewer draw: the sound one and two faulty ones.
constexpr int kPictureFrames = 3;

const Row kRows[] = {
    {"short_line", BoardFault::ShortLine, 0, Trigger::None, Ending::Failure, true},
    {"silent_before_start", BoardFault::SilentAfter, 0, Trigger::None, Ending::Failure, true},
    {"silent_mid_line", BoardFault::SilentMidLine, 0, Trigger::None, Ending::Failure, true},
    {"endless_noise", BoardFault::EndlessNoise, 0, Trigger::None, Ending::Failure, true},
    {"hang_up_mid_frame", BoardFault::HangUp, 0, Trigger::None, Ending::Failure, false},
    {"device_removed", BoardFault::None, 0, Trigger::RemoveDevice, Ending::Failure, false},
    {"port_closed", BoardFault::None, 0, Trigger::ClosePort, Ending::PortClosed, true},
    {"high_values", BoardFault::HighValues, 0, Trigger::None, Ending::Pictures, true},
    {"one_value", BoardFault::OneValue, 0, Trigger::None, Ending::Pictures, true},
    {"late_answer", BoardFault::Late, 300, Trigger::None, Ending::Pictures, true},
};

Clock::time_point FromBoard(std::int64_t monotonicNs) {
    // steady_clock is CLOCK_MONOTONIC, the board's clock.
    return Clock::time_point(std::chrono::nanoseconds(monotonicNs));
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// ---- the board on COM1 ------------------------------------------------------

// A paced board linked as COM1 in a private device directory. The test holds
// the terminal open itself and gives it settings no viewer would choose, so
// "put back as before" can be told from "left as the viewer set it".
class Com1Board {
public:
    explicit Com1Board(const Row& row) {
        dir = fs::temp_directory_path() / ("ombrix-faults-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "dosdevices");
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
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // False (with a failure added) when the board cannot be set up.
    bool Start() {
        if (!board->Start() || !board->Link(Link().string())) return false;
        m_slave = open(board->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_slave < 0) return false;
        termios t{};
        if (tcgetattr(m_slave, &t) != 0) return false;
        t.c_iflag = ICRNL | IGNBRK;
        t.c_oflag = OPOST | ONLCR;
        t.c_cflag = CS7 | PARENB | CREAD | CLOCAL | HUPCL;
        t.c_lflag = ICANON | ISIG | IEXTEN;
        t.c_cc[VMIN] = 3;
        t.c_cc[VTIME] = 7;
        cfsetispeed(&t, B9600);
        cfsetospeed(&t, B9600);
        if (tcsetattr(m_slave, TCSANOW, &t) != 0) return false;
        return Settings(&before);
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

    fs::path dir;
    std::unique_ptr<SimBoard> board;
    termios before{};

private:
    int m_slave = -1;
};

::testing::AssertionResult SameSettings(const termios& a, const termios& b) {
    if (a.c_iflag != b.c_iflag) return ::testing::AssertionFailure() << "c_iflag " << a.c_iflag << " vs " << b.c_iflag;
    if (a.c_oflag != b.c_oflag) return ::testing::AssertionFailure() << "c_oflag " << a.c_oflag << " vs " << b.c_oflag;
    if (a.c_cflag != b.c_cflag) return ::testing::AssertionFailure() << "c_cflag " << a.c_cflag << " vs " << b.c_cflag;
    if (a.c_lflag != b.c_lflag) return ::testing::AssertionFailure() << "c_lflag " << a.c_lflag << " vs " << b.c_lflag;
    if (std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) != 0) return ::testing::AssertionFailure() << "c_cc differs";
    if (cfgetispeed(&a) != cfgetispeed(&b) || cfgetospeed(&a) != cfgetospeed(&b))
        return ::testing::AssertionFailure() << "speed differs";
    return ::testing::AssertionSuccess();
}

// ---- what a viewer saw ------------------------------------------------------

struct Outcome {
    std::string ending;                            // the message it ended with; empty for none
    std::optional<Clock::time_point> endedAt;      // that message, or the first faulty frame, shown
    std::optional<Clock::time_point> triggeredAt;  // when the test made the fault itself
    int faultyFramesShown = 0;                     // frames sent with the fault, shown exactly
    bool shownAsSent = true;                       // every frame shown equals a frame the board sent
    std::optional<bool> answered;                  // a click right after the ending was handled
    std::optional<termios> during;                 // the port's settings while the first frame showed
    double cpuShare = 0;                           // the viewer's processor time / its time running
    std::string log;                               // for failure messages
};

class Viewer {
public:
    virtual ~Viewer() = default;
    virtual const char* Name() const = 0;
    // Runs the whole row against the board, closing the port at the end as
    // its user would.
    virtual Outcome Run(const Row& row, Com1Board& board) = 0;
    // How the viewer is meant to end a row.
    virtual std::string ExpectedEnding(Ending ending) const = 0;
};

// ---- ombrix-capture as a child process ----------------------------------------

struct DecodedPng {
    bool ok = false;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

DecodedPng ReadPng(const fs::path& path) {
    DecodedPng d;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return d;
    image.format = PNG_FORMAT_RGB;
    d.width = static_cast<int>(image.width);
    d.height = static_cast<int>(image.height);
    d.rgb.resize(PNG_IMAGE_SIZE(image));
    d.ok = png_image_finish_read(&image, nullptr, d.rgb.data(), 0, nullptr) != 0;
    return d;
}

bool PngShows(const fs::path& path, const FrameBuffer& frame) {
    const DecodedPng png = ReadPng(path);
    if (!png.ok || png.width != kFrameWidth || png.height != kFrameHeight) return false;
    const render_test::Picture want = render_test::Expected(frame);
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) {
            const std::size_t i = static_cast<std::size_t>(y * kFrameWidth + x) * 3;
            const Rgb& c = want.pixels[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)];
            if (png.rgb[i] != c.r || png.rgb[i + 1] != c.g || png.rgb[i + 2] != c.b) return false;
        }
    return true;
}

std::string ReadOut(const FrameBuffer& frame) {
    const render_test::Picture p = render_test::Expected(frame);
    char text[64];
    std::snprintf(text, sizeof text, "Max= %d, Min= %d", p.maximum, p.minimum);
    return text;
}

double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class CaptureViewer final : public Viewer {
public:
    const char* Name() const override { return "capture"; }

    std::string ExpectedEnding(Ending ending) const override {
        // Interrupted, it finishes the frame in flight, puts the settings
        // back and exits 0 without a message.
        return ending == Ending::Failure ? kFailure : "";
    }

    Outcome Run(const Row& row, Com1Board& board) override {
        Outcome o;
        const fs::path out = board.dir / "out";
        std::vector<std::string> args = {"--port", "1"};
        if (row.ending == Ending::Pictures)
            args.insert(args.end(), {"--frames", std::to_string(kPictureFrames), "--out", out.string()});

        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + board.DosDevices()};
        // Only the viewer is a child of this test process (the board is a
        // thread), so the children's account is the viewer's alone.
        const double cpu0 = ChildrenCpuSeconds();
        const Clock::time_point started = Clock::now();
        ChildProcess child(OMBRIX_CAPTURE_PROGRAM, args, options);
        if (!child.Started()) {
            o.log = "ombrix-capture did not start";
            return o;
        }

        std::vector<std::string> lines;
        std::vector<Clock::time_point> lineAt;
        for (std::string line; child.ReadLine(&line, kGiveUp);) {
            lines.push_back(line);
            lineAt.push_back(Clock::now());
            if (termios t{}; lines.size() == 1 && board.Settings(&t)) o.during = t;
            if (lines.size() == 1 && row.trigger == Trigger::RemoveDevice) {
                board.Remove();
                o.triggeredAt = Clock::now();
            }
            if (lines.size() == 1 && row.trigger == Trigger::ClosePort) {
                o.triggeredAt = Clock::now();
                child.Signal(SIGTERM);
            }
        }
        const int status = child.Wait(kGiveUp);
        const Clock::time_point ended = Clock::now();
        o.cpuShare = (ChildrenCpuSeconds() - cpu0) / Seconds(ended - started);
        o.log = "exit " + std::to_string(status) + ", stderr: " + child.Err();

        if (status == 0 && child.Err().empty()) {
            o.ending = "";
        } else if (status == 1 && child.Err() == std::string(kFailure) + "\n") {
            o.ending = kFailure;
        } else {
            o.ending = "exit " + std::to_string(status) + ": " + child.Err();
        }

        // Every line printed is the read-out of the frame the board sent in
        // that place; the pictures written are those frames.
        const std::vector<FrameBuffer> sent = board.board->SentFrames();
        if (lines.size() > sent.size()) o.shownAsSent = false;
        for (std::size_t i = 0; i < lines.size() && i < sent.size(); ++i) {
            bool same = lines[i] == ReadOut(sent[i]);
            if (row.ending == Ending::Pictures) {
                char name[32];
                std::snprintf(name, sizeof name, "frame-%05zu.png", i + 1);
                same = same && PngShows(out / name, sent[i]);
            }
            if (!same) o.shownAsSent = false;
            if (same && i >= static_cast<std::size_t>(kSoundFrames)) {
                if (o.faultyFramesShown == 0) o.endedAt = lineAt[i];
                ++o.faultyFramesShown;
            }
        }
        if (row.ending != Ending::Pictures) o.endedAt = ended;
        return o;
    }
};

// ---- the matrix -------------------------------------------------------------

using ViewerFactory = std::unique_ptr<Viewer> (*)();

struct ViewerKind {
    const char* name;
    ViewerFactory make;
};

const ViewerKind kViewers[] = {
    {"capture", [] { return std::unique_ptr<Viewer>(new CaptureViewer); }},
};

void PrintTo(const ViewerKind& v, std::ostream* os) { *os << v.name; }
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class FaultMatrix : public ::testing::TestWithParam<std::tuple<ViewerKind, Row>> {};

TEST_P(FaultMatrix, EndsRightlyAndSoonWithThePortAsBefore) {
    const auto& [kind, row] = GetParam();
    const std::unique_ptr<Viewer> viewer = kind.make();
    Com1Board board(row);
    ASSERT_TRUE(board.Start()) << std::strerror(errno);

    const Outcome o = viewer->Run(row, board);
    SCOPED_TRACE(o.log);

    EXPECT_EQ(o.ending, viewer->ExpectedEnding(row.ending));
    EXPECT_TRUE(o.shownAsSent) << "a frame shown is not the frame the board sent";
    if (row.ending == Ending::Pictures) {
        EXPECT_EQ(o.faultyFramesShown, kPictureFrames - kSoundFrames);
    }

    // The fault as the board recorded it, or as the test made it.
    std::optional<Clock::time_point> fault = o.triggeredAt;
    if (row.trigger == Trigger::None && board.board->FaultTime()) fault = FromBoard(*board.board->FaultTime());
    ASSERT_TRUE(fault.has_value()) << "the fault never happened";
    ASSERT_TRUE(o.endedAt.has_value()) << "the ending never showed";
    EXPECT_LE(*o.endedAt - *fault, kWithin) << Seconds(*o.endedAt - *fault) << " s after the fault";

    if (o.answered.has_value()) {
        EXPECT_TRUE(*o.answered) << "the click after the ending was not handled";
    }

    if (row.deviceStays) {
        // Else "put back" could not be told from "never changed".
        ASSERT_TRUE(o.during.has_value());
        EXPECT_FALSE(SameSettings(*o.during, board.before)) << "the viewer ran on the settings it found";
        termios after{};
        ASSERT_TRUE(board.Settings(&after));
        EXPECT_TRUE(SameSettings(after, board.before)) << "the port's settings were not put back";
    }

    EXPECT_LT(o.cpuShare, kMostCpuShare) << "the viewer spun";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(kViewers), ::testing::ValuesIn(kRows)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
