// The fault matrix: every way the board misbehaves, against every viewer, with one set of checks.
#include <sys/resource.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "tests/camera/png_file.h"
#include "tests/faults/FaultMatrix.h"
#include "tests/tools/ChildProcess.h"

namespace fault_matrix {
namespace {

using tool_test::ChildProcess;

const Row kRows[] = {
    {"short_line", BoardFault::ShortLine, 0, Trigger::None, Ending::Failure, true, false, kWithin},
    {"silent_before_start", BoardFault::SilentAfter, 0, Trigger::None, Ending::Failure, true, false, kWithin},
    {"silent_mid_line", BoardFault::SilentMidLine, 0, Trigger::None, Ending::Failure, true, false, kWithin},
    {"endless_noise", BoardFault::EndlessNoise, 0, Trigger::None, Ending::Failure, true, true, kWithin},
    {"hang_up_mid_frame", BoardFault::HangUp, 0, Trigger::None, Ending::Failure, false, false, kWithin},
    {"device_removed", BoardFault::None, 0, Trigger::RemoveDevice, Ending::Failure, false, false, kWithin},
    {"port_closed", BoardFault::None, 0, Trigger::ClosePort, Ending::PortClosed, true, false, kWithin},
    {"high_values", BoardFault::HighValues, 0, Trigger::None, Ending::Pictures, true, false, kWithin},
    {"one_value", BoardFault::OneValue, 0, Trigger::None, Ending::Pictures, true, false, kWithin},
    {"late_answer", BoardFault::Late, 300, Trigger::None, Ending::Pictures, true, false, kWithin},
    // A byte every 0.9 s after '$': never silent for the silence limit.
    {"trickle", BoardFault::Trickle, 0, Trigger::None, Ending::Failure, true, false, kTrickleWithin},
    // About 0.3 s of pauses between the lines of every frame, well inside its deadline.
    {"pauses_between_lines", BoardFault::LinePause, 0, Trigger::None, Ending::Pictures, true, false, kWithin},
};

// ---- ombrix-capture as a child process ----------------------------------------

using png_test::DecodedPng;
using png_test::ReadPng;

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

// What the operator is told: stderr without the serial layer's debug trace,
// whose lines depend on which call happened to meet the fault first.
std::string WithoutTrace(const std::string& err) {
    std::string kept;
    std::size_t start = 0;
    while (start < err.size()) {
        std::size_t end = err.find('\n', start);
        end = end == std::string::npos ? err.size() : end + 1;
        if (err.compare(start, 6, "comm: ") != 0) kept.append(err, start, end - start);
        start = end;
    }
    return kept;
}

double ChildrenCpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

class CaptureViewer final : public Viewer {
public:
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

        const std::string told = WithoutTrace(child.Err());
        if (status == 0 && told.empty()) {
            o.ending = "";
        } else if (status == 1 && told == std::string(kFailure) + "\n") {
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
#ifdef OMBRIX_FAULTS_WINDOW
    {"window", MakeWindowViewer},
#endif
};

void PrintTo(const ViewerKind& v, std::ostream* os) { *os << v.name; }

class FaultMatrix : public ::testing::TestWithParam<std::tuple<ViewerKind, Row>> {};

TEST_P(FaultMatrix, EndsRightlyAndSoonWithThePortAsBefore) {
    const auto& [kind, row] = GetParam();
    const std::unique_ptr<Viewer> viewer = kind.make();
    Com1Board board(row);
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;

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
    EXPECT_LE(*o.endedAt - *fault, row.within) << Seconds(*o.endedAt - *fault) << " s after the fault";
    // For reading the figures of a run (ctest -V).
    std::printf("ended %.3f s after the fault; processor share %.3f\n", Seconds(*o.endedAt - *fault), o.cpuShare);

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

    EXPECT_LT(o.cpuShare, row.busyLine ? kBusyLineCpuShare : kMostCpuShare) << "the viewer spun";
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix,
                         ::testing::Combine(::testing::ValuesIn(kViewers), ::testing::ValuesIn(kRows)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

// A signal while the board trickles: the frame in flight can neither be
// finished nor dropped, so its deadline ends the run and the program with it,
// with the port's settings put back.
class CaptureDuringATrickle : public ::testing::TestWithParam<int> {};

TEST_P(CaptureDuringATrickle, ExitsWithinTheFrameDeadlineOfASignal) {
    const Row row{"trickle", BoardFault::Trickle, 0, Trigger::None, Ending::Failure, true, false, kTrickleWithin};
    Com1Board board(row);
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    ChildProcess::Options options;
    options.env = {"OMBRIX_DOSDEVICES=" + board.DosDevices()};
    ChildProcess child(OMBRIX_CAPTURE_PROGRAM, {"--port", "1"}, options);
    ASSERT_TRUE(child.Started());
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, kGiveUp)) << child.Err();  // the sound frame

    // The trickle has begun once its start byte is out.
    const Clock::time_point giveUp = Clock::now() + kGiveUp;
    while (!board.board->FaultTime() && Clock::now() < giveUp) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(board.board->FaultTime().has_value());
    const Clock::time_point signalled = Clock::now();
    ASSERT_TRUE(child.Signal(GetParam()));
    const int status = child.Wait(kGiveUp);
    const Clock::duration took = Clock::now() - signalled;

    EXPECT_EQ(status, 1) << child.Err();
    EXPECT_EQ(WithoutTrace(child.Err()), std::string(kFailure) + "\n");
    EXPECT_LE(took, kTrickleWithin) << Seconds(took) << " s after the signal";
    termios after{};
    ASSERT_TRUE(board.Settings(&after));
    EXPECT_TRUE(SameSettings(after, board.before)) << "the port's settings were not put back";
}

INSTANTIATE_TEST_SUITE_P(Signals, CaptureDuringATrickle, ::testing::Values(SIGINT, SIGTERM),
                         [](const auto& info) { return std::string(info.param == SIGINT ? "sigint" : "sigterm"); });

}  // namespace
}  // namespace fault_matrix
