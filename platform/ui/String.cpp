// Strings, the debug trace and assertions of the window layer.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <vector>

#include "platform/ui/Ui.h"
#include "res/Resources.h"

namespace {

std::wstring FormatWide(const wchar_t* format, va_list args) {
    if (format == nullptr) return {};
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
        // vswprintf reports only failure, not the size it needed: grow and retry,
        // up to a size no text of this program comes near.
        if (buffer.size() >= (1u << 20)) return std::wstring(buffer.data());
        buffer.resize(buffer.size() * 4);
    }
}

void WriteTrace(const std::wstring& text) {
    const wxString s(text);
    std::fputs(s.utf8_str(), stderr);
    std::fflush(stderr);
}

}  // namespace

BOOL CString::LoadString(UINT nID) {
    const char* text = res::FindString(static_cast<int>(nID));
    if (text == nullptr) {
        m_str.clear();
        return FALSE;
    }
    m_str = wxString::FromUTF8(text);
    return TRUE;
}

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    m_str = FormatWide(format, args);
    va_end(args);
}

void AfxTrace(const TraceCategory& /*category*/, UINT /*level*/, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteTrace(FormatWide(format, args));
    va_end(args);
}

void AfxTrace(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    WriteTrace(FormatWide(format, args));
    va_end(args);
}

void AfxAssertFailed(const char* expr, const char* file, int line) {
    std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
    std::abort();
}
