// The preview loop over a scripted byte source with its own clock: arbitrary
// splits of the stream, and every bounded wait measured on that clock.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <random>
#include <string_view>
#include <vector>

#include "camera/PreviewLoop.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::vector<std::uint8_t> FrameBytes(const FrameBuffer& f) {
    std::vector<std::uint8_t> bytes(kFrameBytes);
    EncodeWords(f, bytes.data());
    return bytes;
}

FrameBuffer NumberedFrame(int seed) {
    FrameBuffer f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint16_t>(i * 2654435761u + seed * 40503u);
    return f;
}

// A port whose bytes arrive on a fake clock. Reads follow the port's
// time-outs (50 ms between bytes, 50 + 10 n ms in all).
class ScriptedLink final : public LinkPort {
public:
    struct Arrival {
        Clock::duration after;  // after the previous arrival (or the request)
        std::vector<std::uint8_t> bytes;
    };
    // What the board does when a request comes; returns the arrivals.
    std::function<std::vector<Arrival>(int request)> onRequest;

    bool held = true;
    int purges = 0;
    int requests = 0;
    int failReads = 0;  // this many next reads fail
    bool shortLineRead = false;  // a line read returns one byte less
    bool claimsInput = false;    // readable, yet reads bring nothing (a device gone)
    // A reception error comes with the bytes of this read (counting from 1):
    // later reads fail, as with fAbortOnError, until a look clears it.
    int errorWithRead = 0;
    bool errorLatched = false;
    int reads = 0;
    std::size_t consumed = 0;
    int looks = 0;  // at the queue
    Clock::time_point now{};

    bool Held() override { return held; }
    void Purge() override {
        ++purges;
        Arrive();
        buffer.clear();
    }
    void Write(std::uint8_t byte) override {
        EXPECT_EQ(byte, kFrameRequest);
        requestedAt = now;
        Clock::time_point t = now;
        if (onRequest)
            for (auto& a : onRequest(requests)) {
                t += a.after;
                future.push_back({t, std::move(a.bytes)});
            }
        ++requests;
    }
    bool Read(std::uint8_t* out, int count, int& got) override {
        got = 0;
        if (failReads > 0) {
            --failReads;
            return false;
        }
        if (errorLatched) return false;
        if (++reads == errorWithRead) errorLatched = true;
        const Clock::time_point total = now + 50ms + 10ms * count;
        Clock::time_point last = now;
        for (;;) {
            Arrive();
            while (got < count && !buffer.empty()) {
                out[got++] = buffer.front();
                buffer.erase(buffer.begin());
                ++consumed;
                last = now;
            }
            if (got == count) break;
            const Clock::time_point limit = got > 0 ? std::min(total, last + 50ms) : total;
            if (future.empty() || future.front().at > limit) {
                now = limit;
                break;
            }
            now = future.front().at;
        }
        if (shortLineRead && count == kLineBytes && got == count) {
            --got;
            buffer.insert(buffer.begin(), out[got]);
        }
        return true;
    }
    int Queued() override {
        ++looks;
        errorLatched = false;
        Arrive();
        return static_cast<int>(buffer.size());
    }
    bool WaitInput(std::chrono::milliseconds limit, int count) override {
        Arrive();
        if (claimsInput) return true;
        const Clock::time_point end = now + limit;
        while (static_cast<int>(buffer.size()) < count) {
            if (future.empty() || future.front().at > end) {
                now = end;
                return false;
            }
            now = future.front().at;
            Arrive();
        }
        return true;
    }
    void Pause(std::chrono::nanoseconds span) override { now += span; }
    Clock::time_point Now() override { return now; }

    Clock::time_point requestedAt{};
    Clock::time_point lastArrival{};

private:
    void Arrive() {
        while (!future.empty() && future.front().at <= now) {
            lastArrival = future.front().at;
            buffer.insert(buffer.end(), future.front().bytes.begin(), future.front().bytes.end());
            future.pop_front();
        }
    }
    struct Timed {
        Clock::time_point at;
        std::vector<std::uint8_t> bytes;
    };
    std::deque<Timed> future;
    std::vector<std::uint8_t> buffer;
};

