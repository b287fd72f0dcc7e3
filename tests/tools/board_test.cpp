// The simulated board, in process: its picture, the wire protocol, pacing and faults.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "TerminalClient.h"
#include "tests/TempDir.h"
#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
using board_test::Clock;
using board_test::Decode;
using board_test::Encode;
using board_test::ReadEnd;
using board_test::TerminalClient;

// Runs a SimBoard inside the test process and talks to it over its pseudo-terminal, as a viewer
// would. The picture tests call MakeBoardFrame directly; the wire, fault and timing tests start a
// board, keep its options, and compare what the client reads with frames recomputed from those
// options. Frames are numbered from 0 in the order the board answers, across clients too, so a
// test has to count its earlier requests to know the next index. The link tests watch a symlink in
// a temporary directory from its making until the board stops.
constexpr std::size_t kAnswerBytes = kFrameBytes + 1;  // '$' and the frame
// Bounds waits for things that should happen, so a passing run does not normally spend it.
constexpr auto kDeadline = 5s;
// Silence this long counts as the end of an answer. Passing tests wait it out in full, so raising
// it slows them all.
constexpr auto kQuiet = 250ms;

// Sets the pacing and the seed and leaves the other options at their defaults. The fault tests
// start from this and add their fault.
BoardOptions Unpaced(std::uint32_t seed = 1) {
    BoardOptions o;
    o.paced = false;
    o.seed = seed;
    return o;
}

// Reads through FramePixel, so the header words at the start of a line do not count; SoundHeaders
// looks at those.
std::uint16_t MaxPixel(const FrameBuffer& f) {
    std::uint16_t m = 0;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) m = std::max(m, FramePixel(f, x, y));
    return m;
}

// Returns x first, then y. The strict comparison keeps the first of equal pixels in row order, so
// a flat picture gives {0, 0}.
std::pair<int, int> BrightestAt(const FrameBuffer& f) {
    std::pair<int, int> at{0, 0};
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            if (FramePixel(f, x, y) > FramePixel(f, at.first, at.second)) at = {x, y};
    return at;
}

// Leaves the header words out, unlike == on two FrameBuffers. The header_words case needs that
// difference to show that its damage stays off the pixels.
bool PixelsEqual(const FrameBuffer& a, const FrameBuffer& b) {
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x)
            if (FramePixel(a, x, y) != FramePixel(b, x, y)) return false;
    return true;
}

// A line opens with two words: its row number, then the low 16 bits of the frame index. Frame
// 65537 therefore carries 1 in the second word.
bool SoundHeaders(const FrameBuffer& f, std::uint64_t index) {
    for (int y = 0; y < kFrameHeight; ++y) {
        if (f[static_cast<std::size_t>(y * kLineWords)] != y ||
            f[static_cast<std::size_t>(y * kLineWords + 1)] != (index & 0xFFFF))
            return false;
    }
    return true;
}

// Waits on a condition with a deadline.
bool Eventually(const std::function<bool()>& condition) {
    const auto deadline = Clock::now() + kDeadline;
    while (!condition()) {
        // The deadline is looked at after the condition, so a condition that already holds returns
        // without sleeping, and one that comes true during the last sleep still counts.
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);  // looks again, leaving the board its processor
    }
    return true;
}

// ---- the picture ---------------------------------------------------------

TEST(BoardPicture, IsAFunctionOfIndexAndSeed) {
    const BoardOptions one = Unpaced(1);
    const BoardOptions two = Unpaced(2);
    // Two calls with equal arguments would differ if the picture drew on state kept between calls.
    EXPECT_EQ(MakeBoardFrame(3, one), MakeBoardFrame(3, one));
    EXPECT_NE(MakeBoardFrame(3, one), MakeBoardFrame(4, one));
    EXPECT_NE(MakeBoardFrame(3, one), MakeBoardFrame(3, two));
    // Pacing is about the line, not the picture.
    BoardOptions paced = one;
    paced.paced = true;
    EXPECT_EQ(MakeBoardFrame(3, one), MakeBoardFrame(3, paced));
}

