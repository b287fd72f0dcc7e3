// Save Frame's two files from the one name a person chose: the picture as the window shows it (PNG) and the
// values as they came (a one-page TIFF), both whole or neither changed.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "camera/FrameFormat.h"
#include "camera/Render.h"

// Names are UTF-8 on every system.
struct FrameFileNames {
    std::string picture;  // NAME.png
    std::string values;   // NAME.tif
};

// The chosen name, a .png ending (in any case) left off, with .png for the
// picture and .tif for the values.
FrameFileNames FrameFileNamesFor(std::string chosen);

// The names a save would replace, the picture's first: a file chooser asks
// only about the picture, and its filter hides the values file beside it,
// which may be a whole recording.
std::vector<std::string> NamesASaveWouldReplace(const FrameFileNames& names);

// The one question that covers the names above; empty when there are none.
std::string ReplaceQuestion(const std::vector<std::string>& names);

// Both files written under draft names first and given the chosen names only
// once both are whole, so a save that fails leaves the files of an earlier
// one as they were and no draft behind.
// The picture is painted in `map`, the colours the window showed the frame in.
// False with the message for a person in `error` ("The frame was not saved:
// NAME: reason"): it names the files chosen, never a draft.
bool SaveFrameFiles(const FrameFileNames& names, const FrameBuffer& wbuf, const ColourMap& map,
                    const std::string& readout, std::chrono::system_clock::time_point taken, std::string& error);
