// Output files on Windows: opened with no reparse point followed and no other writer let in, written by offset
// through the file's handle; drafts put in place by a move that replaces. Names come as UTF-8 and reach the system as UTF-16.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/DraftFiles.h"
#include "files/ImageFiles.h"
#include "files/OutputFile.h"
#include "files/win32/SystemNames.h"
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

// Names Windows opens as devices, whatever the folder and the extension:
// "CON", "nul.txt", "Com1 .png", "LPT" with a superscript digit. Only the
// part before the first dot or colon counts, its trailing spaces dropped.
bool IsDeviceName(std::string part) {
    part = part.substr(0, part.find_first_of(".:"));
    while (!part.empty() && part.back() == ' ') part.pop_back();
    for (char& c : part) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    if (part == "CON" || part == "PRN" || part == "AUX" || part == "NUL" || part == "CONIN$" || part == "CONOUT$")
        return true;
    if (part.size() < 4 || (part.compare(0, 3, "COM") != 0 && part.compare(0, 3, "LPT") != 0)) return false;
    const std::string digit = part.substr(3);
    // The superscript digits one, two and three, in UTF-8, count as digits here.
    return (digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
           digit == "\xC2\xB3";
}

// Whether Windows takes `path` as the file it names; false with why not.
bool NameAccepted(const std::string& path, std::string& why) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find_first_of("/\\", start), path.size());
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == "." || part == ".." || part == "?") continue;
        if (part.back() == ' ' || part.back() == '.') {
            why = "ends in a space or a dot, which Windows drops from names; not writing to it";
            return false;
        }
        if (IsDeviceName(part)) {
            why = "is not a regular file; not writing to it";
            return false;
        }
    }
    return true;
}

bool Refused(const std::string& path, const std::string& why, std::string& error) {
    error = path + ": " + why;
    return false;
}

// False with the system's words for the failure the thread's last call left.
bool SystemRefusal(std::string& why) {
    why = SystemText(GetLastError());
    return false;
}

// The folder and the missing ones above it; false with the system's reason.
bool MakeFolderW(const std::wstring& name, std::string& why) {
    if (CreateDirectoryW(name.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    if (GetLastError() != ERROR_PATH_NOT_FOUND) return SystemRefusal(why);
    std::size_t end = name.find_last_not_of(L'\\');
    end = end == std::wstring::npos ? std::wstring::npos : name.find_last_of(L'\\', end);
    if (end == std::wstring::npos || end == 0) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return SystemRefusal(why);
    }
    if (!MakeFolderW(name.substr(0, end), why)) return false;
    if (CreateDirectoryW(name.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
    return SystemRefusal(why);
}

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

std::string OpenFailure(DWORD code) {
    return code == ERROR_SHARING_VIOLATION ? std::string(kInUseByAnotherRun) : SystemText(code);
}

// What is at `name` when it is to be written: false with the refusal in
// `why` when it is not a plain file (or nothing), as OpenOutputFile refuses.
bool PlainFileOrNothing(const std::wstring& name, bool& exists, std::string& why) {
    const DWORD attributes = GetFileAttributesW(name.c_str());
    exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (!exists) {
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return true;
        // Taken by something the file calls cannot look at (under Wine: a FIFO, a dangling link).
        why = code == ERROR_ACCESS_DENIED ? SystemText(code) : "is not a regular file; not writing to it";
        return false;
    }
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        why = "is a symbolic link; not writing through it";
    else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        why = "is not a regular file; not writing to it";
    return why.empty();
}

// Whether an opened handle leads to a plain file with no other name, whatever
// its name showed a moment before; false with the refusal in `why`.
bool PlainFileOfItsOwn(HANDLE h, std::string& why) {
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
    else
        return true;
    return false;
}

}  // namespace

// Paths this long take the \\?\ form, which alone passes MAX_PATH (260, and
// 248 for a folder, which must leave room for an 8.3 name in it).
constexpr std::size_t kLongPath = MAX_PATH - 12;

// The \\?\ form takes a name as it is: the names refused below
// (CheckOutputName) are what it would otherwise let through.
bool SystemName(const std::string& name, std::wstring& wide, std::string& why) {
    wide.clear();
    if (name.empty()) return true;
    if (name.size() > 0x7FFFFFFF) {
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return SystemRefusal(why);
    }
    const int size = static_cast<int>(name.size());
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, nullptr, 0);
    if (n <= 0) return SystemRefusal(why);
    wide.resize(static_cast<std::size_t>(n));
    if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, name.data(), size, wide.data(), n) != n) return SystemRefusal(why);
    if (wide.rfind(L"\\\\?\\", 0) == 0 || wide.rfind(L"\\\\.\\", 0) == 0) return true;
    const DWORD need = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (need == 0) return SystemRefusal(why);
    std::wstring full(need, L'\0');
    const DWORD got = GetFullPathNameW(wide.c_str(), need, full.data(), nullptr);
    if (got == 0 || got >= need) return SystemRefusal(why);
    full.resize(got);
    if (full.size() < kLongPath) return true;
    if (full.rfind(L"\\\\", 0) == 0)
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    else
        wide = L"\\\\?\\" + full;
    return true;
}