// The stream of one answer cut into pieces of random size and spacing.
std::vector<ScriptedLink::Arrival> Split(const std::vector<std::uint8_t>& stream, std::mt19937& rng,
                                         int maxPiece, Clock::duration maxGap) {
    std::vector<ScriptedLink::Arrival> out;
    std::uniform_int_distribution<int> piece(1, maxPiece);
    std::uniform_int_distribution<long long> gap(0, std::chrono::duration_cast<std::chrono::microseconds>(maxGap).count());
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(piece(rng)), stream.size() - at);
        out.push_back({std::chrono::microseconds(gap(rng)),
                       std::vector<std::uint8_t>(stream.begin() + static_cast<long>(at),
                                                 stream.begin() + static_cast<long>(at + n))});
        at += n;
    }
    return out;
}

std::vector<std::uint8_t> Answer(const FrameBuffer& f, std::vector<std::uint8_t> noise = {}) {
    noise.push_back(kFrameStart);
    const auto bytes = FrameBytes(f);
    noise.insert(noise.end(), bytes.begin(), bytes.end());
    return noise;
}

// The scripted board and the loop share the word encoding, so it is pinned
// here on its own: bytes that tell the two halves of a word apart, both ways.
TEST(WireWords, LowByteFirst) {
    const std::array<std::uint16_t, 7> words = {0x0000, 0x00FF, 0xFF00, 0x1234, 0x3FFF, 0x1311, 0xFFFF};
    const std::array<std::uint8_t, 14> wire = {0x00, 0x00, 0xFF, 0x00, 0x00, 0xFF, 0x34,
                                               0x12, 0xFF, 0x3F, 0x11, 0x13, 0xFF, 0xFF};
    std::array<std::uint8_t, 14> encoded;
    encoded.fill(0xA5);
    EncodeWords(words, encoded.data());
    EXPECT_EQ(encoded, wire);
    std::array<std::uint16_t, 7> decoded;
    decoded.fill(0xA5A5);
    DecodeWords(wire.data(), decoded);
    EXPECT_EQ(decoded, words);
}

struct SplitCase {
    const char* name;
    int maxPiece;
    Clock::duration maxGap;
    int noiseBytes;
};

class FrameLinkSplits : public ::testing::TestWithParam<SplitCase> {};

TEST_P(FrameLinkSplits, EveryFrameArrivesWhole) {
    const SplitCase& c = GetParam();
    std::mt19937 rng(1234);
    ScriptedLink link;
    link.onRequest = [&](int request) {
        std::vector<std::uint8_t> noise;
        for (int i = 0; i < c.noiseBytes; ++i) noise.push_back(static_cast<std::uint8_t>(i % 2 ? 0xED : 0x23 + i % 3 * 2));
        return Split(Answer(NumberedFrame(request), noise), rng, c.maxPiece, c.maxGap);
    };
    PreviewLoop loop;
    std::vector<FrameBuffer> drawn;
    PreviewLoop::Hooks hooks;
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        if (drawn.size() == 4) loop.Abort();
    };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Aborted);
    ASSERT_EQ(drawn.size(), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(drawn[static_cast<std::size_t>(i)], NumberedFrame(i)) << i;
    EXPECT_EQ(link.requests, 4);
    EXPECT_EQ(link.purges, 4) << "one before every request";
}

