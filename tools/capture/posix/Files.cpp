// Output files on POSIX: opened with no link followed, written with pwrite; drafts put in place by rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/capture/DraftFiles.h"
#include "tools/capture/ImageFiles.h"
#include "tools/capture/OutputFile.h"

namespace {

int Refuse(const std::string& path, const char* why, std::string& error) {
    error = path + ": " + why;
    return -1;
}

}  // namespace

// The output directory may be shared: a name planted there must not lead our
// write elsewhere. A new file is made as ours alone; an existing one is
// written only when it is a plain file with no other name, and never through
// a symbolic link. Nothing but a regular file is ever opened.

int OpenOutputFile(const std::string& path, bool readToo, std::string& error) {
    const int access = readToo ? O_RDWR : O_WRONLY;
    int fd = open(path.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) {
        struct stat named {};
        if (lstat(path.c_str(), &named) != 0) return Refuse(path, std::strerror(errno), error);
        if (S_ISLNK(named.st_mode)) return Refuse(path, "is a symbolic link; not writing through it", error);
        if (!S_ISREG(named.st_mode)) return Refuse(path, "is not a regular file; not writing to it", error);
        // Non-blocking: should a FIFO be put there meanwhile, the open does not wait for it.
        fd = open(path.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0 && errno == ELOOP) return Refuse(path, "is a symbolic link; not writing through it", error);
        if (fd < 0) return Refuse(path, std::strerror(errno), error);
        struct stat opened {};
        const char* why = nullptr;
        if (fstat(fd, &opened) != 0)
            why = std::strerror(errno);
        else if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || !S_ISREG(opened.st_mode))
            why = "was replaced while being opened; not writing to it";
        else if (opened.st_nlink != 1)
            why = "has other names (hard links); not writing to it";
        else if (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, 0) != 0)
            why = std::strerror(errno);
        if (why != nullptr) {
            close(fd);
            return Refuse(path, why, error);
        }
    }
    if (fd < 0) return Refuse(path, std::strerror(errno), error);
    return fd;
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

std::FILE* StreamOverFile(int fd, const std::string& path, std::string& error) {
    std::FILE* f = fdopen(fd, "wb");
    if (f == nullptr) {
        error = path + ": " + std::strerror(errno);
        close(fd);
    }
    return f;
}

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
