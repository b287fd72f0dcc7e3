// Fuzzes the preview loop with arbitrary bytes from the board, split into
// arbitrary reads and spread over time on a clock of its own: the loop must
// always end within its limits, never give up before one of them is reached,
// and every frame it draws must be exactly the bytes after a start byte.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "camera/PreviewLoop.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Beyond its limits, how far a run may go on the clock: a read that comes
// back empty waits out its time-out (60 ms here) after the start-byte limit
// is all but used up, and a wait is rounded up to whole milliseconds.
constexpr Clock::duration kRequestBound = link_limits::kStartByte + link_limits::kFrameDeadline + milliseconds(100);
constexpr Clock::duration kFrameBound = link_limits::kFrameDeadline + milliseconds(5);

// A finding: the run broke a bound. Kept apart so a crash report says which.
[[noreturn]] void Overran() { std::abort(); }
[[noreturn]] void GaveUpEarly() { std::abort(); }
[[noreturn]] void Wrong() { std::abort(); }

// The fuzz input is the script of what the wire brings: a first byte that
// says at which dispatch Stop Preview is pressed (0: never), then chunks of
// [head][gap][bytes]. A chunk arrives `gap` after the one before it: 0-127
// are milliseconds, 128-255 steps of 25 ms up to 3.2 s, so gaps past the
// silence limit and the frame's deadline are as easy to say as short ones.
// Head bits 0-5 are the length (0 stands for a whole line packet), bit 7
// makes the next read fail once (a reception error), and bit 6 makes the
// chunk an endless trickle: its bytes come one at a time, `gap` apart (at
// least 1 ms), round and round without end, and the script ends there.
class ScriptedLink final : public LinkPort {
public:
    ScriptedLink(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) { Parse(); }

    bool Held() override { return true; }
    void Purge() override { m_queue.clear(); }
    void Write(std::uint8_t) override {
        EndFrame();
        m_requestedAt = m_now;
        m_readFailed = false;
    }

    bool Read(std::uint8_t* buffer, int count, int& got) override {
        got = 0;
        if (m_failNextRead) {
            m_failNextRead = false;
            m_readFailed = true;
            return false;
        }
        // The port's time-outs: 50 ms between bytes, 50 + 10 n ms in all.
        const Clock::time_point total = m_now + milliseconds(50) + milliseconds(10) * count;
        Clock::time_point last = m_now;
        for (;;) {
            ArriveUntil(m_now);
            while (got < count && !m_queue.empty()) {
                buffer[got++] = m_queue.front();
                m_queue.pop_front();
                m_consumed.push_back(buffer[got - 1]);
                last = m_now;
            }
            if (got == count) break;
            const Clock::time_point limit = got > 0 ? std::min(total, last + milliseconds(50)) : total;
            if (NextAt() > limit) {
                MoveTo(limit);
                break;
            }
            MoveTo(NextAt());
        }
        return true;
    }

    int Queued() override {
        ArriveUntil(m_now);
        return static_cast<int>(m_queue.size());
    }

    bool WaitInput(milliseconds limit, int count) override {
        const Clock::time_point end = m_now + limit;
        for (;;) {
            ArriveUntil(m_now);
            if (static_cast<int>(m_queue.size()) >= count) return true;
            if (NextAt() > end) {
                MoveTo(end);
                return false;
            }
            MoveTo(NextAt());
        }
    }
    void Pause(std::chrono::nanoseconds span) override { MoveTo(m_now + span); }
    Clock::time_point Now() override { return m_now; }

    // The loop's dispatch: the start byte is in, the frame begins.
    void FrameBegun() {
        m_inFrame = true;
        m_frameAt = m_now;
    }

    // The run has ended as a failure: one of the limits must have been reached.
    void CheckFailure() const {
        EndCheck();
        if (m_readFailed) return;
        const Clock::time_point since = m_inFrame ? m_frameAt : m_requestedAt;
        if (m_now - std::max(m_lastArrival, since) >= link_limits::kSilence) return;
        if (m_inFrame && m_now - m_frameAt >= link_limits::kFrameDeadline) return;
        if (!m_inFrame && m_now - m_requestedAt >= link_limits::kStartByte) return;
        GaveUpEarly();
    }
    void EndCheck() const { CheckBounds(m_now); }

    const std::vector<std::uint8_t>& Consumed() const { return m_consumed; }

private:
    static constexpr Clock::time_point kNever = Clock::time_point::max();

    void EndFrame() {
        CheckBounds(m_now);
        m_inFrame = false;
    }

    // Every step of the clock is checked, so a run that would go on for
    // hours (or for ever) is caught as soon as it passes a bound.
    void CheckBounds(Clock::time_point t) const {
        if (t - m_requestedAt > kRequestBound) Overran();
        if (m_inFrame && t - m_frameAt > kFrameBound) Overran();
    }

    void MoveTo(Clock::time_point t) {
        CheckBounds(t);
        m_now = t;
    }

