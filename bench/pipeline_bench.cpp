// Whole-preview figures over the simulated board: frame rate against the wire, CPU while previewing.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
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
            const char ok = board.Start() && board.Link(link) ? 'y' : 'n';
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
        checksum += RenderFrame(wbuf, pic).maximum;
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

}  // namespace

int main(int argc, char** argv) {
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
