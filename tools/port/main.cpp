// ombrix-port: shows serial devices and assigns them to COM numbers.
#include <dirent.h>
#include <linux/serial.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "camera/FrameFormat.h"
#include "platform/comm/comm_names.h"
#include "platform/comm/posix/comm_devices.h"
#include "platform/comm/posix/comm_driver.h"
#include "tools/common/CommandLine.h"
#include "tools/port/Arguments.h"

namespace {

const char* kPermissionHint =
    "your user may not open it: add yourself to the 'dialout' group "
    "(sudo adduser $USER dialout) and log in again";

// The command was sound but cannot be carried out: no usage hint.
int Failed(const std::string& message) {
    std::fprintf(stderr, "ombrix-port: %s\n", message.c_str());
    return cli::kExitFailure;
}

std::string EntryPath(const std::string& dir, unsigned n) { return dir + "/com" + std::to_string(n); }

std::optional<std::string> ReadLink(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len < 0) return std::nullopt;
    return std::string(target, static_cast<std::size_t>(len));
}

std::vector<std::string> DirEntries(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(d);
    }
    return names;
}

// Natural order, so ttyS2 comes before ttyS10.
bool NaturalLess(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
            std::size_t ie = i;
            std::size_t je = j;
            while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
            while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
            const unsigned long na = std::strtoul(a.substr(i, ie - i).c_str(), nullptr, 10);
            const unsigned long nb = std::strtoul(b.substr(j, je - j).c_str(), nullptr, 10);
            if (na != nb) return na < nb;
            i = ie;
            j = je;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

// What the kernel says about a terminal device is read from sysfs: listing
// opens no device, since an open raises DTR and RTS and resets many boards.
// `entry` is the device's directory there (found from its device number, or
// the kernel's own list of ttys).

// A ttyS slot has a UART behind it when its type is not PORT_UNKNOWN; a slot
// the kernel does not describe is taken as empty.
bool SysfsSaysUart(const std::string& entry) {
    FILE* f = std::fopen((entry + "/type").c_str(), "re");
    if (!f) return false;
    int type = -1;
    const bool read = std::fscanf(f, "%d", &type) == 1;
    std::fclose(f);
    return read && type != PORT_UNKNOWN;
}

// What drives a port, as a person would look it up: a built-in port's UART
// chip, or the driver bound to an adapter (ftdi_sio, cdc_acm, ...).
// `entry` is the port's directory in sysfs.
std::string SysfsDriver(const std::string& entry) {
    if (FILE* f = std::fopen((entry + "/type").c_str(), "re")) {
        int type = -1;
        const bool read = std::fscanf(f, "%d", &type) == 1;
        std::fclose(f);
        // The common chips, named as the kernel names them; others by number.
        static const char* const kUarts[] = {"", "8250", "16450", "16550", "16550A"};
        if (read && type > 0 && type < static_cast<int>(std::size(kUarts))) return kUarts[type];
        if (read && type > 0) return "UART type " + std::to_string(type);
    }
    char real[PATH_MAX];
    if (!realpath((entry + "/device/driver").c_str(), real)) return "";
    const char* slash = std::strrchr(real, '/');
    return slash != nullptr ? slash + 1 : real;
}

// A USB adapter's entry leads somewhere while a driver is bound to its device;
// one left behind after unplugging does not.
bool SysfsSaysDriverBound(const std::string& entry) {
    struct stat st{};
    return stat((entry + "/device/driver").c_str(), &st) == 0;
}

// The device number sysfs gives a tty ("4:65" in its `dev` file).
std::optional<dev_t> SysfsDeviceNumber(const std::string& entry) {
    FILE* f = std::fopen((entry + "/dev").c_str(), "re");
    if (!f) return std::nullopt;
    unsigned maj = 0;
    unsigned min = 0;
    const bool read = std::fscanf(f, "%u:%u", &maj, &min) == 2;
    std::fclose(f);
    if (!read) return std::nullopt;
    return makedev(maj, min);
}

enum class Probe { Terminal, NoPermission, NotTerminal, Virtual, Missing, NoHardware };

// What DEVICE is, decided without opening it: an open raises DTR and RTS (and
// resets many boards), and on a device that is no terminal at all it may do
// anything (a watchdog arms itself). Missing comes with the system's reason.
Probe ProbeDevice(const std::string& path, std::string& why) {
    struct stat st{};
    if (stat(path.c_str(), &st) != 0) {
        why = std::strerror(errno);
        return Probe::Missing;
    }
    if (!comm::IsPortDevice(path))
        return S_ISCHR(st.st_mode) && comm::SysfsTtyKind(st.st_rdev) == comm::TtyKind::Virtual ? Probe::Virtual
                                                                                              : Probe::NotTerminal;
    // A built-in slot says in sysfs whether a UART is behind it; other
    // terminals (USB adapters, pseudo-terminals) have no such entry.
    const std::string entry = comm::SysfsCharEntry(st.st_rdev);
    struct stat type{};
    if (stat((entry + "/type").c_str(), &type) == 0 && !SysfsSaysUart(entry)) return Probe::NoHardware;
    if (access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) return Probe::NoPermission;
    return Probe::Terminal;
}

std::string AccessNote(const std::string& path) {
    if (access(path.c_str(), R_OK | W_OK) == 0) return "";
    if (errno == EACCES) return "  (no permission: join the 'dialout' group)";
    return "";
}

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// A built-in UART's top speed (its clock / 16, the baud_base setserial
// shows), with a word when it is below what the board needs.
std::string SpeedNote(const std::string& name, DWORD top) {
    if (top == 0) return "";
    std::string note = "  (" + name + " runs at most " + std::to_string(top) + " baud";
    if (top < static_cast<DWORD>(kLinkBaudRate)) note += "; the board needs " + std::to_string(kLinkBaudRate);
    return note + ")";
}

int List() {
    std::printf("Serial devices:\n");
    int shown = 0;

    const std::string byId = "/dev/serial/by-id";
    std::vector<std::string> ids = DirEntries(byId);
    std::sort(ids.begin(), ids.end());
    for (const auto& name : ids) {
        const std::string path = byId + "/" + name;
        char real[PATH_MAX];
        const std::string target = realpath(path.c_str(), real) ? real : "?";
        std::printf("  %s -> %s%s\n", path.c_str(), target.c_str(), AccessNote(path).c_str());
        ++shown;
    }

    // The kernel's own list of its ttys, each with its node in /dev.
    const std::string classTty = comm::SysfsRoot() + "/class/tty";
    std::vector<std::string> ttys;
    for (const auto& name : DirEntries(classTty)) {
        if (StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM") || StartsWith(name, "ttyS")) ttys.push_back(name);
    }
    std::sort(ttys.begin(), ttys.end(), NaturalLess);
    for (const auto& name : ttys) {
        const std::string entry = classTty + "/" + name;
        // Most machines have many ttyS slots and few ports: only those with
        // a UART are worth naming.
        const bool builtIn = StartsWith(name, "ttyS");
        if (builtIn ? !SysfsSaysUart(entry) : !SysfsSaysDriverBound(entry)) continue;
        const std::string path = "/dev/" + name;
        struct stat st{};
        const std::optional<dev_t> number = SysfsDeviceNumber(entry);
        std::string note;
        if (stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || !number || st.st_rdev != *number)
            note = "  (no device node for it here)";
        else
            note = AccessNote(path);
        if (builtIn && number) note = SpeedNote(name, comm::SysfsUartTopSpeed(*number)) + note;
        const std::string driver = SysfsDriver(entry);
        std::printf("  %s%s%s%s\n", path.c_str(), driver.empty() ? "" : "  ", driver.c_str(), note.c_str());
        ++shown;
    }
    if (shown == 0) std::printf("  (none found)\n");

    const std::string dir = comm::DosDevicesDir();
    std::printf("\nCOM assignments (%s):\n", dir.empty() ? "no device directory: HOME is not set" : dir.c_str());
    int assigned = 0;
    if (!dir.empty()) {
        for (unsigned n = 1; n <= comm::kMaxComNumber; ++n) {
            const std::string entry = EntryPath(dir, n);
            struct stat st{};
            if (lstat(entry.c_str(), &st) != 0) continue;
            ++assigned;
            if (!S_ISLNK(st.st_mode)) {
                std::printf("  COM%u: %s is not a link; COM%u cannot be opened\n", n, entry.c_str(), n);
                continue;
            }
            const std::string target = ReadLink(entry).value_or("?");
            // Not opened: that could reset the board behind a USB adapter.
            const char* state = "";
            struct stat dev{};
            if (stat(entry.c_str(), &dev) != 0) {
                state = "  (missing: not plugged in?)";
            } else if (!S_ISCHR(dev.st_mode)) {
                state = "  (not a terminal device)";
            } else if (access(entry.c_str(), R_OK | W_OK) != 0 && errno == EACCES) {
                state = "  (no permission: join the 'dialout' group)";
            }
            std::printf("  COM%u -> %s%s\n", n, target.c_str(), state);
        }
    }
    if (assigned == 0) std::printf("  (none)\n");
    std::printf("\nCOMn without an assignment opens /dev/ttyS(n-1).\n");
    return 0;
}

// The directory and the missing ones above it; false with the system's reason.
bool MakeDirectories(const std::string& dir, std::string& why) {
    std::string path;
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        pos = dir.find('/', pos + 1);
        path = dir.substr(0, pos);
        if (path.empty()) continue;
        if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
            why = std::strerror(errno);
            return false;
        }
    }
    struct stat st{};
    if (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
    // Something else of that name: what its mkdir said, that it exists.
    why = std::strerror(errno);
    return false;
}

// A relative DEVICE is taken from where the command was given; links in it
// are kept (a /dev/serial/by-id name survives re-plugging, its target does not).
std::string Absolute(const std::string& device) {
    if (device.empty() || device[0] == '/') return device;
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return device;
    return std::string(cwd) + "/" + device;
}

bool IsPseudoTerminalMaster(const std::string& path) {
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real)) return false;
    const std::string r = real;
    return r == "/dev/ptmx" || r == "/dev/pts/ptmx" || r == "/dev/tty";
}

