// Wide text from the system in UTF-8, the one narrow encoding of the tools on every system.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace cli {

// A lone surrogate, which UTF-8 cannot carry, becomes U+FFFD.
inline std::string Utf8(std::wstring_view text) {
    if (text.empty() || text.size() > 0x7FFFFFFF) return std::string();
    const int length = static_cast<int>(text.size());
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), length, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace cli
