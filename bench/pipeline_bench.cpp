// Whole-preview figures over the simulated board: frame rate against the wire, CPU while previewing.
//   pipeline_bench [paced-frames] [unpaced-frames]
//       the preview loop in this process, against a bare reader of its own
//   pipeline_bench --reader paced|unpaced WARMUP FRAMES COMMAND [ARG...]
//       any reader as a process of its own, on a board here at $OMBRIX_DOSDEVICES/com1
//       ("{port}" in an argument is that path); rates by the board's own record. With
//       OMBRIX_BENCH_WINEPREFIX set, also the CPU of that Wine prefix's other processes
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/PreviewLoop.h"
#include "camera/Render.h"
#include "camera/SerialConnection.h"
#include "tools/board/SimBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

// 0xED out, then '$' and 60 line packets in, at the link's rate.
constexpr double kWireFps = static_cast<double>(kLinkBytesPerSecond) / (1 + kFrameBytes);

double ProcessCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The board runs in a child process of its own, so the CPU time measured here
// is the viewer's alone. It goes away with this process.
class BoardProcess {
public:
    BoardProcess(const BoardOptions& options, const std::string& link) {
        int ready[2];
        if (pipe(ready) != 0 || pipe(m_hold) != 0) std::exit(3);
        m_pid = fork();
        if (m_pid < 0) std::exit(3);
        if (m_pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            close(m_hold[1]);
            SimBoard board(options);
            std::string error;
            const char ok = board.Start(error) && board.Link(link, error) ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(3);
            char c;
            while (read(m_hold[0], &c, 1) > 0) {
            }
            board.Stop();
            _exit(0);
        }
        close(ready[1]);
        close(m_hold[0]);
        char ok = 'n';
        if (read(ready[0], &ok, 1) != 1 || ok != 'y') {
            std::fprintf(stderr, "pipeline_bench: the simulated board did not start\n");
            std::exit(3);
        }
        close(ready[0]);
    }
    ~BoardProcess() {
        close(m_hold[1]);
        int status = 0;
        waitpid(m_pid, &status, 0);
    }

private:
    pid_t m_pid = -1;
    int m_hold[2] = {-1, -1};
};

struct PreviewFigures {
    double fps = 0;
    double cpuPerFrame = 0;  // seconds
};

// Previews `warmup` frames, then measures over `frames` more.
PreviewFigures MeasurePreview(int warmup, int frames) {
    SerialConnection port(nullptr, nullptr);
    port.OpenFromText("1");
    if (!port.IsOpen()) {
        std::fprintf(stderr, "pipeline_bench: cannot open COM1\n");
        std::exit(3);
    }
    PreviewLoop loop;
    RgbImage pic;
    int drawn = 0;
    long checksum = 0;  // keeps the rendering from being left out
    Clock::time_point t0{};
    double cpu0 = 0;
    PreviewFigures f;
    PreviewLoop::Hooks hooks;
    hooks.draw = [&](const FrameBuffer& wbuf) {
        checksum += RenderFrame(wbuf, pic, kFixedColourMap).maximum;
        ++drawn;
        if (drawn == warmup) {
            t0 = Clock::now();
            cpu0 = ProcessCpuSeconds();
        } else if (drawn == warmup + frames) {
            f.fps = frames / Seconds(Clock::now() - t0);
            f.cpuPerFrame = (ProcessCpuSeconds() - cpu0) / frames;
            loop.Abort();
        }
    };
    if (loop.Run(port, hooks) != PreviewEnd::Aborted) {
        std::fprintf(stderr, "pipeline_bench: the preview failed\n");
        std::exit(3);
    }
    port.CloseSilently();
    if (checksum < 0) std::printf("%ld\n", checksum);
    return f;
}

