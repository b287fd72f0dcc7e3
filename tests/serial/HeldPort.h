// The fixture of the serial cases: the suite's port open, raw at the link's rate, without time-outs,
// nothing queued, its far end held.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/serial/FarEnd.h"

namespace serialtest {

// Prints how far past its limit a call ended, in microseconds, for the record.
inline void Report(const std::string& what, long long limitMs, Clock::time_point start) {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
    const long long late = us - limitMs * 1000;
    std::printf("[timing] %s: limit %lld ms, ended after %.3f ms (%+lld us)\n", what.c_str(), limitMs, us / 1000.0,
                late);
    testing::Test::RecordProperty(what, static_cast<int>(late));
}

class HeldPort : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        m_far = HoldFarEnd(why);
        ASSERT_NE(m_far, nullptr) << why;
        m_h = OpenPort(m_far->Number());
        ASSERT_NE(m_h, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(MakeBinary(m_h, COMMTIMEOUTS{}));
        ASSERT_TRUE(PurgeComm(m_h, PURGE_RXCLEAR));
    }
    void TearDown() override {
        if (m_h != INVALID_HANDLE_VALUE) CloseHandle(m_h);
    }

    std::unique_ptr<FarEnd> m_far;
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

}  // namespace serialtest
