// A board on another machine: the simulated board served by ser2net, reached through a socat port, on loopback.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/FrameFormat.h"
#include "tests/TempDir.h"
#include "tests/TextFile.h"
#include "tests/camera/independent_render.h"
#include "tests/tools/ChildProcess.h"

#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tool_test::ChildProcess;

using text_test::Lines;
using text_test::ReadAll;

// A loopback port nobody listens on just now, chosen by the kernel.
int FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool WaitForLink(const fs::path& path, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    for (;;) {
        struct stat st{};
        if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Only socat can make the link, and it says nothing when it has.
        std::this_thread::sleep_for(10ms);
    }
}

// Ends a helper program and says what it printed, for the failure message.
std::string Stop(ChildProcess& child, const char* name) {
    child.Signal(SIGTERM);
    const int status = child.Wait(5s);
    return std::string(name) + " (status " + std::to_string(status) + "): " + child.Err();
}

TEST(NetworkBoard, PicturesThroughSer2netAndASocatPortAreTheFramesTheBoardSent) {
    ASSERT_TRUE(fs::exists(OMBRIX_SER2NET)) << "ser2net is missing: run scripts/bootstrap test";
    ASSERT_TRUE(fs::exists(OMBRIX_SOCAT)) << "socat is missing: run scripts/bootstrap test";
    testdir::TempDir tmp{"network-board"};
    ASSERT_TRUE(tmp.Ok());
    const fs::path dir = tmp.Path();
    fs::create_directories(dir / "dosdevices");

    BoardOptions options;
    options.paced = false;
    options.seed = 3;
    SimBoard board(options);
    std::string error;
    ASSERT_TRUE(board.Start(error)) << error;

    // The lab machine's side: the board's terminal served on a TCP port.
    const int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    const fs::path config = dir / "ser2net.yaml";
    {
        std::ofstream out(config);
        out << "connection: &board\n"
            << "  accepter: tcp,127.0.0.1," << port << "\n"
            << "  connector: serialdev," << board.DevicePath() << ",230400n81,local\n";
    }
    ChildProcess ser2net(OMBRIX_SER2NET, {"-n", "-c", config.string(), "-P", (dir / "ser2net.pid").string()});
    ASSERT_TRUE(ser2net.Started());

    // The viewer's side: a local terminal linked as COM1. socat tries to
    // connect until ser2net listens, and makes the link only once it has.
    const fs::path com1 = dir / "dosdevices" / "com1";
    ChildProcess socat(OMBRIX_SOCAT, {"TCP:127.0.0.1:" + std::to_string(port) + ",retry=200,interval=0.05",
                                      "PTY,link=" + com1.string() + ",raw,echo=0"});
    ASSERT_TRUE(socat.Started());
    if (!WaitForLink(com1, 15s)) {
        const std::string s = Stop(socat, "socat");
        FAIL() << "no COM1 link from socat\n" << s << "\n" << Stop(ser2net, "ser2net");
    }

    ChildProcess::Options env;
    env.env = {"OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string()};
    ChildProcess capture(OMBRIX_CAPTURE_PROGRAM,
                         {"--port", "1", "--frames", "3", "--out", (dir / "raw").string(), "--format", "pgm16"}, env);
    ASSERT_TRUE(capture.Started());
    const int status = capture.Wait(30s);
    if (status != 0) {
        const std::string s = Stop(socat, "socat");
        FAIL() << "ombrix-capture ended with " << status << ": " << capture.Err() << "\n"
               << s << "\n"
               << Stop(ser2net, "ser2net");
    }

    const auto sent = board.SentFrames();
    ASSERT_EQ(sent.size(), 3u);
    std::vector<std::string> expected;
    for (const auto& f : sent) {
        const render_test::Picture p = render_test::Expected(f);
        expected.push_back("Max= " + std::to_string(p.maximum) + ", Min= " + std::to_string(p.minimum));
    }
    EXPECT_EQ(Lines(capture.Out()), expected);
    const std::string head = "P5\n80 60\n65535\n";
    for (std::size_t i = 0; i < sent.size(); ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "frame-%05zu.pgm", i + 1);
        const std::string pgm = ReadAll(dir / "raw" / name);
        ASSERT_EQ(pgm.size(), head.size() + 80 * 60 * 2) << name;
        ASSERT_EQ(pgm.substr(0, head.size()), head) << name;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x) {
                const std::size_t at = head.size() + static_cast<std::size_t>(y * 80 + x) * 2;
                const int v = static_cast<unsigned char>(pgm[at]) << 8 | static_cast<unsigned char>(pgm[at + 1]);
                ASSERT_EQ(v, FramePixel(sent[i], x, y)) << name << " at " << x << "," << y;
            }
    }

    // Both ends go, and socat takes its link with it.
    Stop(socat, "socat");
    Stop(ser2net, "ser2net");
    EXPECT_FALSE(fs::exists(com1));
    board.Stop();
}

}  // namespace