TEST(BoardPicture, StaysWithinFourteenBitsWithSoundHeaders) {
    // The seeds include both ends of the 32-bit range, 0 and 0xFFFFFFFF.
    for (std::uint32_t seed : {0u, 1u, 99u, 0xFFFFFFFFu}) {
        // Steps of 7 from 0 to 294 give 43 frames for a seed, enough to follow the spot without
        // making all 300.
        for (std::uint64_t i = 0; i < 300; i += 7) {
            const FrameBuffer f = MakeBoardFrame(i, Unpaced(seed));
            // 16383 is 2^14 - 1, the largest value fourteen bits hold.
            ASSERT_LE(MaxPixel(f), 16383) << "seed " << seed << " frame " << i;
            ASSERT_TRUE(SoundHeaders(f, i)) << "seed " << seed << " frame " << i;
        }
    }
}

TEST(BoardPicture, BrightSpotDriftsOverAGradient) {
    const BoardOptions o = Unpaced(1);
    const FrameBuffer first = MakeBoardFrame(0, o);
    const FrameBuffer later = MakeBoardFrame(15, o);
    const auto [x0, y0] = BrightestAt(first);
    const auto [x1, y1] = BrightestAt(later);
    // The distance is the sum of the steps across and down: a move of 3 and 3 gives 6 and passes,
    // one of 3 and 2 gives 5 and fails.
    EXPECT_GT(std::abs(x1 - x0) + std::abs(y1 - y0), 5) << "the spot should have moved";

    // The spot stands well above the picture's median.
    std::vector<std::uint16_t> values;
    for (int y = 0; y < kFrameHeight; ++y)
        for (int x = 0; x < kFrameWidth; ++x) values.push_back(FramePixel(first, x, y));
    // nth_element puts just the middle value in its sorted place, which is all a median needs. The
    // rest of the vector stays unsorted, so no other element may be read as a rank.
    std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
    EXPECT_GT(FramePixel(first, x0, y0), values[values.size() / 2] + 3000);

    // Away from the spot, the picture brightens to the right and downwards.
    const auto at = [&](int x, int y) { return static_cast<int>(FramePixel(first, x, y)); };
    // The gradient is measured along an edge in the half away from the spot, whose own brightness
    // would swamp it. With 60 lines, a spot at row 10 gives row 59 and one at row 40 gives row 0.
    const int farRow = y0 < kFrameHeight / 2 ? kFrameHeight - 1 : 0;
    const int farColumn = x0 < kFrameWidth / 2 ? kFrameWidth - 1 : 0;
    // Columns 10 and 70 are 60 apart, so a rise above 3000 means more than 50 a column on average.
    // The next check asks for more than 25 a row over 40 rows.
    EXPECT_GT(at(70, farRow) - at(10, farRow), 3000);
    EXPECT_GT(at(farColumn, 50) - at(farColumn, 10), 1000);
}

TEST(BoardFaultNames, RoundTripAndRefuseOthers) {
    // The list is written out by hand, so a new fault has to be added here to be covered.
    for (BoardFault f : {BoardFault::None, BoardFault::ShortLine, BoardFault::SilentAfter, BoardFault::SilentMidLine,
                         BoardFault::NoiseBeforeStart, BoardFault::EndlessNoise, BoardFault::HeaderWords,
                         BoardFault::HighValues, BoardFault::OneValue, BoardFault::HangUp, BoardFault::Late,
                         BoardFault::Trickle, BoardFault::LinePause, BoardFault::StrayStart}) {
        EXPECT_EQ(ParseBoardFault(BoardFaultName(f)), f) << BoardFaultName(f);
    }
    // Names must match exactly: an empty string, a capital letter, a trailing space or a trailing
    // newline is enough to be refused.
    for (const char* bad : {"", "None", "short", "hang-up ", "late\n"}) EXPECT_FALSE(ParseBoardFault(bad)) << bad;
}

// ---- the wire ------------------------------------------------------------

class BoardWire : public ::testing::Test {
protected:
    // The board starts first, since the client needs the device path that comes with it. The
    // options are kept because ExpectFrame and the tests recompute the expected frames from them.
    void StartBoard(const BoardOptions& o) {
        options = o;
        board = std::make_unique<SimBoard>(o);
        std::string error;
        ASSERT_TRUE(board->Start(error)) << error;
        // rfind with position 0 can match at the very start alone, so this asks whether the path
        // begins with /dev/pts/.
        ASSERT_EQ(board->DevicePath().rfind("/dev/pts/", 0), 0u) << board->DevicePath();
        client = std::make_unique<TerminalClient>(board->DevicePath());
        ASSERT_TRUE(client->Ok());
    }

