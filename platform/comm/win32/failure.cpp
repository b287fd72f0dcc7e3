// GetCommFailure over GetLastError: the system's codes sorted as the operator needs them.
#include "platform/comm/comm.h"

#include <string>

namespace {

// The system's own words for a code, in UTF-8, without the line break it ends with.
std::string SystemText(DWORD code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (n > 0 && text != nullptr) {
        const int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
        utf8.resize(static_cast<std::size_t>(size > 0 ? size : 0));
        if (size > 0) WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), utf8.data(), size, nullptr, nullptr);
    }
    if (text != nullptr) LocalFree(text);
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == ' ')) utf8.pop_back();
    return utf8;
}

}  // namespace

CommFailure GetCommFailure() {
    const DWORD code = GetLastError();
    CommFailure failure;
    switch (code) {
    case ERROR_SUCCESS: return failure;
    // A COM port is opened without sharing: another program holding it is
    // what the system calls access denied.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION: failure.kind = CommFailure::Kind::InUse; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: failure.kind = CommFailure::Kind::NoDevice; break;
    // What SetCommState answers to a rate the port's driver cannot make.
    case ERROR_INVALID_PARAMETER: failure.kind = CommFailure::Kind::Speed; break;
    default: failure.kind = CommFailure::Kind::Other; break;
    }
    failure.system = SystemText(code);
    return failure;
}
