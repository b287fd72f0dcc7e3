// What only Windows has of the port connection and the preview loop, beside the serial suite
// (tests/serial/link_suite_test.cpp) built into the same program: texts that Windows would resolve as paths,
// the system's timer tick, and a hang-up of with-port.py's COM9, whose far end serves numbered frames.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "camera/FrameFormat.h"
#include "camera/PreviewLoop.h"
#include "camera/SerialConnection.h"
#include "tests/serial/FarEnd.h"
#include "tests/serial/TestBoard.h"

namespace {

using Clock = std::chrono::steady_clock;

// The port's settings as another program would find them.
bool PortState(DCB& dcb) { return serialtest::PortState(9, dcb); }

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
    void OpenCom9() {
        port.OpenFromText("9");
        ASSERT_TRUE(port.IsOpen());
    }

    PreviewLoop loop;
    PreviewLoop::Hooks hooks;
    SerialConnection port{[this](const std::string& text) { status.push_back(text); },
                          [this](PortMark mark) { marks.push_back(mark); }};
    std::vector<std::string> status;
    std::vector<PortMark> marks;
};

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
    EXPECT_TRUE(serialtest::DescribedAlike(before, after)) << "baud " << before.BaudRate << " then " << after.BaudRate;

    // The number itself still opens.
    OpenCom9();
    port.CloseSilently();
}

// The tick is one setting for the whole system: a run sets it once and
// clears it when it ends, not on each of the many waits of every frame.
TEST_F(SerialPort, APreviewRunSetsTheTimersTickOnce) {
    std::string why;
    const std::unique_ptr<serialtest::FarEnd> farEnd = serialtest::HoldFarEnd(why);
    ASSERT_NE(farEnd, nullptr) << why;
    serialtest::TestBoard board(*farEnd, {});
    OpenCom9();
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

// The farEnd end hangs up after a whole frame and part of the next (with-port.py's 0xF3): the run ends as a
// failure well within the loop's bounds. It leaves no port behind it, so it runs as a test of its own
// (CMakeLists.txt).
TEST_F(SerialPort, AHangUpEndsTheRunAsAFailure) {
    OpenCom9();
    int drawn = 0;
    Clock::time_point lastDrawn{};
    hooks.draw = [&](const FrameBuffer&) {
        if (++drawn == 1) {
            const std::uint8_t command = 0xF3;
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

}  // namespace
