// The ombrix-port program: list, assign and unassign in a device directory of the test's own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "tests/TempDir.h"
#include "tests/comm/fake_sysfs.h"

namespace {

using namespace std::chrono_literals;
using tool_test::ChildProcess;
namespace fs = std::filesystem;

const std::string kPort = OMBRIX_PORT_PROGRAM;
constexpr auto kDeadline = 5000ms;
constexpr int kNobody = 65534;

// A pseudo-terminal standing in for a serial adapter.
class Terminal {
public:
    Terminal() {
        m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (m_master >= 0 && grantpt(m_master) == 0 && unlockpt(m_master) == 0 &&
            ptsname_r(m_master, name, sizeof name) == 0)
            m_path = name;
    }
    ~Terminal() {
        if (m_master >= 0) close(m_master);
    }
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;
    const std::string& Path() const { return m_path; }

private:
    int m_master = -1;
    std::string m_path;
};

struct Result {
    int status;
    std::string out;
    std::string err;
};

class PortTool : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.Ok());
        ASSERT_TRUE(terminal.Path().rfind("/dev/pts/", 0) == 0);
    }

    Result Run(const std::vector<std::string>& args, ChildProcess::Options options = {},
               const std::string& program = kPort) {
        if (options.env.empty()) options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
        ChildProcess port(program, args, options);
        const int status = port.Wait(kDeadline);
        return {status, port.Out(), port.Err()};
    }

    // Runs the tool under strace and hands back the trace's lines that open a
    // file under /dev or /sys. Empty (with the test skipped) where nothing can be
    // traced.
    std::vector<std::string> DeviceOpens(const std::vector<std::string>& args, bool& skipped) {
        const std::string strace = "/usr/bin/strace";
        skipped = true;
        if (access(strace.c_str(), X_OK) != 0) return {};
        const std::string log = (root / "trace").string();
        std::vector<std::string> traced = {"-f", "-qq", "-e", "trace=open,openat,openat2,creat", "-o", log, kPort};
        traced.insert(traced.end(), args.begin(), args.end());
        const Result r = Run(traced, {}, strace);
        if (r.status != 0 && r.err.find("ptrace") != std::string::npos) return {};
        skipped = false;
        EXPECT_EQ(r.status, 0) << r.err;

        std::vector<std::string> opens;
        std::ifstream in(log);
        for (std::string line; std::getline(in, line);) {
            const auto quote = line.find('"');
            if (quote == std::string::npos) continue;
            const std::string path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
            if (path == "/dev" || path.rfind("/dev/", 0) == 0 || path.rfind("/sys/", 0) == 0) opens.push_back(line);
        }
        return opens;
    }

    bool Entry(unsigned n) const { return fs::exists(fs::symlink_status(devices / ("com" + std::to_string(n)))); }
    std::string Target(unsigned n) const { return fs::read_symlink(devices / ("com" + std::to_string(n))).string(); }

    testdir::TempDir tmp{"port-test"};
    const fs::path root = tmp.Path();
    const fs::path devices = root / "dosdevices";  // not there yet: assign makes it
    Terminal terminal;
};

