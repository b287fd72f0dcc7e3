// The simulated board's serving side: a pseudo-terminal, requests in, frames out.
#include "tools/board/SimBoard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "tools/board/BoardRandom.h"

namespace {

using Nanos = std::int64_t;

constexpr Nanos kNanosPerSecond = 1'000'000'000;
constexpr Nanos kByteNanos = kNanosPerSecond / kBoardBytesPerSecond;  // 43402 ns
// Bytes handed to the terminal at once: small enough that a reader sees them
// trickle in as from a real line (16 bytes is 0.7 ms of line time).
constexpr std::size_t kChunkBytes = 16;
// How long one wait lasts at most before the stop flag is looked at again.
constexpr int kIdlePollMs = 100;
// When the reader has not taken bytes for this long, the schedule starts
// afresh instead of bursting to catch up.
constexpr Nanos kMaxLateness = 50'000'000;

Nanos Now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<Nanos>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

void SleepUntil(Nanos deadline) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(deadline / kNanosPerSecond);
    ts.tv_nsec = static_cast<long>(deadline % kNanosPerSecond);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

int MillisUntil(Nanos deadline) {
    const Nanos left = deadline - Now();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<Nanos>((left + 999'999) / 1'000'000, kIdlePollMs));
}

std::uint8_t NoiseByte(std::uint64_t seed, std::uint64_t index, std::uint64_t position) {
    // 255 values: every byte but the start byte.
    auto b = static_cast<unsigned>(board_random::Hash(seed, index, position, 0x401) % 255);
    if (b >= kFrameStart) ++b;
    return static_cast<std::uint8_t>(b);
}

void AppendFrame(std::vector<std::uint8_t>& out, const FrameBuffer& wbuf) {
    const std::size_t at = out.size();
    out.resize(at + kFrameBytes);
    EncodeWords(wbuf, out.data() + at);
}

}  // namespace

struct SimBoard::Impl {
    explicit Impl(BoardOptions o) : options(o) {}

    BoardOptions options;
    int master = -1;
    int slave = -1;  // held so the master stays usable while no viewer has the far end open; -1 on a device
    int wake[2] = {-1, -1};
    std::string device;
    std::string link;
    dev_t linkDevice = 0;  // the link as made, told from one put in its place
    ino_t linkInode = 0;
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<bool> hungUp{false};
    std::atomic<int> requests{0};
    std::atomic<Nanos> faultAt{0};  // 0: not yet

    // Serving thread only.
    int pending = 0;
    bool silent = false;
    std::uint64_t answered = 0;
    Nanos lineFree = 0;  // when the imitated line has carried every byte written so far
    // Set while the last piece of a whole frame is being written.
    std::optional<std::uint64_t> finishing;
    bool finishingRecorded = false;

    mutable std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> sentRuns;  // [first, last) indices of whole frames
    std::deque<FrameTime> frameTimes;
    std::string failure;

    bool Affected(BoardFault fault, std::uint64_t index) const {
        return options.fault == fault && index >= static_cast<std::uint64_t>(std::max(options.afterFrames, 0));
    }

    // Ends the serving thread, then closes the board's ends of the terminal.
    void StopServing() {
        stop.store(true);
        if (wake[1] >= 0) {
            const char b = 1;
            [[maybe_unused]] ssize_t r = write(wake[1], &b, 1);
        }
        if (thread.joinable()) thread.join();
        CloseTerminal();
    }

    void CloseTerminal() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        master = -1;
        slave = -1;
    }

    void DrainWake() {
        char buf[64];
        while (read(wake[0], buf, sizeof buf) > 0) {
        }
    }

    // Only the first time counts: that is when a viewer could first notice.
    void MarkFault() {
        Nanos none = 0;
        faultAt.compare_exchange_strong(none, Now());
    }

    void StampFinishing(Nanos at) {
        if (!finishingRecorded) {
            RecordSent(*finishing, at);
            finishingRecorded = true;
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        frameTimes.back().lastByte = at;
    }

    // The frame did not go out whole after all (stopped, terminal gone).
    void UnrecordSent(std::uint64_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        if (!frameTimes.empty() && frameTimes.back().index == index) frameTimes.pop_back();
        if (!sentRuns.empty() && sentRuns.back().second == index + 1) {
            if (--sentRuns.back().second == sentRuns.back().first) sentRuns.pop_back();
        }
    }

    void RecordSent(std::uint64_t index, Nanos lastByte) {
        std::lock_guard<std::mutex> lock(mutex);
        frameTimes.push_back(FrameTime{index, lastByte});
        if (frameTimes.size() > kBoardFrameTimesKept) frameTimes.pop_front();
        if (!sentRuns.empty() && sentRuns.back().second == index) {
            sentRuns.back().second = index + 1;
        } else {
            sentRuns.emplace_back(index, index + 1);
        }
    }

    // Takes whatever the viewer has sent; only the request byte counts.
    void ReadRequests() {
        std::uint8_t buf[256];
        for (;;) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) {
                const int seen = static_cast<int>(std::count(buf, buf + n, kFrameRequest));
                pending += seen;
                requests.fetch_add(seen);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return;  // EAGAIN: nothing more for now
        }
    }

    // Waits up to `ms` for the viewer or for Stop.
    void WaitForInput(int ms) {
        pollfd fds[2] = {{master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        const int r = poll(fds, 2, ms);
        if (r <= 0) return;
        if (fds[1].revents) DrainWake();
        if (fds[0].revents & POLLIN) ReadRequests();
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            // Not expected while we hold the slave; never let it turn into a spin.
            poll(&fds[1], 1, kIdlePollMs);
        }
    }

    // Waits until `deadline` unless stopped; requests keep being counted.
    void WaitUntil(Nanos deadline) {
        while (!stop.load() && Now() < deadline) WaitForInput(MillisUntil(deadline));
    }

    // Writes all of `data`, waiting (boundedly, again and again) while the
    // terminal is full. False when stopped or when the terminal is gone.
    bool WriteAll(const std::uint8_t* data, std::size_t size) {
        while (size > 0) {
            if (stop.load()) return false;
            // A frame counts as sent (with this time) before the write that
            // may complete it: the viewer can have the bytes before write()
            // returns, and must then find the frame in the record.
            if (finishing) StampFinishing(Now());
            const ssize_t n = write(master, data, size);
            if (n > 0) {
                data += n;
                size -= static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return false;
            pollfd fds[2] = {{master, POLLOUT, 0}, {wake[0], POLLIN, 0}};
            if (poll(fds, 2, kIdlePollMs) > 0 && fds[1].revents) DrainWake();
        }
        return true;
    }

    // Sends bytes as the line would carry them: byte k has fully arrived
    // (k + 1) byte times after the line was free. Deadlines are absolute, so
    // sleeping late once does not slow the rest down.
    // With `wholeFrame`, the bytes end with that frame's last byte, and the
    // frame is recorded as sent when that byte is handed over.
    bool Send(const std::vector<std::uint8_t>& bytes, std::optional<std::uint64_t> wholeFrame = std::nullopt) {
        finishingRecorded = false;
        const bool ok = SendBytes(bytes, wholeFrame);
        if (!ok && finishingRecorded) UnrecordSent(*wholeFrame);
        finishing.reset();
        return ok;
    }

    bool SendBytes(const std::vector<std::uint8_t>& bytes, std::optional<std::uint64_t> wholeFrame) {
        if (!options.paced) {
            finishing = wholeFrame;
            return WriteAll(bytes.data(), bytes.size());
        }
        Nanos base = std::max(Now(), lineFree);
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const std::size_t n = std::min(kChunkBytes, bytes.size() - sent);
            const Nanos deadline = base + static_cast<Nanos>(sent + n) * kByteNanos;
            SleepUntil(deadline);
            if (sent + n == bytes.size()) finishing = wholeFrame;
            if (!WriteAll(bytes.data() + sent, n)) return false;
            sent += n;
            ReadRequests();
            const Nanos now = Now();
            if (now > deadline + kMaxLateness) base = now - static_cast<Nanos>(sent) * kByteNanos;
        }
        lineFree = base + static_cast<Nanos>(bytes.size()) * kByteNanos;
        return true;
    }

    // A hang-up throws away what the viewer has not read yet; wait (a little)
    // so the cut lands exactly where the fault puts it, not wherever the
    // viewer happened to be.
    void WaitUntilTaken() {
        const Nanos deadline = Now() + 2 * kNanosPerSecond;
        int emptySeen = 0;
        while (!stop.load() && Now() < deadline && emptySeen < 3) {
            // On a pseudo-terminal: what the viewer has not read; on a device: what is not yet sent.
            int queued = 0;
            if (ioctl(slave >= 0 ? slave : master, slave >= 0 ? TIOCINQ : TIOCOUTQ, &queued) != 0) return;
            emptySeen = queued == 0 ? emptySeen + 1 : 0;
            pollfd wakeFd{wake[0], POLLIN, 0};
            poll(&wakeFd, 1, 10);
        }
    }

    void SendEndlessNoise(std::uint64_t index) {
        std::vector<std::uint8_t> chunk(256);
        for (std::uint64_t position = 0; !stop.load();) {
            for (auto& b : chunk) b = NoiseByte(options.seed, index, position++);
            if (!Send(chunk)) return;
        }
    }

    // Everything up to the start byte at once, then one byte at a time. Each
    // gap is waited out awake to Stop, and requests go on being counted.
    void SendTrickle(const std::vector<std::uint8_t>& bytes, std::size_t frameAt, std::uint64_t index) {
        if (!Send({bytes.begin(), bytes.begin() + static_cast<long>(frameAt)})) return;
        MarkFault();
        const Nanos gap = static_cast<Nanos>(options.trickleMs > 0 ? options.trickleMs : kBoardDefaultTrickleMs) * 1'000'000;
        for (std::size_t at = frameAt; at < bytes.size(); ++at) {
            WaitUntil(Now() + gap);
            if (stop.load()) return;
            const bool last = at + 1 == bytes.size();
            if (!Send({bytes[at]}, last ? std::optional<std::uint64_t>(index) : std::nullopt)) return;
        }
    }

    // Line by line, with a pause after every line but the last.
    void SendWithLinePauses(const std::vector<std::uint8_t>& bytes, std::size_t frameAt, std::uint64_t index) {
        const Nanos pause =
            static_cast<Nanos>(options.linePauseMs > 0 ? options.linePauseMs : kBoardDefaultLinePauseMs) * 1'000'000;
        std::size_t from = 0;
        for (std::size_t end = frameAt + kLineBytes; from < bytes.size(); end += kLineBytes) {
            end = std::min(end, bytes.size());
            const bool last = end == bytes.size();
            if (!Send({bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(end)},
                      last ? std::optional<std::uint64_t>(index) : std::nullopt))
                return;
            from = end;
            if (!last) WaitUntil(std::max(Now(), lineFree) + pause);
            if (stop.load()) return;
        }
    }

    void Answer() {
        const std::uint64_t index = answered++;
        if (Affected(BoardFault::SilentAfter, index)) {
            MarkFault();
            silent = true;
            return;
        }
        if (Affected(BoardFault::Late, index)) {
            MarkFault();
            WaitUntil(Now() + static_cast<Nanos>(options.lateMs > 0 ? options.lateMs : kBoardDefaultLateMs) * 1'000'000);
            if (stop.load()) return;
        }
        if (Affected(BoardFault::EndlessNoise, index)) {
            MarkFault();
            silent = true;
            SendEndlessNoise(index);
            return;
        }

        std::vector<std::uint8_t> bytes;
        bytes.reserve(kFrameBytes + 1 + static_cast<std::size_t>(std::max(options.noiseBytes, kBoardDefaultNoise)));
        if (Affected(BoardFault::NoiseBeforeStart, index)) {
            const int count = options.noiseBytes > 0 ? options.noiseBytes : kBoardDefaultNoise;
            for (int i = 0; i < count; ++i) bytes.push_back(NoiseByte(options.seed, index, static_cast<std::uint64_t>(i)));
        }
        // A recorded page that can no longer be read ends the serving: a
        // picture it does not hold must not go out in its place.
        FrameBuffer wbuf{};
        std::string why;
        if (!MakeBoardFrame(index, options, wbuf, why)) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                failure = why;
            }
            hungUp.store(true);
            CloseTerminal();
            return;
        }
        bytes.push_back(kFrameStart);
        const std::size_t frameAt = bytes.size();
        AppendFrame(bytes, wbuf);
        // In the same write as the frame's last bytes, so they are queued
        // before the viewer has read the frame and asks for the next.
        if (Affected(BoardFault::StrayStart, index)) bytes.insert(bytes.end(), {'A', kFrameStart, 'B'});

        const bool cut = Affected(BoardFault::ShortLine, index) || Affected(BoardFault::SilentMidLine, index) ||
                         Affected(BoardFault::HangUp, index);
        if (cut) bytes.resize(frameAt + static_cast<std::size_t>(kBoardCutLine * kLineBytes + kBoardCutBytes));
        const bool content = Affected(BoardFault::NoiseBeforeStart, index) || Affected(BoardFault::HeaderWords, index) ||
                             Affected(BoardFault::HighValues, index) || Affected(BoardFault::OneValue, index) ||
                             Affected(BoardFault::StrayStart, index);
        if (content) MarkFault();

        if (Affected(BoardFault::Trickle, index)) {
            SendTrickle(bytes, frameAt, index);
            return;
        }
        if (Affected(BoardFault::LinePause, index)) {
            MarkFault();
            SendWithLinePauses(bytes, frameAt, index);
            return;
        }
        if (!Send(bytes, cut ? std::nullopt : std::optional<std::uint64_t>(index))) return;
        if (!cut) return;
        MarkFault();
        if (Affected(BoardFault::SilentMidLine, index)) silent = true;
        if (Affected(BoardFault::HangUp, index)) {
            WaitUntilTaken();
            hungUp.store(true);
            CloseTerminal();
        }
    }

