// COM numbers as the tools' command lines take them.
#include "tools/common/ComNumber.h"

#include "platform/comm/comm_names.h"

namespace cli {

// Builds a port name for comm::ParseComName, which decides: "7" goes in as "COM7", "com7" as it
// stands, and empty text as "COM" alone.
std::optional<unsigned> ParseComNumber(const std::string& text) {
    std::wstring name;
    const bool hasPrefix = text.size() >= 3 && (text[0] == 'c' || text[0] == 'C') &&
                           (text[1] == 'o' || text[1] == 'O') && (text[2] == 'm' || text[2] == 'M');
    if (!hasPrefix) name = L"COM";
    for (unsigned char c : text) {
        // Only printable ASCII may be widened byte by byte; one byte of a longer UTF-8 sequence
        // would turn into another character.
        if (c < 0x20 || c > 0x7E) return std::nullopt;
        name.push_back(static_cast<wchar_t>(c));
    }
    return comm::ParseComName(name);
}

std::string NotAComNumber(const std::string& text) {
    return "'" + text + "' is not a COM number: give 1 to " + std::to_string(comm::kMaxComNumber);
}

}  // namespace cli
