// Fuzzes the port text as Open COM Port and ombrix-capture turn it into a device: only
// a comN entry of the device directory or /dev/ttyS(n-1) is ever looked at or opened.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "camera/SerialConnection.h"
#include "fuzz/private_dir.h"
#include "platform/comm/posix/comm_driver.h"

namespace {

std::string g_dir;
// Every file the code under test names to the system while `g_watching`.
bool g_watching = false;
std::vector<std::string> g_lookedAt;

void Saw(const char* path) {
    if (g_watching) g_lookedAt.emplace_back(path != nullptr ? path : "(null)");
}

// Entries exist for every third number; the rest fall back to ttyS.
bool HasEntry(unsigned n) { return n % 3 == 1; }

// The number the text stands for, worked out from the text alone: decimal
// digits without a leading zero, 1..256. 0 when it is no port.
unsigned ExpectedNumber(const std::string& text) {
    if (text.empty() || text.size() > 3 || text[0] == '0') return 0;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n <= 256 ? n : 0;
}

}  // namespace

// Every way the serial code can name a file, wrapped at link time
// (-Wl,--wrap): the call is recorded, then made.
extern "C" {
int __real_lstat(const char* path, struct stat* st);
int __real_stat(const char* path, struct stat* st);
int __real_access(const char* path, int mode);
ssize_t __real_readlink(const char* path, char* buf, size_t size);
char* __real_realpath(const char* path, char* resolved);
int __real_open(const char* path, int flags, ...);
int __real_openat(int dir, const char* path, int flags, ...);

int __wrap_lstat(const char* path, struct stat* st) {
    Saw(path);
    return __real_lstat(path, st);
}
int __wrap_stat(const char* path, struct stat* st) {
    Saw(path);
    return __real_stat(path, st);
}
int __wrap_access(const char* path, int mode) {
    Saw(path);
    return __real_access(path, mode);
}
ssize_t __wrap_readlink(const char* path, char* buf, size_t size) {
    Saw(path);
    return __real_readlink(path, buf, size);
}
char* __wrap_realpath(const char* path, char* resolved) {
    Saw(path);
    return __real_realpath(path, resolved);
}
int __wrap_open(const char* path, int flags, ...) {
    Saw(path);
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, unsigned));
    va_end(args);
    return __real_open(path, flags, mode);
}
int __wrap_openat(int dir, const char* path, int flags, ...) {
    Saw(path);
    va_list args;
    va_start(args, flags);
    const mode_t mode = static_cast<mode_t>(va_arg(args, unsigned));
    va_end(args);
    return __real_openat(dir, path, flags, mode);
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_dir = fuzzdir::MakePrivateDir();
    setenv("OMBRIX_DOSDEVICES", g_dir.c_str(), 1);
    // Entries lead to files no port may reach, and near-miss names sit
    // beside them: none may be followed or looked at.
    const char* targets[] = {"/etc/shadow", "../../etc/passwd", "/dev/mem", "com1", "/"};
    for (unsigned n = 1; n <= 256; ++n) {
        if (!HasEntry(n)) continue;
        const std::string entry = g_dir + "/com" + std::to_string(n);
        if (symlink(targets[n % 5], entry.c_str()) != 0) std::abort();
    }
    for (const char* name : {"com0", "com01", "com257", "COM2", "com2 ", "com", "com-1", "com2.", "ttyS1"}) {
        const std::string entry = g_dir + "/" + name;
        if (symlink("/etc/shadow", entry.c_str()) != 0) std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The text as the window hands it over (UTF-8) or as typed on a command
    // line (any bytes): a C string either way, so it ends at a NUL. (A NUL
    // inside would end the device name there, as it does on Windows.)
    std::string text(reinterpret_cast<const char*>(data), size);
    text.resize(std::strlen(text.c_str()));

    comm::RecordingDriver driver;
    std::vector<std::string> status;
    {
        comm::ScopedDriver scope(driver);
        SerialConnection conn([&](const std::string& s) { status.push_back(s); }, nullptr);
        g_lookedAt.clear();
        g_watching = true;
        conn.OpenFromText(text);
        g_watching = false;
        if (conn.IsOpen()) std::abort();
    }
    // Nothing opens, so every text ends at the first step (its reason, if
    // any, on the lines after the step's text).
    if (status.size() != 1 || status[0].substr(0, status[0].find('\n')) != "Error Creating Com Port Interface.")
        std::abort();

    const unsigned n = ExpectedNumber(text);
    if (n == 0) {
        if (!driver.opened.empty() || !g_lookedAt.empty()) std::abort();
        return 0;
    }
    // A look at the entry comN first, then one open: of the entry if it is
    // there, else of the long-standing default. The failed open may look
    // again at what it tried, to name it in its reason; at nothing else.
    const std::string entry = g_dir + "/com" + std::to_string(n);
    const std::string device = HasEntry(n) ? entry : "/dev/ttyS" + std::to_string(n - 1);
    if (driver.opened != std::vector<std::string>{device}) std::abort();
    if (g_lookedAt.empty() || g_lookedAt[0] != entry || g_lookedAt.size() > 2) std::abort();
    for (const std::string& path : g_lookedAt)
        if (path != entry && path != device) std::abort();
    return 0;
}
