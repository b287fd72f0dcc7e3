// Recorded frames for the board to serve again: a multi-page 16-bit TIFF, or a directory of 16-bit PGM files.
#pragma once

#include <memory>
#include <string>

#include "tools/board/SimBoard.h"

// Most pages one recording may have: libtiff reads no more directories than
// this from one file, and a directory of PGM files is held to the same. A
// 4 GiB recording of ombrix-capture has some 434 000.
inline constexpr std::size_t kMostReplayPages = 1'048'576;

// The recording at `path`, checked whole before anything is served and then
// read page by page as it is served. `path` is a TIFF file whose every page
// is 80 x 60 single 16-bit unsigned samples, or a directory whose *.pgm files
// (in name order) are binary 80 x 60 PGM with maxval 65535. The recording in
// `recording`; false, with it empty, and `error` (one line, naming `path` and
// what is wrong with it) for anything else, a cut-off file included. The
// check reads every page's layout but not its pixels: a compressed page whose
// data is damaged is found when it is served.
bool OpenReplay(const std::string& path, std::shared_ptr<const BoardRecording>& recording, std::string& error);