    void Serve() {
        while (!stop.load() && !hungUp.load()) {
            if (pending > 0 && !silent) {
                --pending;
                Answer();
                continue;
            }
            if (silent) pending = 0;
            WaitForInput(kIdlePollMs);
        }
    }
};

SimBoard::SimBoard(BoardOptions options) : m_impl(std::make_unique<Impl>(options)) {}

SimBoard::~SimBoard() { Stop(); }

namespace {

// "NAME: reason" for the call that just failed; errno as it was.
bool Failed(std::string& error, const std::string& name, int err) {
    error = name + ": " + std::strerror(err);
    return false;
}

// A board serves once: a second start, or one after its end was closed, would
// leave the first terminal's thread without an owner.
bool StartedOnce(const std::string& name, std::string& error) {
    error = name + ": this board was started already";
    return false;
}

}  // namespace

bool SimBoard::Start(std::string& error) {
    Impl& d = *m_impl;
    static const std::string kMultiplexer = "/dev/ptmx";
    if (d.thread.joinable() || d.hungUp.load()) return StartedOnce(kMultiplexer, error);

    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return Failed(error, kMultiplexer, errno);
    char name[128] = {};
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        const int saved = errno;
        close(master);
        return Failed(error, kMultiplexer, saved);
    }
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
        const int saved = errno;
        close(master);
        return Failed(error, name, saved);
    }
    // Bytes must pass unchanged both ways until a viewer sets its own mode:
    // no echo of requests, no CR/LF games, no signals from the frame data.
    for (int fd : {slave, master}) {
        termios tio{};
        if (tcgetattr(fd, &tio) == 0) {
            cfmakeraw(&tio);
            cfsetispeed(&tio, B230400);
            cfsetospeed(&tio, B230400);
            tcsetattr(fd, TCSANOW, &tio);
        }
    }
    return Serve(master, slave, name, error);
}

