// Output files on Windows: opened with no reparse point followed, written by offset through the file's handle;
// drafts put in place by a move that replaces. Names come as UTF-8 and reach the system as UTF-16.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "tools/capture/DraftFiles.h"
#include "tools/capture/ImageFiles.h"
#include "tools/capture/OutputFile.h"
#include "tools/common/win32/Utf8.h"

namespace {

// The system's words for `code`, without the closing full stop and line end.
// In UTF-8 like the names they follow, whatever the system's language.
std::string SystemText(DWORD code) {
    wchar_t text[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                             sizeof text / sizeof text[0], nullptr);
    while (n > 0 && (text[n - 1] == L'\n' || text[n - 1] == L'\r' || text[n - 1] == L'.' || text[n - 1] == L' ')) --n;
    if (n == 0) return "error " + std::to_string(code);
    return cli::Utf8(std::wstring_view(text, n));
}

// The name as the system's wide calls take it; false (the reason left for
// GetLastError) when it is not UTF-8.
bool Wide(const std::string& name, std::wstring& wide) {
    wide.clear();
    if (name.empty()) return true;
    if (name.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return false;
    }
    const int size = static_cast<int>(name.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (n <= 0) return false;
    wide.resize(static_cast<std::size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), n) == n;
}

int Refuse(const std::string& path, const std::string& why, std::string& error) {
    error = path + ": " + why;
    return -1;
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

}  // namespace

// As on POSIX: a name planted in a shared output directory must not lead the
// write elsewhere. A new file is made as ours alone; an existing one is
// written only when it is a plain file with no other name, and never through
// a reparse point (a symbolic link or a junction). Nothing but a file on a
// disk is ever written: not a directory, not a device name such as NUL.

// In ombrix-capture these opens pass through its watch of the port
// (win32/Endings.cpp): it looks only at a character device opened while no
// port is watched, and a failed open's code reaches us as the system left it.

int OpenOutputFile(const std::string& path, bool readToo, std::string& error) {
    std::wstring name;
    if (!Wide(path, name)) return Refuse(path, SystemText(GetLastError()), error);
    const DWORD access = GENERIC_WRITE | (readToo ? GENERIC_READ : 0);
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool made = h != INVALID_HANDLE_VALUE;
    if (!made) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
            return Refuse(path, SystemText(code), error);
        // A directory of that name answers "access denied" to the making.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (code == ERROR_ACCESS_DENIED) return Refuse(path, SystemText(code), error);
            // Taken by something the file calls cannot look at (under Wine: a FIFO, a dangling link).
            return Refuse(path, "is not a regular file; not writing to it", error);
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return Refuse(path, "is a symbolic link; not writing through it", error);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return Refuse(path, "is not a regular file; not writing to it", error);
        if (code == ERROR_ACCESS_DENIED) return Refuse(path, SystemText(code), error);
        h = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Refuse(path, SystemText(GetLastError()), error);
    }
    // What was opened, whatever the name showed a moment before.
    std::string why;
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(h) != FILE_TYPE_DISK)
        why = "is not a regular file; not writing to it";
    else if (!GetFileInformationByHandle(h, &info))
        why = SystemText(GetLastError());
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        why = "is a symbolic link; not writing through it";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        why = "is not a regular file; not writing to it";
    else if (info.nNumberOfLinks != 1)
        why = "has other names (hard links); not writing to it";
    else if (!made && !SetEndOfFile(h))  // a fresh handle stands at the start
        why = SystemText(GetLastError());
    if (!why.empty()) {
        CloseHandle(h);
        return Refuse(path, why, error);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (readToo ? _O_RDWR : _O_WRONLY));
    if (fd < 0) {
        CloseHandle(h);
        return Refuse(path, std::strerror(errno), error);
    }
    return fd;
}

// A link to a file is replaced itself, as on POSIX. A directory (a link to
// one too) cannot be replaced by a move: it is refused before any file moves.
bool TakenByOtherThanAFile(const std::string& name) {
    std::wstring wide;
    if (!Wide(name, wide)) return false;  // the move says why
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // Taken by something the file calls cannot look at (under Wine: a FIFO, a dangling link).
        return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_INVALID_NAME;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool TakenByAFile(const std::string& name) {
    std::wstring wide;
    if (!Wide(name, wide)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The C runtime's rename refuses a name that is taken; a saved frame replaces
// the one saved before under that name, as on POSIX.
bool PutDraftInPlace(const std::string& draft, const std::string& name, std::string& error) {
    std::wstring from, to;
    if (Wide(draft, from) && Wide(name, to) && MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    error = name + ": " + SystemText(GetLastError());
    return false;
}

void RemoveDraft(const std::string& draft) {
    std::wstring wide;
    if (Wide(draft, wide)) DeleteFileW(wide.c_str());
}

std::FILE* StreamOverFile(int fd, const std::string& path, std::string& error) {
    std::FILE* f = _fdopen(fd, "wb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        _close(fd);
    }
    return f;
}

bool WriteAt(int fd, std::uint64_t at, const void* data, std::size_t size, std::string& why) {
    const HANDLE h = HandleOf(fd);
    const auto* bytes = static_cast<const char*>(data);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED where{};
        const std::uint64_t offset = at + done;
        where.Offset = static_cast<DWORD>(offset);
        where.OffsetHigh = static_cast<DWORD>(offset >> 32);
        const std::size_t left = size - done;
        const DWORD chunk = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        DWORD written = 0;
        if (!WriteFile(h, bytes + done, chunk, &written, &where)) {
            why = SystemText(GetLastError());
            return false;
        }
        if (written == 0) {
            why = SystemText(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

bool CutTo(int fd, std::uint64_t length, std::string& why) {
    const HANDLE h = HandleOf(fd);
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(length);
    if (SetFilePointerEx(h, to, nullptr, FILE_BEGIN) && SetEndOfFile(h)) return true;
    why = SystemText(GetLastError());
    return false;
}

void CloseFile(int fd) { _close(fd); }

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_s(&local, &t);
    return local;
}