// slow_pieces spreads a frame over about 1.2 s, inside its deadline; single
// gaps close to the silence limit are the slow boards' stall below.
INSTANTIATE_TEST_SUITE_P(
    Streams, FrameLinkSplits,
    ::testing::Values(SplitCase{"byte_by_byte", 1, 40us, 0}, SplitCase{"small_pieces", 7, 1ms, 0},
                      SplitCase{"line_sized", 300, 30ms, 0}, SplitCase{"all_at_once", 20000, 0ms, 0},
                      SplitCase{"noise_first", 50, 2ms, 333}, SplitCase{"slow_pieces", 164, 20ms, 5}),
    [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

// Where a run ends when the board stops talking, on the link's own clock.
struct WaitCase {
    const char* name;
    std::function<std::vector<ScriptedLink::Arrival>()> answer;
    Clock::duration earliest;  // after the request
    Clock::duration latest;
};

class FrameLinkWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(FrameLinkWaits, EndsAsFailureWithinItsLimit) {
    const WaitCase& c = GetParam();
    ScriptedLink link;
    // Only the first request is answered: a run that wrongly takes the frame
    // meets silence next, and ends.
    link.onRequest = [&](int request) { return request == 0 ? c.answer() : std::vector<ScriptedLink::Arrival>{}; };
    PreviewLoop loop;
    bool drew = false;
    PreviewLoop::Hooks hooks;
    hooks.draw = [&](const FrameBuffer&) { drew = true; };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Failure);
    EXPECT_FALSE(drew);
    EXPECT_EQ(link.requests, 1);
    const auto took = link.now - link.requestedAt;
    EXPECT_GE(took, c.earliest);
    EXPECT_LE(took, c.latest);
}

std::vector<std::uint8_t> Noise(std::size_t n) { return std::vector<std::uint8_t>(n, 0x55); }

// The first `whole` bytes of the answer 5 ms after the request, then the rest
// one byte at a time, `every` apart.
std::vector<ScriptedLink::Arrival> Trickle(const std::vector<std::uint8_t>& bytes, std::size_t whole,
                                           Clock::duration every) {
    std::vector<ScriptedLink::Arrival> a{{5ms, {bytes.begin(), bytes.begin() + static_cast<long>(whole)}}};
    for (std::size_t at = whole; at < bytes.size(); ++at) a.push_back({every, {bytes[at]}});
    return a;
}

INSTANTIATE_TEST_SUITE_P(
    Limits, FrameLinkWaits,
    ::testing::Values(
        WaitCase{"silent_board", [] { return std::vector<ScriptedLink::Arrival>{}; }, 1000ms, 1070ms},
        WaitCase{"noise_then_silence",
                 [] { return std::vector<ScriptedLink::Arrival>{{100ms, Noise(10)}}; }, 1100ms, 1170ms},
        WaitCase{"endless_noise",
                 [] {
                     std::vector<ScriptedLink::Arrival> a;
                     for (int i = 0; i < 400; ++i) a.push_back({10ms, Noise(1)});
                     return a;
                 },
                 1200ms, 1270ms},
        WaitCase{"silence_mid_line",
                 [] {
                     auto bytes = Answer(NumberedFrame(0));
                     bytes.resize(1 + 20 * kLineBytes + 100);
                     return std::vector<ScriptedLink::Arrival>{{5ms, bytes}};
                 },
                 1005ms, 1070ms},
        WaitCase{"silence_between_lines",
                 [] {
                     auto bytes = Answer(NumberedFrame(0));
                     bytes.resize(1 + 7 * kLineBytes);
                     return std::vector<ScriptedLink::Arrival>{{5ms, bytes}};
                 },
                 1005ms, 1070ms},
        // Never silent for the silence limit, yet the frame would take hours:
        // the frame's deadline ends it, in the middle of a wait for a byte.
        WaitCase{"trickle_after_start",
                 [] { return Trickle(Answer(NumberedFrame(0)), 1, 900ms); },
                 5ms + link_limits::kFrameDeadline, 5ms + link_limits::kFrameDeadline + 2ms},
        WaitCase{"trickle_mid_line",
                 [] { return Trickle(Answer(NumberedFrame(0)), 1 + 20 * kLineBytes + 100, 990ms); },
                 5ms + link_limits::kFrameDeadline, 5ms + link_limits::kFrameDeadline + 2ms},
        WaitCase{"a_line_now_and_then",
                 [] {
                     const auto bytes = Answer(NumberedFrame(0));
                     std::vector<ScriptedLink::Arrival> a{{5ms, {bytes.begin(), bytes.begin() + 1}}};
                     for (std::size_t at = 1; at < bytes.size(); at += kLineBytes)
                         a.push_back({950ms, {bytes.begin() + static_cast<long>(at),
                                              bytes.begin() + static_cast<long>(at + kLineBytes)}});
                     return a;
                 },
                 5ms + link_limits::kFrameDeadline, 5ms + link_limits::kFrameDeadline + 2ms}),
    [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class FrameLinkRun : public ::testing::Test {
protected:
    FrameLinkRun() {
        link.onRequest = [](int request) {
            return std::vector<ScriptedLink::Arrival>{{1ms, Answer(NumberedFrame(request))}};
        };
    }
    ScriptedLink link;
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    std::vector<FrameBuffer> drawn;
};

// Bytes as a line at 230400 baud carries them, handed over 16 at a time.
TEST_F(FrameLinkRun, PacedFrameIsDrawnAsItsLastByteIsInAndTheQueueIsSeldomLookedAt) {
    link.onRequest = [](int request) {
        const auto bytes = Answer(NumberedFrame(request));
        std::vector<ScriptedLink::Arrival> out;
        for (std::size_t at = 0; at < bytes.size(); at += 16) {
            const std::size_t n = std::min<std::size_t>(16, bytes.size() - at);
            out.push_back({link_limits::kByteTime * static_cast<long>(n),
                           std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                     bytes.begin() + static_cast<long>(at + n))});
        }
        return out;
    };
    std::vector<Clock::duration> lateness;
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        lateness.push_back(link.now - link.lastArrival);
        if (drawn.size() == 3) loop.Abort();
    };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Aborted);
    ASSERT_EQ(drawn.size(), 3u);
    for (std::size_t i = 0; i < drawn.size(); ++i) {
        EXPECT_EQ(drawn[i], NumberedFrame(static_cast<int>(i)));
        EXPECT_EQ(lateness[i], Clock::duration::zero()) << "frame " << i << " waited past its last byte";
    }
    // Every look follows a sleep for the missing bytes' time on the wire:
    // with bursts of 16, about three a line (624 in all), never a spin.
    EXPECT_LE(link.looks, 3 * 4 * kFrameHeight);
}

