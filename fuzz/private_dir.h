// A private directory for a fuzz target, removed once the process is gone, however it ends.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace fuzzdir {

// /tmp/ombrix-fuzz-XXXXXX. The fuzzer leaves by exit, by _Exit after a
// finding or a time-out, or by a signal, and libFuzzer's own ways of leaving
// run no clean-up of ours; so a small process of its own waits for the
// fuzzer to be gone (the pipe's last writer closes) and removes the directory.
inline std::string MakePrivateDir() {
    char pattern[] = "/tmp/ombrix-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    const std::string dir = pattern;
    int gone[2];
    // Close-on-exec: processes the fuzzer starts do not keep the reaper waiting.
    if (pipe2(gone, O_CLOEXEC) != 0) std::abort();
    const pid_t pid = fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        // A Ctrl-C reaches the whole group; the reaper outlives the fuzzer.
        signal(SIGINT, SIG_IGN);
        signal(SIGTERM, SIG_IGN);
        signal(SIGHUP, SIG_IGN);
        ::close(gone[1]);
        char c;
        while (::read(gone[0], &c, 1) != 0) {
        }
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
        _exit(0);
    }
    ::close(gone[0]);
    // The write end stays open, unused, for the fuzzer's lifetime.
    return dir;
}

}  // namespace fuzzdir
