// The command line of ombrix-capture: what it asks for, or why it cannot run.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct CaptureOptions {
    std::string port;
    long frames = 0;  // 0: until interrupted
    std::optional<std::string> out;
    bool pgm16 = false;
    int scale = 1;
};

inline constexpr long kMostFrames = 100'000'000;
inline constexpr int kMostScale = 64;

// 0 when the options are good; -1 when the usage was asked for and written
// to `out` (the program then ends with 0); else the exit status, the problem
// and the usage written to `err`.
int ParseCaptureOptions(int argc, char** argv, CaptureOptions& o, std::FILE* out = stdout, std::FILE* err = stderr);
