// The suite's transport under Wine: COM9 of with-port.py, whose far end it relays over a local socket
// (OMBRIX_TEST_FAR_END names the socket's port) for as long as the test holds the connection.
// Before <windows.h>, which would bring the old socket header; without the min and max macros, as
// platform/wintypes.h has it.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <winsock2.h>
#include <ws2tcpip.h>

#include "tests/serial/FarEnd.h"

#include <cstdlib>
#include <cwchar>

namespace serialtest {

namespace {

// with-port.py's word that the relay stands and no byte of the serving before it is left.
constexpr char kRelayReady = '\x06';

class SocketFarEnd final : public FarEnd {
public:
    SocketFarEnd(unsigned number, SOCKET s) : m_number(number), m_socket(s) {}
    ~SocketFarEnd() override {
        closesocket(m_socket);
        WSACleanup();
    }
    unsigned Number() const override { return m_number; }
    bool Send(const std::string& bytes) override {
        std::size_t done = 0;
        while (done < bytes.size()) {
            const int n = send(m_socket, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }
    std::string Receive(std::size_t want, std::chrono::milliseconds limit) override {
        std::string got;
        const auto deadline = Clock::now() + limit;
        while (got.size() < want) {
            const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
            if (left <= 0) break;
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(m_socket, &readable);
            timeval tv{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
            if (select(0, &readable, nullptr, nullptr, &tv) <= 0) break;
            char buf[4096];
            const int n = recv(m_socket, buf, static_cast<int>(std::min<std::size_t>(sizeof buf, want - got.size())), 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }

private:
    unsigned m_number;
    SOCKET m_socket;
};

}  // namespace

std::unique_ptr<FarEnd> HoldFarEnd(std::string& why) {
    const char* port = std::getenv("OMBRIX_TEST_PORT");
    const char* relay = std::getenv("OMBRIX_TEST_FAR_END");
    if (port == nullptr || relay == nullptr) {
        why = "run through with-port.py, which sets OMBRIX_TEST_PORT and OMBRIX_TEST_FAR_END";
        return nullptr;
    }
    // \\.\COMn: the number is what follows the last letter.
    const std::string name = port;
    const unsigned number = static_cast<unsigned>(std::strtoul(name.c_str() + name.find_last_not_of("0123456789") + 1,
                                                               nullptr, 10));
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        why = "no sockets";
        return nullptr;
    }
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<u_short>(std::atoi(relay)));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s == INVALID_SOCKET || connect(s, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        why = "with-port.py's relay refused the connection (error " + std::to_string(WSAGetLastError()) + ")";
        if (s != INVALID_SOCKET) closesocket(s);
        WSACleanup();
        return nullptr;
    }
    const BOOL noDelay = TRUE;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay), sizeof noDelay);
    auto end = std::make_unique<SocketFarEnd>(number, s);
    if (end->Receive(1, std::chrono::seconds(10)) != std::string(1, kRelayReady)) {
        why = "with-port.py's relay never said it stands";
        return nullptr;
    }
    return end;
}

// Wine's, as the tests run it.
const SystemWays kSystemWays{.anyByteReadTakesWaitingBytesAtOnce = false};

double ProcessCpuSeconds() {
    FILETIME created, ended, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &ended, &kernel, &user);
    auto ticks = [](FILETIME t) { return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e7;
}

}  // namespace serialtest
