// COM names: which names open a port, and which file each can reach.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <atomic>
#include <filesystem>
#include <cerrno>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm/comm.h"
#include "platform/comm/posix/comm_devices.h"
#include "platform/comm/posix/comm_driver.h"
#include "tests/comm/fake_sysfs.h"
#include "tests/comm/pty_fixture.h"

namespace {

struct NameCase {
    const wchar_t* name;
    unsigned number;  // 0: refused
};

const NameCase kNames[] = {
    {L"COM1", 1},
    {L"com7", 7},
    {L"CoM9", 9},
    {L"\\\\.\\COM12", 12},
    {L"\\\\.\\com3", 3},
    {L"COM10", 10},
    {L"COM99", 99},
    {L"COM100", 100},
    {L"COM256", 256},
    {L"\\\\.\\COM256", 256},
    {L"", 0},
    {L"COM", 0},
    {L"\\\\.\\COM", 0},
    {L"COM0", 0},
    {L"COM01", 0},
    {L"COM007", 0},
    {L"COM257", 0},
    {L"COM1000", 0},
    {L"COM4294967297", 0},
    {L"COM-1", 0},
    {L"COM+1", 0},
    {L" COM1", 0},
    {L"COM1 ", 0},
    {L"COM1:", 0},
    {L"\\\\.\\ 7", 0},
    {L"\\\\.\\COMCOM1", 0},
    {L"COMCOM1", 0},
    {L"\\\\.\\COM1x", 0},
    {L"\\\\.\\\\\\.\\COM1", 0},
    {L"\\\\?\\COM1", 0},
    {L"//./COM1", 0},
    {L"\\\\.COM1", 0},
    {L"COM1/../../etc/passwd", 0},
    {L"../COM1", 0},
    {L"/dev/ttyS0", 0},
    {L"COM/1", 0},
    {L"C0M1", 0},
    {L"LPT1", 0},
    {L"COM\x0661", 0},  // an Arabic-Indic digit one
    {L"\xFF23OM1", 0},  // a full-width C
    {L"COM1\n", 0},
};

TEST(ComNames, ParserTable) {
    std::wstring longName = L"COM" + std::wstring(5000, L'1');
    EXPECT_FALSE(comm::ParseComName(longName).has_value()) << "very long name";
    std::wstring withNul(L"COM1\0" L"2", 6);
    EXPECT_FALSE(comm::ParseComName(withNul).has_value()) << "embedded NUL";

    for (const NameCase& c : kNames) {
        const std::optional<unsigned> n = comm::ParseComName(c.name);
        if (c.number == 0) {
            EXPECT_FALSE(n.has_value()) << "accepted: " << testing::PrintToString(std::wstring(c.name));
        } else {
            ASSERT_TRUE(n.has_value()) << "refused: " << testing::PrintToString(std::wstring(c.name));
            EXPECT_EQ(*n, c.number);
        }
    }
}

TEST(ComNames, RefusedNamesOpenNothingAndAcceptedOnesOnlyTheirDevice) {
    ptytest::DosDevices dev;
    comm::RecordingDriver recorder;
    comm::ScopedDriver scope(recorder);

    for (const NameCase& c : kNames) {
        recorder.opened.clear();
        HANDLE h = CreateFileW(c.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h, INVALID_HANDLE_VALUE);
        if (c.number == 0) {
            EXPECT_TRUE(recorder.opened.empty()) << testing::PrintToString(std::wstring(c.name));
        } else {
            // No entry in the directory: the long-standing default.
            ASSERT_EQ(recorder.opened.size(), 1u);
            EXPECT_EQ(recorder.opened[0], "/dev/ttyS" + std::to_string(c.number - 1));
        }
    }
    EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_TRUE(recorder.opened.empty());
}

TEST(ComNames, EveryNumberLeadsIntoTheDeviceDirectoryOrTtyS) {
    ptytest::DosDevices dev;
    for (unsigned n = 1; n <= 256; n += 5) ASSERT_TRUE(dev.Link(n, "/dev/null"));
    const std::regex ttyS("/dev/ttyS[0-9]+");
    for (unsigned n = 1; n <= comm::kMaxComNumber; ++n) {
        const std::string path = comm::ComDevicePath(n);
        const bool inDir = path == dev.Dir() + "/com" + std::to_string(n);
        EXPECT_TRUE(inDir || std::regex_match(path, ttyS)) << path;
        EXPECT_EQ(inDir, (n - 1) % 5 == 0) << path;
    }
    EXPECT_EQ(comm::ComDevicePath(0), "");
    EXPECT_EQ(comm::ComDevicePath(257), "");
}

// Environment variables set for one test and put back afterwards.
class EnvGuard {
public:
    void Set(const char* name, const char* value) {
        Save(name);
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    ~EnvGuard() {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->had) {
                setenv(it->name.c_str(), it->value.c_str(), 1);
            } else {
                unsetenv(it->name.c_str());
            }
        }
    }

private:
    void Save(const char* name) {
        const char* v = std::getenv(name);
        m_saved.push_back({name, v != nullptr, v != nullptr ? v : ""});
    }
    struct Saved {
        std::string name;
        bool had;
        std::string value;
    };
    std::vector<Saved> m_saved;
};

