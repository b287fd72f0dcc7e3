// The window layer's strings, assertions and trace.
#pragma once

#include <string>
#include <utility>

#include "platform/ui/Names.h"

// Diagnostics: assertions only in debug builds, the trace on standard error.
#ifdef NDEBUG
#define ASSERT(f) ((void)sizeof(!(f)))
#else
#define ASSERT(f) ((f) ? (void)0 : AfxAssertFailed(#f, __FILE__, __LINE__))
#endif
void AfxAssertFailed(const char* expr, const char* file, int line);

struct TraceCategory {
    const char* name;
};
inline constexpr TraceCategory traceAppMsg{"AppMsg"};
void AfxTrace(const TraceCategory& category, UINT level, const wchar_t* format, ...);
void AfxTrace(const wchar_t* format, ...);
#define TRACE(...) AfxTrace(__VA_ARGS__)


// Strings. Every text of the program is one; the characters are the
// platform's wide characters.

class CString {
public:
    CString() = default;
    CString(const wchar_t* text) : m_str(text ? text : L"") {}
    explicit CString(std::wstring text) : m_str(std::move(text)) {}
    // Text that is not UTF-8 gives the empty string.
    static CString FromUtf8(const std::string& text);

    bool IsEmpty() const { return m_str.empty(); }
    int GetLength() const { return static_cast<int>(m_str.length()); }
    void Empty() { m_str.clear(); }
    BOOL LoadString(UINT nID);  // from the string table; FALSE when there is no such entry
    void Format(const wchar_t* format, ...);

    CString& operator=(const wchar_t* text) { m_str = text ? text : L""; return *this; }
    CString& operator+=(const CString& other) { m_str += other.m_str; return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_str + b.m_str); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_str == b.m_str; }

    operator LPCTSTR() const { return m_str.c_str(); }
    // Characters that are no Unicode scalar value give the empty string.
    std::string ToUtf8() const;
    const std::wstring& ToWide() const { return m_str; }

private:
    std::wstring m_str;
};
