// The viewer's side of a terminal for the board tests, in plain POSIX.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "camera/FrameFormat.h"

namespace board_test {

using Clock = std::chrono::steady_clock;

// What a read up to a deadline ended with.
enum class ReadEnd { Complete, TimedOut, HungUp };

class TerminalClient {
public:
    explicit TerminalClient(const std::string& path)
        : TerminalClient(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC)) {}
    // Takes over an open terminal (the master of a pseudo-terminal whose far end a board serves).
    explicit TerminalClient(int fd) : m_fd(fd) {
        if (m_fd < 0) return;
        termios tio{};
        if (tcgetattr(m_fd, &tio) != 0) return;
        cfmakeraw(&tio);
        m_raw = tcsetattr(m_fd, TCSANOW, &tio) == 0;
    }
    ~TerminalClient() {
        if (m_fd >= 0) close(m_fd);
    }
    TerminalClient(const TerminalClient&) = delete;
    TerminalClient& operator=(const TerminalClient&) = delete;

    bool Ok() const { return m_fd >= 0 && m_raw; }
    int Fd() const { return m_fd; }

    bool Send(const std::vector<std::uint8_t>& bytes) {
        return write(m_fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    bool Request(int count = 1) { return Send(std::vector<std::uint8_t>(static_cast<std::size_t>(count), kFrameRequest)); }

    // Appends bytes to `out` until it holds `size` bytes, the deadline passes,
    // or the board's end goes away.
    ReadEnd ReadUntil(std::vector<std::uint8_t>& out, std::size_t size, Clock::time_point deadline) {
        while (out.size() < size) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return ReadEnd::TimedOut;
            pollfd pfd{m_fd, POLLIN, 0};
            const int r = poll(&pfd, 1, static_cast<int>(left));
            if (r == 0) return ReadEnd::TimedOut;
            if (r < 0) continue;
            std::uint8_t buf[4096];
            const std::size_t want = std::min(sizeof buf, size - out.size());
            const ssize_t n = read(m_fd, buf, want);
            if (n > 0) {
                out.insert(out.end(), buf, buf + n);
                continue;
            }
            if (n < 0 && errno == EAGAIN) continue;
            return ReadEnd::HungUp;  // EIO or end of file: the master is gone
        }
        return ReadEnd::Complete;
    }

    // Reads until no byte has come for `quiet` (or the end goes away, or `limit` bytes).
    ReadEnd ReadUntilQuiet(std::vector<std::uint8_t>& out, std::chrono::milliseconds quiet, std::size_t limit) {
        for (;;) {
            const std::size_t before = out.size();
            const ReadEnd end = ReadUntil(out, std::min(limit, before + 1), Clock::now() + quiet);
            if (end == ReadEnd::TimedOut && out.size() == before) return ReadEnd::TimedOut;
            if (end == ReadEnd::HungUp) return end;
            if (out.size() >= limit) return ReadEnd::Complete;
        }
    }

private:
    int m_fd = -1;
    bool m_raw = false;
};

// The frame as the wire carries it: every word low byte first.
inline std::vector<std::uint8_t> Encode(const FrameBuffer& wbuf) {
    std::vector<std::uint8_t> out(kFrameBytes);
    EncodeWords(wbuf, out.data());
    return out;
}

inline FrameBuffer Decode(const std::uint8_t* bytes) {
    FrameBuffer wbuf{};
    DecodeWords(bytes, wbuf);
    return wbuf;
}

}  // namespace board_test