TEST(ComNames, DeviceDirectoryLookupOrder) {
    struct Case {
        const char* dosdevices;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    const Case cases[] = {
        {"/d", "/x", "/h", "/d"},
        {nullptr, "/x", "/h", "/x/ombrix/dosdevices"},
        {"", "/x", "/h", "/x/ombrix/dosdevices"},
        {nullptr, nullptr, "/h", "/h/.config/ombrix/dosdevices"},
        {nullptr, "", "/h", "/h/.config/ombrix/dosdevices"},
        {nullptr, "relative", "/h", "/h/.config/ombrix/dosdevices"},
        {nullptr, nullptr, nullptr, ""},
    };
    for (const Case& c : cases) {
        EnvGuard env;
        env.Set("OMBRIX_DOSDEVICES", c.dosdevices);
        env.Set("XDG_CONFIG_HOME", c.xdg);
        env.Set("HOME", c.home);
        EXPECT_EQ(comm::DosDevicesDir(), c.expected);
    }
}

// Tells whether a file has been opened, without opening it: an inotify
// watch sees every successful open of the file, whoever makes it.
class OpenWatch {
public:
    explicit OpenWatch(const std::string& path) {
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd >= 0) m_ok = inotify_add_watch(m_fd, path.c_str(), IN_OPEN) >= 0;
    }
    ~OpenWatch() {
        if (m_fd >= 0) ::close(m_fd);
    }
    OpenWatch(const OpenWatch&) = delete;
    OpenWatch& operator=(const OpenWatch&) = delete;

    bool Ok() const { return m_ok; }
    // Every event already queued has been read once read() says EAGAIN.
    bool Opened() {
        alignas(inotify_event) char buf[4096];
        for (;;) {
            const ssize_t n = ::read(m_fd, buf, sizeof buf);
            if (n <= 0) return m_opened;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                if (e->mask & IN_OPEN) m_opened = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

private:
    int m_fd = -1;
    bool m_ok = false;
    bool m_opened = false;
};

// A private node for a device, so that no other process's opens are seen;
// empty when nodes cannot be made here (no privilege, a nodev mount).
std::string PrivateNode(const std::string& dir, const char* name, unsigned maj, unsigned min) {
    const std::string path = dir + "/" + name;
    if (mknod(path.c_str(), S_IFCHR | 0600, makedev(maj, min)) != 0) return {};
    // A node on a nodev mount is made but refuses to open: no use as a witness.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        ::unlink(path.c_str());
        return {};
    }
    ::close(fd);
    return path;
}

TEST(ComNames, OnlyATerminalDeviceIsOpenedAndNothingElseIsEvenOpened) {
    ptytest::DosDevices dev;
    ptytest::Pty pty;
    ASSERT_TRUE(pty.Ok());
    const std::string file = dev.Dir() + "/plain-file";
    std::ofstream(file) << "not a terminal";
    const std::string fifo = dev.Dir() + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string subdir = dev.Dir() + "/subdir";
    ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);

    struct Target {
        const char* what;
        std::string path;
        bool watch;  // whether an open would be seen
        bool accepted;
    };
    // Devices that anything opens all the time are watched through a private
    // node of the same device; the console is a terminal, but an alias.
    bool missingNodes = false;
    auto device = [&](const char* name, unsigned maj, unsigned min) {
        const std::string node = PrivateNode(dev.Dir(), name, maj, min);
        missingNodes |= node.empty();
        return Target{name, node.empty() ? std::string("/dev/") + name : node, !node.empty(), false};
    };
    const std::vector<Target> targets = {
        device("null", 1, 3),
        device("zero", 1, 5),
        device("full", 1, 7),
        device("console", 5, 1),
        // The kernel reports no opens of these; the refusal is what shows.
        {"/dev/tty", "/dev/tty", false, false},
        {"/dev/ptmx", "/dev/ptmx", false, false},
        {"/dev/pts/ptmx", "/dev/pts/ptmx", false, false},
        {"a regular file", file, true, false},
        {"a FIFO", fifo, true, false},
        {"a directory", subdir, true, false},
        {"nothing at all", dev.Dir() + "/nothing-here", false, false},
        {"a pseudo-terminal", pty.SlavePath(), true, true},
    };
    unsigned n = 20;
    for (const Target& t : targets) {
        SCOPED_TRACE(t.what);
        ++n;
        ASSERT_TRUE(dev.Link(n, t.path));
        OpenWatch watch(t.path);
        if (t.watch) {
            ASSERT_TRUE(watch.Ok());
        }
        EXPECT_EQ(comm::IsPortDevice(dev.Dir() + "/com" + std::to_string(n)), t.accepted);
        const std::wstring name = L"COM" + std::to_wstring(n);
        HANDLE h = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(h != INVALID_HANDLE_VALUE, t.accepted);
        if (h != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(CloseHandle(h));
        }
        // The accepted one shows that the watch sees an open.
        if (t.watch) {
            EXPECT_EQ(watch.Opened(), t.accepted);
        }
    }
    if (missingNodes) std::cout << "no private device nodes here: only the refusals were seen, not the opens\n";
}

