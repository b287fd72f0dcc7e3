// What the picture and recording writers ask of the system, one part per system (posix/, win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// What an output held by another run is refused with, after its name.
inline constexpr const char* kInUseByAnotherRun = "in use by another run";

// Names the system would take for something other than the file named:
// Windows' device names (CON, NUL, COM1, aux.png, ...) in any part of the
// path, and parts ending in a space or a dot, which Windows drops. Nothing is
// refused on POSIX. False with "PATH: reason" in `error`.
bool CheckOutputName(const std::string& path, std::string& error);

// The folder `path` made, with its parents, when missing; a name
// CheckOutputName refuses is refused first. False with "PATH: reason" in
// `error`.
bool MakeFolder(const std::string& path, std::string& error);

// What a run writes into is its own while it runs: another run's output
// folder, or the file (or draft) another recording holds, is refused with
// kInUseByAnotherRun. The hold ends with this object, or with the process
// however it ends.
class OutputHold {
public:
    OutputHold() = default;
    ~OutputHold() { Release(); }
    OutputHold(const OutputHold&) = delete;
    OutputHold& operator=(const OutputHold&) = delete;

    // The folder `path`, which exists, held for this run.
    bool HoldFolder(const std::string& path, std::string& error);
    // The plain file `path`, when there is one, held as it is (nothing there
    // holds nothing and is no refusal). Refused as OpenOutputFile refuses:
    // a link, a file of other names, anything but a regular file.
    bool HoldFile(const std::string& path, std::string& error);
    void Release();

private:
    std::intptr_t m_held = -1;  // a descriptor on POSIX, a handle on Windows
};

// All of `size` bytes at `at`, or false with the reason in `why`.
bool WriteAt(int fd, std::uint64_t at, const void* data, std::size_t size, std::string& why);
// The file cut back to `length` bytes.
bool CutTo(int fd, std::uint64_t length, std::string& why);
void CloseFile(int fd);

// The calendar time where the program runs, as TIFF's DateTime has it.
std::tm LocalTime(std::time_t t);

// `rows` (RGB, 3 bytes a pixel, `width` pixels each) as an 8-bit RGB PNG
// into `png`, fast rather than small. False with the reason in `why`.
bool EncodePng(std::vector<unsigned char>& png, const std::vector<const unsigned char*>& rows, int width,
               std::string& why);
