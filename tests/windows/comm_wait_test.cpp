// What only Windows has of WaitCommInput, beside the serial suite (tests/serial/port_suite_test.cpp) built
// into the same program: the end a console event sets, and handles that are no port (a plain file, an
// event).
#include "platform/comm/comm.h"
#include "platform/comm/win32/wait.h"
#include "tests/serial/HeldPort.h"

#include <gtest/gtest.h>

#include <atomic>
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
// has gone quiet: set while bytes arrive, it ends a wait for more soon after.
TEST_F(PortWait, EndsWhileBytesKeepComing) {
    const HANDLE end = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(end, nullptr);
    comm::EndWaitsWhen(end);
    std::atomic<bool> done{false};
    Clock::time_point setAt{};
    // 16 bytes about every millisecond, 2400 in all (well inside the
    // terminal's queue, so sending never blocks); the end is set once the
    // first 100 are in.
    std::thread sender([&] {
        bool set = false;
        for (int i = 0; i < 150 && !done; ++i) {
            if (!m_far->Send(serialtest::Numbered(16, 16 * static_cast<std::size_t>(i)))) break;
            if (!set && serialtest::Queued(m_h) >= 100) {
                setAt = Clock::now();
                SetEvent(end);
                set = true;
            }
            Sleep(1);
        }
    });
    EXPECT_FALSE(WaitCommInput(m_h, 5000, 100000));
    const Clock::time_point endedAt = Clock::now();
    done = true;
    sender.join();
    // A wait that looked for the end only on a quiet line would go on until
    // the bytes stop and then about as long as the bytes still missing would
    // take at the line's rate (over 4 s).
    EXPECT_LT(endedAt - setAt, milliseconds(400)) << "the end was seen only once the line had gone quiet";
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
