// The board's own record of when a fault showed and when each frame's last byte went out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/tools/TerminalClient.h"
#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
using board_test::Clock;
using board_test::ReadEnd;
using board_test::TerminalClient;

constexpr std::size_t kAnswerBytes = kFrameBytes + 1;  // '$' and the frame

std::int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

BoardOptions Options(BoardFault fault, bool paced, int afterFrames = 1) {
    BoardOptions o;
    o.paced = paced;
    o.fault = fault;
    o.afterFrames = afterFrames;
    return o;
}

TEST(BoardTimes, EveryWholeFrameHasItsLastByteTimeAndNoFaultIsRecorded) {
    SimBoard board(Options(BoardFault::None, /*paced=*/true));
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    TerminalClient client(board.DevicePath());
    ASSERT_TRUE(client.Ok());

    for (int frame = 0; frame < 2; ++frame) {
        const std::int64_t asked = NowNs();
        ASSERT_TRUE(client.Request());
        std::vector<std::uint8_t> got;
        ASSERT_EQ(client.ReadUntil(got, kAnswerBytes, Clock::now() + 5s), ReadEnd::Complete);
        const std::int64_t received = NowNs();

        // Stamped right after the last write, which the reader may beat.
        const auto deadline = Clock::now() + 5s;
        while (board.FrameTimes().size() < static_cast<std::size_t>(frame + 1) && Clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        const auto times = board.FrameTimes();
        ASSERT_EQ(times.size(), static_cast<std::size_t>(frame + 1));
        EXPECT_EQ(times.back().index, static_cast<std::uint64_t>(frame));
        // Paced as the line would carry it, the last byte cannot go out before
        // the whole answer's wire time has passed since the request.
        const std::int64_t wireNs = static_cast<std::int64_t>(kAnswerBytes) * 1'000'000'000 / kBoardBytesPerSecond;
        EXPECT_GE(times.back().lastByte, asked + wireNs * 9 / 10);
        EXPECT_LE(times.back().lastByte, received);
    }
    EXPECT_FALSE(board.FaultTime().has_value());
}

struct FaultCase {
    const char* name;
    BoardFault fault;
    std::size_t bytesBeforeFault;  // what the viewer gets after the sound frame, up to the fault
    bool endsTheFrame;             // no whole frame comes after the fault
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class BoardFaultTime : public ::testing::TestWithParam<FaultCase> {};

// The fault is stamped when it shows on the line: after the sound frame was
// taken and the next request made, and no later than the viewer could see it.
TEST_P(BoardFaultTime, IsStampedWhenTheFaultShows) {
    const FaultCase& c = GetParam();
    SimBoard board(Options(c.fault, /*paced=*/false));
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    TerminalClient client(board.DevicePath());
    ASSERT_TRUE(client.Ok());

    ASSERT_TRUE(client.Request());
    std::vector<std::uint8_t> got;
    ASSERT_EQ(client.ReadUntil(got, kAnswerBytes, Clock::now() + 5s), ReadEnd::Complete);
    EXPECT_FALSE(board.FaultTime().has_value());

    const std::int64_t asked = NowNs();
    ASSERT_TRUE(client.Request());
    got.clear();
    if (c.bytesBeforeFault > 0) {
        ASSERT_EQ(client.ReadUntil(got, c.bytesBeforeFault, Clock::now() + 5s), ReadEnd::Complete);
    }
    // Nothing is read past the fault; the stamp must be there by the time it showed.
    const auto deadline = Clock::now() + 5s;
    while (!board.FaultTime() && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const std::int64_t seen = NowNs();
    ASSERT_TRUE(board.FaultTime().has_value());
    EXPECT_GE(*board.FaultTime(), asked);
    EXPECT_LE(*board.FaultTime(), seen);
    // A frame the fault cuts (or never sends) has no time: only whole frames are stamped.
    if (c.endsTheFrame) {
        EXPECT_EQ(board.FrameTimes().size(), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BoardFaultTime,
    ::testing::Values(
        FaultCase{"short_line", BoardFault::ShortLine, 1 + kBoardCutLine * kLineBytes + kBoardCutBytes, true},
        FaultCase{"silent_after", BoardFault::SilentAfter, 0, true},
        FaultCase{"endless_noise", BoardFault::EndlessNoise, 1, true},
        FaultCase{"high_values", BoardFault::HighValues, 1, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BoardTimes, HangUpIsStampedWhenItIsCalled) {
    SimBoard board(Options(BoardFault::None, /*paced=*/true));
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    const std::int64_t before = NowNs();
    board.HangUp();
    const std::int64_t after = NowNs();
    ASSERT_TRUE(board.FaultTime().has_value());
    EXPECT_GE(*board.FaultTime(), before);
    EXPECT_LE(*board.FaultTime(), after);
}

}  // namespace
