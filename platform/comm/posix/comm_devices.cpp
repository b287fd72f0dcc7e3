// COM numbers to devices: the device directory's entries, else the serial ports' own names; sysfs.
#include "platform/comm/posix/comm_devices.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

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

std::string SysfsRoot() {
    if (const char* root = Env("OMBRIX_SYSFS")) return root;
    return "/sys";
}

std::string SysfsCharEntry(dev_t rdev) {
    return SysfsRoot() + "/dev/char/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

TtyKind SysfsTtyKind(dev_t rdev) {
    const std::string entry = SysfsCharEntry(rdev);
    char* resolved = realpath((entry + "/subsystem").c_str(), nullptr);
    if (resolved == nullptr) return TtyKind::None;
    const std::string cls = resolved;
    std::free(resolved);
    constexpr std::string_view kTtyClass = "/class/tty";
    if (cls.size() < kTtyClass.size() || cls.compare(cls.size() - kTtyClass.size(), kTtyClass.size(), kTtyClass) != 0)
        return TtyKind::None;
    // The driver of a real port registers it with the device it drives (a
    // UART, a USB interface); virtual consoles and other terminals made by
    // software have no such link. Every ttyS slot of a PC has one, UART or
    // not: whether one is there is the port's own business to report.
    struct stat st {};
    return stat((entry + "/device").c_str(), &st) == 0 ? TtyKind::Hardware : TtyKind::Virtual;
}

std::string SysfsTtyName(dev_t rdev) {
    char* resolved = realpath(SysfsCharEntry(rdev).c_str(), nullptr);
    if (resolved == nullptr) return {};
    const std::string path = resolved;
    std::free(resolved);
    return path.substr(path.rfind('/') + 1);
}

DWORD SysfsUartTopSpeed(dev_t rdev) {
    FILE* f = std::fopen((SysfsCharEntry(rdev) + "/uartclk").c_str(), "re");
    if (f == nullptr) return 0;
    unsigned long clock = 0;
    const bool read = std::fscanf(f, "%lu", &clock) == 1;
    std::fclose(f);
    // The UART divides its clock by 16 for every bit: that is its fastest rate.
    return read ? static_cast<DWORD>(std::min<unsigned long>(clock / 16, 0xFFFFFFFFul)) : 0;
}

}  // namespace comm
