// drivers-probe: what the drivers tier's guest needs beyond busybox, run inside the guest.
//   drivers-probe baud-base DEVICE N      sets a UART's base rate (TIOCSSERIAL), as setserial does
//   drivers-probe opens DEVICE... -- CMD   runs CMD and prints "opens=K": how often it opened the devices
//   drivers-probe drain DEVICE MS          reads and drops what comes until the line has been quiet MS ms
//   drivers-probe line-error N PORT        a break on COMn reaches ClearCommError; with fAbortOnError reads
//                                          fail until it is collected (PORT: the guest's name for the
//                                          port, which the host is asked to break)
#include <linux/serial.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/comm/comm.h"

namespace {

int Fail(const std::string& why) {
    std::fprintf(stderr, "drivers-probe: %s\n", why.c_str());
    return 1;
}

int BaudBase(const char* device, const char* value) {
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(std::string(device) + ": " + std::strerror(errno));
    serial_struct s{};
    bool ok = ioctl(fd, TIOCGSERIAL, &s) == 0;
    s.baud_base = std::atoi(value);
    ok = ok && ioctl(fd, TIOCSSERIAL, &s) == 0;
    const int saved = errno;
    close(fd);
    return ok ? 0 : Fail(std::string(device) + ": TIOCSSERIAL: " + std::strerror(saved));
}

// Opens show as IN_OPEN on the device node, whoever makes them and however
// the path to the node was spelt (a link in /dev/serial/by-id included).
int CountOpens(int argc, char** argv) {
    int at = 0;
    const int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (fd < 0) return Fail(std::string("inotify: ") + std::strerror(errno));
    for (; at < argc && std::strcmp(argv[at], "--") != 0; ++at) {
        if (inotify_add_watch(fd, argv[at], IN_OPEN) < 0) return Fail(std::string(argv[at]) + ": " + std::strerror(errno));
    }
    if (at + 1 >= argc) return Fail("opens: no command after --");
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[at + 1], argv + at + 1);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    int opens = 0;
    alignas(inotify_event) char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) {
        for (char* p = buf; p < buf + n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(p);
            if (e->mask & IN_OPEN) ++opens;
            p += sizeof(inotify_event) + e->len;
        }
    }
    std::fflush(stdout);
    std::printf("opens=%d\n", opens);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

using Clock = std::chrono::steady_clock;

// What a board still sends for a run that was killed must not reach the next
// run after its purge: wait until the line is quiet (bounded).
int Drain(const char* device, const char* quietMs) {
    const int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Fail(std::string(device) + ": " + std::strerror(errno));
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    bool quiet = false;
    while (!quiet && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        const int r = poll(&p, 1, std::atoi(quietMs));
        char buf[4096];
        quiet = r == 0;
        if (r > 0 && read(fd, buf, sizeof buf) <= 0) break;
    }
    close(fd);
    return quiet ? 0 : Fail(std::string(device) + " did not fall quiet");
}

// Reads with a short time-out until one fails (the error has been seen) or
// the deadline passes.
bool ReadUntilFailure(HANDLE h, Clock::time_point deadline) {
    while (Clock::now() < deadline) {
        unsigned char buf[64];
        DWORD got = 0;
        if (!ReadFile(h, buf, sizeof buf, &got, nullptr)) return true;
    }
    return false;
}

int LineError(const char* number, const char* portName) {
    const std::string name = std::string("COM") + number;
    const std::wstring wide(name.begin(), name.end());
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return Fail(name + " does not open");
    DCB saved{};
    DCB dcb{};
    saved.DCBlength = dcb.DCBlength = sizeof(DCB);
    if (!GetCommState(h, &saved)) return Fail("GetCommState failed");
    dcb = saved;
    dcb.BaudRate = 115200;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fAbortOnError = 1;
    COMMTIMEOUTS t{};
    t.ReadTotalTimeoutConstant = 50;
    if (!SetCommState(h, &dcb) || !SetCommTimeouts(h, &t)) return Fail("the port does not take 115200 8N1");

    std::string problem;
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat) || errors != 0) problem = "errors before the break: " + std::to_string(errors);

    // The host sends the break into the guest's UART; it answers READY once it has.
    if (problem.empty()) {
        std::printf("HOST break %s\n", portName);
        std::fflush(stdout);
        std::string answer;
        pollfd in{0, POLLIN, 0};
        if (poll(&in, 1, 30'000) != 1 || !std::getline(std::cin, answer) || answer.rfind("READY", 0) != 0)
            problem = "the host sent no break";
    }
    if (problem.empty() && !ReadUntilFailure(h, Clock::now() + std::chrono::seconds(10)))
        problem = "reads went on after the break";
    unsigned char buf[64];
    DWORD got = 0;
    if (problem.empty() && ReadFile(h, buf, sizeof buf, &got, nullptr)) problem = "a second read after the break succeeded";
    if (problem.empty() && !ClearCommError(h, &errors, &stat)) problem = "ClearCommError failed";
    if (problem.empty() && (errors & CE_BREAK) == 0) problem = "ClearCommError gave " + std::to_string(errors) + ", no CE_BREAK";
    if (problem.empty() && !ReadFile(h, buf, sizeof buf, &got, nullptr)) problem = "a read after ClearCommError failed";
    if (problem.empty() && (!ClearCommError(h, &errors, &stat) || errors != 0))
        problem = "errors left after collecting them: " + std::to_string(errors);

    SetCommState(h, &saved);
    CloseHandle(h);
    if (!problem.empty()) return Fail(problem);
    std::printf("break seen: CE_BREAK collected, reads failed until then\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "baud-base" && argc == 4) return BaudBase(argv[2], argv[3]);
    if (command == "opens" && argc > 2) return CountOpens(argc - 2, argv + 2);
    if (command == "drain" && argc == 4) return Drain(argv[2], argv[3]);
    if (command == "line-error" && argc == 4) return LineError(argv[2], argv[3]);
    return Fail("usage: drivers-probe baud-base DEVICE N | opens DEVICE... -- CMD... | drain DEVICE MS | "
                "line-error N PORT");
}