    // Reads one sound answer and checks it byte for byte.
    void ExpectFrame(std::uint64_t index) {
        // The buffer is new at each call, so the read has to end exactly with one answer. With
        // several answers waiting, bytes taken beyond it would be lost to the next call.
        std::vector<std::uint8_t> got;
        ASSERT_EQ(client->ReadUntil(got, kAnswerBytes, Clock::now() + kDeadline), ReadEnd::Complete);
        ASSERT_EQ(got[0], kFrameStart);
        // The expected bytes are made from the index the caller names, so a frame skipped or sent
        // twice fails here as well as a damaged one.
        const std::vector<std::uint8_t> want = Encode(MakeBoardFrame(index, options));
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin() + 1)) << "frame " << index;
    }

    BoardOptions options;
    // Declared before the client, and members are destroyed in reverse order, so the viewer's end
    // closes before the board goes away.
    std::unique_ptr<SimBoard> board;
    std::unique_ptr<TerminalClient> client;
};

TEST_F(BoardWire, AnswersTheRequestByteOnlyWithStartAndOneFrame) {
    StartBoard(Unpaced(7));
    // Bytes that are not the request byte, the start byte among them, are ignored.
    ASSERT_TRUE(client->Send({0x00, 0x41, 0xEC, 0xEE, kFrameStart, 0xFF}));
    ASSERT_TRUE(client->Request());
    std::vector<std::uint8_t> got;
    // Reading on until the line is quiet shows that no second answer follows. The limit of three
    // answers leaves room for surplus bytes to show up in the size check.
    EXPECT_EQ(client->ReadUntilQuiet(got, kQuiet, 3 * kAnswerBytes), ReadEnd::TimedOut);
    ASSERT_EQ(got.size(), kAnswerBytes);
    EXPECT_EQ(got[0], kFrameStart);
    const FrameBuffer sent = Decode(got.data() + 1);
    EXPECT_EQ(sent, MakeBoardFrame(0, options));
    EXPECT_TRUE(SoundHeaders(sent, 0));
    // The six ignored bytes must not be counted as requests either.
    EXPECT_EQ(board->RequestsSeen(), 1);
    ASSERT_EQ(board->SentFrames().size(), 1u);
    EXPECT_EQ(board->SentFrames()[0], sent);
}

TEST_F(BoardWire, AnswersEveryRequestInTurnWithTheNextFrame) {
    StartBoard(Unpaced(3));
    // All three requests go out before any answer is read, so the board must remember each of them
    // rather than merge those that arrive while it is sending.
    ASSERT_TRUE(client->Request(3));
    for (std::uint64_t i = 0; i < 3; ++i) ExpectFrame(i);
    ASSERT_TRUE(client->Request());
    ExpectFrame(3);
    EXPECT_EQ(board->RequestsSeen(), 4);
    // The client can hold the last byte before the board has recorded the frame as sent, so the
    // count is waited for.
    ASSERT_TRUE(Eventually([&] { return board->SentFrames().size() == 4; }));
    const auto frames = board->SentFrames();
    for (std::uint64_t i = 0; i < 4; ++i) EXPECT_EQ(frames[i], MakeBoardFrame(i, options));
    EXPECT_NE(frames[0], frames[1]);
}

TEST_F(BoardWire, ServesTheNextViewerAfterOneHasClosed) {
    StartBoard(Unpaced(1));
    ASSERT_TRUE(client->Request());
    ExpectFrame(0);
    // The old client closes before the new one opens, leaving a moment with no viewer on the
    // terminal. The board must live through that and keep the same device path.
    client.reset();
    client = std::make_unique<TerminalClient>(board->DevicePath());
    ASSERT_TRUE(client->Ok());
    ASSERT_TRUE(client->Request());
    // The index goes on from the first viewer: the count belongs to the board, not to a
    // connection.
    ExpectFrame(1);
}

