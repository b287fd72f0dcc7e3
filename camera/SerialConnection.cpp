// The serial link to the camera board: open, configure, close, queue count.
#include "camera/SerialConnection.h"

#include <cstddef>
#include <cstdlib>
#include <utility>

#include "camera/FrameFormat.h"
#include "platform/comm/comm_names.h"

namespace {

constexpr DWORD kQueueSize = 10000;

// Port names are plain ASCII; any other byte is carried over as a code unit
// of its own, which no device name accepts.
std::wstring Widen(const std::string& text) {
    std::wstring wide;
    wide.reserve(text.size());
    for (unsigned char c : text) wide.push_back(static_cast<wchar_t>(c));
    return wide;
}

// The port as its user knows it, for the reason line: where the system
// says, else the name without the device prefix ("COM12").
std::string Shown(const CommFailure& failure, const std::string& portName) {
    if (!failure.device.empty()) return failure.device;
    const std::string prefix = "\\\\.\\";
    return portName.rfind(prefix, 0) == 0 ? portName.substr(prefix.size()) : portName;
}

}  // namespace

// The status line is narrow (some 30 characters show): each reason begins
// with what matters, and a fix that takes more words gets lines of its own.
std::string SerialConnection::FailureReason(const CommFailure& failure, const std::string& portName, DWORD rate) {
    const std::string port = Shown(failure, portName);
    const std::string wanted = std::to_string(rate);
    switch (failure.kind) {
    case CommFailure::Kind::None: break;
    case CommFailure::Kind::NotAllowed: return "Not allowed (dialout group):\nsudo adduser $USER dialout\nthen log in again";
    case CommFailure::Kind::InUse: return "In use by another program: " + port;
    case CommFailure::Kind::NoDevice: return "No such device: " + port;
    case CommFailure::Kind::NotAPort: return "Not a serial port: " + port;
    case CommFailure::Kind::Speed:
        if (!failure.portName.empty() && failure.topSpeed > 0 && failure.topSpeed < rate)
            return failure.portName + " runs at most " + std::to_string(failure.topSpeed) +
                   " baud; the board needs " + wanted;
        return "Cannot run at " + wanted + " baud: " + port;
    case CommFailure::Kind::Other:
        if (!failure.system.empty()) return failure.system + ": " + port;
        break;
    }
    return {};
}

SerialConnection::SerialConnection(StatusSink status, MarkSink mark, PortSink port)
    : m_status(std::move(status)), m_mark(std::move(mark)), m_portSink(std::move(port)) {}

// Like the dialog, the connection does not close a held port when it goes
// away: only OK puts the settings back. The process exit releases the handle.
SerialConnection::~SerialConnection() = default;

// The port box holds 16-bit characters; the text here is its UTF-8 form, so
// the length that decides the name form is counted in UTF-16 code units.
std::size_t SerialConnection::TextLength(const std::string& text) {
    std::size_t units = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) == 0x80) continue;  // continuation byte
        units += c >= 0xF0 ? 2 : 1;        // beyond the 16-bit plane: a surrogate pair
    }
    return units;
}

std::string SerialConnection::PortNameFor(const std::string& portText) {
    if (TextLength(portText) < 2) return "COM" + portText;
    const std::string sBackslash = "\\";
    return sBackslash + sBackslash + ".\\COM" + portText;
}

void SerialConnection::OpenFromText(const std::string& portText) {
    // A second open without closing would leak the held handle, and the
    // exclusive open would refuse the same port anyway. The held port goes as
    // Close COM Port would take it, but without a word in the status line;
    // the cross tells the truth should the new open fail.
    if (m_hComm != nullptr) {
        RestoreAndClose();
        ShowMark(PortMark::Closed);
    }

    m_strPortName = PortNameFor(portText);
    m_strBaudRate = std::to_string(kLinkBaudRate);
    if (OpenPort()) {
        Report("COM Port open successful.");
        ShowMark(PortMark::Open);
    }
}