// Stop Preview pressed as a trickle begins (the once-a-frame dispatch) is
// over by the frame's deadline; the loop sleeps in the port between the
// bytes instead of looking again and again.
TEST_F(FrameLinkRun, StopDuringATrickleIsOverByTheFrameDeadlineWithoutSpinning) {
    link.onRequest = [](int request) {
        return request == 0 ? Trickle(Answer(NumberedFrame(0)), 1, 900ms) : std::vector<ScriptedLink::Arrival>{};
    };
    Clock::time_point dispatched{};
    hooks.dispatch = [&] {
        dispatched = link.now;
        loop.RequestStop();
    };
    hooks.draw = [&](const FrameBuffer& wbuf) { drawn.push_back(wbuf); };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Failure);
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(link.requests, 1);
    EXPECT_EQ(dispatched - link.requestedAt, 5ms);
    EXPECT_GE(link.now - dispatched, link_limits::kFrameDeadline);
    EXPECT_LE(link.now - dispatched, link_limits::kFrameDeadline + 1ms);
    // Three bytes came before the deadline: a few looks each.
    EXPECT_LE(link.looks, 12);
    EXPECT_TRUE(link.held);
}

// Bytes at the line's pace in bursts of 16; after every line the board
// pauses for `linePause` (reading its sensor), and once, in the middle of
// line 30, it stalls for `stall`.
std::vector<ScriptedLink::Arrival> SlowBoard(const std::vector<std::uint8_t>& bytes, Clock::duration linePause,
                                             Clock::duration stall) {
    std::vector<ScriptedLink::Arrival> out;
    const std::size_t stallAt = 1 + 30 * kLineBytes + 80;
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = std::min(at + 16, bytes.size());
        // Bursts do not cross a line's end or the stall.
        const std::size_t lineEnd = at == 0 ? 1 : at + kLineBytes - (at - 1) % kLineBytes;
        end = std::min(end, lineEnd);
        if (at < stallAt) end = std::min(end, stallAt);
        Clock::duration after = link_limits::kByteTime * static_cast<long>(end - at);
        if (at > 1 && (at - 1) % kLineBytes == 0) after += linePause;
        if (at == stallAt) after += stall;
        out.push_back({after, std::vector<std::uint8_t>(bytes.begin() + static_cast<long>(at),
                                                        bytes.begin() + static_cast<long>(end))});
        at = end;
    }
    return out;
}

