// COM names: which names are ports, and which device each one stands for.
#include "platform/comm/comm_names.h"

#include <sys/stat.h>

#include <cstdlib>

namespace comm {

namespace {

bool IsLetter(wchar_t c, char upper) {
    return c == static_cast<wchar_t>(upper) || c == static_cast<wchar_t>(upper - 'A' + 'a');
}

// Empty counts as unset: an empty directory name would turn the entry into a
// path relative to wherever the program was started.
const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

std::optional<unsigned> ParseComName(std::wstring_view name) {
    constexpr std::wstring_view kDevicePrefix = L"\\\\.\\";
    if (name.substr(0, kDevicePrefix.size()) == kDevicePrefix) name.remove_prefix(kDevicePrefix.size());

    if (name.size() < 4 || name.size() > 6) return std::nullopt;
    if (!IsLetter(name[0], 'C') || !IsLetter(name[1], 'O') || !IsLetter(name[2], 'M')) return std::nullopt;

    std::wstring_view digits = name.substr(3);
    if (digits[0] == L'0') return std::nullopt;
    unsigned n = 0;
    for (wchar_t c : digits) {
        if (c < L'0' || c > L'9') return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - L'0');
    }
    if (n < 1 || n > kMaxComNumber) return std::nullopt;
    return n;
}

std::string DosDevicesDir() {
    if (const char* dir = Env("OMBRIX_DOSDEVICES")) return dir;
    // Relative values are ignored, as the base-directory convention asks.
    const char* config = Env("XDG_CONFIG_HOME");
    if (config != nullptr && config[0] == '/') return std::string(config) + "/ombrix/dosdevices";
    if (const char* home = Env("HOME")) return std::string(home) + "/.config/ombrix/dosdevices";
    return {};
}

std::string ComDevicePath(unsigned n) {
    if (n < 1 || n > kMaxComNumber) return {};
    const std::string dir = DosDevicesDir();
    if (!dir.empty()) {
        std::string entry = dir + "/com" + std::to_string(n);
        // An entry that exists but leads nowhere (an adapter unplugged) still
        // decides: the port must fail rather than quietly open another device.
        struct stat st {};
        if (lstat(entry.c_str(), &st) == 0) return entry;
    }
    return "/dev/ttyS" + std::to_string(n - 1);
}

}  // namespace comm