// The least a reader can do for the same bytes: request, wait for the start
// byte, then take the frame in reads as large as what is there.
double MeasureBareReader(int warmup, int frames) {
    SerialConnection port(nullptr, nullptr);
    port.OpenFromText("1");
    HANDLE h = port.Handle();
    std::vector<std::uint8_t> frame(kFrameBytes);
    Clock::time_point t0{};
    for (int n = 0; n < warmup + frames; ++n) {
        if (n == warmup) t0 = Clock::now();
        const std::uint8_t request = kFrameRequest;
        DWORD count = 0;
        WriteFile(h, &request, 1, &count, nullptr);
        std::uint8_t c = 0;
        const Clock::time_point asked = Clock::now();
        while (c != kFrameStart) {
            if (!ReadFile(h, &c, 1, &count, nullptr) || Clock::now() - asked > std::chrono::seconds(2)) {
                std::fprintf(stderr, "pipeline_bench: no start byte\n");
                std::exit(3);
            }
        }
        for (DWORD have = 0; have < kFrameBytes;) {
            if (!ReadFile(h, frame.data() + have, kFrameBytes - have, &count, nullptr) || count == 0) {
                std::fprintf(stderr, "pipeline_bench: frame cut short\n");
                std::exit(3);
            }
            have += count;
        }
    }
    const double fps = frames / Seconds(Clock::now() - t0);
    port.CloseSilently();
    return fps;
}

// CPU time of every thread of a process so far, in seconds (scheduler
// nanoseconds: far finer than the clock ticks of /proc/PID/stat).
double ProcessTreeCpuSeconds(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    double total = 0;
    DIR* dir = opendir(tasks.c_str());
    if (dir == nullptr) return -1;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
        double ns = 0;
        if (in >> ns) total += ns * 1e-9;
    }
    closedir(dir);
    return total;
}

// CPU time so far of every other process whose environment names the Wine prefix: a Windows reader's
// server and services, which do part of its work.
double PrefixCpuSeconds(const std::string& prefix, pid_t except) {
    if (prefix.empty()) return 0;
    const std::string want = "WINEPREFIX=" + prefix;
    double total = 0;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    while (dirent* e = readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == except) continue;
        std::ifstream vars(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
        bool ours = false;
        for (std::string var; !ours && std::getline(vars, var, '\0');) ours = var == want;
        if (ours) total += std::max(0.0, ProcessTreeCpuSeconds(pid));
    }
    closedir(proc);
    return total;
}

pid_t Spawn(const std::vector<std::string>& command) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    std::fprintf(stderr, "pipeline_bench: cannot run %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
}

