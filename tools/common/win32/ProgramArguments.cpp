// The arguments on Windows: the system's wide command line, split as the system splits it, in UTF-8.
#include "tools/common/ProgramArguments.h"

#include <windows.h>
#include <shellapi.h>

namespace cli {

namespace {

std::string Utf8(const wchar_t* text) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.pop_back();  // the closing null
    return out;
}

}  // namespace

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
