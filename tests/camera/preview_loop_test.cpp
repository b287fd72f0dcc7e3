// The preview loop on a real pseudo-terminal with the simulated board and its faults (the serial suite,
// tests/serial, has the cases both systems share: frames in order without spinning, a silent board, a short
// line).
#include "camera/PreviewLoop.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "camera/Render.h"
#include "tests/TempDir.h"
#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// How much later than its limit a wait may end on a busy machine.
constexpr auto kSlack = 600ms;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

bool WaitFor(const std::function<bool()>& condition, Clock::duration limit = 3s) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A board on COM1 through a device directory of the test's own.
class BoardOnCom1 {
public:
    explicit BoardOnCom1(BoardOptions options) : board(options) {
        setenv("OMBRIX_DOSDEVICES", m_tmp.Path().c_str(), 1);
        started = m_tmp.Ok() && board.Start() && board.Link((m_tmp.Path() / "com1").string());
    }
    ~BoardOnCom1() { board.Stop(); }
    SimBoard board;
    bool started = false;

private:
    testdir::TempDir m_tmp{"loop"};
};

BoardOptions Board(BoardFault fault, bool paced = false, int afterFrames = 0) {
    BoardOptions o;
    o.paced = paced;
    o.fault = fault;
    o.afterFrames = afterFrames;
    o.noiseBytes = fault == BoardFault::NoiseBeforeStart ? 500 : 0;
    o.seed = 7;
    return o;
}

class Preview : public ::testing::Test {
protected:
    void Open(const BoardOptions& options) {
        board = std::make_unique<BoardOnCom1>(options);
        ASSERT_TRUE(board->started);
        port.OpenFromText("1");
        ASSERT_TRUE(port.IsOpen()) << status;
    }
    // Draws (keeps) every frame; ends the run silently after `frames`.
    void DrawUpTo(std::size_t frames) {
        hooks.draw = [this, frames](const FrameBuffer& wbuf) {
            drawn.push_back(wbuf);
            if (drawn.size() >= frames) loop.Abort();
        };
    }
    PreviewEnd Run() {
        const auto t0 = Clock::now();
        const PreviewEnd end = loop.Run(port, hooks);
        took = Clock::now() - t0;
        return end;
    }

    std::string status;
    SerialConnection port{[this](const std::string& s) { status = s; }, nullptr};
    std::unique_ptr<BoardOnCom1> board;
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    std::vector<FrameBuffer> drawn;
    Clock::duration took{};
};

struct SoundCase {
    const char* name;
    BoardFault fault;
};
void PrintTo(const SoundCase& c, std::ostream* os) { *os << c.name; }


class PreviewFrames : public Preview, public ::testing::WithParamInterface<SoundCase> {};

