// What the picture and recording writers ask of the system, one part per system (posix/, win32/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// A stdio stream over a descriptor from OpenOutputFile. On failure the
// descriptor is closed and `error` says why, after `path`.
std::FILE* StreamOverFile(int fd, const std::string& path, std::string& error);

// All of `size` bytes at `at`, or false with the reason in `why`.
bool WriteAt(int fd, std::uint64_t at, const void* data, std::size_t size, std::string& why);
// The file cut back to `length` bytes.
bool CutTo(int fd, std::uint64_t length, std::string& why);
void CloseFile(int fd);

// The calendar time where the program runs, as TIFF's DateTime has it.
std::tm LocalTime(std::time_t t);

// `rows` (RGB, 3 bytes a pixel, `width` pixels each) as an 8-bit RGB PNG
// into `f`, fast rather than small. False with the reason in `why`.
bool EncodePng(std::FILE* f, const std::vector<const unsigned char*>& rows, int width, std::string& why);
