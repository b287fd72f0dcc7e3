// A camera board of the suite's own on a far end: answers each frame request with "$" and frame n (word i
// = (i * 31 + n * 977) mod 16384, low byte first), at the link's pace or at once, and fails a request
// after the first `afterFrames` as asked.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "camera/FrameFormat.h"
#include "tests/serial/FarEnd.h"

namespace serialtest {

class TestBoard {
public:
    enum class Fault {
        None,
        ShortLine,  // 5000 bytes of the frame, then nothing
        Silence,    // no answer at all
    };
    struct Options {
        bool paced = true;
        Fault fault = Fault::None;
        int afterFrames = 0;
    };

    TestBoard(FarEnd& end, Options options) : m_end(end), m_options(options), m_thread([this] { Serve(); }) {}
    ~TestBoard() {
        m_stop = true;
        m_thread.join();
    }
    TestBoard(const TestBoard&) = delete;
    TestBoard& operator=(const TestBoard&) = delete;

    static FrameBuffer Frame(int n) {
        FrameBuffer f{};
        for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint16_t>((i * 31 + n * 977) % 16384);
        return f;
    }
    // Requests seen, and frames sent whole.
    int Requests() const { return m_requests; }
    int FramesSent() const { return m_sent; }

private:
    void Serve() {
        while (!m_stop) {
            const std::string asked = m_end.Receive(1, std::chrono::milliseconds(20));
            if (asked.empty() || static_cast<std::uint8_t>(asked[0]) != kFrameRequest) continue;
            const int n = m_requests++;
            const bool failing = n >= m_options.afterFrames && m_options.fault != Fault::None;
            if (failing && m_options.fault == Fault::Silence) continue;
            std::string bytes(1, static_cast<char>(kFrameStart));
            for (std::uint16_t w : Frame(n)) {
                bytes.push_back(static_cast<char>(w & 0xFF));
                bytes.push_back(static_cast<char>(w >> 8));
            }
            if (failing) bytes.resize(5000);
            if (Put(bytes) && !failing) ++m_sent;
        }
    }
    // As the line carries them: 64 bytes at a time at 23040 bytes a second.
    bool Put(const std::string& bytes) {
        if (!m_options.paced) return m_end.Send(bytes);
        constexpr std::size_t kChunk = 64;
        const auto start = Clock::now();
        for (std::size_t at = 0; at < bytes.size() && !m_stop; at += kChunk) {
            std::this_thread::sleep_until(start + std::chrono::microseconds(at * 1000000 / kLinkBytesPerSecond));
            if (!m_end.Send(bytes.substr(at, kChunk))) return false;
        }
        return !m_stop;
    }

    FarEnd& m_end;
    const Options m_options;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::atomic<int> m_sent{0};
    std::thread m_thread;
};

}  // namespace serialtest