// A device of the kernel's tty class counts as a port when a device is
// behind it, whatever its driver (the serial ports, ttyS slots without a
// UART too, USB adapters); virtual consoles and other terminals with nothing
// behind them do not. Looking opens nothing, so any present here can be
// asked about.
TEST(ComNames, DevicesOfTheTtyClassWithADeviceBehindThemAreTakenForPorts) {
    std::vector<std::pair<std::string, bool>> devices;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/sys/class/tty", ec)) {
        const std::string dev = "/dev/" + e.path().filename().string();
        struct stat st {};
        if (stat(dev.c_str(), &st) != 0 || !S_ISCHR(st.st_mode) || major(st.st_rdev) == 5) continue;
        devices.emplace_back(dev, std::filesystem::exists(e.path() / "device", ec));
    }
    if (devices.empty()) GTEST_SKIP() << "no tty-class device nodes here";
    for (const auto& [dev, port] : devices) EXPECT_EQ(comm::IsPortDevice(dev), port) << dev;
    // The virtual consoles, where there are any.
    for (const char* console : {"/dev/tty0", "/dev/tty1", "/dev/tty63"}) {
        if (std::filesystem::exists(console, ec)) {
            EXPECT_FALSE(comm::IsPortDevice(console)) << console;
        }
    }
    for (const char* other : {"/dev/null", "/dev/zero", "/dev/full", "/dev/urandom", "/dev/tty", "/dev/console",
                              "/dev/ptmx", "/dev/pts/ptmx", "/sys/class/tty", "/dev/pts"}) {
        EXPECT_FALSE(comm::IsPortDevice(other)) << other;
    }
}