TEST_F(BoardWire, PacesLikeA230400BaudLine) {
    BoardOptions o;
    o.paced = true;
    StartBoard(o);
    // Two requests make the measured stretch cover the passage from one answer to the next as well
    // as the bytes inside a frame.
    ASSERT_TRUE(client->Request(2));
    // The clock starts at the first byte, so the request's own trip is not counted.
    std::vector<std::uint8_t> got;
    ASSERT_EQ(client->ReadUntil(got, 1, Clock::now() + kDeadline), ReadEnd::Complete);
    const auto start = Clock::now();
    // Whatever had arrived when the clock started is taken off the count below, so the rate covers
    // bytes received during the measured time alone.
    const std::size_t atStart = got.size();
    ASSERT_EQ(client->ReadUntil(got, 2 * kAnswerBytes, Clock::now() + kDeadline), ReadEnd::Complete);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const double rate = static_cast<double>(got.size() - atStart) / seconds;
    std::printf("board pacing: %zu bytes in %.4f s = %.0f bytes/s (line: %d)\n", got.size() - atStart, seconds, rate,
                kBoardBytesPerSecond);
    // Puts the measured rate into the test report, where it can be read even when the test passes.
    RecordProperty("bytes_per_second", std::to_string(static_cast<long>(rate)));
    // The band of 20 percent either way leaves room for scheduling delays on a busy machine.
    EXPECT_GT(rate, 0.8 * kBoardBytesPerSecond);
    EXPECT_LT(rate, 1.2 * kBoardBytesPerSecond);
    EXPECT_EQ(got[0], kFrameStart);
    // The second answer's start byte follows the first frame directly, at offset kAnswerBytes, and
    // its frame begins one byte later.
    EXPECT_EQ(got[kAnswerBytes], kFrameStart);
    EXPECT_EQ(Decode(got.data() + kAnswerBytes + 1), MakeBoardFrame(1, options));
}

TEST_F(BoardWire, HangUpClosesTheFarEnd) {
    StartBoard(Unpaced(1));
    ASSERT_TRUE(client->Request());
    ExpectFrame(0);
    EXPECT_FALSE(board->HungUp());
    board->HangUp();
    EXPECT_TRUE(board->HungUp());
    std::vector<std::uint8_t> got;
    // Asks for a byte that will not come: the read has to end because the terminal hung up, not
    // because the deadline passed.
    EXPECT_EQ(client->ReadUntil(got, 1, Clock::now() + kDeadline), ReadEnd::HungUp);
    EXPECT_TRUE(got.empty());
    struct stat st{};
    // The device node disappears with the board's end, although the client still holds its own end
    // open.
    EXPECT_NE(stat(board->DevicePath().c_str(), &st), 0) << "the terminal should be gone";
}

// ---- faults --------------------------------------------------------------

constexpr int kSoundFirst = 2;  // every case begins its fault after two sound frames
// The cut comes kBoardCutBytes after kBoardCutLine whole lines. The short_line, silent_mid_line
// and hang_up cases share this length and differ in what follows it.
constexpr std::size_t kCutPayload = static_cast<std::size_t>(kBoardCutLine * kLineBytes + kBoardCutBytes);

// Again means an answer of the same size as the faulty one, Nothing means silence although the
// request is counted. HungUp and Skip both end the test before another request is made.
enum class Then { Again, Nothing, HungUp, Skip };

// The table rows fill these fields by position, so a field added or moved here shifts the values
// in all of them.
struct FaultCase {
    const char* name;
    BoardFault fault;
    // Zero with NoiseBeforeStart makes the board use kBoardDefaultNoise, as the
    // noise_default_count row checks.
    int noiseBytes;
    // Also lengthens the silence the test waits for, so a late answer is not taken for none.
    int lateMs;
    int noiseBefore;          // bytes before '$' in the faulty answer; -1: no '$' at all
    std::size_t payload;      // bytes after '$'
    bool hangsUp;             // the board's end goes away after the payload
    Then next;                // what the next request brings
    // The first argument is decoded from the wire; the second is the frame a board without the
    // fault would have sent for the same index and seed.
    std::function<bool(const FrameBuffer& sent, const FrameBuffer& sound)> check;  // whole frames only
};