bool SimBoard::StartOn(const std::string& devicePath, std::string& error) {
    Impl& d = *m_impl;
    if (d.thread.joinable() || d.hungUp.load()) return StartedOnce(devicePath, error);
    // Not waiting for a carrier: a port without CLOCAL would block the open.
    const int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Failed(error, devicePath, errno);
    termios tio{};
    if (tcgetattr(fd, &tio) != 0) {
        const int saved = errno;
        close(fd);
        if (saved == ENOTTY) {
            error = devicePath + ": is not a terminal";
            return false;
        }
        return Failed(error, devicePath, saved);
    }
    // The viewer's side of the line sets the speed; here only the bytes must pass unchanged.
    cfmakeraw(&tio);
    tio.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &tio);
    return Serve(fd, -1, devicePath, error);
}

bool SimBoard::Serve(int master, int slave, const std::string& name, std::string& error) {
    Impl& d = *m_impl;
    if (fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK) != 0 ||
        pipe2(d.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        const int saved = errno;
        close(master);
        if (slave >= 0) close(slave);
        return Failed(error, name, saved);
    }
    d.master = master;
    d.slave = slave;
    d.device = name;
    d.stop.store(false);
    d.thread = std::thread([&d] { d.Serve(); });
    return true;
}

void SimBoard::Stop() {
    Impl& d = *m_impl;
    d.StopServing();
    for (int& fd : d.wake) {
        if (fd >= 0) close(fd);
        fd = -1;
    }
    if (!d.link.empty()) {
        // Only the link we made, and only while it leads to our terminal:
        // someone may have put another in its place or pointed it elsewhere.
        char target[PATH_MAX];
        struct stat st {};
        const ssize_t n = readlink(d.link.c_str(), target, sizeof target - 1);
        const bool ours = lstat(d.link.c_str(), &st) == 0 && st.st_dev == d.linkDevice && st.st_ino == d.linkInode;
        if (ours && n >= 0 && std::string(target, static_cast<std::size_t>(n)) == d.device) unlink(d.link.c_str());
        d.link.clear();
    }
}