    static Clock::duration Gap(std::uint8_t g) {
        return g < 128 ? milliseconds(g) : milliseconds(25) * (g - 127);
    }

    // Reads the next chunk of the script into m_next (or the endless trickle).
    void Parse() {
        m_next.clear();
        m_nextAt = kNever;
        if (m_pos >= m_size) return;
        const std::uint8_t head = m_data[m_pos++];
        const std::uint8_t gap = m_pos < m_size ? m_data[m_pos++] : 0;
        std::size_t length = head & 0x3F;
        if (length == 0) length = kLineBytes;
        for (std::size_t i = 0; i < length && m_pos < m_size; ++i) m_next.push_back(m_data[m_pos++]);
        m_nextFails = (head & 0x80) != 0;
        if ((head & 0x40) && !m_next.empty()) {
            m_trickle = m_next;
            m_trickleGap = std::max<Clock::duration>(Gap(gap), milliseconds(1));
            m_pos = m_size;
            m_next.assign(1, m_trickle[0]);
            m_trickled = 1;
            m_nextAt = m_lastAt + m_trickleGap;
            return;
        }
        m_nextAt = m_lastAt + Gap(gap);
    }

    Clock::time_point NextAt() const { return m_nextAt; }

    void ArriveUntil(Clock::time_point t) {
        while (m_nextAt <= t) {
            m_queue.insert(m_queue.end(), m_next.begin(), m_next.end());
            if (m_nextFails) m_failNextRead = true;
            m_lastAt = m_nextAt;
            if (!m_next.empty()) m_lastArrival = m_nextAt;
            if (!m_trickle.empty()) {
                m_next.assign(1, m_trickle[m_trickled++ % m_trickle.size()]);
                m_nextFails = false;
                m_nextAt = m_lastAt + m_trickleGap;
            } else {
                Parse();
            }
        }
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;

    std::vector<std::uint8_t> m_next;  // the chunk that comes next, at m_nextAt
    Clock::time_point m_nextAt = kNever;
    bool m_nextFails = false;
    Clock::time_point m_lastAt{};  // when the chunk before it came

    std::vector<std::uint8_t> m_trickle;
    Clock::duration m_trickleGap{};
    std::size_t m_trickled = 0;

    std::deque<std::uint8_t> m_queue;
    std::vector<std::uint8_t> m_consumed;
    bool m_failNextRead = false;
    bool m_readFailed = false;  // since the last request
    Clock::time_point m_now{};
    Clock::time_point m_lastArrival{};
    Clock::time_point m_requestedAt{};
    bool m_inFrame = false;
    Clock::time_point m_frameAt{};
};

// What the bytes the loop took say the frames were: after each start byte,
// the next 9840 bytes, little-endian words.
std::vector<FrameBuffer> ReferenceFrames(const std::vector<std::uint8_t>& bytes) {
    std::vector<FrameBuffer> frames;
    std::size_t i = 0;
    for (;;) {
        while (i < bytes.size() && bytes[i] != kFrameStart) ++i;
        if (i >= bytes.size()) break;
        ++i;
        if (bytes.size() - i < static_cast<std::size_t>(kFrameBytes)) break;
        FrameBuffer f;
        DecodeWords(bytes.data() + i, f);
        frames.push_back(f);
        i += kFrameBytes;
    }
    return frames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const int stopAtDispatch = data[0];
    ScriptedLink link(data + 1, size - 1);

    PreviewLoop loop;
    int dispatches = 0;
    std::vector<FrameBuffer> drawn;
    PreviewLoop::Hooks hooks;
    hooks.dispatch = [&] {
        link.FrameBegun();
        if (++dispatches == stopAtDispatch) loop.RequestStop();
    };
    hooks.draw = [&](const FrameBuffer& wbuf) { drawn.push_back(wbuf); };

    const PreviewEnd end = loop.Run(link, hooks);
    if (loop.IsRunning()) Wrong();
    if (end == PreviewEnd::Failure)
        link.CheckFailure();
    else if (end == PreviewEnd::Stopped)
        link.EndCheck();
    else
        Wrong();

    // A stopped frame is received whole and never drawn.
    if (stopAtDispatch != 0 && static_cast<int>(drawn.size()) >= stopAtDispatch) Wrong();
    if (end == PreviewEnd::Stopped && static_cast<int>(drawn.size()) != stopAtDispatch - 1) Wrong();

    // The loop reads only what it needs, so its bytes hold exactly the frames
    // it drew (and, when stopped, the one it did not).
    const std::vector<FrameBuffer> expected = ReferenceFrames(link.Consumed());
    const std::size_t whole = drawn.size() + (end == PreviewEnd::Stopped ? 1 : 0);
    if (expected.size() != whole) Wrong();
    for (std::size_t k = 0; k < drawn.size(); ++k)
        if (std::memcmp(drawn[k].data(), expected[k].data(), sizeof(FrameBuffer)) != 0) Wrong();
    return 0;
}