int Assign(unsigned n, const std::string& deviceArg) {
    const std::string device = Absolute(deviceArg);

    if (IsPseudoTerminalMaster(device)) return Failed(deviceArg + " is not a serial device");
    std::string why;
    const Probe probe = ProbeDevice(device, why);
    switch (probe) {
    case Probe::Terminal: break;
    case Probe::Missing:
        return Failed(deviceArg + " does not exist (" + why + ")");
    case Probe::NoPermission:
        return Failed("cannot open " + deviceArg + ": " + kPermissionHint);
    case Probe::NoHardware:
        return Failed(deviceArg + " is a serial port with no hardware behind it");
    case Probe::NotTerminal:
        return Failed(deviceArg + " is not a terminal device");
    case Probe::Virtual:
        return Failed(deviceArg + " is no serial port: a terminal with no device behind it, such as a virtual console");
    }
    const std::string dir = comm::DosDevicesDir();
    if (dir.empty()) return Failed("no device directory: set OMBRIX_DOSDEVICES or HOME");
    if (!MakeDirectories(dir, why)) return Failed("cannot make the directory " + dir + ": " + why);

    const std::string entry = EntryPath(dir, n);
    struct stat st{};
    std::optional<std::string> previous;
    if (lstat(entry.c_str(), &st) == 0) {
        if (!S_ISLNK(st.st_mode)) return Failed(entry + " is not a link; not replacing it");
        previous = ReadLink(entry);
    }
    // Made aside and renamed into place, so COMn never goes missing half way.
    const std::string temp = entry + ".new-" + std::to_string(getpid());
    unlink(temp.c_str());
    if (symlink(device.c_str(), temp.c_str()) != 0) {
        return Failed("cannot make the link " + entry + ": " + std::strerror(errno));
    }
    if (rename(temp.c_str(), entry.c_str()) != 0) {
        const int saved = errno;
        unlink(temp.c_str());
        return Failed("cannot make the link " + entry + ": " + std::strerror(saved));
    }
    if (previous && *previous != device) {
        std::printf("COM%u -> %s (was %s)\n", n, device.c_str(), previous->c_str());
    } else {
        std::printf("COM%u -> %s\n", n, device.c_str());
    }
    return 0;
}

int Unassign(unsigned n) {
    const std::string dir = comm::DosDevicesDir();
    if (dir.empty()) return Failed("no device directory: set OMBRIX_DOSDEVICES or HOME");
    const std::string entry = EntryPath(dir, n);
    struct stat st{};
    if (lstat(entry.c_str(), &st) != 0) {
        std::printf("COM%u was not assigned; it opens /dev/ttyS%u\n", n, n - 1);
        return 0;
    }
    if (!S_ISLNK(st.st_mode)) return Failed(entry + " is not a link; not removing it");
    if (unlink(entry.c_str()) != 0) return Failed("cannot remove " + entry + ": " + std::strerror(errno));
    std::printf("COM%u unassigned; it opens /dev/ttyS%u\n", n, n - 1);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    PortCommand c;
    if (const auto end = ReadPortCommand(argc, argv, c)) return *end;
    switch (c.kind) {
    case PortCommand::Kind::List: return List();
    case PortCommand::Kind::Assign: return Assign(c.number, c.device);
    case PortCommand::Kind::Unassign: return Unassign(c.number);
    }
    return cli::kExitFailure;
}
