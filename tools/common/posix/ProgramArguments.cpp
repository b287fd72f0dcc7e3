// The arguments on POSIX: the bytes given, which are the names as the system has them.
#include "tools/common/ProgramArguments.h"

namespace cli {

ProgramArguments::ProgramArguments(int argc, char** argv) : m_text(argv, argv + argc) {
    for (std::string& text : m_text) m_values.push_back(text.data());
    m_values.push_back(nullptr);
}

}  // namespace cli