struct SlowCase {
    const char* name;
    Clock::duration linePause;
    Clock::duration stall;
};
void PrintTo(const SlowCase& c, std::ostream* os) { *os << c.name; }

class FrameLinkSlowBoards : public ::testing::TestWithParam<SlowCase> {};

// A board that is slow but sends its frames whole keeps previewing: the
// deadline leaves room for pauses between the lines and one long stall.
TEST_P(FrameLinkSlowBoards, StillPreview) {
    const SlowCase& c = GetParam();
    ScriptedLink link;
    link.onRequest = [&](int request) { return SlowBoard(Answer(NumberedFrame(request)), c.linePause, c.stall); };
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    std::vector<FrameBuffer> drawn;
    Clock::time_point started{};
    Clock::duration longest{};
    hooks.dispatch = [&] { started = link.now; };
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        longest = std::max(longest, link.now - started);
        if (drawn.size() == 3) loop.Abort();
    };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Aborted);
    ASSERT_EQ(drawn.size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(drawn[static_cast<std::size_t>(i)], NumberedFrame(i)) << i;
    // The case is as slow as it says: well beyond the wire time.
    EXPECT_GE(longest, link_limits::kFrameWireTime + 59 * c.linePause + c.stall);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, FrameLinkSlowBoards,
    ::testing::Values(SlowCase{"pauses_between_lines", 8ms, 0ms}, SlowCase{"long_pauses_between_lines", 20ms, 0ms},
                      SlowCase{"pauses_and_a_stall", 5ms, 900ms}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes left on the line after a frame (line noise, a board's reset banner)
// with a start byte among them: they belong to no frame, and the frames after
// them come exact, not shifted by what followed the stray "$".
TEST(FrameLinkStray, AStartByteLeftAfterAFrameShiftsNoLaterFrame) {
    const auto text = [](std::string_view t) { return std::vector<std::uint8_t>(t.begin(), t.end()); };
    struct Case {
        const char* name;
        std::vector<std::uint8_t> stray;
        bool ownArrival;  // after the frame's last byte, or with it
    };
    const Case cases[] = {
        {"with the last byte", {'A', kFrameStart, 'B'}, false},
        {"a little later", {'A', kFrameStart, 'B'}, true},
        {"start bytes only", {kFrameStart, kFrameStart}, false},
        {"a banner", text("reset $ ok\r\n"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedLink stray;
        stray.onRequest = [&](int request) {
            std::vector<ScriptedLink::Arrival> a{{1ms, Answer(NumberedFrame(request))}};
            if (c.ownArrival)
                a.push_back({50us, c.stray});
            else
                a.back().bytes.insert(a.back().bytes.end(), c.stray.begin(), c.stray.end());
            return a;
        };
        std::vector<FrameBuffer> frames;
        PreviewLoop run;
        PreviewLoop::Hooks h;
        h.draw = [&](const FrameBuffer& wbuf) {
            frames.push_back(wbuf);
            // The stray bytes are in before the next request.
            stray.Pause(100us);
            if (frames.size() == 4) run.Abort();
        };
        EXPECT_EQ(run.Run(stray, h), PreviewEnd::Aborted);
        ASSERT_EQ(frames.size(), 4u);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(frames[static_cast<std::size_t>(i)], NumberedFrame(i)) << i;
        EXPECT_EQ(stray.purges, stray.requests);
    }
}

TEST_F(FrameLinkRun, NoPortEndsAtOnceWithoutTouchingIt) {
    link.held = false;
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Failure);
    EXPECT_EQ(link.purges, 0);
    EXPECT_EQ(link.requests, 0);
    EXPECT_EQ(link.now, Clock::time_point{});
}

TEST_F(FrameLinkRun, PortClosedInDispatchEndsBeforeTheNextRead) {
    hooks.dispatch = [&] { link.held = false; };
    const auto before = link.consumed;
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Failure);
    EXPECT_EQ(link.consumed, before + 1);  // only the start byte
    EXPECT_EQ(link.now - link.requestedAt, 1ms);
}

TEST_F(FrameLinkRun, StopInDispatchReceivesTheFrameWholeAndDrawsNothingOfIt) {
    hooks.draw = [&](const FrameBuffer& wbuf) { drawn.push_back(wbuf); };
    int frames = 0;
    hooks.dispatch = [&] {
        if (++frames == 3) loop.RequestStop();
    };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Stopped);
    EXPECT_EQ(drawn.size(), 2u);
    EXPECT_EQ(link.requests, 3);
    EXPECT_EQ(link.consumed, 3u * (1 + kFrameBytes));
    EXPECT_EQ(link.Queued(), 0);
}

TEST_F(FrameLinkRun, StopWhileIdleDoesNotReachTheNextRun) {
    loop.RequestStop();
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        loop.Abort();
    };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Aborted);
    EXPECT_EQ(drawn.size(), 1u);
}

