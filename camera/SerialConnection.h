// The serial link to the camera board: open, configure, close, queue count.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "platform/comm/comm.h"

enum class PortMark { Open, Closed };

class SerialConnection {
public:
    // Where the connection reports to the operator: the status line (whole
    // text replaced) and the port mark; and to whoever puts the port back
    // should the program end abruptly (comm::WatchPort): the handle with the
    // settings the port had, once they are read and before anything changes
    // them, and the handle with null just before every close. Any may be
    // empty.
    using StatusSink = std::function<void(const std::string&)>;
    using MarkSink = std::function<void(PortMark)>;
    using PortSink = std::function<void(HANDLE, const DCB*)>;

    SerialConnection(StatusSink status, MarkSink mark, PortSink port = nullptr);
    ~SerialConnection();
    SerialConnection(const SerialConnection&) = delete;
    SerialConnection& operator=(const SerialConnection&) = delete;

    // The device name for a port text, used unchanged: "7" -> "COM7",
    // "12" -> "\\.\COM12".
    static std::string PortNameFor(const std::string& portText);
    // Length in the 16-bit characters of the port box (the text is UTF-8).
    static std::size_t TextLength(const std::string& text);

    // Open COM Port with the text now in the port box. A port already held is
    // closed first (settings put back, the cross shown, no status text).
    void OpenFromText(const std::string& portText);
    bool OpenPort();

    // Close COM Port: settings put back, "Serial Port Closed." when a port was
    // held, the cross in every case.
    void ClosePort();
    // The OK path: settings put back and the port closed, nothing reported.
    void CloseSilently();

    // Received bytes waiting in the driver; 0 when there is no port or the
    // query fails.
    int BytesInQueue();

    HANDLE Handle() const { return m_hComm; }
    bool IsOpen() const { return m_hComm != nullptr; }
    const std::string& PortName() const { return m_strPortName; }

private:
    void Report(const std::string& text);
    void ShowMark(PortMark mark);
    // What follows a failed step's text in the status line: a line saying why
    // the port would not open, in words a person can act on ("ttyS1 runs at
    // most 115200 baud; the board needs 230400"), and where the fix takes more
    // words, lines with it; empty when nothing useful is known. `rate` is the
    // rate the link asked for.
    static std::string FailureReason(const CommFailure& failure, const std::string& portName, DWORD rate);
    std::string WithReason(const char* text, const CommFailure& failure) const;
    bool FailOpen(const std::string& text, bool restoreSettings = false);
    void RestoreAndClose();
    void Close();

    StatusSink m_status;
    MarkSink m_mark;
    PortSink m_portSink;

    BOOL m_bCommOk = FALSE;
    HANDLE m_hComm = nullptr;
    DCB m_dcb{};
    DCB m_dcbSaved{};
    COMMTIMEOUTS m_timeouts{};
    std::string m_strBaudRate;
    std::string m_strPortName;
};