// What is drawn is exactly what the board sent, noise and odd values and all.
TEST_P(PreviewFrames, DrawsTheFramesTheBoardSent) {
    Open(Board(GetParam().fault));
    DrawUpTo(3);
    EXPECT_EQ(Run(), PreviewEnd::Aborted);
    const auto sent = board->board.SentFrames();
    ASSERT_EQ(drawn.size(), 3u);
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(drawn[i], sent[i]) << i;
    EXPECT_EQ(board->board.RequestsSeen(), 3);
    EXPECT_TRUE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(Boards, PreviewFrames,
                         ::testing::Values(SoundCase{"sound", BoardFault::None},
                                           SoundCase{"noise_before_start", BoardFault::NoiseBeforeStart},
                                           SoundCase{"header_words", BoardFault::HeaderWords},
                                           SoundCase{"high_values", BoardFault::HighValues},
                                           SoundCase{"one_value", BoardFault::OneValue}),
                         [](const auto& info) { return std::string(info.param.name); });

// The board leaves "A$B" after every frame. Each frame waits to be drawn
// until those bytes are queued, so they are there when the next request
// goes out; the frames after them are the board's, exactly.
TEST_F(Preview, AStrayStartByteAfterEveryFrameShiftsNoFrame) {
    Open(Board(BoardFault::StrayStart));
    hooks.draw = [this](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        EXPECT_TRUE(WaitFor([&] { return port.BytesInQueue() >= 3; })) << "the stray bytes never came";
        if (drawn.size() >= 4) loop.Abort();
    };
    EXPECT_EQ(Run(), PreviewEnd::Aborted);
    const auto sent = board->board.SentFrames();
    ASSERT_EQ(drawn.size(), 4u);
    ASSERT_EQ(sent.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(drawn[i], sent[i]) << i;
    EXPECT_EQ(board->board.RequestsSeen(), 4);
}

// The header words the board sends do not reach the picture.
TEST_F(Preview, HeaderWordsChangeNothingOnScreen) {
    Open(Board(BoardFault::HeaderWords));
    DrawUpTo(2);
    EXPECT_EQ(Run(), PreviewEnd::Aborted);
    ASSERT_EQ(drawn.size(), 2u);
    BoardOptions plain = Board(BoardFault::None);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        const FrameBuffer same = MakeBoardFrame(i, plain);
        bool headersDiffer = false;
        for (int y = 0; y < kFrameHeight; ++y)
            headersDiffer |= drawn[i][static_cast<std::size_t>(y * kLineWords)] != same[static_cast<std::size_t>(y * kLineWords)];
        EXPECT_TRUE(headersDiffer) << "the board's header words should differ from the plain frame";
        RgbImage a, b;
        const MinMax ma = RenderFrame(drawn[i], a, kFixedColourMap), mb = RenderFrame(same, b, kFixedColourMap);
        EXPECT_EQ(FormatMinMax(ma), FormatMinMax(mb));
        for (int y = 0; y < kFrameHeight; ++y)
            for (int x = 0; x < kFrameWidth; ++x) ASSERT_EQ(a.GetPixel(x, y), b.GetPixel(x, y));
    }
}

// Every way the board can leave the loop waiting ends as a failure, within
// the wait's limit, with the port still open.
struct WaitCase {
    const char* name;
    BoardFault fault;
    int afterFrames;
    std::chrono::milliseconds limit;  // the wait that must end it
};
void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }


class PreviewWaits : public Preview, public ::testing::WithParamInterface<WaitCase> {};

TEST_P(PreviewWaits, EndAsFailureWithinTheLimit) {
    const WaitCase& c = GetParam();
    Open(Board(c.fault, /*paced=*/false, c.afterFrames));
    DrawUpTo(100);
    EXPECT_EQ(Run(), PreviewEnd::Failure);
    EXPECT_EQ(drawn.size(), static_cast<std::size_t>(c.afterFrames));
    EXPECT_GE(took, c.limit);
    EXPECT_LE(took, c.limit + kSlack) << Seconds(took) << " s";
    EXPECT_TRUE(port.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PreviewWaits,
    ::testing::Values(WaitCase{"silent_mid_line", BoardFault::SilentMidLine, 2, link_limits::kSilence},
                      WaitCase{"endless_noise", BoardFault::EndlessNoise, 1, link_limits::kStartByte}),
    [](const auto& info) { return std::string(info.param.name); });

// A board that hangs up mid-frame and waits for its last bytes to be taken
// meets a loop that takes nothing short of a line: the silence ends it.
TEST_F(Preview, HangUpFaultEndsWithinTheSilenceLimit) {
    Open(Board(BoardFault::HangUp, /*paced=*/false, 1));
    DrawUpTo(100);
    EXPECT_EQ(Run(), PreviewEnd::Failure);
    EXPECT_EQ(drawn.size(), 1u);
    EXPECT_LE(took, link_limits::kSilence + kSlack);
}

struct VanishCase {
    const char* name;
    bool inDispatch;  // else after drawing the first frame
};
void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }


class PreviewVanish : public Preview, public ::testing::WithParamInterface<VanishCase> {};

// The device going away (unplugged) ends the run at once, not after a limit.
TEST_P(PreviewVanish, EndsAtOnce) {
    Open(Board(BoardFault::None, /*paced=*/true));
    Clock::time_point gone{};
    auto hangUp = [&] {
        board->board.HangUp();
        gone = Clock::now();
    };
    if (GetParam().inDispatch) {
        hooks.dispatch = hangUp;
        DrawUpTo(100);
    } else {
        hooks.draw = [&](const FrameBuffer& wbuf) {
            drawn.push_back(wbuf);
            hangUp();
        };
    }
    EXPECT_EQ(Run(), PreviewEnd::Failure);
    EXPECT_LE(Clock::now() - gone, 200ms);
    EXPECT_EQ(drawn.size(), GetParam().inDispatch ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Where, PreviewVanish,
                         ::testing::Values(VanishCase{"waiting_for_a_line", true},
                                           VanishCase{"before_the_request", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
