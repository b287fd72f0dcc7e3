// The main dialog's cases every system shares: what a system adds of its own to the same tests.
#pragma once

#include <gtest/gtest.h>

#include <ostream>

namespace windowcases {

// A port text that opens nothing: the status line says the step, and why on the line under it.
struct OpenCase {
    const char* name;
    const wchar_t* portText;
    const wchar_t* why;
};

inline void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.name; }

class FailedOpen : public ::testing::TestWithParam<OpenCase> {};

}  // namespace windowcases
