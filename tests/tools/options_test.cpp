// The command lines of all four programs side by side: one way to give options, one way to refuse them.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "ombrix_version.h"
#include "tests/TempDir.h"
#include "tools/board/SimBoard.h"

namespace {

using namespace std::chrono_literals;
using tool_test::ChildProcess;
namespace fs = std::filesystem;

// Starts the four programs as child processes with command lines from one table and holds their
// exit status and output against each row. The fixture runs an unpaced simulated board in the test
// process and links it as com1 in a temporary directory, which the children are given through
// their environment, so the capture rows read real frames from it. The expected status of a row
// also decides how its text is compared: as the start of the output, as part of an error message,
// or as a complete usage error.
struct Tool {
    const char* name;
    const char* path;
};

// The paths are macros set by the build. The name is kept apart from the path because the usage
// errors are compared against it.
const Tool kCapture{"ombrix-capture", OMBRIX_CAPTURE_PROGRAM};
const Tool kPort{"ombrix-port", OMBRIX_PORT_PROGRAM};
const Tool kBoard{"ombrix-board", OMBRIX_BOARD_PROGRAM};
const Tool kViewer{"Ombrix", OMBRIX_VIEWER_PROGRAM};

// Rows are filled by position and may leave off the last field, so a new field belongs at the end
// with a default.
struct Case {
    Tool tool;
    std::vector<std::string> args;  // "@" stands for the test's directory
    int status;
    // 0: the start of standard output, with nothing on standard error;
    // 1: part of the message, with no pointer to --help;
    // 2: the whole message, then the pointer to --help, with nothing on standard output.
    std::string says;
    // -1 turns the count off; 0 would demand that there be no such line.
    int lines = -1;  // the read-out lines expected, where counted
};

// Applied to the arguments and to the expected text alike, so a path in a message matches the one
// passed in. With /tmp/t as the directory, "@/missing" becomes "/tmp/t/missing".
std::string Substituted(const std::string& arg, const std::string& dir) {
    std::string out;
    for (char c : arg) {
        if (c == '@')
            out += dir;
        else
            out += c;
    }
    return out;
}

int LineCount(const std::string& text) {
    int n = 0;
    std::istringstream in(text);
    // Counts lines that begin with "Max= " and passes over any others, so extra output does not
    // disturb the number. A last line without a newline is counted too.
    for (std::string line; std::getline(in, line);) n += line.rfind("Max= ", 0) == 0 ? 1 : 0;
    return n;
}

class Options : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.Ok());
        // Made before the link, because the board does not create missing directories.
        fs::create_directories(dir / "dosdevices");
        BoardOptions o;
        // Keeps the capture rows from waiting out the pace of the serial line.
        o.paced = false;
        board = std::make_unique<SimBoard>(o);
        std::string error;
        ASSERT_TRUE(board->Start(error)) << error;
        ASSERT_TRUE(board->Link((dir / "dosdevices" / "com1").string(), error)) << error;
        // com4 leads to something that is no terminal.
        fs::create_symlink("/dev/null", dir / "dosdevices" / "com4");
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp stopped at a failed check, so the board may
        // not exist yet.
        if (board) board->Stop();
    }

    testdir::TempDir tmp{"options-test"};
    const fs::path dir = tmp.Path();
    // Declared after tmp and so destroyed before it: the board is gone before its directory is.
    std::unique_ptr<SimBoard> board;
};

