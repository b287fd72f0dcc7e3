// COM numbers to devices: the device directory's entries, else the serial ports' own names.
#include "platform/comm/posix/comm_devices.h"

#include <sys/stat.h>

#include <cstdlib>

namespace comm {

namespace {

// Empty counts as unset: an empty directory name would turn the entry into a
// path relative to wherever the program was started.
const char* Env(const char* name) {
    const char* value = std::getenv(name);
    return (value != nullptr && *value != '\0') ? value : nullptr;
}

}  // namespace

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