// As on POSIX: a name planted in a shared output directory must not lead the
// write elsewhere. A new file is made as ours alone; an existing one is
// written only when it is a plain file with no other name, and never through
// a reparse point (a symbolic link or a junction). Nothing but a file on a
// disk is ever written: not a directory, not a device name such as NUL.

// In ombrix-capture these opens pass through its watch of the port
// (win32/Endings.cpp): it looks only at a character device opened while no
// port is watched, and a failed open's code reaches us as the system left it.

// Other programs may read the file and rename it, but no other may write it
// while it is open here: that is how another run finds it in use.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_DELETE;

bool OpenOutputFile(const std::string& path, bool readToo, int& fd, std::string& error) {
    fd = -1;
    if (!CheckOutputName(path, error)) return false;
    std::wstring name;
    std::string why;
    if (!SystemName(path, name, why)) return Refused(path, why, error);
    const DWORD access = GENERIC_WRITE | (readToo ? GENERIC_READ : 0);
    const DWORD share = kShare;
    HANDLE h = CreateFileW(name.c_str(), access, share, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const bool made = h != INVALID_HANDLE_VALUE;
    if (!made) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED)
            return Refused(path, SystemText(code), error);
        // A directory of that name answers "access denied" to the making.
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (code == ERROR_ACCESS_DENIED) return Refused(path, SystemText(code), error);
            // Taken by something the file calls cannot look at (under Wine: a FIFO, a dangling link).
            return Refused(path, "is not a regular file; not writing to it", error);
        }
        if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
            return Refused(path, "is a symbolic link; not writing through it", error);
        if (attributes & FILE_ATTRIBUTE_DIRECTORY)
            return Refused(path, "is not a regular file; not writing to it", error);
        if (code == ERROR_ACCESS_DENIED) return Refused(path, SystemText(code), error);
        h = CreateFileW(name.c_str(), access, share, nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (h == INVALID_HANDLE_VALUE) return Refused(path, OpenFailure(GetLastError()), error);
    }
    // What was opened, whatever the name showed a moment before.
    bool ours = PlainFileOfItsOwn(h, why);
    if (ours && !made && !SetEndOfFile(h)) {  // a fresh handle stands at the start
        why = SystemText(GetLastError());
        ours = false;
    }
    if (!ours) {
        CloseHandle(h);
        return Refused(path, why, error);
    }
    const int opened = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | (readToo ? _O_RDWR : _O_WRONLY));
    if (opened < 0) {
        CloseHandle(h);
        return Refused(path, std::strerror(errno), error);
    }
    fd = opened;
    return true;
}

bool CheckOutputName(const std::string& path, std::string& error) {
    std::string why;
    return NameAccepted(path, why) || Refused(path, why, error);
}