TEST_F(PortTool, AssignsListsAndUnassigns) {
    Result r = Run({"assign", "3", terminal.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "COM3 -> " + terminal.Path() + "\n");
    ASSERT_TRUE(Entry(3));
    EXPECT_EQ(Target(3), terminal.Path());

    r = Run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("COM assignments (" + devices.string() + "):"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  COM3 -> " + terminal.Path() + "\n"), std::string::npos) << r.out;

    // A second assignment of the same number replaces the first and says so.
    Terminal other;
    r = Run({"assign", "com3", other.Path()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "COM3 -> " + other.Path() + " (was " + terminal.Path() + ")\n");
    EXPECT_EQ(Target(3), other.Path());

    r = Run({"unassign", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(Entry(3));
    EXPECT_EQ(r.out, "COM3 unassigned; it opens /dev/ttyS2\n");
    r = Run({"list"});
    EXPECT_NE(r.out.find("):\n  (none)\n"), std::string::npos) << r.out;

    // Unassigning what is not assigned changes nothing and is no error.
    r = Run({"unassign", "3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "COM3 was not assigned; it opens /dev/ttyS2\n");
}

TEST_F(PortTool, AcceptsTheWholeRangeOfNumbers) {
    for (const char* n : {"1", "9", "10", "99", "100", "256", "COM256", "cOm12"}) {
        const Result r = Run({"assign", n, terminal.Path()});
        EXPECT_EQ(r.status, 0) << n << ": " << r.err;
    }
    for (unsigned n : {1u, 9u, 10u, 99u, 100u, 256u, 12u}) EXPECT_TRUE(Entry(n)) << n;
}

TEST_F(PortTool, ListShowsAnAssignmentWhoseDeviceIsGone) {
    fs::create_directories(devices);
    fs::create_symlink("/dev/serial/by-id/usb-unplugged-if00-port0", devices / "com2");
    const Result r = Run({"list"});
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  COM2 -> /dev/serial/by-id/usb-unplugged-if00-port0  (missing"), std::string::npos) << r.out;
}

TEST_F(PortTool, RefusesBadNumbersAndDevicesWithoutTouchingTheDirectory) {
    const std::string file = (root / "plain-file").string();
    std::ofstream(file) << "not a device";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    };
    const std::string pts = terminal.Path();
    const Case cases[] = {
        {{"assign", "0", pts}, 2, "'0' is not a COM number: give 1 to 256"},
        {{"assign", "257", pts}, 2, "not a COM number"},
        {{"assign", "01", pts}, 2, "not a COM number"},
        {{"assign", "--", "-1", pts}, 2, "not a COM number"},
        {{"assign", "-1", pts}, 2, "invalid option -- '1'"},
        {{"assign", "+1", pts}, 2, "not a COM number"},
        {{"assign", "1.5", pts}, 2, "not a COM number"},
        {{"assign", " 1", pts}, 2, "not a COM number"},
        {{"assign", "", pts}, 2, "not a COM number"},
        {{"assign", "x", pts}, 2, "not a COM number"},
        {{"assign", "COM0", pts}, 2, "not a COM number"},
        {{"assign", "COMCOM1", pts}, 2, "not a COM number"},
        {{"assign", "\\\\.\\COM1", pts}, 2, "not a COM number"},
        {{"assign", "1/../2", pts}, 2, "not a COM number"},
        {{"assign", std::string(300, '1'), pts}, 2, "not a COM number"},
        {{"assign", "1", file}, 1, file + " is not a terminal device"},
        {{"assign", "1", root.string()}, 1, "is not a terminal device"},
        {{"assign", "1", "/dev/null"}, 1, "/dev/null is not a terminal device"},
        {{"assign", "1", (root / "missing").string()}, 1, "does not exist"},
        {{"assign", "1", "/dev/ptmx"}, 1, "/dev/ptmx is not a serial device"},
        {{"assign", "1", ""}, 2, "no device given"},
        {{"unassign", "0"}, 2, "not a COM number"},
        {{"unassign", "257"}, 2, "not a COM number"},
        {{}, 2, "ombrix-port: no command given\n"},
        {{"assign", "1"}, 2, "ombrix-port: assign needs N and DEVICE\n"},
        {{"unassign"}, 2, "ombrix-port: unassign needs N\n"},
        {{"list", "extra"}, 2, "ombrix-port: extra operand 'extra'\n"},
        {{"bogus"}, 2, "ombrix-port: unknown command 'bogus'\n"},
        {{"list", "--all"}, 2, "ombrix-port: unrecognized option '--all'\n"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Appended piece by piece: at -O3, GCC 12 takes "[" + a.substr() + "]"
        // for an overlapping copy (a false -Wrestrict).
        for (const auto& a : c.args) {
            shown += '[';
            shown += a.substr(0, 20);
            shown += ']';
        }
        SCOPED_TRACE(shown);
        const Result r = Run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // A usage error points to the help; a device that will not do is no usage error.
        const std::string hint = "\nTry 'ombrix-port --help'.\n";
        const bool hinted = r.err.size() > hint.size() && r.err.compare(r.err.size() - hint.size(), hint.size(), hint) == 0;
        EXPECT_EQ(hinted, c.status == 2) << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        EXPECT_FALSE(fs::exists(devices)) << "nothing may be made for a refused input";
    }
}

TEST_F(PortTool, NeitherReplacesNorRemovesAnEntryThatIsNotALink) {
    fs::create_directories(devices);
    std::ofstream(devices / "com2") << "someone's file";
    Result r = Run({"assign", "2", terminal.Path()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not a link"), std::string::npos) << r.err;
    r = Run({"unassign", "2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("is not a link"), std::string::npos) << r.err;
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(devices / "com2")));
    // Nothing was left behind beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(devices), fs::directory_iterator()), 1);
}

TEST_F(PortTool, FollowsTheConfigDirectoryWhenNoDeviceDirectoryIsSet) {
    const fs::path config = root / "config";
    ChildProcess::Options options;
    options.env = {"OMBRIX_DOSDEVICES", "XDG_CONFIG_HOME=" + config.string()};
    const Result r = Run({"assign", "5", terminal.Path()}, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(fs::read_symlink(config / "ombrix" / "dosdevices" / "com5"), terminal.Path());
    EXPECT_FALSE(fs::exists(devices));
}

TEST_F(PortTool, NamesTheDialoutGroupWhenTheDeviceMayNotBeOpened) {
    // Root opens everything, so root runs the tool as nobody; anyone else
    // takes the permission off their own terminal.
    ChildProcess::Options options;
    options.env = {"OMBRIX_DOSDEVICES=" + devices.string()};
    std::string program = kPort;
    if (geteuid() == 0) {
        options.uid = kNobody;
        // The build tree may be out of nobody's reach (a clone in root's
        // home, mode 700): nobody runs a copy in our directory instead.
        const fs::path bin = root / "bin";
        fs::create_directories(bin);
        program = (bin / "ombrix-port").string();
        fs::copy_file(kPort, program);
        const auto open = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(program, open);
        fs::permissions(bin, open);
        fs::permissions(root, open);
        ASSERT_EQ(chmod(terminal.Path().c_str(), 0600), 0);
    } else {
        ASSERT_EQ(chmod(terminal.Path().c_str(), 0), 0);
    }
    const Result probe = Run({"--help"}, options, program);
    if (probe.status == 126) GTEST_SKIP() << "this machine does not let us become another user";
    ASSERT_EQ(probe.status, 0) << "the copy of the tool cannot be run: " << probe.err;

    Result r = Run({"assign", "4", terminal.Path()}, options, program);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot open " + terminal.Path()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("'dialout' group"), std::string::npos) << r.err;
    EXPECT_FALSE(Entry(4));

    fs::create_directories(devices);
    fs::create_symlink(terminal.Path(), devices / "com4");
    r = Run({"list"}, options, program);
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("  COM4 -> " + terminal.Path() + "  (no permission: join the 'dialout' group)"),
              std::string::npos)
        << r.out;
}

// The kernel's own account of its UARTs (root only): ttySn and whether a
// UART is behind it. Not the sysfs files the tool reads, and nothing opened.
std::map<std::string, bool> KernelUarts() {
    std::map<std::string, bool> uarts;
    std::ifstream in("/proc/tty/driver/serial");
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        const auto uart = line.find(" uart:");
        if (colon == std::string::npos || uart == std::string::npos) continue;
        const std::string n = line.substr(0, colon);
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) continue;
        uarts["ttyS" + n] = line.compare(uart + 6, 7, "unknown") != 0;
    }
    return uarts;
}

TEST_F(PortTool, ListsOnlyTheBuiltInPortsWithAUart) {
    const std::map<std::string, bool> uarts = KernelUarts();
    if (uarts.empty()) GTEST_SKIP() << "the kernel's list of UARTs cannot be read here";
    const Result r = Run({"list"});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.out.rfind("Serial devices:\n", 0), 0u) << r.out;
    int seen = 0;
    for (const auto& e : fs::directory_iterator("/dev")) {
        const std::string name = e.path().filename().string();
        if (name.rfind("ttyS", 0) != 0 || !fs::is_character_file(e.path())) continue;
        const std::string line = "  " + e.path().string();
        const bool listed = r.out.find(line + "\n") != std::string::npos || r.out.find(line + "  (") != std::string::npos;
        const auto it = uarts.find(name);
        EXPECT_EQ(listed, it != uarts.end() && it->second) << name << "\n" << r.out;
        ++seen;
    }
    if (seen == 0) GTEST_SKIP() << "no /dev/ttyS* here";
}

// A virtual console is of the kernel's tty class too, but no serial port:
// there is no device behind it. The kernel's account decides (a tree of the
// test's own describes /dev/null's number either way); the real consoles,
// where there are any, are refused as well.
TEST_F(PortTool, RefusesAVirtualConsole) {
    for (const char* console : {"/dev/tty1", "/dev/tty0"}) {
        if (!fs::exists(console)) continue;
        const Result r = Run({"assign", "1", console});
        EXPECT_EQ(r.status, 1) << console;
        EXPECT_NE(r.err.find(std::string(console) + " is no serial port"), std::string::npos) << r.err;
        EXPECT_FALSE(Entry(1));
    }

    ptytest::FakeSysfs sysfs;
    ASSERT_TRUE(sysfs.Ok());
    ASSERT_TRUE(sysfs.AddTty("/dev/null", "tty7", false));
    ChildProcess::Options fake;
    fake.env = {"OMBRIX_DOSDEVICES=" + devices.string(), "OMBRIX_SYSFS=" + sysfs.Root().string()};
    Result r = Run({"assign", "1", "/dev/null"}, fake);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "ombrix-port: /dev/null is no serial port: a terminal with no device behind it, such as a "
                     "virtual console\n");
    EXPECT_FALSE(Entry(1));

    // With a device behind that number, the same node is taken.
    ptytest::FakeSysfs hardware;
    ASSERT_TRUE(hardware.AddTty("/dev/null", "ttyUSB7", true));
    fake.env = {"OMBRIX_DOSDEVICES=" + devices.string(), "OMBRIX_SYSFS=" + hardware.Root().string()};
    r = Run({"assign", "1", "/dev/null"}, fake);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Entry(1));
}

// Each built-in port with a UART shows its top speed, the UART's clock / 16
// from sysfs, and those below the board's 230400 baud say so. Nothing is
// opened for it (ListOpensNoDevice): the ports here are a tree of the test's
// own, with no nodes in /dev.
TEST_F(PortTool, ListShowsEachBuiltInPortsTopSpeed) {
    ptytest::FakeSysfs sysfs;
    ASSERT_TRUE(sysfs.Ok());
    ASSERT_TRUE(sysfs.AddTty(makedev(4, 264), "ttyS200", true, {{"type", "4"}, {"uartclk", "1843200"}, {"dev", "4:264"}}));
    ASSERT_TRUE(sysfs.AddTty(makedev(4, 265), "ttyS201", true, {{"type", "4"}, {"uartclk", "7372800"}, {"dev", "4:265"}}));
    ASSERT_TRUE(sysfs.AddTty(makedev(4, 266), "ttyS202", true, {{"type", "0"}, {"uartclk", "1843200"}, {"dev", "4:266"}}));
    ChildProcess::Options fake;
    fake.env = {"OMBRIX_DOSDEVICES=" + devices.string(), "OMBRIX_SYSFS=" + sysfs.Root().string()};
    const Result r = Run({"list"}, fake);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\n")),
              "Serial devices:\n"
              "  /dev/ttyS200  16550A  (ttyS200 runs at most 115200 baud; the board needs 230400)  (no device node for it here)\n"
              "  /dev/ttyS201  16550A  (ttyS201 runs at most 460800 baud)  (no device node for it here)")
        << r.out;
}

// Listing opens no device at all: an open raises DTR and RTS, and many boards
// reset on that. Directories may be read; every open is watched by strace.
bool Has(const std::string& line, const char* word) { return line.find(word) != std::string::npos; }

TEST_F(PortTool, ListOpensNoDevice) {
    fs::create_directories(devices);
    fs::create_symlink(terminal.Path(), devices / "com3");
    bool skipped = false;
    const std::vector<std::string> opens = DeviceOpens({"list"}, skipped);
    if (skipped) GTEST_SKIP() << "strace cannot trace here (scripts/bootstrap installs it)";

    bool readTtys = false;
    for (const std::string& line : opens) {
        EXPECT_TRUE(Has(line, "O_DIRECTORY") || Has(line, "\"/sys/")) << line;
        EXPECT_FALSE(Has(line, "O_RDWR") || Has(line, "O_WRONLY")) << line;
        readTtys = readTtys || (Has(line, "\"/sys/class/tty\"") && Has(line, "O_DIRECTORY"));
    }
    EXPECT_TRUE(readTtys) << "the trace does not show the kernel's list of ttys being read: was anything traced?";
}

// Assigning looks at what the device is (O_PATH runs nothing of its driver)
// but never opens it: that would reset the board, or arm a watchdog.
TEST_F(PortTool, AssignOpensNoDevice) {
    bool skipped = false;
    const std::vector<std::string> opens = DeviceOpens({"assign", "3", terminal.Path()}, skipped);
    if (skipped) GTEST_SKIP() << "strace cannot trace here (scripts/bootstrap installs it)";
    ASSERT_EQ(fs::read_symlink(devices / "com3"), terminal.Path());

    bool looked = false;
    for (const std::string& line : opens) {
        if (Has(line, "\"/sys/")) continue;
        EXPECT_TRUE(Has(line, "O_PATH") || Has(line, "O_DIRECTORY")) << line;
        looked = looked || Has(line, ("\"" + terminal.Path() + "\"").c_str());
    }
    EXPECT_TRUE(looked) << "the trace does not show the device being looked at: was anything traced?";
}

}  // namespace
