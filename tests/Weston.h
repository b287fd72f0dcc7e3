// A Wayland compositor of a test's own (Weston): a private runtime directory and socket, the back end chosen.
#pragma once

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/TempDir.h"
#include "tests/tools/ChildProcess.h"

namespace weston_test {

enum class Backend {
    Headless,  // no output and no input seat
    X11,       // a window on the X display the test has, with that display's pointer and keyboard as its seat
};

class Weston {
public:
    // Width and height are the output's (the X11 back end's window, placed at the X screen's origin); `env`
    // adds to the compositor's environment (another X display's DISPLAY, say).
    explicit Weston(Backend backend, int width = 1280, int height = 1024, const std::vector<std::string>& env = {})
        : m_dir("weston") {
        if (!m_dir.Ok()) return;
        const std::string dir = m_dir.Path().string();
        // A plain background, no panel and no animations: windows show at once and nothing else moves
        // on the screen.
        std::ofstream(dir + "/weston.ini") << "[core]\nidle-time=0\n"
                                              "[shell]\npanel-position=none\nbackground-color=0xff204060\n"
                                              "locking=false\nanimation=none\nclose-animation=none\n"
                                              "startup-animation=none\nfocus-animation=none\n";
        std::vector<std::string> args{"--socket=" + std::string(kSocket), "--log=" + dir + "/weston.log",
                                      "--config=" + dir + "/weston.ini",
                                      // Its scene graph says where it shows its clients' windows.
                                      "--debug"};
        if (backend == Backend::Headless) {
            args.push_back("--backend=headless-backend.so");
        } else {
            args.insert(args.end(), {"--backend=x11-backend.so", "--use-pixman", "--width=" + std::to_string(width),
                                     "--height=" + std::to_string(height)});
        }
        tool_test::ChildProcess::Options options;
        options.env = {"XDG_RUNTIME_DIR=" + dir, "WAYLAND_DISPLAY"};
        // A test ended by its time limit leaves no compositor's window on the display for the next one.
        options.endWithTest = true;
        options.env.insert(options.env.end(), env.begin(), env.end());
        m_process = std::make_unique<tool_test::ChildProcess>(OMBRIX_WESTON, args, options);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (m_process->Started() && !std::filesystem::exists(dir + "/" + kSocket) &&
               std::chrono::steady_clock::now() < deadline)
            // Nothing tells the compositor's readiness but its socket appearing.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        m_ok = m_process->Started() && std::filesystem::exists(dir + "/" + kSocket);
    }
    ~Weston() {
        if (m_process && m_process->Started()) {
            m_process->Signal(SIGTERM);
            m_process->Wait(std::chrono::seconds(10));
        }
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    bool Ok() const { return m_ok; }
    // Ends the compositor under its clients, as a desktop session that goes away.
    void End() { m_process->Signal(SIGTERM); }
    static const char* Socket() { return kSocket; }
    // The compositor's log, for a failure's message.
    std::string Log() const {
        std::ifstream in(m_dir.Path() / "weston.log");
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // What a GTK program needs in its environment to be this compositor's client.
    std::vector<std::string> ClientEnv() const {
        return {"XDG_RUNTIME_DIR=" + m_dir.Path().string(), std::string("WAYLAND_DISPLAY=") + kSocket,
                "GDK_BACKEND=wayland"};
    }

private:
    // The runtime directory is the test's own, so one name serves every test.
    static constexpr const char* kSocket = "wayland-ombrix-test";
    testdir::TempDir m_dir;
    std::unique_ptr<tool_test::ChildProcess> m_process;
    bool m_ok = false;
};

}  // namespace weston_test