// Asks the reader to end (a stop for ombrix-capture), then makes sure.
void End(pid_t pid) {
    kill(pid, SIGTERM);
    for (int i = 0; i < 500; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// One reader process on a board of this process: the frame rate from the
// board's record of each frame's last byte, the reader's CPU between the two
// frames that bound the measurement.
int MeasureReader(bool paced, int warmup, int frames, std::vector<std::string> command) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ombrix-bench-reader-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("OMBRIX_DOSDEVICES", dir.c_str(), 1);
    const std::string link = (dir / "com1").string();
    for (std::string& a : command)
        for (std::size_t at; (at = a.find("{port}")) != std::string::npos;) a.replace(at, 6, link);

    BoardOptions options;
    options.paced = paced;
    options.seed = 3;
    SimBoard board(options);
    std::string error;
    if (!board.Start(error) || !board.Link(link, error)) {
        std::fprintf(stderr, "pipeline_bench: the simulated board did not start: %s\n", error.c_str());
        return 3;
    }
    const pid_t reader = Spawn(command);
    // A Windows reader under Wine: the rest of its prefix is measured beside it.
    const char* winePrefix = std::getenv("OMBRIX_BENCH_WINEPREFIX");
    const std::string prefix = winePrefix != nullptr ? winePrefix : "";
    struct Mark {
        std::uint64_t index = 0;
        std::int64_t lastByte = 0;
        double cpu = 0;
        Clock::time_point at{};
        double prefixCpu = 0;
    };
    Mark first;
    Mark last;
    bool started = false;
    std::uint64_t firstIndex = 0;
    bool any = false;
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60 + frames);
    int status = 0;
    for (;;) {
        if (waitpid(reader, &status, WNOHANG) == reader) {
            std::fprintf(stderr, "pipeline_bench: %s ended before it was measured\n", command[0].c_str());
            return 3;
        }
        if (Clock::now() > deadline) {
            End(reader);
            std::fprintf(stderr, "pipeline_bench: %s did not read %d frames in time\n", command[0].c_str(),
                         warmup + frames);
            return 3;
        }
        const auto times = board.FrameTimes();
        if (!times.empty()) {
            if (!any) firstIndex = times.front().index;
            any = true;
            const std::uint64_t seen = times.back().index + 1 - firstIndex;
            if (!started && seen >= static_cast<std::uint64_t>(warmup)) {
                first = {times.back().index, times.back().lastByte, ProcessTreeCpuSeconds(reader), Clock::now(),
                         PrefixCpuSeconds(prefix, reader)};
                started = true;
            } else if (started && times.back().index >= first.index + static_cast<std::uint64_t>(frames)) {
                last = {times.back().index, times.back().lastByte, ProcessTreeCpuSeconds(reader), Clock::now(),
                        PrefixCpuSeconds(prefix, reader)};
                break;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    End(reader);
    board.Stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);

    const double n = static_cast<double>(last.index - first.index);
    const double fps = n / (static_cast<double>(last.lastByte - first.lastByte) * 1e-9);
    const double cpu = last.cpu - first.cpu;
    std::printf("fps %.4f\n", fps);
    std::printf("wire_fps %.4f\n", kWireFps);
    std::printf("wire_ratio %.5f\n", fps / kWireFps);
    std::printf("cpu_percent %.3f\n", 100.0 * cpu / Seconds(last.at - first.at));
    std::printf("cpu_ms_per_frame %.4f\n", 1e3 * cpu / n);
    if (!prefix.empty())
        std::printf("prefix_cpu_percent %.3f\n", 100.0 * (last.prefixCpu - first.prefixCpu) / Seconds(last.at - first.at));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--reader") {
        if (argc < 6 || (std::string(argv[2]) != "paced" && std::string(argv[2]) != "unpaced")) {
            std::fprintf(stderr, "usage: pipeline_bench --reader paced|unpaced WARMUP FRAMES COMMAND [ARG...]\n");
            return 2;
        }
        return MeasureReader(std::string(argv[2]) == "paced", std::max(1, std::atoi(argv[3])),
                             std::max(1, std::atoi(argv[4])), std::vector<std::string>(argv + 5, argv + argc));
    }
    const int pacedFrames = argc > 1 ? std::atoi(argv[1]) : 10;
    const int unpacedFrames = argc > 2 ? std::atoi(argv[2]) : 300;

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ombrix-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("OMBRIX_DOSDEVICES", dir.c_str(), 1);
    const std::string link = (dir / "com1").string();

    PreviewFigures paced;
    {
        BoardOptions options;
        options.paced = true;
        BoardProcess board(options, link);
        paced = MeasurePreview(2, pacedFrames);
    }
    PreviewFigures unpaced;
    double bare = 0;
    {
        BoardOptions options;
        options.paced = false;
        BoardProcess board(options, link);
        unpaced = MeasurePreview(5, unpacedFrames);
        bare = MeasureBareReader(5, unpacedFrames);
    }
    std::filesystem::remove_all(dir);

    const double pacedSeconds = 1.0 / paced.fps;
    std::printf("paced_fps %.4f\n", paced.fps);
    std::printf("wire_fps %.4f\n", kWireFps);
    std::printf("paced_ratio %.4f\n", paced.fps / kWireFps);
    std::printf("cpu_ms_per_frame %.3f\n", paced.cpuPerFrame * 1e3);
    std::printf("cpu_percent %.3f\n", 100.0 * paced.cpuPerFrame / pacedSeconds);
    std::printf("unpaced_fps %.2f\n", unpaced.fps);
    std::printf("bare_fps %.2f\n", bare);
    std::printf("unpaced_ratio %.4f\n", unpaced.fps / bare);
    std::printf("unpaced_cpu_ms_per_frame %.3f\n", unpaced.cpuPerFrame * 1e3);
    return 0;
}
