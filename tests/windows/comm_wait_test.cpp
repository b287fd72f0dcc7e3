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