// GoogleTest finds this by argument lookup and shows the case by name; otherwise it would print
// the struct as raw bytes.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// BoardWire already derives from ::testing::Test, so the parameter comes through
// WithParamInterface. TestWithParam would bring in a second Test base.
class BoardFaults : public BoardWire, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(BoardFaults, MisbehavesAsAsked) {
    const FaultCase& c = GetParam();
    BoardOptions o = Unpaced(11);
    o.fault = c.fault;
    o.afterFrames = kSoundFirst;
    o.noiseBytes = c.noiseBytes;
    o.lateMs = c.lateMs;
    StartBoard(o);

    ASSERT_TRUE(client->Request(kSoundFirst));
    for (int i = 0; i < kSoundFirst; ++i) ExpectFrame(static_cast<std::uint64_t>(i));

    // Taken before the request is sent, so the delay measured from here cannot come out shorter
    // than the board's own.
    const auto asked = Clock::now();
    ASSERT_TRUE(client->Request());
    std::vector<std::uint8_t> got;
    // For the late case this is 300 + 250 = 550 ms; for rows without a delay it is 250 ms.
    const auto quiet = std::chrono::milliseconds(c.lateMs) + kQuiet;
    ReadEnd end = client->ReadUntil(got, 1, asked + quiet);
    // Stamped before the rest is drained, because the late check below is about the first byte.
    const auto firstByte = Clock::now();
    // Adds to the bytes already read. The size limit is what ends this read under endless noise,
    // where the line never falls quiet.
    if (end != ReadEnd::HungUp) end = client->ReadUntilQuiet(got, quiet, 3 * kAnswerBytes);
    EXPECT_EQ(end == ReadEnd::HungUp, c.hangsUp);
    EXPECT_EQ(board->HungUp(), c.hangsUp);

    // Takes the first '$' as the start, so the offset check below also requires the noise ahead of
    // it to be free of that byte.
    const auto start = std::find(got.begin(), got.end(), kFrameStart);
    if (c.noiseBefore < 0) {
        EXPECT_EQ(start, got.end()) << "no start byte expected";
        if (c.fault == BoardFault::EndlessNoise) {
            EXPECT_EQ(got.size(), 3 * kAnswerBytes) << "noise without end";
        }
    } else {
        ASSERT_NE(start, got.end());
        EXPECT_EQ(start - got.begin(), c.noiseBefore);
        // Everything after '$' counts as payload, so a stray byte behind the frame fails the size
        // check.
        const std::size_t payload = static_cast<std::size_t>(got.end() - start - 1);
        EXPECT_EQ(payload, c.payload);
        // The comparison below runs for as many bytes as arrived, so a longer payload would read
        // past the end of wantBytes.
        ASSERT_LE(payload, kFrameBytes);
        // Made from options that include the fault, so damage to the frame's content is expected
        // byte for byte. A cut payload is compared as a prefix.
        const FrameBuffer want = MakeBoardFrame(kSoundFirst, o);
        const std::vector<std::uint8_t> wantBytes = Encode(want);
        EXPECT_TRUE(std::equal(start + 1, got.end(), wantBytes.begin())) << "bytes differ from MakeBoardFrame";
        if (payload == kFrameBytes) {
            // The seed has to be the one the board was started with, or the comparisons with the
            // sound frame would say nothing about the fault.
            EXPECT_TRUE(c.check(Decode(&*(start + 1)), MakeBoardFrame(kSoundFirst, Unpaced(11))));
        }
    }
    if (c.lateMs > 0) {
        EXPECT_GE(firstByte - asked, std::chrono::milliseconds(c.lateMs));
    }

    // A frame counts as sent when its whole payload went out: 3 here for the late case, 2 for one
    // that is cut or silent.
    const std::size_t whole = c.payload == kFrameBytes ? kSoundFirst + 1 : kSoundFirst;
    EXPECT_EQ(board->SentFrames().size(), whole);

