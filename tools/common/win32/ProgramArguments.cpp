// The arguments on Windows: the system's wide command line, split as the system splits it, in UTF-8.
#include "tools/common/ProgramArguments.h"

#include <windows.h>
#include <shellapi.h>

#include "tools/common/win32/Utf8.h"

namespace cli {

ProgramArguments::ProgramArguments(int argc, char** argv) {
    int count = 0;
    LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide != nullptr) {
        for (int i = 0; i < count; ++i) m_text.push_back(Utf8(wide[i]));
        LocalFree(wide);
    } else {
        // Out of memory: the narrow ones are better than none.
        m_text.assign(argv, argv + argc);
    }
    for (std::string& text : m_text) m_values.push_back(text.data());
    m_values.push_back(nullptr);
}

}  // namespace cli