bool SerialConnection::OpenPort() {
    // Never lose a held handle, whoever calls.
    if (m_hComm != nullptr) RestoreAndClose();

    // Only a COM name reaches the open, on every system. Windows resolves
    // ".." in a device name as in a path: the text 1\..\Z:\tmp\file made
    // \\.\COM1\..\Z:\tmp\file, which opens that file read-write, and any other
    // device or file could be reached the same way.
    const std::wstring name = Widen(m_strPortName);
    if (!comm::ParseComName(name)) {
        // Said as for a port the system does not have.
        CommFailure none;
        none.kind = CommFailure::Kind::NoDevice;
        Report(WithReason("Error Creating Com Port Interface.", none));
        return false;
    }
    m_hComm = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                          nullptr);
    if (m_hComm == INVALID_HANDLE_VALUE) {
        const CommFailure why = GetCommFailure();
        m_hComm = nullptr;
        Report(WithReason("Error Creating Com Port Interface.", why));
        return false;
    }

    m_bCommOk = SetupComm(m_hComm, kQueueSize, kQueueSize);
    if (!m_bCommOk) return FailOpen("Error Setting up Com Port");

    m_bCommOk = GetCommState(m_hComm, &m_dcb);
    m_dcbSaved = m_dcb;
    if (!m_bCommOk) return FailOpen("Error Getting Port State.");
    if (m_portSink) m_portSink(m_hComm, &m_dcbSaved);

    m_dcb.BaudRate = static_cast<DWORD>(std::atoi(m_strBaudRate.c_str()));
    m_dcb.ByteSize = 8;
    m_dcb.Parity = NOPARITY;
    m_dcb.StopBits = ONESTOPBIT;
    m_dcb.fAbortOnError = 1;  // bit 0x4000 of the flag word
    // Pixel words carry every byte value: a terminal keeping XON/XOFF (left
    // so by another program) would swallow each 0x11 and 0x13 of a frame.
    // The saved settings keep them, so the close gives them back.
    m_dcb.fOutX = 0;
    m_dcb.fInX = 0;
    m_bCommOk = SetCommState(m_hComm, &m_dcb);
    if (!m_bCommOk) return FailOpen(WithReason("Error Setting Port State.", GetCommFailure()), true);

    m_timeouts.ReadIntervalTimeout = 50;
    m_timeouts.ReadTotalTimeoutMultiplier = 10;
    m_timeouts.ReadTotalTimeoutConstant = 50;
    m_timeouts.WriteTotalTimeoutMultiplier = 10;
    m_timeouts.WriteTotalTimeoutConstant = 50;
    m_bCommOk = SetCommTimeouts(m_hComm, &m_timeouts);
    if (!m_bCommOk) return FailOpen("Error Setting Port Timeouts", true);

    PurgeComm(m_hComm, PURGE_RXCLEAR);
    return true;
}

void SerialConnection::ClosePort() {
    if (m_hComm != nullptr) {
        RestoreAndClose();
        Report("Serial Port Closed.");
    }
    ShowMark(PortMark::Closed);
    m_hComm = nullptr;
}

void SerialConnection::CloseSilently() {
    if (m_hComm != nullptr) RestoreAndClose();
}

int SerialConnection::BytesInQueue() {
    DWORD dwErrorFlags = 0;
    COMSTAT ComStat{};
    if (!ClearCommError(m_hComm, &dwErrorFlags, &ComStat)) return 0;
    return static_cast<int>(ComStat.cbInQue);
}

// The step's own text stays the first line, as it always was; what the
// system said of the failure, where a person can do something about it,
// goes on a second.
std::string SerialConnection::WithReason(const char* text, const CommFailure& failure) const {
    const std::string reason = FailureReason(failure, m_strPortName, static_cast<DWORD>(std::atoi(m_strBaudRate.c_str())));
    return reason.empty() ? std::string(text) : std::string(text) + "\n" + reason;
}

void SerialConnection::Report(const std::string& text) {
    if (m_status) m_status(text);
}

void SerialConnection::ShowMark(PortMark mark) {
    if (m_mark) m_mark(mark);
}

// Once the port's own settings are known, a failed open gives them back: a
// port left at the link's rate and in binary mode by an open that did not
// succeed would surprise the next program to use it.
bool SerialConnection::FailOpen(const std::string& text, bool restoreSettings) {
    Report(text);
    if (restoreSettings) SetCommState(m_hComm, &m_dcbSaved);
    Close();
    return false;
}

void SerialConnection::RestoreAndClose() {
    SetCommState(m_hComm, &m_dcbSaved);
    Close();
}

// The port is watched until its settings are back: an ending in between puts
// them back once more, which does no harm.
void SerialConnection::Close() {
    if (m_portSink) m_portSink(m_hComm, nullptr);
    CloseHandle(m_hComm);
    m_hComm = nullptr;
}