bool MakeFolder(const std::string& path, std::string& error) {
    if (!CheckOutputName(path, error)) return false;
    std::wstring name;
    std::string why;
    if (!SystemName(path, name, why)) return Refused(path, why, error);
    for (wchar_t& c : name) c = c == L'/' ? L'\\' : c;
    if (!MakeFolderW(name, why)) return Refused(path, why, error);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return Refused(path, SystemText(GetLastError()), error);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return Refused(path, "not a directory", error);
    return true;
}

// A folder cannot be locked as a file is: a run holds a named mutex for it,
// named after the folder's identity (its volume and file index), so any name
// that leads to it finds it held. The system lets it go with the process.
bool OutputHold::HoldFolder(const std::string& path, std::string& error) {
    Release();
    std::wstring name;
    std::string why;
    if (!SystemName(path, name, why)) return Refused(path, why, error);
    const HANDLE folder = CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (folder == INVALID_HANDLE_VALUE) return Refused(path, SystemText(GetLastError()), error);
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(folder, &info);
    const DWORD code = GetLastError();
    CloseHandle(folder);
    if (!known) return Refused(path, SystemText(code), error);
    wchar_t lockName[96];
    std::swprintf(lockName, sizeof lockName / sizeof lockName[0], L"Global\\ombrix-capture-folder-%08lx-%08lx%08lx",
                  info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow);
    const HANDLE lock = CreateMutexW(nullptr, FALSE, lockName);
    if (lock == nullptr) return Refused(path, SystemText(GetLastError()), error);
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(lock);
        return Refused(path, kInUseByAnotherRun, error);
    }
    m_held = reinterpret_cast<std::intptr_t>(lock);
    return true;
}

// Held by a handle that may write, shared with no other writer: a run that
// writes it, or holds it so, is refused by the open, and refuses ours.
bool OutputHold::HoldFile(const std::string& path, std::string& error) {
    Release();
    if (!CheckOutputName(path, error)) return false;
    std::wstring name;
    std::string why;
    if (!SystemName(path, name, why)) return Refused(path, why, error);
    bool exists = false;
    if (!PlainFileOrNothing(name, exists, why)) return Refused(path, why, error);
    if (!exists) return true;
    const HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, kShare, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        return Refused(path, code == ERROR_FILE_NOT_FOUND ? kInUseByAnotherRun : OpenFailure(code), error);
    }
    if (!PlainFileOfItsOwn(h, why)) {
        CloseHandle(h);
        return Refused(path, why, error);
    }
    m_held = reinterpret_cast<std::intptr_t>(h);
    return true;
}

void OutputHold::Release() {
    if (m_held != -1) CloseHandle(reinterpret_cast<HANDLE>(m_held));
    m_held = -1;
}

// A link to a file is replaced itself, as on POSIX. A directory (a link to
// one too) cannot be replaced by a move: it is refused before any file moves.
bool TakenByOtherThanAFile(const std::string& name) {
    std::string why;
    if (!NameAccepted(name, why)) return true;
    std::wstring wide;
    if (!SystemName(name, wide, why)) return false;  // the move says why
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        // Taken by something the file calls cannot look at (under Wine: a FIFO, a dangling link).
        return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND && code != ERROR_INVALID_NAME;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// A device's name is no file, whatever the system says of it: the save
// refuses it without a question.
bool TakenByAFile(const std::string& name) {
    std::string why;
    if (!NameAccepted(name, why)) return false;
    std::wstring wide;
    if (!SystemName(name, wide, why)) return false;
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The C runtime's rename refuses a name that is taken; a saved frame replaces
// the one saved before under that name, as on POSIX.
bool PutDraftInPlace(const std::string& draft, const std::string& name, std::string& error) {
    std::wstring from, to;
    std::string why;
    if (!SystemName(draft, from, why) || !SystemName(name, to, why)) return Refused(name, why, error);
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return true;
    error = name + ": " + SystemText(GetLastError());
    return false;
}

void RemoveDraft(const std::string& draft) {
    std::wstring wide;
    std::string why;
    if (SystemName(draft, wide, why)) DeleteFileW(wide.c_str());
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
