// COM numbers as the tools' command lines take them.
#pragma once

#include <optional>
#include <string>

namespace cli {

// "7", "COM7" and "com7" all name COM7; the rules are those of the port names.
std::optional<unsigned> ParseComNumber(const std::string& text);

// Why `text` was refused: "'0' is not a COM number: give 1 to 256".
std::string NotAComNumber(const std::string& text);

}  // namespace cli
