// Fuzzes the preview loop with arbitrary bytes from the board, split into
// arbitrary reads, on a clock of its own: the loop must always end, and every
// frame it draws must be exactly the bytes after a start byte.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

#include "camera/PreviewLoop.h"

namespace {

using Clock = std::chrono::steady_clock;

// The fuzz input is the script of what the wire brings: a first byte that
// says at which dispatch Stop Preview is pressed (0: never), then chunks of
// [flags/length byte][bytes]. A chunk arrives each time the loop lets time
// pass; bit 7 of its head makes the next read fail once (a reception error).
class ScriptedLink final : public LinkPort {
public:
    ScriptedLink(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool Held() override { return true; }
    void Purge() override { m_queue.clear(); }
    void Write(std::uint8_t) override {}

    bool Read(std::uint8_t* buffer, int count, int& got) override {
        got = 0;
        if (m_failNextRead) {
            m_failNextRead = false;
            return false;
        }
        while (got < count) {
            if (m_queue.empty()) {
                // The port's time-outs let a short read wait a little.
                Advance(std::chrono::milliseconds(60));
                if (m_queue.empty()) break;
            }
            buffer[got++] = m_queue.front();
            m_queue.pop_front();
            m_consumed.push_back(buffer[got - 1]);
        }
        return true;
    }

    int Queued() override { return static_cast<int>(m_queue.size()); }

    // Each chunk of the script takes a millisecond to come.
    bool WaitInput(std::chrono::milliseconds limit, int count) override {
        const Clock::time_point end = m_now + limit;
        while (static_cast<int>(m_queue.size()) < count) {
            if (m_now + std::chrono::milliseconds(1) > end || !Deliver()) {
                m_now = end;
                return false;
            }
            m_now += std::chrono::milliseconds(1);
        }
        return true;
    }
    void Pause(std::chrono::nanoseconds span) override { Advance(span); }
    Clock::time_point Now() override { return m_now; }

    const std::vector<std::uint8_t>& Consumed() const { return m_consumed; }

private:
    void Advance(Clock::duration span) {
        m_now += span;
        Deliver();
    }

    // The next chunk of the script reaches the queue; false when none is left.
    bool Deliver() {
        if (m_pos >= m_size) return false;
        const std::uint8_t head = m_data[m_pos++];
        if (head & 0x80) m_failNextRead = true;
        // Lengths up to 127, with long runs made cheap: 0 stands for a whole line packet.
        std::size_t length = head & 0x7F;
        if (length == 0) length = kLineBytes;
        for (std::size_t i = 0; i < length && m_pos < m_size; ++i) m_queue.push_back(m_data[m_pos++]);
        return true;
    }

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    std::deque<std::uint8_t> m_queue;
    std::vector<std::uint8_t> m_consumed;
    bool m_failNextRead = false;
    Clock::time_point m_now{};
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
        for (std::size_t w = 0; w < f.size(); ++w)
            f[w] = static_cast<std::uint16_t>(bytes[i + 2 * w] | (bytes[i + 2 * w + 1] << 8));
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
        if (++dispatches == stopAtDispatch) loop.RequestStop();
    };
    hooks.draw = [&](const FrameBuffer& wbuf) { drawn.push_back(wbuf); };

    const PreviewEnd end = loop.Run(link, hooks);
    if (loop.IsRunning()) std::abort();
    if (end != PreviewEnd::Stopped && end != PreviewEnd::Failure) std::abort();

    // A stopped frame is received whole and never drawn.
    if (stopAtDispatch != 0 && static_cast<int>(drawn.size()) >= stopAtDispatch) std::abort();
    if (end == PreviewEnd::Stopped && static_cast<int>(drawn.size()) != stopAtDispatch - 1) std::abort();

    // The loop reads only what it needs, so its bytes hold exactly the frames
    // it drew (and, when stopped, the one it did not).
    const std::vector<FrameBuffer> expected = ReferenceFrames(link.Consumed());
    const std::size_t whole = drawn.size() + (end == PreviewEnd::Stopped ? 1 : 0);
    if (expected.size() != whole) std::abort();
    for (std::size_t k = 0; k < drawn.size(); ++k)
        if (std::memcmp(drawn[k].data(), expected[k].data(), sizeof(FrameBuffer)) != 0) std::abort();
    return 0;
}
