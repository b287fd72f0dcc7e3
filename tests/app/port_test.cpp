// Open and Close COM Port through the dialog's buttons, with the simulated board on a pseudo-terminal.
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/textctrl.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/OmbrixDlg.h"
#include "platform/comm/posix/comm_driver.h"
#include "tests/app/BoardDialog.h"

using namespace uitest;

namespace {

// Drives the dialog's Open and Close COM Port buttons and checks what they leave in the status
// line, the mark and the terminal's own settings. Each test queues its steps on the script first;
// RunModal then runs the dialog with them and returns its result, so locals the steps capture by
// reference must outlive that call. For the failures a driver is installed that refuses one chosen
// step of the open and hands the others to its base class. The last test reads the terminal
// through a second descriptor before, during and after the dialog.
class PortButtons : public BoardDialog {
protected:
    // Replaces the first "PTY" with the board's device path, so "Cannot run at 230400 baud: PTY"
    // ends in the real path; a text without it comes back unchanged.
    std::string WithBoard(std::string text) {
        if (const auto at = text.find("PTY"); at != std::string::npos) text.replace(at, 3, board->DevicePath());
        return text;
    }
};

TEST_F(PortButtons, OpenAndCloseReportInTheStatusLineAndTheMark) {
    // The click counter goes in before the first Close, so the count of 2 awaited further down
    // means the real close and the one with no port held.
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("count Close clicks", [&] { CountClicks(IDC_CLOSE_PORT); })
        .Do("Open COM Port", [&] { Click(IDC_OPEN_PORT); })
        .WaitFor("open reported with the check mark",
                 [&] { return Text(IDC_STATUS) == "COM Port open successful." && MarkShows(IDB_PORT_OPEN); })
        .Do("Close COM Port", [&] { Click(IDC_CLOSE_PORT); })
        .WaitFor("close reported with the cross",
                 [&] { return Text(IDC_STATUS) == "Serial Port Closed." && MarkShows(IDB_PORT_CLOSED); })
        .Do("type into the status line, Close again with no port held",
            [&] {
                // A text the dialog does not write itself: if the second Close reported again, it
                // would be overwritten and the check for "typed" would fail.
                dynamic_cast<wxTextCtrl*>(Control(IDC_STATUS))->ChangeValue("typed");
                // This click should change nothing that can be seen, so the next step waits for
                // the click count instead of a text.
                Click(IDC_CLOSE_PORT);
            })
        .WaitFor("the second Close handled", [&] { return clicks[IDC_CLOSE_PORT] == 2; })
        .Do("the status line kept", [&] { EXPECT_EQ(Text(IDC_STATUS), "typed"); })
        .WaitFor("the cross shown", [&] { return MarkShows(IDB_PORT_CLOSED); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    // Success and close are reported in the status line alone, without a message box.
    EXPECT_TRUE(modal.boxTexts.empty());
}

// The step of the open that FailingDriver refuses; with Nothing, each override goes on to the base
// class.
enum class Fail { Nothing, Open, Setup, GetState, SetState, Timeouts };

// Makes one chosen step of the open fail, as no pseudo-terminal can; the
// system says EACCES at the open and EINVAL at the settings.
class FailingDriver : public comm::ForwardingDriver {
public:
    explicit FailingDriver(Fail fail) : m_fail(fail) {}
    int Open(const std::string& path) override {
        if (m_fail != Fail::Open) return ForwardingDriver::Open(path);
        // Set right before returning, so no other call can change it. The dialog is expected to
        // turn EACCES into the lines about the dialout group.
        errno = EACCES;
        return -1;
    }
    bool SetupQueues(int fd, DWORD in, DWORD out) override {
        // The && stops before the base call when this step is the chosen one, so the queues are
        // not set up at all. No errno is set, and the case for this step expects the step's text
        // alone.
        return m_fail != Fail::Setup && ForwardingDriver::SetupQueues(fd, in, out);
    }
    // When refused, dcb stays as the caller passed it.
    bool GetState(int fd, DCB& dcb) override { return m_fail != Fail::GetState && ForwardingDriver::GetState(fd, dcb); }
    bool SetState(int fd, const DCB& dcb) override {
        if (m_fail != Fail::SetState) return ForwardingDriver::SetState(fd, dcb);
        // With this error the expected status has a second line, naming the baud rate and the
        // device.
        errno = EINVAL;
        return false;
    }
    bool SetTimeouts(int fd, const COMMTIMEOUTS& t) override {
        return m_fail != Fail::Timeouts && ForwardingDriver::SetTimeouts(fd, t);
    }

private:
    Fail m_fail;
};

struct FailCase {
    const char* portText;
    Fail fail;
    // Compared whole, line breaks included, after WithBoard has filled in the path.
    std::string status;  // PTY stands for the board's terminal
};

// The parameter comes in through WithParamInterface, so the plain PortButtons tests can share the
// fixture without having one.
class PortOpenFailures : public PortButtons, public ::testing::WithParamInterface<FailCase> {};

TEST_P(PortOpenFailures, ReportTheirStepAndLeaveTheMark) {
    const FailCase c = GetParam();
    FailingDriver driver(c.fail);
    // The driver is a local of this test, so the previous one is kept and put back before the test
    // returns; otherwise a pointer to a dead object would stay installed.
    comm::Driver* previous = comm::InstallDriver(&driver);
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("type the port", [&] { SetPortText(c.portText); })
        .Do("Open COM Port", [&] { Click(IDC_OPEN_PORT); })
        .WaitFor("the failure reported", [&] { return Text(IDC_STATUS) == WithBoard(c.status); })
        // Read off the screen, which the toolkit repaints when it is idle.
        .WaitFor("the mark as it was", [&] { return MarkShows(IDB_PORT_CLOSED); })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
    comm::InstallDriver(previous);
}

// The cases are named by position, Case0 for Setup up to Case3 for Timeouts, so inserting one
// renames those after it.
INSTANTIATE_TEST_SUITE_P(
    Steps, PortOpenFailures,
    // The texts that name no port are cases of every system (window_both_test.cpp).
    ::testing::Values(FailCase{"1", Fail::Setup, "Error Setting up Com Port"},
                      FailCase{"1", Fail::GetState, "Error Getting Port State."},
                      FailCase{"1", Fail::SetState, "Error Setting Port State.\r\nCannot run at 230400 baud: PTY"},
                      FailCase{"1", Fail::Timeouts, "Error Setting Port Timeouts"}),
    [](const ::testing::TestParamInfo<FailCase>& info) { return "Case" + std::to_string(info.index); });

// The step's text stays the first line, and why the port did not open, with
// what to do about it, is on the lines under it: in the edit control's own
// line breaks (CR LF), each line a line on the screen.
TEST_F(PortButtons, AFailedOpenShowsWhyUnderTheStepsText) {
    FailingDriver driver(Fail::Open);
    // Declared after the driver and therefore destroyed before it, so the driver is still alive
    // when the scope ends.
    comm::ScopedDriver scope(driver);
    const std::vector<wxString> lines = {"Error Creating Com Port Interface.", "Not allowed (dialout group):",
                                         "sudo adduser $USER dialout", "then log in again"};
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("Open COM Port", [&] { Click(IDC_OPEN_PORT); })
        .WaitFor("the failure reported", [&] { return Text(IDC_STATUS).StartsWith(lines[0]); })
        .Do("both the text and the reason in the control, line by line",
            [&] {
                EXPECT_EQ(Text(IDC_STATUS), lines[0] + "\r\n" + lines[1] + "\r\n" + lines[2] + "\r\n" + lines[3]);
                auto* status = dynamic_cast<wxTextCtrl*>(Control(IDC_STATUS));
                // A fatal assertion leaves only this lambda, which is enough to keep the calls
                // below off a null pointer.
                ASSERT_NE(status, nullptr);
                ASSERT_EQ(status->GetNumberOfLines(), 4);
                for (int i = 0; i < 4; ++i) EXPECT_EQ(status->GetLineText(i), lines[static_cast<std::size_t>(i)]) << i;
            })
        .WaitFor("the mark as it was", [&] { return MarkShows(IDB_PORT_CLOSED); })
        // GTK lays the text out when it is idle: until then every line reads as the first's.
        .WaitFor("each line shown below the one before it",
                 [&] {
                     auto* status = dynamic_cast<wxTextCtrl*>(Control(IDC_STATUS));
                     // Starts below zero so that a first line at y 0 passes. Heights 0, 17, 34, 51
                     // succeed; 0, 0, 0, 0 fail at the second line, and the wait tries again.
                     int lastY = -1;
                     for (int i = 0; i < 4; ++i) {
                         // XYToPosition takes the column first: this is the first character of
                         // line i.
                         const int y = status->PositionToCoords(status->XYToPosition(0, i)).y;
                         if (y <= lastY) return false;
                         lastY = y;
                     }
                     return true;
                 })
        .Do("Cancel", [&] { Click(IDCANCEL); });
    EXPECT_EQ(script.RunModal(dlg), IDCANCEL);
}

struct EndCase {
    int button;
    INT_PTR result;
    // Whether the terminal's settings after the dialog must equal those from before the open.
    bool settingsBack;
};

class PortAtTheEnd : public PortButtons, public ::testing::WithParamInterface<EndCase> {};

// Goes field by field, since a memcmp would also compare padding bytes; the speeds are read
// through their accessors.
bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b) &&
           std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

TEST_P(PortAtTheEnd, OkPutsTheSettingsBackCancelDoesNot) {
    const EndCase c = GetParam();
    // Our own look at the line the dialog opens.
    const int fd = open(board->DevicePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Settings belong to the terminal and not to a descriptor, so tcgetattr on this one sees what
    // the dialog sets through its own.
    ASSERT_GE(fd, 0);
    termios before{}, during{}, after{};
    ASSERT_EQ(tcgetattr(fd, &before), 0);
    script.WaitFor("the dialog on screen", [&] { return Shown(); })
        .Do("Open COM Port", [&] { Click(IDC_OPEN_PORT); })
        .WaitFor("the port open", [&] { return Text(IDC_STATUS) == "COM Port open successful."; })
        .Do("the line set up for the board",
            [&] {
                ASSERT_EQ(tcgetattr(fd, &during), 0);
                // Shows that the open changed something; without it, equal settings after OK would
                // prove nothing.
                EXPECT_FALSE(SameTermios(before, during));
                EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B230400));
            })
        .Do("end the dialog", [&] { Click(c.button); });
    EXPECT_EQ(script.RunModal(dlg), c.result);
    ASSERT_EQ(tcgetattr(fd, &after), 0);
    // Works both ways: OK must restore the settings, and Cancel must leave them different.
    EXPECT_EQ(SameTermios(before, after), c.settingsBack);
    EXPECT_TRUE(modal.boxTexts.empty());
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(Buttons, PortAtTheEnd,
                         ::testing::Values(EndCase{IDOK, IDOK, true}, EndCase{IDCANCEL, IDCANCEL, false}),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                             return info.param.button == IDOK ? std::string("Ok") : std::string("Cancel");
                         });

}  // namespace
