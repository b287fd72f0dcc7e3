// The command line of ombrix-board: how the simulated board behaves, and where its link goes.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

#include "tools/board/SimBoard.h"

struct BoardArguments {
    BoardOptions options;
    std::string link;    // empty: no link
    std::string replay;  // a recording to serve (a TIFF file or a directory of PGM files); empty: none
    std::string device;  // an existing terminal to serve on; empty: a pseudo-terminal of its own
};

// Empty when the board is to run with `a`; else the status the program ends
// with now: 0 after --help or --version (written to `out`), 2 after a refusal
// (said on `err`).
std::optional<int> ParseBoardArguments(int argc, char** argv, BoardArguments& a, std::FILE* out = stdout,
                                       std::FILE* err = stderr);
