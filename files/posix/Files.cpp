// Output files on POSIX: opened with no link followed, held with flock, written with pwrite; drafts put in place
// by rename.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "files/DraftFiles.h"
#include "files/ImageFiles.h"
#include "files/OutputFile.h"

namespace {

bool Refused(const std::string& path, const std::string& why, std::string& error) {
    error = path + ": " + why;
    return false;
}

bool Same(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `named` is what a plain file of ours may be; false with why not.
bool AFileOfItsOwn(const struct stat& named, std::string& why) {
    if (S_ISLNK(named.st_mode))
        why = "is a symbolic link; not writing through it";
    else if (!S_ISREG(named.st_mode))
        why = "is not a regular file; not writing to it";
    else if (named.st_nlink != 1)
        why = "has other names (hard links); not writing to it";
    else
        return true;
    return false;
}

// The file open as `fd` locked for this process, and still the one `path`
// names: a run that held it may have given it another name meanwhile.
// False with why not.
bool Lock(int fd, const std::string& path, std::string& why) {
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        why = errno == EWOULDBLOCK ? kInUseByAnotherRun : std::strerror(errno);
        return false;
    }
    struct stat opened {}, named {};
    if (fstat(fd, &opened) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (lstat(path.c_str(), &named) != 0 || !Same(opened, named)) {
        why = kInUseByAnotherRun;
        return false;
    }
    return true;
}

}  // namespace

// The output directory may be shared: a name planted there must not lead our
// write elsewhere. A new file is made as ours alone; an existing one is
// written only when it is a plain file with no other name, and never through
// a symbolic link. Nothing but a regular file is ever opened, and nothing is
// cut before the lock is ours.

bool OpenOutputFile(const std::string& path, bool readToo, int& fd, std::string& error) {
    fd = -1;
    const int access = readToo ? O_RDWR : O_WRONLY;
    int opened = open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool made = opened >= 0;
    struct stat named {};
    if (opened < 0 && errno == EEXIST) {
        if (lstat(path.c_str(), &named) != 0) return Refused(path, std::strerror(errno), error);
        if (S_ISLNK(named.st_mode)) return Refused(path, "is a symbolic link; not writing through it", error);
        if (!S_ISREG(named.st_mode)) return Refused(path, "is not a regular file; not writing to it", error);
        // Non-blocking: should a FIFO be put there meanwhile, the open does not wait for it.
        opened = open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (opened < 0 && errno == ELOOP) return Refused(path, "is a symbolic link; not writing through it", error);
    }
    if (opened < 0) return Refused(path, std::strerror(errno), error);
    struct stat got {};
    std::string why;
    bool ours = false;
    if (fstat(opened, &got) != 0)
        why = std::strerror(errno);
    else if (!made && (!Same(got, named) || !S_ISREG(got.st_mode)))
        why = "was replaced while being opened; not writing to it";
    else if (got.st_nlink != 1)
        why = "has other names (hard links); not writing to it";
    else
        ours = Lock(opened, path, why);
    if (ours && !made && (ftruncate(opened, 0) != 0 || fcntl(opened, F_SETFL, 0) != 0)) {
        why = std::strerror(errno);
        ours = false;
    }
    if (!ours) {
        close(opened);
        return Refused(path, why, error);
    }
    fd = opened;
    return true;
}

bool CheckOutputName(const std::string&, std::string&) { return true; }

bool MakeFolder(const std::string& path, std::string& error) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (!ec && std::filesystem::is_directory(path)) return true;
    error = path + ": " + (ec ? ec.message() : "not a directory");
    return false;
}

bool OutputHold::HoldFolder(const std::string& path, std::string& error) {
    Release();
    const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return Refused(path, std::strerror(errno), error);
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int code = errno;
        close(fd);
        return Refused(path, code == EWOULDBLOCK ? kInUseByAnotherRun : std::strerror(code), error);
    }
    m_held = fd;
    return true;
}

bool OutputHold::HoldFile(const std::string& path, std::string& error) {
    Release();
    struct stat named {};
    if (lstat(path.c_str(), &named) != 0) {
        if (errno == ENOENT) return true;
        return Refused(path, std::strerror(errno), error);
    }
    std::string why;
    if (!AFileOfItsOwn(named, why)) return Refused(path, why, error);
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Refused(path, errno == ELOOP ? "is a symbolic link; not writing through it" : std::strerror(errno), error);
    struct stat opened {};
    bool ours = false;
    if (fstat(fd, &opened) != 0)
        why = std::strerror(errno);
    else if (!Same(opened, named))
        why = "was replaced while being opened; not writing to it";
    else
        ours = AFileOfItsOwn(opened, why) && Lock(fd, path, why);
    if (!ours) {
        close(fd);
        return Refused(path, why, error);
    }
    m_held = fd;
    return true;
}

void OutputHold::Release() {
    if (m_held >= 0) close(static_cast<int>(m_held));
    m_held = -1;
}

// A link is not looked through: rename replaces the link itself, not what it names.
bool TakenByOtherThanAFile(const std::string& name) {
    struct stat named {};
    return lstat(name.c_str(), &named) == 0 && !S_ISREG(named.st_mode) && !S_ISLNK(named.st_mode);
}

bool TakenByAFile(const std::string& name) {
    struct stat named {};
    return lstat(name.c_str(), &named) == 0 && (S_ISREG(named.st_mode) || S_ISLNK(named.st_mode));
}

bool PutDraftInPlace(const std::string& draft, const std::string& name, std::string& error) {
    if (std::rename(draft.c_str(), name.c_str()) == 0) return true;
    error = name + ": " + std::strerror(errno);
    return false;
}

void RemoveDraft(const std::string& draft) { unlink(draft.c_str()); }

bool WriteAt(int fd, std::uint64_t at, const void* data, std::size_t size, std::string& why) {
    const auto* bytes = static_cast<const char*>(data);
    // Until all is written or a write says why not (a short write alone does not).
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = pwrite(fd, bytes + done, size - done, static_cast<off_t>(at + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            why = std::strerror(n < 0 ? errno : EIO);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool CutTo(int fd, std::uint64_t length, std::string& why) {
    if (ftruncate(fd, static_cast<off_t>(length)) == 0) return true;
    why = std::strerror(errno);
    return false;
}

void CloseFile(int fd) { close(fd); }

std::tm LocalTime(std::time_t t) {
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}
