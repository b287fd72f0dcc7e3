// Fuzzes the COM-name parser and the device lookup: whatever the name, only
// COM numbers 1..256 come out, and the path is always one of ours.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/private_dir.h"
#include "platform/comm/posix/comm_devices.h"

namespace {

std::string g_dir;

bool StartsWith(const std::string& s, const std::string& prefix) {
    return s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // An empty private device directory: the lookup falls back to /dev/ttyS*.
    g_dir = fuzzdir::MakePrivateDir();
    setenv("OMBRIX_DOSDEVICES", g_dir.c_str(), 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each pair of bytes is one UTF-16 code unit, as a typed name would be.
    std::wstring name;
    for (std::size_t i = 0; i + 1 < size; i += 2)
        name.push_back(static_cast<wchar_t>(data[i] | (data[i + 1] << 8)));

    const auto n = comm::ParseComName(name);
    if (!n) return 0;
    if (*n < 1 || *n > comm::kMaxComNumber) std::abort();

    // The canonical spelling of the number must give the number back.
    const std::wstring canonical = L"COM" + std::to_wstring(*n);
    const auto again = comm::ParseComName(canonical);
    if (!again || *again != *n) std::abort();

    // And the name itself must be one: optional "\\.\" prefix, "COM" in any
    // case, then exactly the canonical digits.
    std::wstring rest = name;
    if (rest.size() >= 4 && rest.compare(0, 4, L"\\\\.\\") == 0) rest.erase(0, 4);
    if (rest.size() < 4) std::abort();
    for (int i = 0; i < 3; ++i)
        if ((rest[i] | 0x20) != L"com"[i]) std::abort();
    if (rest.substr(3) != std::to_wstring(*n)) std::abort();

    const std::string path = comm::ComDevicePath(*n);
    const bool inDir = path == g_dir + "/com" + std::to_string(*n);
    const bool serial = path == "/dev/ttyS" + std::to_string(*n - 1);
    if (!inDir && !serial) std::abort();
    if (StartsWith(path, g_dir) && path.find("..") != std::string::npos) std::abort();
    return 0;
}
