// The port connection and the preview loop over the system's serial calls: COM9 of Wine, a pseudo-terminal
// whose far end serves numbered frames (see with-port.py).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "camera/FrameFormat.h"
#include "camera/PreviewLoop.h"
#include "camera/SerialConnection.h"

namespace {

using Clock = std::chrono::steady_clock;

// Frame n as with-port.py makes it.
FrameBuffer ServedFrame(int n) {
    FrameBuffer f{};
    for (std::size_t i = 0; i < f.size(); ++i) f[i] = static_cast<std::uint16_t>((i * 31 + n * 977) % 16384);
    return f;
}

double ProcessCpuSeconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

bool DescribedAlike(const DCB& a, const DCB& b) {
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
           a.StopBits == b.StopBits && a.fOutX == b.fOutX && a.fInX == b.fInX &&
           a.fOutxCtsFlow == b.fOutxCtsFlow && a.fRtsControl == b.fRtsControl && a.fDtrControl == b.fDtrControl;
}

// The port's settings as another program would find them.
bool PortState(DCB& dcb) {
    const HANDLE h = CreateFileW(L"\\\\.\\COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    const BOOL ok = GetCommState(h, &dcb);
    CloseHandle(h);
    return ok != FALSE;
}

// The system's timer tick as the serial layer sets it, seen on its way there
// (-Wl,--wrap on the import entries, CMakeLists.txt).
using TimerPeriodCall = UINT(WINAPI*)(UINT);
std::atomic<int> g_finerTicks{0};
std::atomic<int> g_tickCleared{0};

}  // namespace

extern "C" TimerPeriodCall __real___imp_timeBeginPeriod;
extern "C" TimerPeriodCall __real___imp_timeEndPeriod;
extern "C" TimerPeriodCall __wrap___imp_timeBeginPeriod;
extern "C" TimerPeriodCall __wrap___imp_timeEndPeriod;
TimerPeriodCall __wrap___imp_timeBeginPeriod = [](UINT ms) -> UINT {
    ++g_finerTicks;
    return __real___imp_timeBeginPeriod(ms);
};
TimerPeriodCall __wrap___imp_timeEndPeriod = [](UINT ms) -> UINT {
    ++g_tickCleared;
    return __real___imp_timeEndPeriod(ms);
};

namespace {

class SerialPort : public ::testing::Test {
protected:
    SerialConnection port{[this](const std::string& text) { status.push_back(text); },
                          [this](PortMark mark) { marks.push_back(mark); }};
    std::vector<std::string> status;
    std::vector<PortMark> marks;
};

TEST_F(SerialPort, OpensConfiguresAndPutsTheSettingsBack) {
    DCB before{};
    ASSERT_TRUE(PortState(before));
    // Something the open changes, so that putting it back shows.
    ASSERT_NE(before.BaudRate, static_cast<DWORD>(kLinkBaudRate));

    port.OpenFromText("9");
    ASSERT_TRUE(port.IsOpen());
    EXPECT_EQ(port.PortName(), "COM9");
    EXPECT_EQ(status, std::vector<std::string>{"COM Port open successful."});
    EXPECT_EQ(marks, std::vector<PortMark>{PortMark::Open});
    DCB during{};
    during.DCBlength = sizeof during;
    ASSERT_TRUE(GetCommState(port.Handle(), &during));
    EXPECT_EQ(during.BaudRate, static_cast<DWORD>(kLinkBaudRate));
    EXPECT_EQ(during.ByteSize, 8);
    EXPECT_EQ(during.Parity, NOPARITY);
    EXPECT_EQ(during.StopBits, ONESTOPBIT);
    EXPECT_EQ(during.fOutX, 0u);
    EXPECT_EQ(during.fInX, 0u);

    port.ClosePort();
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(status.back(), "Serial Port Closed.");
    DCB after{};
    ASSERT_TRUE(PortState(after));
    EXPECT_TRUE(DescribedAlike(before, after)) << "baud " << before.BaudRate << " then " << after.BaudRate;
}

// The system's reason for a refused open comes under the step's text: a COM
// number the system has no port for.
TEST_F(SerialPort, APortThatIsNotThereSaysSo) {
    port.OpenFromText("200");
    EXPECT_FALSE(port.IsOpen());
    EXPECT_EQ(status, std::vector<std::string>{"Error Creating Com Port Interface.\nNo such device: COM200"});
    EXPECT_TRUE(marks.empty());
}

// Windows resolves ".." in a device name as in a path, so a text that only
// begins with a number could reach any port, device or file. Only a COM number
// opens; the rest fail as an unknown port does, before anything is opened.
TEST_F(SerialPort, TextsThatAreNoComNumberOpenNothing) {
    wchar_t dir[MAX_PATH];
    wchar_t file[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
    ASSERT_NE(GetTempFileNameW(dir, L"omb", 0, file), 0u);
    const std::string plain(file, file + std::wcslen(file));  // a temporary name is plain ASCII
    {
        std::FILE* f = _wfopen(file, L"wb");
        ASSERT_NE(f, nullptr);
        std::fputs("keep me\n", f);
        std::fclose(f);
    }
    auto written = [&] {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        EXPECT_TRUE(GetFileAttributesExW(file, GetFileExInfoStandard, &data));
        return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    };
    const ULONGLONG writtenBefore = written();
    DCB before{};
    ASSERT_TRUE(PortState(before));

    std::vector<std::string> texts = {"9\\..\\COM9", "9\\..\\..\\COM9", "9\\..\\" + plain, "9/../COM9", "09", "9 "};
    // The terminal behind COM9 by its own name, which no COM number gives.
    if (const char* device = std::getenv("OMBRIX_TEST_DEVICE")) {
        std::string unixName = device;
        for (char& c : unixName)
            if (c == '/') c = '\\';
        texts.push_back("9\\..\\Z:" + unixName);
    }
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        status.clear();
        marks.clear();
        port.OpenFromText(text);
        EXPECT_FALSE(port.IsOpen());
        EXPECT_EQ(status, std::vector<std::string>{"Error Creating Com Port Interface.\nNo such device: COM" + text});
        EXPECT_TRUE(marks.empty());
        port.ClosePort();
    }
    EXPECT_EQ(written(), writtenBefore);
    std::FILE* f = _wfopen(file, L"rb");
    ASSERT_NE(f, nullptr);
    char kept[32] = {};
    const std::size_t n = std::fread(kept, 1, sizeof kept, f);
    std::fclose(f);
    EXPECT_EQ(std::string(kept, n), "keep me\n");
    DeleteFileW(file);
    DCB after{};
    ASSERT_TRUE(PortState(after));
    EXPECT_TRUE(DescribedAlike(before, after)) << "baud " << before.BaudRate << " then " << after.BaudRate;

    // The number itself still opens.
    port.OpenFromText("9");
    EXPECT_TRUE(port.IsOpen());
    port.CloseSilently();
}

// Frames come whole and in order, and the loop sleeps while they cross the line.
TEST_F(SerialPort, PreviewReceivesTheServedFramesWithoutSpinning) {
    port.OpenFromText("9");
    ASSERT_TRUE(port.IsOpen());
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    std::vector<FrameBuffer> drawn;
    constexpr int kFrames = 8;
    Clock::time_point firstDrawn{};
    double cpuAtFirst = 0;
    hooks.draw = [&](const FrameBuffer& wbuf) {
        drawn.push_back(wbuf);
        if (drawn.size() == 1) {
            firstDrawn = Clock::now();
            cpuAtFirst = ProcessCpuSeconds();
        }
        if (drawn.size() == kFrames - 1) loop.RequestStop();
    };
    EXPECT_EQ(loop.Run(port, hooks), PreviewEnd::Stopped);
    const double wall = std::chrono::duration<double>(Clock::now() - firstDrawn).count();
    const double cpu = ProcessCpuSeconds() - cpuAtFirst;
    port.CloseSilently();

    ASSERT_EQ(drawn.size(), static_cast<std::size_t>(kFrames - 1));
    for (std::size_t n = 0; n < drawn.size(); ++n)
        EXPECT_TRUE(drawn[n] == ServedFrame(static_cast<int>(n))) << "frame " << n;
    // The figures themselves belong to the benchmarks; this only shows the loop does not spin.
    const double wireFps = static_cast<double>(kLinkBytesPerSecond) / (1 + kFrameBytes);
    std::printf("%d frames after the first in %.3f s: %.3f of the wire limit, CPU %.1f %% of a core\n",
                kFrames - 1, wall, (kFrames - 1) / wall / wireFps, 100.0 * cpu / wall);
    EXPECT_LT(cpu, 0.25 * wall);
}

// The tick is one setting for the whole system: a run sets it once and
// clears it when it ends, not on each of the many waits of every frame.
TEST_F(SerialPort, APreviewRunSetsTheTimersTickOnce) {
    port.OpenFromText("9");
    ASSERT_TRUE(port.IsOpen());
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    int drawn = 0;
    int setDuring = -1, clearedDuring = -1;
    g_finerTicks = 0;
    g_tickCleared = 0;
    hooks.draw = [&](const FrameBuffer&) {
        if (++drawn < 3) return;
        setDuring = g_finerTicks;
        clearedDuring = g_tickCleared;
        loop.RequestStop();
    };
    EXPECT_EQ(loop.Run(port, hooks), PreviewEnd::Stopped);
    port.CloseSilently();
    EXPECT_EQ(drawn, 3);
    EXPECT_EQ(setDuring, 1);
    EXPECT_EQ(clearedDuring, 0);
    EXPECT_EQ(g_finerTicks, 1);
    EXPECT_EQ(g_tickCleared, 1);
}

struct FaultCase {
    const char* name;
    std::uint8_t command;  // with-port.py's byte for the fault
};

class SerialPortFaults : public SerialPort, public ::testing::WithParamInterface<FaultCase> {};

// The next request after a whole frame fails; the run ends as a failure well within the loop's bounds. The
// hang-up leaves no port behind it, so it comes last.
TEST_P(SerialPortFaults, EndTheRunAsAFailure) {
    port.OpenFromText("9");
    ASSERT_TRUE(port.IsOpen());
    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    int drawn = 0;
    Clock::time_point lastDrawn{};
    hooks.draw = [&](const FrameBuffer&) {
        if (++drawn == 1) {
            const std::uint8_t command = GetParam().command;
            DWORD written = 0;
            ASSERT_TRUE(WriteFile(port.Handle(), &command, 1, &written, nullptr));
        }
        lastDrawn = Clock::now();
    };
    EXPECT_EQ(loop.Run(port, hooks), PreviewEnd::Failure);
    EXPECT_EQ(drawn, 1);
    EXPECT_LT(Clock::now() - lastDrawn, std::chrono::seconds(4));
    port.ClosePort();
}

INSTANTIATE_TEST_SUITE_P(Faults, SerialPortFaults,
                         ::testing::Values(FaultCase{"short_line", 0xF1}, FaultCase{"silence", 0xF2},
                                           FaultCase{"hang_up", 0xF3}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
