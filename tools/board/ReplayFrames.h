// Recorded frames for the board to serve again: a multi-page 16-bit TIFF, or a directory of 16-bit PGM files.
#pragma once

#include <string>
#include <vector>

#include "camera/FrameFormat.h"

// Most pages taken from one recording: pages may share their data, so a small
// file could otherwise ask for any amount of memory.
inline constexpr std::size_t kMostReplayFrames = 100'000;

// The frames of `path` in order, their pixels as recorded (header words
// zero). `path` is a TIFF file whose every page is 80 x 60 single 16-bit
// unsigned samples, or a directory whose *.pgm files (in name order) are
// binary 80 x 60 PGM with maxval 65535. False with `error` (one line, naming
// `path` and what is wrong with it) for anything else, a cut-off file
// included; nothing is kept from it then.
bool LoadReplayFrames(const std::string& path, std::vector<FrameBuffer>& frames, std::string& error);
