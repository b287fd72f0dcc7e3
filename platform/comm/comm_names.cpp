// COM names: which names are ports. Plain text work, the same on every system.
#include "platform/comm/comm_names.h"

namespace comm {

namespace {

bool IsLetter(wchar_t c, char upper) {
    // Plain ASCII arithmetic, so 'C' matches 'C' and 'c' in any locale.
    return c == static_cast<wchar_t>(upper) || c == static_cast<wchar_t>(upper - 'A' + 'a');
}

}  // namespace

std::optional<unsigned> ParseComName(std::wstring_view name) {
    constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());

    // "COM1" to "COM256" are 4 to 6 characters. This also guarantees a first digit below and keeps
    // n at 999 or less, so it cannot overflow.
    if (name.size() < 4 || name.size() > 6) return std::nullopt;
    if (!IsLetter(name[0], 'C') || !IsLetter(name[1], 'O') || !IsLetter(name[2], 'M')) return std::nullopt;

    std::wstring_view digits = name.substr(3);
    if (digits[0] == L'0') return std::nullopt;
    unsigned n = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - L'0');
    }
    // Three digits still allow 257 to 999, which are refused here.
    if (n < 1 || n > kMaxComNumber) return std::nullopt;
    return n;
}

}  // namespace comm