    if (c.next == Then::Skip || c.next == Then::HungUp) return;
    got.clear();
    ASSERT_TRUE(client->Request());
    // Two sound requests, the faulty one and this one make 4. Waiting for the count proves that
    // the request arrived, so silence afterwards is the board's answer and not a delay.
    ASSERT_TRUE(Eventually([&] { return board->RequestsSeen() == kSoundFirst + 2; }));
    client->ReadUntilQuiet(got, quiet, 3 * kAnswerBytes);
    if (c.next == Then::Nothing) {
        EXPECT_TRUE(got.empty()) << got.size() << " bytes";
    } else {
        ASSERT_FALSE(got.empty());
        // The fault goes on after its first frame: the noise case again brings 300 bytes, '$' and
        // a whole frame.
        EXPECT_EQ(got.size(), static_cast<std::size_t>(c.noiseBefore + 1) + c.payload);
    }
}

// For rows where length and what follows matter; the bytes themselves have already been compared
// with MakeBoardFrame.
const auto kAnyFrame = [](const FrameBuffer&, const FrameBuffer&) { return true; };

// The first field becomes part of the test's name, for which GoogleTest takes letters, digits and
// underscores. Trickle and LinePause have their own tests in BoardTiming, since their gaps need
// timing within the answer.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardFaults,
    ::testing::Values(
        FaultCase{"none", BoardFault::None, 0, 0, 0, kFrameBytes, false, Then::Again,
                  [](const FrameBuffer& f, const FrameBuffer& sound) { return f == sound && SoundHeaders(f, kSoundFirst); }},
        FaultCase{"short_line", BoardFault::ShortLine, 0, 0, 0, kCutPayload, false, Then::Again, kAnyFrame},
        FaultCase{"silent_after", BoardFault::SilentAfter, 0, 0, -1, 0, false, Then::Nothing, kAnyFrame},
        FaultCase{"silent_mid_line", BoardFault::SilentMidLine, 0, 0, 0, kCutPayload, false, Then::Nothing, kAnyFrame},
        FaultCase{"noise", BoardFault::NoiseBeforeStart, 300, 0, 300, kFrameBytes, false, Then::Again,
                  [](const FrameBuffer& f, const FrameBuffer& sound) { return f == sound; }},
        FaultCase{"noise_default_count", BoardFault::NoiseBeforeStart, 0, 0, kBoardDefaultNoise, kFrameBytes, false,
                  Then::Again, kAnyFrame},
        FaultCase{"endless_noise", BoardFault::EndlessNoise, 0, 0, -1, 0, false, Then::Skip, kAnyFrame},
        FaultCase{"header_words", BoardFault::HeaderWords, 0, 0, 0, kFrameBytes, false, Then::Again,
                  [](const FrameBuffer& f, const FrameBuffer& sound) {
                      return PixelsEqual(f, sound) && !SoundHeaders(f, kSoundFirst);
                  }},
        FaultCase{"high_values", BoardFault::HighValues, 0, 0, 0, kFrameBytes, false, Then::Again,
                  [](const FrameBuffer& f, const FrameBuffer&) { return MaxPixel(f) > 16383 && SoundHeaders(f, kSoundFirst); }},
        FaultCase{"one_value", BoardFault::OneValue, 0, 0, 0, kFrameBytes, false, Then::Again,
                  [](const FrameBuffer& f, const FrameBuffer& sound) {
                      // Compares all pixels with the first one and leaves the headers alone, as
                      // the fault is about the pixels.
                      for (int y = 0; y < kFrameHeight; ++y)
                          for (int x = 0; x < kFrameWidth; ++x)
                              if (FramePixel(f, x, y) != FramePixel(f, 0, 0)) return false;
                      return f != sound;
                  }},
        FaultCase{"hang_up", BoardFault::HangUp, 0, 0, 0, kCutPayload, true, Then::HungUp, kAnyFrame},
        FaultCase{"late", BoardFault::Late, 0, 300, 0, kFrameBytes, false, Then::Again,
                  [](const FrameBuffer& f, const FrameBuffer& sound) { return f == sound; }}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// Bytes waiting at the viewer's end that it has not read.
int Waiting(const TerminalClient& client) {
    // FIONREAD tells the count without taking the bytes. A failed call gives -1, so a check for 0
    // fails instead of passing by accident.
    int n = -1;
    return ioctl(client.Fd(), FIONREAD, &n) == 0 ? n : -1;
}

class BoardTiming : public BoardWire {
protected:
    // One sound frame, then the faulty answer asked for; returns when it was asked.
    Clock::time_point AskForTheFaultyFrame(BoardFault fault, int trickleMs, int linePauseMs) {
        // The faulty answer is frame 1, as one sound frame goes before it. The checks here are
        // EXPECT because GoogleTest's ASSERT macros need a function returning void.
        BoardOptions o = Unpaced(11);
        o.fault = fault;
        o.afterFrames = 1;
        o.trickleMs = trickleMs;
        o.linePauseMs = linePauseMs;
        StartBoard(o);
        EXPECT_TRUE(client->Request());
        ExpectFrame(0);
        const Clock::time_point asked = Clock::now();
        EXPECT_TRUE(client->Request());
        return asked;
    }
};

// After '$' the frame's bytes come alone, a gap apart; the fault is stamped
// once '$' is out, and a request meanwhile is still counted.
TEST_F(BoardTiming, TrickleSendsOneByteAtATimeAfterTheStartByte) {
    constexpr int kGapMs = 200;
    const Clock::time_point asked = AskForTheFaultyFrame(BoardFault::Trickle, kGapMs, 0);
    const std::vector<std::uint8_t> want = Encode(MakeBoardFrame(1, options));
    std::vector<std::uint8_t> got;
    // The buffer grows through the loop: n = 1 is '$' and n = 4 the third byte of the frame, due
    // no sooner than 3 * 200 = 600 ms after the request.
    for (std::size_t n = 1; n <= 4; ++n) {
        ASSERT_EQ(client->ReadUntil(got, n, Clock::now() + kDeadline), ReadEnd::Complete);
        EXPECT_EQ(Waiting(*client), 0) << "byte " << n << " came with others";
        EXPECT_GE(Clock::now() - asked, (n - 1) * std::chrono::milliseconds(kGapMs)) << "byte " << n;
        if (n == 1) {
            ASSERT_TRUE(board->FaultTime().has_value());
            EXPECT_GE(Clock::time_point(std::chrono::nanoseconds(*board->FaultTime())), asked);  // steady_clock is CLOCK_MONOTONIC
        }
    }
    EXPECT_EQ(got[0], kFrameStart);
    EXPECT_TRUE(std::equal(got.begin() + 1, got.end(), want.begin()));
    ASSERT_TRUE(client->Request());
    EXPECT_TRUE(Eventually([&] { return board->RequestsSeen() == 3; }));
    // The trickled frame is still under way, so the first, sound one is the sole frame recorded.
    EXPECT_EQ(board->SentFrames().size(), 1u);
}

// The frame comes whole and unchanged, a line at a time with a pause after
// each: the whole frame takes at least 59 pauses.
TEST_F(BoardTiming, LinePauseSendsTheFrameWholeWithAPauseAfterEveryLine) {
    // 59 pauses of 50 ms come to 2950 ms, inside the 5 s allowed for the read. A longer pause has
    // to keep within kDeadline too.
    constexpr int kPauseMs = 50;
    const Clock::time_point asked = AskForTheFaultyFrame(BoardFault::LinePause, 0, kPauseMs);
    std::vector<std::uint8_t> got;
    ASSERT_EQ(client->ReadUntil(got, 1 + kLineBytes, Clock::now() + kDeadline), ReadEnd::Complete);
    EXPECT_EQ(Waiting(*client), 0) << "the second line came without a pause";
    ASSERT_EQ(client->ReadUntil(got, kAnswerBytes, Clock::now() + kDeadline), ReadEnd::Complete);
    // The client has the last byte before the pause that follows the last line, so one pause fewer
    // than there are lines is counted.
    EXPECT_GE(Clock::now() - asked, (kFrameHeight - 1) * std::chrono::milliseconds(kPauseMs));
    EXPECT_EQ(got[0], kFrameStart);
    EXPECT_EQ(Decode(got.data() + 1), MakeBoardFrame(1, options));
    EXPECT_TRUE(Eventually([&] { return board->SentFrames().size() == 2; }));
    EXPECT_TRUE(board->FaultTime().has_value());
}

// ---- the link ------------------------------------------------------------

class BoardLink : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(tmp.Ok()); }
    testdir::TempDir tmp{"board-test"};
    // Must stay below tmp, since members are initialised in the order they are declared.
    const std::filesystem::path dir = tmp.Path();
};

