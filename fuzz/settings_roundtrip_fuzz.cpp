// Fuzzes the settings round trip: from any terminal state, Open COM Port and then
// Close COM Port or OK give that state back bit for bit, whatever fails on the way.
#include <termios.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "camera/SerialConnection.h"
#include "platform/comm/posix/comm_driver.h"

namespace {

// A descriptor no call of ours ever hands to the system.
constexpr int kFakeFd = 1 << 24;

bool Same(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           a.c_line == b.c_line && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 && a.c_ispeed == b.c_ispeed &&
           a.c_ospeed == b.c_ospeed;
}

// The terminal's settings, held here instead of in a device.
class HeldAttributes : public comm::TerminalAttributes {
public:
    int Get(int, termios& t) override {
        if (failGets > 0 && --failGets == 0) return Fail();
        t = state;
        return 0;
    }
    int Set(int, const termios& t) override {
        if (failSets > 0 && --failSets == 0) return Fail();
        const termios was = state;
        state = t;
        // A UART that cannot make a rate quietly keeps another.
        if (keepsSpeed) {
            state.c_cflag = (state.c_cflag & ~static_cast<tcflag_t>(CBAUD)) | (was.c_cflag & CBAUD);
            state.c_ispeed = was.c_ispeed;
            state.c_ospeed = was.c_ospeed;
        }
        return 0;
    }

    termios state{};
    bool keepsSpeed = false;
    int failGets = 0;  // the n-th call fails (0: none)
    int failSets = 0;

private:
    static int Fail() {
        errno = EIO;
        return -1;
    }
};

// The real POSIX driver's settings handling over the held state; every
// other call answers as a quiet terminal would, or fails on request.
class HeldDevice : public comm::ForwardingDriver {
public:
    explicit HeldDevice(comm::Driver& posix) : ForwardingDriver(posix) {}
    int Open(const std::string&) override { return kFakeFd; }
    void Close(int) override { ++closes; }
    bool SetupQueues(int, DWORD, DWORD) override { return !failSetup; }
    bool SetTimeouts(int, const COMMTIMEOUTS&) override { return !failTimeouts; }
    bool Purge(int, bool, bool) override { return true; }
    bool InputQueue(int, DWORD& in) override {
        in = 0;
        return true;
    }
    bool OutputQueue(int, DWORD& out) override {
        out = 0;
        return true;
    }
    bool ErrorCounters(int, comm::LineCounters&) override { return false; }
    comm::PollResult Poll(int, bool, comm::Clock::time_point) override { return comm::PollResult::Timeout; }
    comm::PollResult PollArrival(int, comm::Clock::time_point) override { return comm::PollResult::Timeout; }
    long Read(int, void*, std::size_t) override { return comm::kWouldBlock; }
    long Write(int, const void*, std::size_t n) override { return static_cast<long>(n); }

    bool failSetup = false;
    bool failTimeouts = false;
    int closes = 0;
};

// The link as the open leaves it: raw eight-bit data at 230400, nothing of
// the terminal's line discipline touching a byte.
bool IsBinaryLink(const termios& t) {
    return cfgetospeed(&t) == B230400 && cfgetispeed(&t) == B230400 && (t.c_cflag & CSIZE) == CS8 &&
           (t.c_cflag & (PARENB | CSTOPB)) == 0 && (t.c_cflag & CREAD) != 0 &&
           (t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | PARMRK | INPCK | IUCLC)) == 0 &&
           (t.c_oflag & OPOST) == 0 && (t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN)) == 0;
}

constexpr DWORD kBauds[] = {0, 50, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 4000000, 12345};

// One more thing a program may do with the port while it holds it.
void Meddle(HANDLE h, std::uint8_t what, std::uint8_t value) {
    DCB dcb{};
    if (!GetCommState(h, &dcb)) return;
    if ((what & 1) == 0) return;  // only looked
    dcb.BaudRate = kBauds[value % (sizeof kBauds / sizeof kBauds[0])];
    if (what & 0x02) dcb.fOutX = !dcb.fOutX;
    if (what & 0x04) dcb.fInX = !dcb.fInX;
    if (what & 0x08) dcb.fAbortOnError = !dcb.fAbortOnError;
    if (what & 0x10) dcb.fDsrSensitivity = !dcb.fDsrSensitivity;  // no terminal setting at all
    if (what & 0x20) dcb.ByteSize = static_cast<BYTE>(5 + (value >> 4) % 4);
    if (what & 0x40) dcb.Parity = static_cast<BYTE>((value >> 6) % 5);
    if (what & 0x80) dcb.fOutxCtsFlow = !dcb.fOutxCtsFlow;
    SetCommState(h, &dcb);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // No device directory can be there, so nothing of the user's is looked at.
    setenv("OMBRIX_DOSDEVICES", "/dev/null/none", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The state as found: any bits at all in every field.
    if (size < sizeof(termios) + 2) return 0;
    termios found;
    std::memcpy(&found, data, sizeof found);
    data += sizeof found;
    size -= sizeof found;
    const std::uint8_t faults = data[0];
    const std::uint8_t ending = data[1];
    data += 2;
    size -= 2;

    HeldAttributes attributes;
    attributes.state = found;
    attributes.keepsSpeed = faults & 0x01;
    // A failure may hit any look at the settings during the open, and the
    // change of them; never the putting back, which a device that refuses
    // it cannot be made to take.
    attributes.failGets = (faults >> 1) & 0x03;
    attributes.failSets = (faults >> 3) & 0x01;
    const std::unique_ptr<comm::Driver> posix = comm::MakePosixDriver(attributes);
    HeldDevice device(*posix);
    device.failSetup = (faults & 0x60) == 0x20;
    device.failTimeouts = (faults & 0x60) == 0x40;

    bool opened = false;
    {
        comm::ScopedDriver scope(device);
        SerialConnection conn(nullptr, nullptr);
        conn.OpenFromText("1");
        opened = conn.IsOpen();
        attributes.failGets = attributes.failSets = 0;
        if (opened) {
            if (!IsBinaryLink(attributes.state)) std::abort();
            for (std::size_t i = 0; i + 1 < size && i < 64; i += 2) Meddle(conn.Handle(), data[i], data[i + 1]);
        }
        switch (ending % 3) {
            case 0: conn.ClosePort(); break;
            case 1: conn.CloseSilently(); break;
            // Open COM Port again: the held port goes first, settings put back.
            default:
                conn.OpenFromText("1");
                if (conn.IsOpen() && !IsBinaryLink(attributes.state)) std::abort();
                conn.ClosePort();
                break;
        }
        if (conn.IsOpen()) std::abort();
    }
    if (!Same(attributes.state, found)) std::abort();
    return 0;
}
