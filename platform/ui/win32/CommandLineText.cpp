// Where a window program's answers to its command line go: it has no console of its own.
#include <string_view>

#include "platform/ui/StartArguments.h"
#include "platform/ui/Ui.h"

namespace {

std::wstring Wide(std::string_view text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

// True when the whole text went. A console takes the text as characters; a
// pipe or a file its bytes, with Windows' line ends, as a console program's
// C runtime would write them.
bool WriteTo(HANDLE h, const std::string& text) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    if (::GetConsoleMode(h, &mode)) {
        const std::wstring wide = Wide(text);
        DWORD written = 0;
        return ::WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    std::string bytes;
    for (char c : text) {
        if (c == '\n') bytes.push_back('\r');
        bytes.push_back(c);
    }
    DWORD written = 0;
    return ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
}

}  // namespace

// The standard output or error the program was given (a pipe, a file, a
// console), else the console of the program that started it, else a message
// box under the program's name.
void TellUser(const std::string& text, TextStream stream) {
    const DWORD which = stream == TextStream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    // Output sent somewhere (`Ombrix --version > file`, a pipe) takes it.
    if (WriteTo(::GetStdHandle(which), text)) return;
    // Started from a console, which a window program is not given: the text
    // is written to it, after the prompt the shell has shown meanwhile.
    if (::AttachConsole(ATTACH_PARENT_PROCESS)) {
        const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                             nullptr, OPEN_EXISTING, 0, nullptr);
        const bool written = WriteTo(console, text);
        if (console != INVALID_HANDLE_VALUE) ::CloseHandle(console);
        ::FreeConsole();
        if (written) return;
    }
    // Started from the desktop or a shortcut: nowhere to write, so it is shown.
    std::string shown = text;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    AfxMessageBox(Wide(shown).c_str(), MB_OK | (stream == TextStream::Output ? MB_ICONINFORMATION : MB_ICONERROR));
}
