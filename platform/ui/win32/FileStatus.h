// lstat and S_ISLNK, which Windows' C runtime lacks, for the program's checks of a file name before it writes one.
#pragma once

#include <sys/stat.h>

// Windows' links are followed by stat, as the program's checks take a link
// to a file for the file.
#ifndef S_ISLNK
#define S_ISLNK(mode) ((void)(mode), false)
#endif

inline int lstat(const char* path, struct stat* status) { return stat(path, status); }
