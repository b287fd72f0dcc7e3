// The test picture of the window tests of every system: an 80 x 60 image with a colour of its own for every
// pixel, so a block showing its neighbour's colour is seen.
#pragma once

#include "platform/ui/Ui.h"

namespace testpicture {

inline COLORREF SourceColour(int x, int y) {
    return RGB(static_cast<BYTE>(x * 3 + 7), static_cast<BYTE>(y * 4 + 1), static_cast<BYTE>((x * 7 + y * 13) & 0xFF));
}

// Made and filled, or false.
inline bool MakeSourcePicture(CImage& pic) {
    if (!pic.Create(80, 60, 24)) return false;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 80; ++x) pic.SetPixel(x, y, SourceColour(x, y));
    return true;
}

}  // namespace testpicture
