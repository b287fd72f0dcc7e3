// Runs one of our programs as a child with its output in pipes, for the tool tests.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace tool_test {

using Clock = std::chrono::steady_clock;

// One end of a pipe read with deadlines.
class PipeReader {
public:
    explicit PipeReader(int fd = -1) : m_fd(fd) {}
    ~PipeReader() {
        if (m_fd >= 0) close(m_fd);
    }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;
    void Reset(int fd) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

    int Fd() const { return m_fd; }
    const std::string& Text() const { return m_text; }

    // The next line, without its newline; false when the writer closed its
    // end or the deadline passed first.
    bool ReadLine(std::string* line, std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        for (;;) {
            const auto nl = m_text.find('\n');
            if (nl != std::string::npos) {
                *line = m_text.substr(0, nl);
                m_text.erase(0, nl + 1);
                return true;
            }
            if (!ReadSome(deadline)) return false;
        }
    }

    // Reads until every writer has closed its end; false at the deadline.
    bool WaitForEnd(std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        while (m_fd >= 0) {
            if (!ReadSome(deadline) && m_fd >= 0) return false;
        }
        return true;
    }

    // Reads what is there into Text(); false at end of file or deadline.
    bool ReadSome(Clock::time_point deadline) {
        if (m_fd < 0) return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd pfd{m_fd, POLLIN, 0};
        if (poll(&pfd, 1, static_cast<int>(left)) <= 0) return false;
        char buf[4096];
        const ssize_t n = read(m_fd, buf, sizeof buf);
        if (n > 0) {
            m_text.append(buf, static_cast<std::size_t>(n));
            return true;
        }
        close(m_fd);
        m_fd = -1;
        return false;
    }

private:
    int m_fd;
    std::string m_text;
};

class ChildProcess {
public:
    using Fd = PipeReader;

    struct Options {
        std::string cwd;               // empty: the test's own directory
        std::vector<std::string> env;  // "NAME=value" set, "NAME" removed, the rest inherited
        int uid = -1;                  // run as this user and group (needs root)
        std::string stdoutPath;        // standard output goes to this file instead of a pipe
        rlim_t fileSizeLimit = RLIM_INFINITY;  // the largest file the program may write
        bool endWithTest = false;      // ended (SIGTERM) when the test's process ends, even by a signal
    };

    ChildProcess(const std::string& program, const std::vector<std::string>& args) : ChildProcess(program, args, Options{}) {}
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Options& options) {
        // Everything is made before the fork: the child only calls what is
        // safe between fork and exec.
        std::vector<std::string> argStore{program};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore) argv.push_back(a.data());
        argv.push_back(nullptr);

        const auto key = [](const std::string& e) { return e.substr(0, e.find('=')); };
        std::vector<std::string> envStore;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            bool mine = false;
            for (const auto& m : options.env) mine = mine || key(m) == key(entry);
            if (!mine) envStore.push_back(entry);
        }
        for (const auto& m : options.env) {
            if (m.find('=') != std::string::npos) envStore.push_back(m);
        }
        std::vector<char*> envp;
        for (auto& e : envStore) envp.push_back(e.data());
        envp.push_back(nullptr);

        int out[2];
        int err[2];
        if (pipe2(out, O_CLOEXEC) != 0) return;
        if (pipe2(err, O_CLOEXEC) != 0) return;
        const int devNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const int outFile =
            options.stdoutPath.empty() ? -1 : open(options.stdoutPath.c_str(), O_WRONLY | O_CLOEXEC);
        const rlimit fileSize{options.fileSizeLimit, options.fileSizeLimit};
        const pid_t parent = getpid();
        m_pid = fork();
        if (m_pid == 0) {
            // A parent gone before the request took hold is seen as a new parent.
            if (options.endWithTest && (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent)) _exit(126);
            dup2(devNull, 0);
            dup2(options.stdoutPath.empty() ? out[1] : outFile, 1);
            dup2(err[1], 2);
            if (options.fileSizeLimit != RLIM_INFINITY && setrlimit(RLIMIT_FSIZE, &fileSize) != 0) _exit(126);
            if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(126);
            if (options.uid >= 0 && (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(options.uid)) != 0 ||
                                     setuid(static_cast<uid_t>(options.uid)) != 0))
                _exit(126);
            execve(program.c_str(), argv.data(), envp.data());
            _exit(127);
        }
        close(devNull);
        if (outFile >= 0) close(outFile);
        close(out[1]);
        close(err[1]);
        m_out.Reset(out[0]);
        m_err.Reset(err[0]);
    }

    ~ChildProcess() {
        if (m_pid > 0 && !m_reaped) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    bool Signal(int sig) const { return kill(m_pid, sig) == 0; }

    bool ReadLine(std::string* line, std::chrono::milliseconds within) { return m_out.ReadLine(line, within); }
    // The program's standard output pipe, and closing our end of it (the
    // program's next write then meets a reader that has gone).
    int OutFd() const { return m_out.Fd(); }
    void CloseOut() { m_out.Reset(-1); }

    // Waits for the program to end (both pipes closed, then reaped): its exit
    // status, 128 + signal when a signal ended it, -1 past the deadline.
    int Wait(std::chrono::milliseconds within) {
        const auto deadline = Clock::now() + within;
        while (m_out.Fd() >= 0 || m_err.Fd() >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return -1;
            pollfd fds[2] = {{m_out.Fd(), POLLIN, 0}, {m_err.Fd(), POLLIN, 0}};
            if (poll(fds, 2, static_cast<int>(left)) <= 0) return -1;
            if (fds[0].revents) m_out.ReadSome(deadline);
            if (fds[1].revents) m_err.ReadSome(deadline);
        }
        int status = 0;
        if (waitpid(m_pid, &status, 0) != m_pid) return -1;
        m_reaped = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

    // Everything read so far beyond the lines taken.
    const std::string& Out() const { return m_out.Text(); }
    const std::string& Err() const { return m_err.Text(); }

private:
    pid_t m_pid = -1;
    bool m_reaped = false;
    PipeReader m_out;
    PipeReader m_err;
};

}  // namespace tool_test