// The kernel's account decides, before anything opens the device: of the
// tty class with nothing behind it (a virtual console) the device is refused
// unopened; with a device behind it, it is opened, and here refused after all
// for being no terminal (it is /dev/null's number that the account
// describes). COM names that lead there say why they fail.
TEST(ComNames, AVirtualConsoleIsNoPortAndIsNotEvenOpened) {
    ptytest::DosDevices dev;
    const std::string null = PrivateNode(dev.Dir(), "null", 1, 3);
    if (null.empty()) GTEST_SKIP() << "no private device nodes here";
    ASSERT_TRUE(dev.Link(30, null));
    for (bool hardware : {false, true}) {
        SCOPED_TRACE(hardware ? "a device behind it" : "nothing behind it");
        ptytest::FakeSysfs sysfs;
        ASSERT_TRUE(sysfs.AddTty(makedev(1, 3), hardware ? "ttyS1" : "tty1", hardware));
        OpenWatch watch(null);
        ASSERT_TRUE(watch.Ok());
        EXPECT_EQ(comm::IsPortDevice(null), hardware);
        EXPECT_EQ(CreateFileW(L"COM30", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        const CommFailure why = GetCommFailure();
        EXPECT_EQ(why.kind, CommFailure::Kind::NotAPort);
        EXPECT_EQ(why.device, null);
        EXPECT_EQ(watch.Opened(), hardware);
    }
}

// What each refused open tells of itself.
TEST(ComNames, AFailedOpenSaysWhatWasTriedAndWhy) {
    ptytest::DosDevices dev;
    ptytest::Pty pty;
    ASSERT_TRUE(pty.Ok());
    ASSERT_TRUE(dev.Link(3, dev.Dir() + "/unplugged"));
    ASSERT_TRUE(dev.Link(4, pty.SlavePath()));
    HANDLE held = CreateFileW(L"COM4", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    struct Case {
        const wchar_t* name;
        CommFailure::Kind kind;
        std::string device;
    };
    const Case cases[] = {
        {L"COM3", CommFailure::Kind::NoDevice, dev.Dir() + "/unplugged"},
        {L"COM4", CommFailure::Kind::InUse, pty.SlavePath()},
        {L"COM0", CommFailure::Kind::NoDevice, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        EXPECT_EQ(CreateFileW(c.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        const CommFailure why = GetCommFailure();
        EXPECT_EQ(why.kind, c.kind);
        EXPECT_EQ(why.device, c.device);
        EXPECT_FALSE(why.system.empty());
    }
    EXPECT_TRUE(CloseHandle(held));
}

TEST(ComNames, ADanglingEntryFailsWithoutFallingBack) {
    ptytest::DosDevices dev;
    ASSERT_TRUE(dev.Link(8, dev.Dir() + "/nothing-here"));  // must not fall back to ttyS7
    EXPECT_EQ(CreateFileW(L"COM8", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(comm::ComDevicePath(8), dev.Dir() + "/com8");
}

// The entry is changed between the look at the file and the open, over and
// over: what gets opened is only ever what was looked at.
TEST(ComNames, AnEntrySwappedDuringTheOpenNeverOpensTheOtherFile) {
    ptytest::DosDevices dev;
    ptytest::Pty pty;
    ASSERT_TRUE(pty.Ok());
    const std::string null = PrivateNode(dev.Dir(), "null", 1, 3);
    if (null.empty()) GTEST_SKIP() << "no private device nodes here";
    OpenWatch watch(null);
    ASSERT_TRUE(watch.Ok());
    ASSERT_TRUE(dev.Link(9, pty.SlavePath()));

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string entry = dev.Dir() + "/com9";
        const std::string next = dev.Dir() + "/com9.next";
        for (bool toNull = true; !stop.load(); toNull = !toNull) {
            ::unlink(next.c_str());
            if (::symlink((toNull ? null : pty.SlavePath()).c_str(), next.c_str()) != 0) break;
            ::rename(next.c_str(), entry.c_str());
        }
    });
    int opened = 0;
    const auto end = ptytest::Clock::now() + std::chrono::milliseconds(300);
    for (int i = 0; i < 20000 && ptytest::Clock::now() < end && !watch.Opened(); ++i) {
        HANDLE h = CreateFileW(L"COM9", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ++opened;
            EXPECT_TRUE(CloseHandle(h));
        }
    }
    stop = true;
    swapper.join();
    EXPECT_FALSE(watch.Opened());
    EXPECT_GT(opened, 0) << "the pseudo-terminal was opened in between";
}

TEST(ComNames, EntryLeadingToAPseudoTerminalOpensInBothForms) {
    ptytest::PtyPort port(12);
    ASSERT_TRUE(port.Ok());
    for (const wchar_t* name : {L"\\\\.\\COM12", L"com12"}) {
        HANDLE h = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << testing::PrintToString(std::wstring(name));
        EXPECT_NE(h, nullptr);
        EXPECT_TRUE(CloseHandle(h));
    }
}

}  // namespace