TEST_F(Options, OneWayAcrossTheTools) {
    const std::string version = OMBRIX_VERSION;
    // One board serves all the rows and its frame index runs on from row to row, so a row may
    // count read-out lines but not expect a particular frame.
    const Case cases[] = {
        // --help and --version, for all four; the viewer with no display at all.
        {kCapture, {"--help"}, 0, "usage: ombrix-capture "},
        {kPort, {"--help"}, 0, "usage: ombrix-port "},
        {kBoard, {"--help"}, 0, "usage: ombrix-board "},
        {kViewer, {"--help"}, 0, "usage: Ombrix "},
        {kCapture, {"--version"}, 0, "ombrix-capture " + version + "\n"},
        {kPort, {"--version"}, 0, "ombrix-port " + version + "\n"},
        {kBoard, {"--version"}, 0, "ombrix-board " + version + "\n"},
        {kViewer, {"--version"}, 0, "Ombrix " + version + "\n"},
        {kCapture, {"--port", "1", "--version"}, 0, "ombrix-capture " + version + "\n"},

        // A value as the next argument or after '=', alike.
        {kCapture, {"--port", "1", "--frames", "2"}, 0, "Max= ", 2},
        {kCapture, {"--port=1", "--frames=2"}, 0, "Max= ", 2},
        {kCapture, {"--frames=3", "--port", "1"}, 0, "Max= ", 3},
        {kCapture, {"--port", "1", "--frames", "0"}, 2, "--frames takes a number from 1, not '0'"},
        {kCapture, {"--port", "1", "--frames=0"}, 2, "--frames takes a number from 1, not '0'"},
        {kCapture, {"--port", "1", "--frames=x"}, 2, "--frames takes a number from 1, not 'x'"},
        {kCapture, {"--port", "1", "--scale", "65"}, 2, "--scale takes a number from 1 to 64, not '65'"},
        {kCapture, {"--port", "1", "--format=jpeg"}, 2, "--format is png, pgm16 or tiff16, not 'jpeg'"},
        {kBoard, {"--seed", "x"}, 2, "--seed needs a number, 0 to 4294967295"},
        {kBoard, {"--seed=x"}, 2, "--seed needs a number, 0 to 4294967295"},
        {kBoard, {"--seed", "3", "--link", "@/none/com1"}, 1, "cannot make the link @/none/com1: "},
        {kBoard, {"--seed=3", "--link=@/none/com1"}, 1, "cannot make the link @/none/com1: "},

        // The bad argument named, then where to look.
        {kCapture, {"--port", "1", "--bogus"}, 2, "unrecognized option '--bogus'"},
        {kPort, {"list", "--bogus"}, 2, "unrecognized option '--bogus'"},
        {kBoard, {"--bogus"}, 2, "unrecognized option '--bogus'"},
        {kBoard, {"--bogus=1"}, 2, "unrecognized option '--bogus=1'"},
        {kCapture, {"--port"}, 2, "option '--port' requires an argument"},
        {kBoard, {"--link"}, 2, "option '--link' requires an argument"},
        {kBoard, {"--unpaced=yes"}, 2, "option '--unpaced' doesn't allow an argument"},
        {kCapture, {"--port", "1", "-x"}, 2, "invalid option -- 'x'"},
        {kBoard, {"unpaced"}, 2, "extra operand 'unpaced'"},
        {kCapture, {"--port", "1", "2"}, 2, "extra operand '2'"},
        {kPort, {"list", "extra"}, 2, "extra operand 'extra'"},
        {kPort, {"lsit"}, 2, "unknown command 'lsit'"},
        {kPort, {}, 2, "no command given"},
        {kPort, {"assign", "0", "/dev/null"}, 2, "'0' is not a COM number: give 1 to 256"},
        {kCapture, {"--port", "0"}, 2, "'0' is not a COM number: give 1 to 256"},
        {kCapture, {"--port=300"}, 2, "'300' is not a COM number: give 1 to 256"},
        {kCapture, {"--port", "abc"}, 2, "'abc' is not a COM number: give 1 to 256"},
        {kCapture, {"--port="}, 2, "'' is not a COM number: give 1 to 256"},
        {kCapture, {"--port", "007"}, 2, "'007' is not a COM number: give 1 to 256"},
        // The window refuses its command line as the tools do, before it needs a display.
        {kViewer, {"--bogus"}, 2, "unrecognized option '--bogus'"},
        {kViewer, {"--help=yes"}, 2, "option '--help' doesn't allow an argument"},
        {kViewer, {"-x"}, 2, "invalid option -- 'x'"},
        {kViewer, {"run"}, 2, "extra operand 'run'"},
        {kViewer, {"--display"}, 2, "option '--display' requires an argument"},
        {kViewer, {"--vers"}, 0, "Ombrix " + version + "\n"},

        // Failures at run time are no usage errors.
        {kPort, {"assign", "3", "/dev/null"}, 1, "/dev/null is not a terminal device"},
        {kPort, {"assign", "3", "@/missing"}, 1, "@/missing does not exist"},
        {kCapture, {"--port", "4"}, 1, "Error Creating Com Port Interface.\n"},
        {kCapture, {"--port=COM4"}, 1, "Error Creating Com Port Interface.\n"},
        // GTK's own options go through to it, which then finds no display.
        {kViewer, {"--class", "Lab", "--name=ombrix"}, 1, "Ombrix: cannot open display"},
    };
    const std::string hintEnd = " --help'.\n";
    for (const Case& c : cases) {
        std::vector<std::string> args;
        std::string shown = c.tool.name;
        for (const auto& a : c.args) {
            // The trace keeps the '@' as written in the table, so a failing row reads the same on
            // every run and can be searched for.
            args.push_back(Substituted(a, dir.string()));
            shown += ' ';
            shown += a;
        }
        SCOPED_TRACE(shown);
        ChildProcess::Options options;
        // The first entry sends the child to the test's own com1 and com4. The two display
        // variables are named without a value for the viewer rows, which expect no display to be
        // found.
        options.env = {"OMBRIX_DOSDEVICES=" + (dir / "dosdevices").string(), "DISPLAY", "WAYLAND_DISPLAY"};
        ChildProcess child(c.tool.path, args, options);
        ASSERT_TRUE(child.Started());
        // The child's error text goes with a wrong status, since that is usually where the reason
        // stands.
        EXPECT_EQ(child.Wait(20s), c.status) << child.Err();
        const std::string says = Substituted(c.says, dir.string());
        // Chosen by the status the row expects, not the one received, so a wrong status still gets
        // its output compared with the intended text.
        switch (c.status) {
        case 0:
            // Compares the beginning alone, since help text and read-outs go on after it. substr
            // stops at the end of shorter output, which then fails as unequal.
            EXPECT_EQ(child.Out().substr(0, says.size()), says) << child.Out();
            EXPECT_EQ(child.Err(), "");
            if (c.lines >= 0) {
                EXPECT_EQ(LineCount(child.Out()), c.lines) << child.Out();
            }
            break;
        case 1:
            // A search rather than an equality, because the message may have a program name before
            // the text or a system reason after it.
            EXPECT_NE(child.Err().find(says), std::string::npos) << child.Err();
            // The pointer to --help belongs to usage errors; a failure at run time must not send
            // the user there.
            EXPECT_EQ(child.Err().find("Try '"), std::string::npos) << child.Err();
            EXPECT_EQ(child.Out(), "");
            break;
        default:
            // The complete error output has to match, so one line too many fails. For ombrix-port
            // without arguments it is "ombrix-port: no command given", then "Try 'ombrix-port
            // --help'." on a line of its own.
            EXPECT_EQ(child.Err(), std::string(c.tool.name) + ": " + says + "\nTry '" + c.tool.name + hintEnd);
            EXPECT_EQ(child.Out(), "");
            break;
        }
    }
}

}  // namespace
