// Test helpers: a pseudo-terminal standing in for a serial device, and a private COM device directory.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm/comm.h"
#include "tests/TempDir.h"
#include "tests/serial/FarEnd.h"

namespace ptytest {

using serialtest::Clock;
using serialtest::MakeBinary;
using serialtest::MillisSince;
using serialtest::WaitFor;
using serialtest::WaitInQueue;

// The master side is ours; the slave side is the "serial device" the code
// under test opens by its path.
class Pty {
public:
    Pty() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0) return;
        char name[128] = {};
        if (ptsname_r(m_master, name, sizeof name) != 0) return;
        m_slavePath = name;
    }
    ~Pty() { CloseMaster(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool Ok() const { return m_master >= 0 && !m_slavePath.empty(); }
    int Master() const { return m_master; }
    const std::string& SlavePath() const { return m_slavePath; }

    // The far end goes away, as a board being unplugged.
    void CloseMaster() {
        if (m_master >= 0) ::close(m_master);
        m_master = -1;
    }

    // The slave's settings (the master reports its slave's termios).
    termios Settings() const {
        termios t;
        std::memset(&t, 0, sizeof t);
        tcgetattr(m_master, &t);
        return t;
    }

    bool Send(const std::string& bytes) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(m_master, bytes.data() + done, bytes.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // As Send, but gives up when the terminal has taken no more for `limit`
    // (nobody reads the other end).
    bool Send(const std::string& bytes, std::chrono::milliseconds limit) const {
        std::size_t done = 0;
        while (done < bytes.size()) {
            pollfd p{m_master, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(limit.count())) <= 0 || !(p.revents & POLLOUT)) return false;
            const ssize_t n = ::write(m_master, bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 512));
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Everything the far end receives within the limit, stopping early once
    // `want` bytes are in.
    std::string Receive(std::size_t want, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) const {
        std::string got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            pollfd p{m_master, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
            char buf[4096];
            const ssize_t n = ::read(m_master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    int m_master = -1;
    std::string m_slavePath;
};

inline bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           a.c_ispeed == b.c_ispeed && a.c_ospeed == b.c_ospeed;
}

inline std::string Show(const termios& t) {
    std::ostringstream os;
    os << std::hex << "iflag=" << t.c_iflag << " oflag=" << t.c_oflag << " cflag=" << t.c_cflag
       << " lflag=" << t.c_lflag << " line=" << int(t.c_line) << " ispeed=" << t.c_ispeed
       << " ospeed=" << t.c_ospeed << " cc=";
    for (cc_t c : t.c_cc) os << int(c) << ',';
    return os.str();
}

// A private device directory named by OMBRIX_DOSDEVICES for the test's
// lifetime, with comN entries made on request.
class DosDevices {
public:
    DosDevices() {
        const char* old = std::getenv("OMBRIX_DOSDEVICES");
        m_hadOld = old != nullptr;
        if (m_hadOld) m_old = old;
        setenv("OMBRIX_DOSDEVICES", m_dir.c_str(), 1);
    }
    ~DosDevices() {
        if (m_hadOld) {
            setenv("OMBRIX_DOSDEVICES", m_old.c_str(), 1);
        } else {
            unsetenv("OMBRIX_DOSDEVICES");
        }
    }
    DosDevices(const DosDevices&) = delete;
    DosDevices& operator=(const DosDevices&) = delete;

    const std::string& Dir() const { return m_dir; }

    bool Link(unsigned n, const std::string& target) const {
        const std::string entry = m_dir + "/com" + std::to_string(n);
        ::unlink(entry.c_str());
        return ::symlink(target.c_str(), entry.c_str()) == 0;
    }

private:
    testdir::TempDir m_tmp{"dosdevices"};
    const std::string m_dir = m_tmp.Path().string();
    bool m_hadOld = false;
    std::string m_old;
};

// A pty reachable as COMn through a private device directory.
class PtyPort {
public:
    explicit PtyPort(unsigned n = 3) : m_n(n) { m_linked = m_pty.Ok() && m_dev.Link(n, m_pty.SlavePath()); }
    bool Ok() const { return m_linked; }
    Pty& pty() { return m_pty; }
    const DosDevices& devices() const { return m_dev; }
    std::wstring Name() const { return L"COM" + std::to_wstring(m_n); }

    HANDLE Open() const {
        return CreateFileW(Name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    }

private:
    unsigned m_n;
    DosDevices m_dev;
    Pty m_pty;
    bool m_linked = false;
};

}  // namespace ptytest
