// The capture's frame writer: every job run once, in order, never more than the queue ahead; a failure stops it.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/capture/FrameWriter.h"

namespace {

using namespace std::chrono_literals;

// A job slower than the one who hands them out, as a full disk or a large
// picture makes it: the link has to wait for the writer.
void SlowWork() { std::this_thread::sleep_for(300us); }

struct Record {
    std::mutex mutex;
    std::vector<int> ran;
    std::atomic<int> submitted{0};
    std::vector<int> submittedAtStart;  // how many were handed in when each job began
};

FrameWriter::Job Slow(Record& r, int n, bool fails = false) {
    return [&r, n, fails](std::string& error) {
        {
            std::lock_guard<std::mutex> lock(r.mutex);
            r.ran.push_back(n);
            r.submittedAtStart.push_back(r.submitted.load());
        }
        SlowWork();
        if (fails) error = "frame-" + std::to_string(n) + ": No space left on device";
        return !fails;
    };
}

class FrameWriterDepth : public ::testing::TestWithParam<int> {};

// Under a slow writer no job is dropped or run out of turn, and the one who
// hands them in never gets further ahead than the queue holds.
TEST_P(FrameWriterDepth, RunsEveryJobInOrderAndHoldsTheCallerBack) {
    const int depth = GetParam();
    constexpr int kJobs = 60;
    Record r;
    FrameWriter writer(static_cast<std::size_t>(depth));
    for (int n = 0; n < kJobs; ++n) {
        ASSERT_TRUE(writer.Submit(Slow(r, n)));
        ++r.submitted;
    }
    std::string error;
    ASSERT_TRUE(writer.Finish(error)) << error;
    EXPECT_EQ(error, "");

    std::vector<int> order(kJobs);
    for (int n = 0; n < kJobs; ++n) order[static_cast<std::size_t>(n)] = n;
    EXPECT_EQ(r.ran, order);
    // Once job n has left the queue, `depth` more fit in it: jobs up to
    // n + depth, that is n + depth + 1 of them, can have been handed in.
    for (int n = 0; n < kJobs; ++n)
        EXPECT_LE(r.submittedAtStart[static_cast<std::size_t>(n)], n + depth + 1) << "job " << n;
}

INSTANTIATE_TEST_SUITE_P(Depths, FrameWriterDepth, ::testing::Values(1, 2, 5));

// A failed job ends the writing: nothing after it runs, the caller learns it
// at its next hand-in at the latest, and the reason is kept for the end.
TEST(FrameWriter, AFailureStopsTheJobsAfterItAndIsReported) {
    constexpr int kFailing = 3;
    Record r;
    FrameWriter writer(2);
    int accepted = 0;
    for (int n = 0; n < 50; ++n) {
        if (!writer.Submit(Slow(r, n, n == kFailing))) break;
        ++accepted;
        ++r.submitted;
    }
    EXPECT_LT(accepted, 50) << "hand-ins were still taken after the failure";
    EXPECT_LE(accepted, kFailing + 1 + 2) << "no more than the queue may be taken after the failing job";
    EXPECT_TRUE(writer.Failed());
    std::string error;
    EXPECT_FALSE(writer.Finish(error));
    EXPECT_EQ(error, "frame-3: No space left on device");
    EXPECT_EQ(r.ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_FALSE(writer.Submit(Slow(r, 99)));
}

TEST(FrameWriter, FinishingWithNothingHandedInSucceeds) {
    FrameWriter writer;
    EXPECT_FALSE(writer.Failed());
    std::string error = "untouched";
    EXPECT_TRUE(writer.Finish(error));
    EXPECT_EQ(error, "untouched");
}

// The jobs' thread leaves a stop (or any other sent signal) to the link's
// thread, whose waits it must interrupt; a fault in a job still reaches the
// handlers that put the port back.
TEST(FrameWriter, TheJobsThreadTakesOnlyFaults) {
    sigset_t mask;
    sigemptyset(&mask);
    {
        FrameWriter writer;
        ASSERT_TRUE(writer.Submit([&mask](std::string&) { return pthread_sigmask(SIG_BLOCK, nullptr, &mask) == 0; }));
        std::string error;
        ASSERT_TRUE(writer.Finish(error));
    }
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE, SIGALRM})
        EXPECT_EQ(sigismember(&mask, s), 1) << "signal " << s << " can reach the jobs' thread";
    for (int s : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
        EXPECT_EQ(sigismember(&mask, s), 0) << "fault " << s << " is held back from the jobs' thread";
    // The caller's own mask is as it was.
    sigset_t own;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &own), 0);
    EXPECT_EQ(sigismember(&own, SIGINT), 0);
}

}  // namespace
