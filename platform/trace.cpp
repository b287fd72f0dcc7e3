// The program's one trace: lines written whole and at once, so a crash right after loses none.
#include "platform/trace.h"

#include <cerrno>
#include <cstdio>

namespace trace {

void Write(const std::string& line) {
    const int saved = errno;
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    errno = saved;
}

}  // namespace trace
