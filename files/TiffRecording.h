// A whole run as one multi-page 16-bit greyscale TIFF: one page a frame, readable after every page.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "camera/FrameFormat.h"

class TiffRecording {
public:
    // `program` names the writer in each page's Software tag, with the version.
    explicit TiffRecording(std::string program = "ombrix-capture");
    ~TiffRecording();  // closes the file; the pages written stay readable, a draft with none goes
    TiffRecording(const TiffRecording&) = delete;
    TiffRecording& operator=(const TiffRecording&) = delete;

    // Makes `path` (as OpenOutputFile does: no links, regular files only). False with `error` saying why.
    bool Open(const std::string& path, std::string& error);

    // Starts a recording that is to take the name `path`: it is written as
    // `path.part` beside it and takes the name `path` once it holds its first
    // page, so a run that ends before that leaves a file of that name as it
    // was (one ended by kill -9 leaves the draft, which the next run into
    // `path` takes over). The draft, and the file of that name, are held
    // against other runs until the recording ends. False with `error` saying
    // why ("PATH: in use by another run" when another run holds either).
    bool Begin(const std::string& path, std::string& error);

    // Adds the frame as the next page, its pixel values as they came (header
    // words left out), tagged with when it was taken and the read-out line
    // shown for it. The page and the link to it are on disk when this
    // returns. False with `error` saying why.
    bool Add(const FrameBuffer& wbuf, const std::string& readout, std::chrono::system_clock::time_point taken,
             std::string& error);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};
