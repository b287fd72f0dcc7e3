// Names as Windows' wide file calls take them (win32/Files.cpp).
#pragma once

#include <string>

// `name` (UTF-8) in UTF-16; one whose full path reaches MAX_PATH less 12 (the
// most a folder may have) is made absolute and given the \\?\ form
// (\\?\UNC\ for a share), the one form the calls take past MAX_PATH. False,
// with the system's reason in `why`, when it is not UTF-8.
bool SystemName(const std::string& name, std::wstring& wide, std::string& why);
