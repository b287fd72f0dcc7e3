// Pictures of drawn frames as files: the colour picture as PNG, the raw values as 16-bit PGM.
#pragma once

#include <string>

#include "camera/FrameFormat.h"
#include "camera/Render.h"

// A frame's file, opened and not yet written: the refusals of the output
// directory come at the open, before a byte of the frame is written.
// A file that could not be written whole is removed: only whole frames stay.
struct FrameFile {
    FrameFile() = default;
    ~FrameFile();  // one still open was not written whole: it is closed and removed
    FrameFile(const FrameFile&) = delete;
    FrameFile& operator=(const FrameFile&) = delete;

    std::string path;
    int fd = -1;
};

// Opens `path` for writing, refusing a symbolic link, a name with other hard
// links, or anything but a regular file. False with the reason in `error`.
bool OpenFrameFile(const std::string& path, FrameFile& opened, std::string& error);

// The 80 x 60 picture as 8-bit RGB PNG, every pixel a scale x scale block
// (scale 6 gives the 480 x 360 picture of the window). False when the file
// cannot be written; `error` then says why.
bool WritePng(const std::string& path, const RgbImage& pic, int scale, std::string& error);
bool WritePng(FrameFile& opened, const RgbImage& pic, int scale, std::string& error);

// The 80 x 60 pixel values as they came (header words left out): binary PGM,
// maxval 65535, each value big-endian.
bool WritePgm16(const std::string& path, const FrameBuffer& wbuf, std::string& error);
bool WritePgm16(FrameFile& opened, const FrameBuffer& wbuf, std::string& error);

// Opens `path` to be written from its start (read too with `readToo`): made
// afresh, or an existing plain file with no other name; never through a
// symbolic link, never anything but a regular file. The file is this
// process's alone while open: one another run has open is refused with
// kInUseByAnotherRun (OutputFile.h) and left as it is. The descriptor in
// `fd`; false, with -1 there and `error` saying why.
bool OpenOutputFile(const std::string& path, bool readToo, int& fd, std::string& error);
