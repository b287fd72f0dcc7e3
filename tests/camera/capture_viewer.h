// The capture tool as the tests run it, one driver per system: the Linux program with a private device
// directory and signals, or ombrix-capture.exe under Wine with COM1 of a prefix and console events.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "tests/tools/ChildProcess.h"
#include "tools/board/SimBoard.h"

namespace capture_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using tool_test::ChildProcess;

class Viewer {
public:
    virtual ~Viewer() = default;
    virtual bool Windows() const = 0;

    // Makes the board COMn of the runs `dir` is given to; false, with why in `error`, where it cannot
    // (this system has no such port to give, or the name is taken).
    virtual bool MapPort(int n, SimBoard& board, const fs::path& dir, std::string& error) const = 0;
    // Starts the program with `args` in `cwd` (empty: the test's own), the ports of `dir` mapped.
    virtual std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, const fs::path& dir,
                                                const fs::path& cwd = {}) const = 0;
    // A name as the program is given it, and as its messages name it.
    virtual std::string Name(const fs::path& path) const = 0;
    // Makes COM9 of the runs `dir` is given to a port that opens nothing; what the program says of it.
    virtual std::vector<std::string> NoPort(const fs::path& dir) const = 0;
    // The exit status of a run ended at once by an interrupt, as this system's Ctrl+C ends a program.
    virtual int InterruptedStatus() const = 0;
    // What of a terminal's settings this system's port layer puts back.
    virtual std::string RestoredSettings(const termios& t) const = 0;

    void Interrupt(ChildProcess& run) const { run.Signal(SIGINT); }
};

// Text the program wrote, as read here: lines end in "\n", and the serial layer's debug trace left out.
inline std::string Told(const std::string& text) {
    std::string all;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t nl = text.find('\n', at);
        std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("comm: ", 0) == 0) continue;
        all += line + (nl == std::string::npos ? "" : "\n");
    }
    return all;
}

inline std::string Hex(unsigned long v) {
    char text[24];
    std::snprintf(text, sizeof text, "%lx", v);
    return text;
}

class LinuxViewer : public Viewer {
public:
    explicit LinuxViewer(std::string program) : m_program(std::move(program)) {}
    bool Windows() const override { return false; }

    bool MapPort(int n, SimBoard& board, const fs::path& dir, std::string& error) const override {
        std::error_code ec;
        fs::create_directories(dir / "dosdevices", ec);
        return board.Link((dir / "dosdevices" / ("com" + std::to_string(n))).string(), error);
    }
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, const fs::path& dir,
                                        const fs::path& cwd) const override {
        ChildProcess::Options options;
        options.env = {"OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string()};
        options.cwd = cwd.string();
        return std::make_unique<ChildProcess>(m_program, args, options);
    }
    std::string Name(const fs::path& path) const override { return path.string(); }
    std::vector<std::string> NoPort(const fs::path& dir) const override {
        // Never the machine's own ttyS8: COM9 leads to nothing.
        const fs::path nothing = dir / "no-device";
        std::error_code ec;
        fs::create_directories(dir / "dosdevices", ec);
        fs::create_symlink(nothing, dir / "dosdevices" / "com9", ec);
        return {"Error Creating Com Port Interface.", "No such device: " + nothing.string()};
    }
    int InterruptedStatus() const override { return 128 + SIGINT; }
    std::string RestoredSettings(const termios& t) const override {
        // Every bit it found.
        std::string all = Hex(t.c_iflag) + ":" + Hex(t.c_oflag) + ":" + Hex(t.c_cflag) + ":" + Hex(t.c_lflag) + ":" +
                          Hex(cfgetispeed(&t)) + ":" + Hex(cfgetospeed(&t));
        for (cc_t c : t.c_cc) {
            all += ':';
            all += Hex(c);
        }
        return all;
    }

private:
    std::string m_program;
};

// COM1 of the prefix is WORK/com1, the link each board is given, so a new board needs no restart of the
// prefix's server.
class WineViewer : public Viewer {
public:
    WineViewer(std::string wineRun, fs::path prefix, std::string program, fs::path work)
        : m_wineRun(std::move(wineRun)), m_prefix(std::move(prefix)), m_program(std::move(program)),
          m_work(std::move(work)) {}
    bool Windows() const override { return true; }