TEST_F(BoardLink, PointsAtTheFarEndUntilStopped) {
    const std::string link = (dir / "com1").string();
    SimBoard board(Unpaced());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    ASSERT_TRUE(board.Link(link, error)) << error;
    EXPECT_EQ(std::filesystem::read_symlink(link), board.DevicePath());
    {
        // The block closes this client before the board is stopped.
        TerminalClient viaLink(link);
        ASSERT_TRUE(viaLink.Ok());
        ASSERT_TRUE(viaLink.Request());
        std::vector<std::uint8_t> got;
        ASSERT_EQ(viaLink.ReadUntil(got, kAnswerBytes, Clock::now() + kDeadline), ReadEnd::Complete);
        EXPECT_EQ(got[0], kFrameStart);
    }
    board.Stop();
    // symlink_status looks at the link itself. Following it would report a link left behind as
    // missing too, because its target is gone.
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
}

// Whatever has the name already is left as it is, a link to nothing
// included: it may be a user's assignment to an adapter not plugged in.
TEST_F(BoardLink, RefusesANameThatExists) {
    const std::string stale = (dir / "com2").string();
    const std::string file = (dir / "com3").string();
    const std::string users = (dir / "com4").string();
    std::filesystem::create_symlink("/dev/pts/no-such-board", stale);
    std::ofstream(file) << "keep me";
    std::filesystem::create_symlink("/dev/serial/by-id/usb-Maker_Adapter-if00-port0", users);
    SimBoard other(Unpaced());
    std::string error;
    ASSERT_TRUE(other.Start(error)) << error;
    const std::string others = (dir / "com5").string();
    ASSERT_TRUE(other.Link(others, error)) << error;

    SimBoard board(Unpaced());
    ASSERT_TRUE(board.Start(error)) << error;
    // Four kinds of name already in use: a link to nothing, a plain file, a user's link and the
    // link of another running board.
    for (const std::string& name : {stale, file, users, others}) {
        SCOPED_TRACE(name);
        error.clear();
        EXPECT_FALSE(board.Link(name, error));
        EXPECT_EQ(error, name + ": " + SimBoard::kLinkExists);
    }
    // Stopping must not remove a name this board was refused, so the checks that follow come after
    // it.
    board.Stop();
    EXPECT_EQ(std::filesystem::read_symlink(stale), "/dev/pts/no-such-board");
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file)));
    EXPECT_EQ(std::filesystem::read_symlink(users), "/dev/serial/by-id/usb-Maker_Adapter-if00-port0");
    EXPECT_EQ(std::filesystem::read_symlink(others), other.DevicePath());
    other.Stop();
    // Nothing else was left behind in the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 3);
}

