// The command line of ombrix-capture: what it asks for, or why it cannot run.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

struct CaptureOptions {
    std::string port;  // the COM number, in digits
    long frames = 0;  // 0: until interrupted
    std::optional<std::string> out;
    bool pgm16 = false;
    bool tiff16 = false;  // --out names one file holding the whole run
    int scale = 1;
};

inline constexpr long kMostFrames = 100'000'000;
inline constexpr int kMostScale = 64;

// Empty when the program is to run with `o`; else the status it ends with
// now: 0 after --help or --version (written to `out`), 2 after a refusal
// (said on `err`).
std::optional<int> ParseCaptureOptions(int argc, char** argv, CaptureOptions& o, std::FILE* out = stdout,
                                       std::FILE* err = stderr);
