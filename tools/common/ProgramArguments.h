// The program's arguments in UTF-8 on every system; one part per system (posix/, win32/ProgramArguments.cpp).
#pragma once

#include <string>
#include <vector>

namespace cli {

// argc and argv for ParseCommandLine, made from what main was given. On
// POSIX they are those, as given. On Windows they are read again from the
// system's wide command line: main's narrow ones are in the code page of
// the moment, which cannot hold every name.
class ProgramArguments {
public:
    ProgramArguments(int argc, char** argv);
    ProgramArguments(const ProgramArguments&) = delete;
    ProgramArguments& operator=(const ProgramArguments&) = delete;

    int Count() const { return static_cast<int>(m_text.size()); }
    // Ends with a null pointer, as main's does; the parser may reorder it.
    char** Values() { return m_values.data(); }

private:
    std::vector<std::string> m_text;
    std::vector<char*> m_values;
};

}  // namespace cli
