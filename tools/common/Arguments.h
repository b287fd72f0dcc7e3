// The program's arguments in UTF-8 on every system; one part per system (posix/, win32/Arguments.cpp).
#pragma once

#include <string>
#include <vector>

namespace cli {

// argc and argv for ParseCommandLine, made from what main was given. On
// POSIX they are those, as given. On Windows they are read again from the
// system's wide command line: main's narrow ones are in the code page of
// the moment, which cannot hold every name.
class Arguments {
public:
    Arguments(int argc, char** argv);
    Arguments(const Arguments&) = delete;
    Arguments& operator=(const Arguments&) = delete;

    int Count() const { return static_cast<int>(m_text.size()); }
    // Ends with a null pointer, as main's does; the parser may reorder it.
    char** Values() { return m_values.data(); }

private:
    std::vector<std::string> m_text;
    std::vector<char*> m_values;
};

}  // namespace cli
