// What only Windows has of WaitCommInput, beside the serial suite (tests/serial/port_suite_test.cpp) built
// into the same program: the end a console event sets, and handles that are no port (a plain file, an
// event).
#include "platform/comm/comm.h"
#include "platform/comm/win32/wait.h"
#include "tests/serial/HeldPort.h"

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

using PortWait = serialtest::HeldPort;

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
    EXPECT_FALSE(WaitCommInput(m_h, 5000, 10));
    const milliseconds took = Since(start);
    setter.join();
    EXPECT_LT(took, milliseconds(1000));
    EXPECT_GE(took, milliseconds(90)) << "ended before the end was set";
    // Set, it ends every later wait too.
    EXPECT_FALSE(WaitCommInput(m_h, 5000, 1));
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
