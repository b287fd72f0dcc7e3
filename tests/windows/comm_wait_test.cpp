// WaitCommInput on Windows: over a real port (a pseudo-terminal behind Wine's COM9, see with-port.py) and
// over handles that are no port.
#include "platform/comm/comm.h"
#include "platform/comm/win32/wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

double ProcessCpuMs() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;
}

class PortWait : public ::testing::Test {
protected:
    void SetUp() override {
        const char* name = std::getenv("OMBRIX_TEST_PORT");
        ASSERT_NE(name, nullptr) << "run through with-port.py, which sets OMBRIX_TEST_PORT";
        const std::wstring wide(name, name + std::char_traits<char>::length(name));
        m_port = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(m_port, INVALID_HANDLE_VALUE) << "error " << GetLastError();
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ASSERT_TRUE(GetCommState(m_port, &dcb));
        dcb.BaudRate = 230400;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fOutX = 0;
        dcb.fInX = 0;
        ASSERT_TRUE(SetCommState(m_port, &dcb));
        COMMTIMEOUTS timeouts{50, 10, 50, 10, 50};
        ASSERT_TRUE(SetCommTimeouts(m_port, &timeouts));
        ASSERT_TRUE(PurgeComm(m_port, PURGE_RXCLEAR));
    }
    void TearDown() override {
        if (m_port != nullptr && m_port != INVALID_HANDLE_VALUE) CloseHandle(m_port);
    }

    // The far end answers with `count` bytes about 100 ms later.
    void Ask(int count) {
        const BYTE b = static_cast<BYTE>(count);
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(m_port, &b, 1, &written, nullptr));
        ASSERT_EQ(written, 1u);
    }
    DWORD Queued() {
        DWORD errors = 0;
        COMSTAT stat{};
        EXPECT_TRUE(ClearCommError(m_port, &errors, &stat));
        return stat.cbInQue;
    }

    HANDLE m_port = nullptr;
};

TEST_F(PortWait, WakesWhenTheBytesAskedForAreIn) {
    Ask(10);
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(WaitCommInput(m_port, 5000, 10));
    EXPECT_LT(Since(start), milliseconds(2500)) << "woke only near the time-out";
    EXPECT_GE(Queued(), 10u);
}

TEST_F(PortWait, TimesOutWhenFewerComeAndKeepsWhatCame) {
    Ask(5);
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(WaitCommInput(m_port, 600, 10));
    EXPECT_GE(Since(start), milliseconds(599));
    EXPECT_EQ(Queued(), 5u);
}

TEST_F(PortWait, BytesAlreadyWaitingAreEnoughWithoutAWait) {
    Ask(3);
    ASSERT_TRUE(WaitCommInput(m_port, 5000, 3));
    EXPECT_TRUE(WaitCommInput(m_port, 0, 3));
    EXPECT_TRUE(WaitCommInput(m_port, 0, 1));
    EXPECT_FALSE(WaitCommInput(m_port, 0, 4));
}

// A wait that looked at the queue without pause would burn the whole second.
TEST_F(PortWait, AQuietLineCostsLittle) {
    const double cpuBefore = ProcessCpuMs();
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(WaitCommInput(m_port, 1000, 1));
    EXPECT_GE(Since(start), milliseconds(999));
    EXPECT_LT(ProcessCpuMs() - cpuBefore, 100.0);
}

// A console event ending the program hands its stop to the link's thread
// through the waits: set from another thread, the end ends a wait at once.
TEST_F(PortWait, EndsAtOnceWhenTheEndIsSet) {
    const HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(end, nullptr);
    comm::EndWaitsWhen(end);
    std::thread setter([end] {
        Sleep(100);
        SetEvent(end);
    });
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(WaitCommInput(m_port, 5000, 10));
    const milliseconds took = Since(start);
    setter.join();
    EXPECT_LT(took, milliseconds(1000));
    EXPECT_GE(took, milliseconds(90)) << "ended before the end was set";
    // Set, it ends every later wait too.
    EXPECT_FALSE(WaitCommInput(m_port, 5000, 1));
    EXPECT_LT(Since(start), milliseconds(1500));
    comm::EndWaitsWhen(nullptr);
    CloseHandle(end);
}

// The end is looked for while bytes keep coming too, not only once the line
// has gone quiet: set while a frame is arriving, it ends a wait for more than
// the frame soon after.
TEST_F(PortWait, EndsWhileBytesKeepComing) {
    constexpr DWORD kFrame = 1 + 60 * 82 * 2;  // the start byte and the frame
    const HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(end, nullptr);
    comm::EndWaitsWhen(end);
    const BYTE request = 0xED;
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(m_port, &request, 1, &written, nullptr));
    Clock::time_point setAt{};
    std::thread setter([this, end, &setAt] {
        const Clock::time_point deadline = Clock::now() + milliseconds(3000);
        while (Queued() < 100 && Clock::now() < deadline) Sleep(1);
        setAt = Clock::now();
        SetEvent(end);
    });
    EXPECT_FALSE(WaitCommInput(m_port, 5000, 2 * kFrame));
    const Clock::time_point endedAt = Clock::now();
    setter.join();
    // A wait that looked for the end only on a quiet line would go on until
    // the terminal's queue is full and then about as long as the bytes still
    // missing would take (some 0.8 s).
    EXPECT_LT(endedAt - setAt, milliseconds(400)) << "the end was seen only once the line had gone quiet";
    comm::EndWaitsWhen(nullptr);
    CloseHandle(end);
    // The rest of the frame, out of the way of the next test.
    std::vector<BYTE> buffer(kFrame);
    DWORD got = 0;
    const Clock::time_point deadline = Clock::now() + milliseconds(5000);
    while (got < kFrame && Clock::now() < deadline) {
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(m_port, buffer.data() + got, kFrame - got, &n, nullptr));
        got += n;
    }
    EXPECT_EQ(got, kFrame);
}

// Anything but an open port fails at once, however long the wait was to be.
TEST(WaitOnNoPort, FailsAtOnce) {
    wchar_t dir[MAX_PATH];
    wchar_t file[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, dir), 0u);
    ASSERT_NE(GetTempFileNameW(dir, L"omb", 0, file), 0u);
    const HANDLE plain = CreateFileW(file, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(plain, INVALID_HANDLE_VALUE);
    const HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);

    const struct {
        const char* what;
        HANDLE handle;
    } cases[] = {{"null", nullptr}, {"failed open", INVALID_HANDLE_VALUE}, {"a plain file", plain}, {"an event", event}};
    for (const auto& c : cases) {
        const Clock::time_point start = Clock::now();
        EXPECT_FALSE(WaitCommInput(c.handle, 5000, 1)) << c.what;
        EXPECT_LT(Since(start), milliseconds(2500)) << c.what;
    }
    CloseHandle(event);
    CloseHandle(plain);
}

}  // namespace