    // Once for the test program: COM1 set, and one server for every run. A server started by a run would
    // write its objects, when it ends, into the output it inherited, which is the run's standard error;
    // likewise the prefix's services, which the first program started would start and which outlive it.
    // Empty when done, else what failed.
    std::string Prepare() const {
        std::error_code ec;
        fs::create_directories(m_work, ec);
        const std::string value = "\"COM1\"=\"" + (m_work / "com1").string() + "\"";
        std::ifstream reg(m_prefix / "system.reg");
        const std::string registry(std::istreambuf_iterator<char>(reg), {});
        if (registry.find(value) == std::string::npos) {
            const int status = Wine({"reg", "add", "HKLM\\Software\\Wine\\Ports", "/v", "COM1", "/t", "REG_SZ",
                                     "/d", (m_work / "com1").string(), "/f"});
            if (status != 0) return "reg add COM1: exit status " + std::to_string(status);
            Server("-k");
            Server("-w");
        }
        Server("-p");
        // Only for the services it starts.
        Wine({"reg", "query", "HKLM\\Software\\Wine\\Ports"});
        return {};
    }
    void Finish() const {
        Server("-k");
        Server("-w");
    }

    bool MapPort(int n, SimBoard& board, const fs::path&, std::string& error) const override {
        if (n != 1) {
            error = "COM" + std::to_string(n) + ": only COM1 is given under Wine";
            return false;
        }
        const fs::path link = m_work / "com1";
        std::error_code ec;
        if (fs::is_symlink(fs::symlink_status(link, ec))) fs::remove(link, ec);
        return board.Link(link.string(), error);
    }
    std::unique_ptr<ChildProcess> Start(const std::vector<std::string>& args, const fs::path&,
                                        const fs::path& cwd) const override {
        return Wine(m_program, args, cwd);
    }
    std::string Name(const fs::path& path) const override {
        std::string name = path.string();
        for (char& c : name)
            if (c == '/') c = '\\';
        return path.is_absolute() ? "Z:" + name : name;
    }
    std::vector<std::string> NoPort(const fs::path&) const override {
        return {"Error Creating Com Port Interface.", "No such device: COM9"};
    }
    // STATUS_CONTROL_C_EXIT as an exit status a Unix parent sees.
    int InterruptedStatus() const override { return 0xC000013A & 0xFF; }
    // The console the runs were started from goes away.
    bool CloseConsole() const {
        // Sent as the console sends it, by console_event.exe beside the program.
        constexpr int kCtrlCloseEvent = 2;
        const std::string sender = (fs::path(m_program).parent_path() / "console_event.exe").string();
        auto run = Wine(sender, {fs::path(m_program).filename().string(), std::to_string(kCtrlCloseEvent)}, {});
        return run->Started() && run->Wait(20s) == 0;
    }
    std::string RestoredSettings(const termios& t) const override {
        // What a DCB holds: rate, character frame, flow control. Wine's SetCommState also sets IGNBRK, CLOCAL,
        // NOFLSH and VMIN 0, which no DCB names, so no DCB put back can clear them.
        return Hex(cfgetispeed(&t)) + ":" + Hex(cfgetospeed(&t)) + ":" +
               Hex(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS)) + ":" + Hex(t.c_iflag & (IXON | IXOFF)) +
               ":" + Hex(t.c_cc[VSTART]) + ":" + Hex(t.c_cc[VSTOP]);
    }

    // Another program beside ombrix-capture.exe.
    std::unique_ptr<ChildProcess> StartBeside(const std::string& exe, const std::vector<std::string>& args) const {
        return Wine((fs::path(m_program).parent_path() / exe).string(), args, {});
    }

private:
    std::unique_ptr<ChildProcess> Wine(const std::string& program, const std::vector<std::string>& args,
                                       const fs::path& cwd) const {
        std::vector<std::string> all = {m_prefix.string(), program};
        all.insert(all.end(), args.begin(), args.end());
        ChildProcess::Options options;
        options.cwd = cwd.string();
        options.env = {"WINEPREFIX=" + m_prefix.string(), "WINEDEBUG=-all"};
        return std::make_unique<ChildProcess>(m_wineRun, all, options);
    }
    // Set-up runs, given no output at all: a server or service they start lives on past them and would
    // hold any output it was given.
    int Wine(const std::vector<std::string>& args) const {
        std::vector<std::string> all = {m_wineRun, m_prefix.string()};
        all.insert(all.end(), args.begin(), args.end());
        return Quiet(all);
    }
    void Server(const char* how) const {
        const char* dir = std::getenv("OMBRIX_WINE_DIR");
        Quiet({std::string(dir ? dir : "/usr/lib/wine") + "/wineserver", how});
    }
    int Quiet(std::vector<std::string> args) const {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::string prefix = "WINEPREFIX=" + m_prefix.string();
        std::string debug = "WINEDEBUG=-all";
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) dup2(null, fd);
            for (int fd = 3; fd < 1024; ++fd) close(fd);
            putenv(prefix.data());
            putenv(debug.data());
            execv(argv[0], argv.data());
            _exit(127);
        }
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::string m_wineRun;
    fs::path m_prefix;
    std::string m_program;
    fs::path m_work;
};

}  // namespace capture_test
