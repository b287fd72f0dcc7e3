// A recording holds its name from Begin on: before its first page the draft, after it the file that took
// the name. Both systems' tests check it with this.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "files/TiffRecording.h"

namespace recordinghold {

// Adds `pages` pages of `frame` to `first` (begun on `path`), trying before
// each a second recording into the name: it is refused as in use, and the
// draft is there only until the first page.
inline void AddPagesRefusingASecond(TiffRecording& first, const std::string& path, const FrameBuffer& frame,
                                    int pages) {
    std::string error;
    for (int page = 0; page < pages; ++page) {
        SCOPED_TRACE(page);
        {
            TiffRecording second;
            EXPECT_FALSE(second.Begin(path, error));
            EXPECT_EQ(error, path + ": in use by another run");
        }
        EXPECT_EQ(std::filesystem::exists(path + ".part"), page == 0)
            << "the draft is the first's until its first page";
        ASSERT_TRUE(first.Add(frame, "Max= 1, Min= 0", std::chrono::system_clock::now(), error)) << error;
    }
}

}  // namespace recordinghold