TEST_F(BoardLink, LeavesALinkThatWasRepointedMeanwhile) {
    const std::string link = (dir / "com4").string();
    SimBoard board(Unpaced());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    ASSERT_TRUE(board.Link(link, error)) << error;
    // The name is the same but the link is a new one with another target, so Stop cannot go by the
    // name alone.
    std::filesystem::remove(link);
    std::filesystem::create_symlink("/dev/ttyUSB9", link);
    board.Stop();
    EXPECT_EQ(std::filesystem::read_symlink(link), "/dev/ttyUSB9");
}

// One made by someone else in its place is theirs, even where it leads to
// this board's terminal.
TEST_F(BoardLink, LeavesALinkPutInItsPlace) {
    const std::string link = (dir / "com6").string();
    SimBoard board(Unpaced());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    ASSERT_TRUE(board.Link(link, error)) << error;
    const std::string other = (dir / "other").string();
    std::filesystem::create_symlink(board.DevicePath(), other);
    // rename replaces the board's link in one step with one that has the same target text, so
    // comparing targets cannot tell the two apart.
    std::filesystem::rename(other, link);
    board.Stop();
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status(link)));
}

TEST_F(BoardLink, RefusesALinkInAMissingDirectory) {
    SimBoard board(Unpaced());
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;
    const std::string link = (dir / "missing" / "com1").string();
    EXPECT_FALSE(board.Link(link, error));
    // The system's own reason follows the name here, unlike the fixed kLinkExists text for a name
    // in use.
    EXPECT_EQ(error, link + ": " + std::strerror(ENOENT));
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

}  // namespace
