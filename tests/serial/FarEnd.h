// The serial suite's one transport question, "a port named COMn whose far end I hold", answered once per
// system (posix/: a pseudo-terminal linked in a private device directory; win32/: with-port.py's COM9,
// its far end relayed to the test), and the waits and small steps the suite's cases share.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "platform/comm/comm.h"

namespace serialtest {

using Clock = std::chrono::steady_clock;

// The bytes the far end puts on the line reach the port, and what the port writes reaches the far end,
// in order and unchanged.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    // The n of COMn.
    virtual unsigned Number() const = 0;
    virtual bool Send(const std::string& bytes) = 0;
    // Everything received within the limit, stopping early once `want` bytes are in.
    virtual std::string Receive(std::size_t want, std::chrono::milliseconds limit) = 0;
};

// A port whose far end the test holds; null, with the reason in `why`, when the system cannot give one.
std::unique_ptr<FarEnd> HoldFarEnd(std::string& why);

// Where the system's own serial calls keep to Win32's documented meaning otherwise than ours do.
struct SystemWays {
    // A read with MAXDWORD interval and multiplier and a constant returns at once with bytes that already
    // wait (Wine's waits the constant first).
    bool anyByteReadTakesWaitingBytesAtOnce;
};
extern const SystemWays kSystemWays;

// CPU the whole process has used, in seconds.
double ProcessCpuSeconds();

// Waits until `done` holds or the deadline passes; true when it holds.
inline bool WaitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline long long MillisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

inline std::wstring PortName(unsigned n) { return L"\\\\.\\COM" + std::to_wstring(n); }

inline HANDLE OpenPort(unsigned n) {
    return CreateFileW(PortName(n).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

// Raw 8N1 at the rate the camera link uses, time-outs as given.
inline bool MakeBinary(HANDLE h, const COMMTIMEOUTS& timeouts) {
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) return false;
    dcb.BaudRate = 230400;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    COMMTIMEOUTS t = timeouts;
    return SetCommState(h, &dcb) && SetCommTimeouts(h, &t);
}

// Received bytes waiting for the port; all ones when the port cannot say.
inline DWORD Queued(HANDLE h) {
    DWORD errors = 0;
    COMSTAT st{};
    return ClearCommError(h, &errors, &st) ? st.cbInQue : 0xFFFFFFFFu;
}

// Waits until the port holds `n` received bytes.
inline bool WaitInQueue(HANDLE h, DWORD n, std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
    return WaitFor([&] {
        const DWORD in = Queued(h);
        return in != 0xFFFFFFFFu && in >= n;
    }, limit);
}

// n bytes that differ from their neighbours, so a byte lost, doubled or out of order shows.
inline std::string Numbered(std::size_t n, std::size_t from = 0) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((from + i) * 7 % 251);
    return s;
}

// One ReadFile of up to n bytes; "(failed)" when it fails.
inline std::string ReadExactly(HANDLE h, std::size_t n) {
    std::string got(n, '\0');
    DWORD read = 0;
    if (!ReadFile(h, got.data(), static_cast<DWORD>(n), &read, nullptr)) return "(failed)";
    got.resize(read);
    return got;
}

// The port's settings as another program opening it would find them.
inline bool PortState(unsigned n, DCB& dcb) {
    const HANDLE h = OpenPort(n);
    if (h == INVALID_HANDLE_VALUE) return false;
    dcb = DCB{};
    dcb.DCBlength = sizeof dcb;
    const BOOL ok = GetCommState(h, &dcb);
    CloseHandle(h);
    return ok != FALSE;
}

// The settings a DCB describes on every system alike.
inline bool DescribedAlike(const DCB& a, const DCB& b) {
    return a.BaudRate == b.BaudRate && a.ByteSize == b.ByteSize && a.Parity == b.Parity &&
           a.StopBits == b.StopBits && a.fOutX == b.fOutX && a.fInX == b.fInX &&
           a.fOutxCtsFlow == b.fOutxCtsFlow && a.fRtsControl == b.fRtsControl && a.fDtrControl == b.fDtrControl;
}

}  // namespace serialtest
