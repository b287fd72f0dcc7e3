// The program's one trace: the developer's lines, from every layer of both systems, on standard error.
#pragma once

#include <string>

namespace trace {

// `line` (UTF-8, with its line break) written out at once. errno is left as
// it was, so a failure can be traced between the call that failed and the
// caller that sorts its reason.
void Write(const std::string& line);

}  // namespace trace
