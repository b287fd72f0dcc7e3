// Test helper: a sysfs tree of the test's own, named by OMBRIX_SYSFS, that describes chosen devices as terminals.
#pragma once

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <system_error>

#include "tests/TempDir.h"

namespace ptytest {

class FakeSysfs {
public:
    FakeSysfs() {
        const char* old = std::getenv("OMBRIX_SYSFS");
        m_hadOld = old != nullptr;
        if (m_hadOld) m_old = old;
        setenv("OMBRIX_SYSFS", m_tmp.Path().c_str(), 1);
    }
    ~FakeSysfs() {
        if (m_hadOld) {
            setenv("OMBRIX_SYSFS", m_old.c_str(), 1);
        } else {
            unsetenv("OMBRIX_SYSFS");
        }
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    bool Ok() const { return m_tmp.Ok(); }
    const std::filesystem::path& Root() const { return m_tmp.Path(); }

    // Describes the device numbered `rdev` as the kernel does a tty named
    // `name`: its entry under devices/, reached from dev/char/MAJ:MIN, of the
    // tty class, with a `device` link when `hardware` (a UART, a USB
    // interface; a virtual console has none), and the attribute files given
    // ("uartclk" -> "1843200", "type" -> "4").
    bool AddTty(dev_t rdev, const std::string& name, bool hardware,
                const std::map<std::string, std::string>& files = {}) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path parent = Root() / "devices" / ("parent-" + name);
        const fs::path entry = parent / "tty" / name;
        const fs::path cls = Root() / "class" / "tty";
        const fs::path chr = Root() / "dev" / "char";
        fs::create_directories(entry, ec);
        fs::create_directories(cls, ec);
        fs::create_directories(chr, ec);
        if (ec) return false;
        fs::create_directory_symlink(cls, entry / "subsystem", ec);
        if (!ec && hardware) fs::create_directory_symlink(parent, entry / "device", ec);
        if (!ec) fs::create_directory_symlink(entry, cls / name, ec);
        if (!ec)
            fs::create_directory_symlink(entry, chr / (std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev))),
                                         ec);
        if (ec) return false;
        for (const auto& [file, text] : files) {
            std::ofstream out(entry / file);
            out << text << "\n";
            if (!out) return false;
        }
        return true;
    }

    // The same for the device behind `path`.
    bool AddTty(const std::string& path, const std::string& name, bool hardware,
                const std::map<std::string, std::string>& files = {}) {
        struct stat st {};
        return stat(path.c_str(), &st) == 0 && AddTty(st.st_rdev, name, hardware, files);
    }

private:
    testdir::TempDir m_tmp{"sysfs"};
    bool m_hadOld = false;
    std::string m_old;
};

}  // namespace ptytest