TEST_F(FrameLinkRun, AbortInDispatchEndsSilentlyBeforeTheLines) {
    hooks.dispatch = [&] { loop.Abort(); };
    hooks.draw = [&](const FrameBuffer& wbuf) { drawn.push_back(wbuf); };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Aborted);
    EXPECT_TRUE(drawn.empty());
    EXPECT_EQ(link.consumed, 1u);
    EXPECT_FALSE(loop.IsRunning());
}

TEST_F(FrameLinkRun, StartWhileRunningIsIgnored) {
    PreviewEnd nested = PreviewEnd::Failure;
    hooks.dispatch = [&] {
        nested = loop.Run(link, hooks);
        EXPECT_TRUE(loop.IsRunning());
    };
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        loop.Abort();
    };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Aborted);
    EXPECT_EQ(nested, PreviewEnd::AlreadyRunning);
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0], NumberedFrame(0));
    EXPECT_EQ(link.purges, 1);
    EXPECT_EQ(link.requests, 1);
}

// A frame that is queued whole by the time its lines are read: the queue is
// looked at once for it, not before every line, and every byte lands.
TEST_F(FrameLinkRun, AFrameQueuedWholeIsLookedAtOnce) {
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        if (drawn.size() == 3) loop.Abort();
    };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Aborted);
    ASSERT_EQ(drawn.size(), 3u);
    for (std::size_t i = 0; i < drawn.size(); ++i) EXPECT_EQ(drawn[i], NumberedFrame(static_cast<int>(i)));
    EXPECT_EQ(link.looks, 3);
}

// A reception error that comes after the look, with a line read without one:
// cleared before the next line's read, as a look before it would have, so
// the frame still arrives whole (the start byte is read 1, the lines 2 on).
TEST_F(FrameLinkRun, AReceptionErrorBetweenUnlookedLinesIsClearedAsALookWould) {
    for (const int read : {2, 3, 30, 61}) {
        ScriptedLink errLink;
        errLink.onRequest = link.onRequest;
        errLink.errorWithRead = read;
        PreviewLoop errLoop;
        std::vector<FrameBuffer> got;
        PreviewLoop::Hooks h;
        h.draw = [&](const FrameBuffer& wbuf) {
            got.push_back(wbuf);
            errLoop.Abort();
        };
        EXPECT_EQ(errLoop.Run(errLink, h), PreviewEnd::Aborted) << "error with read " << read;
        ASSERT_EQ(got.size(), 1u) << "error with read " << read;
        EXPECT_EQ(got[0], NumberedFrame(0)) << "error with read " << read;
    }
}

