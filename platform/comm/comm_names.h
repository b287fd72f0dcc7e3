// Which names are COM port names.
#pragma once

#include <optional>
#include <string_view>

namespace comm {

inline constexpr unsigned kMaxComNumber = 256;

// "COMn" or "\\.\COMn", letters in any case, n = 1..256 without leading zeros.
// Anything else is not a COM name.
std::optional<unsigned> ParseComName(std::wstring_view name);

}  // namespace comm