const std::string& SimBoard::DevicePath() const { return m_impl->device; }

bool SimBoard::Link(const std::string& linkPath, std::string& error) {
    Impl& d = *m_impl;
    if (linkPath.empty()) {
        error = "the link: has no name";
        return false;
    }
    if (d.device.empty()) {
        error = linkPath + ": the board serves no terminal yet";
        return false;
    }
    // A name that is there already, even a link to nothing, is someone's: a
    // user's own assignment (com3 -> /dev/serial/by-id/...) or another
    // board's. symlink() makes the name only where there is none, at once.
    if (symlink(d.device.c_str(), linkPath.c_str()) != 0) {
        if (errno == EEXIST) {
            error = linkPath + ": " + kLinkExists;
            return false;
        }
        return Failed(error, linkPath, errno);
    }
    struct stat st {};
    if (lstat(linkPath.c_str(), &st) == 0) {
        d.linkDevice = st.st_dev;
        d.linkInode = st.st_ino;
    }
    d.link = linkPath;
    return true;
}

void SimBoard::HangUp() {
    Impl& d = *m_impl;
    d.MarkFault();
    d.StopServing();
    d.hungUp.store(true);
}

std::vector<FrameBuffer> SimBoard::SentFrames() const {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> runs;
    {
        std::lock_guard<std::mutex> lock(m_impl->mutex);
        runs = m_impl->sentRuns;
    }
    // The frames are a function of their index, so only the indices are kept:
    // an unpaced board may send a great many.
    std::vector<FrameBuffer> frames;
    for (const auto& [first, last] : runs) {
        for (std::uint64_t i = first; i < last; ++i) frames.push_back(MakeBoardFrame(i, m_impl->options));
    }
    return frames;
}

int SimBoard::RequestsSeen() const { return m_impl->requests.load(); }

bool SimBoard::HungUp() const { return m_impl->hungUp.load(); }

std::string SimBoard::Failure() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return m_impl->failure;
}

std::optional<std::int64_t> SimBoard::FaultTime() const {
    const Nanos at = m_impl->faultAt.load();
    if (at == 0) return std::nullopt;
    return at;
}

std::vector<SimBoard::FrameTime> SimBoard::FrameTimes() const {
    std::lock_guard<std::mutex> lock(m_impl->mutex);
    return {m_impl->frameTimes.begin(), m_impl->frameTimes.end()};
}