TEST_F(FrameLinkRun, ShortLineReadIsAFailure) {
    link.shortLineRead = true;
    hooks.draw = [&](const FrameBuffer& wbuf) { drawn.push_back(wbuf); };
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Failure);
    EXPECT_TRUE(drawn.empty());
    EXPECT_TRUE(link.held);
}

TEST_F(FrameLinkRun, ReadableWithoutBytesIsADeviceGone) {
    link.onRequest = [](int) { return std::vector<ScriptedLink::Arrival>{}; };
    link.claimsInput = true;
    EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Failure);
    EXPECT_LE(link.now - link.requestedAt, 200ms);
}

struct ReadFaultCase {
    int failingReads;
    PreviewEnd end;
};

class FrameLinkReadFaults : public ::testing::TestWithParam<ReadFaultCase> {};

// One failed read is a reception error, cleared through the queue query; a
// port whose reads fail again right after is gone.
TEST_P(FrameLinkReadFaults, AtTheStartSearch) {
    ScriptedLink link;
    link.onRequest = [](int request) {
        return std::vector<ScriptedLink::Arrival>{{1ms, Answer(NumberedFrame(request))}};
    };
    link.failReads = GetParam().failingReads;
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    hooks.draw = [&](const FrameBuffer&) { loop.Abort(); };
    EXPECT_EQ(loop.Run(link, hooks), GetParam().end);
    EXPECT_LT(link.now - link.requestedAt, 100ms);
}

INSTANTIATE_TEST_SUITE_P(Faults, FrameLinkReadFaults,
                         ::testing::Values(ReadFaultCase{1, PreviewEnd::Aborted},
                                           ReadFaultCase{2, PreviewEnd::Failure}));

// Arbitrary bytes in arbitrary pieces: the run always ends, as a failure
// once the bytes run out, and never waits longer than its limits allow.
TEST(FrameLinkGarbage, EveryStreamEnds) {
    for (std::uint32_t seed = 1; seed <= 60; ++seed) {
        std::mt19937 rng(seed);
        std::vector<std::uint8_t> stream(std::uniform_int_distribution<std::size_t>(0, 30000)(rng));
        std::uniform_int_distribution<int> byte(0, 255);
        for (auto& b : stream) b = static_cast<std::uint8_t>(byte(rng));
        ScriptedLink link;
        bool answered = false;
        link.onRequest = [&](int) {
            if (answered) return std::vector<ScriptedLink::Arrival>{};
            answered = true;
            return Split(stream, rng, 400, 80ms);
        };
        PreviewLoop loop;
        int drawn = 0;
        PreviewLoop::Hooks hooks;
        hooks.draw = [&](const FrameBuffer&) { ++drawn; };
        EXPECT_EQ(loop.Run(link, hooks), PreviewEnd::Failure) << seed;
        // Only the first request is answered, so at most three frames fit;
        // once the last byte is in, the silence limit (plus one read's
        // time-out and a pause) ends the run.
        EXPECT_LE(drawn, 3) << seed;
        EXPECT_LE(link.now - std::max(link.lastArrival, link.requestedAt), link_limits::kSilence + 80ms) << seed;
        EXPECT_FALSE(loop.IsRunning());
    }
}

TEST(PreviewEndText, Texts) {
    EXPECT_STREQ(PreviewEndText(PreviewEnd::Stopped), "Frame Preview Stopped.");
    EXPECT_STREQ(PreviewEndText(PreviewEnd::Failure), "Data Acquisition Failure.");
    EXPECT_STREQ(PreviewEndText(PreviewEnd::Aborted), "");
    EXPECT_STREQ(PreviewEndText(PreviewEnd::AlreadyRunning), "");
}

}  // namespace
