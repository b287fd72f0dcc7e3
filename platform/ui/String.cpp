// Strings, the debug trace and assertions of the window layer.
#include <cstdarg>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/trace.h"
#include "platform/ui/Strings.h"
#include "res/Resources.h"

namespace {

// Formats wide text, converts it strictly to and from UTF-8, and builds the string class and the
// trace on both. CString::Format and the two AfxTrace forms share FormatWide; a trace then goes
// through WriteTrace and ToUtf8 to trace::Write. The converters report bad input by returning
// false, and FromUtf8 and ToUtf8 turn that into an empty string.
std::wstring FormatWide(const wchar_t* format, va_list args) {
    if (format == nullptr) return {};
    std::vector<wchar_t> buffer(256);
    for (;;) {
        va_list copy;
        // vswprintf uses up the list it is given, so each try needs a fresh copy of `args`.
        va_copy(copy, args);
        const int n = std::vswprintf(buffer.data(), buffer.size(), format, copy);
        va_end(copy);
        if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) return std::wstring(buffer.data(), n);
        // vswprintf reports only failure, not the size it needed: grow and retry,
        // up to a size no text of this program comes near.
        if (buffer.size() >= (1u << 20)) return std::wstring(buffer.data());
        // The sizes run 256, 1024, 4096 up to 1048576, seven tries in all; a failure that has
        // nothing to do with size goes through them all as well.
        buffer.resize(buffer.size() * 4);
    }
}

// Both directions use this test, so surrogate values are refused in decoded UTF-8 and in wide text
// alike.
bool IsScalar(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// Strict UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool DecodeUtf8(const std::string& text, std::wstring& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        int extra = 0;
        char32_t c = 0;
        // The smallest value that needs a sequence of this length; C0 80 decodes to 0, below 0x80,
        // and is refused as overlong.
        char32_t least = 0;
        if (lead < 0x80) {
            c = lead;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, c = lead & 0x1F, least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, c = lead & 0x0F, least = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, c = lead & 0x07, least = 0x10000;
        } else {
            return false;
        }
        // The bytes left include the lead, so there must be more than `extra` of them; this keeps
        // the reads below inside the text.
        if (text.size() - i <= static_cast<std::size_t>(extra)) return false;
        for (int k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((next & 0xC0) != 0x80) return false;
            // Each following byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
            c = (c << 6) | (next & 0x3F);
        }
        if (c < least || !IsScalar(c)) return false;
        // Wide characters of 16 bits hold the rest as a surrogate pair.
        if constexpr (sizeof(wchar_t) == 2) {
            if (c >= 0x10000) {
                // U+1F600 less 0x10000 is 0xF600: its upper ten bits give D83D, its lower ten
                // DE00.
                out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
                out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
            } else {
                out.push_back(static_cast<wchar_t>(c));
            }
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

bool EncodeUtf8(const std::wstring& text, std::string& out) {
    out.clear();
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto c = static_cast<char32_t>(text[i]);
        if constexpr (sizeof(wchar_t) == 2) {
            c &= 0xFFFF;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
                const auto low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    // Joins the pair again: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                    // The step of `i` keeps the low half from being read as a character of its
                    // own.
                    c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
        }
        // A surrogate left without its partner is still in the D800 to DFFF range and fails here.
        if (!IsScalar(c)) return false;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            // U+00E9 becomes C3 A9: the upper bits go into the lead, the low six into the byte
            // after it.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

void WriteTrace(const std::wstring& text) { trace::Write(CString(text).ToUtf8()); }

}  // namespace

CString CString::FromUtf8(const std::string& text) {
    CString s;
    // A failed decode leaves the characters read before the bad byte, so they are dropped here.
    if (!DecodeUtf8(text, s.m_str)) s.m_str.clear();
    return s;
}

std::string CString::ToUtf8() const {
    std::string out;
    if (!EncodeUtf8(m_str, out)) out.clear();
    return out;
}

BOOL CString::LoadString(UINT nID) {
    const char* text = res::FindString(static_cast<int>(nID));
    if (text == nullptr) {
        // A missing entry also wipes the text held before.
        m_str.clear();
        return FALSE;
    }
    *this = FromUtf8(text);
    return TRUE;
}

void CString::Format(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    // The new text is complete before the old one is replaced, so an argument may point into this
    // same string.
    m_str = FormatWide(format, args);
    va_end(args);
}

// Category and level filter nothing: each call is written.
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

// Does not return: the message goes to the trace first, then the program aborts.
void AfxAssertFailed(const char* expr, const char* file, int line) {
    trace::Write(std::string(file) + ":" + std::to_string(line) + ": assertion failed: " + expr + "\n");
    std::abort();
}
