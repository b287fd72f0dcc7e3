// Which device a COM name stands for.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace comm {

inline constexpr unsigned kMaxComNumber = 256;

// "COMn" or "\\.\COMn", letters in any case, n = 1..256 without leading zeros.
// Anything else is not a COM name.
std::optional<unsigned> ParseComName(std::wstring_view name);

// $OMBRIX_DOSDEVICES when set, else ${XDG_CONFIG_HOME:-$HOME/.config}/ombrix/dosdevices.
std::string DosDevicesDir();

// The path that COMn opens: the entry "comn" of the device directory when there
// is one, else /dev/ttyS(n-1). Built from the number only.
std::string ComDevicePath(unsigned n);

}  // namespace comm
