// The program started where no display can be opened, or on one with no input seat: one line on standard error and
// exit status 1.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/Weston.h"
#include "tests/tools/ChildProcess.h"

namespace {

using namespace std::chrono_literals;

struct NoDisplayCase {
    const char* name;
    std::vector<std::string> env;  // as ChildProcess takes it: "NAME=value" set, "NAME" removed
    const char* shown;             // the display the line names
};

void PrintTo(const NoDisplayCase& c, std::ostream* os) { *os << c.name; }

class NoDisplay : public ::testing::TestWithParam<NoDisplayCase> {};

TEST_P(NoDisplay, SaysSoInOneLineAndExitsWithOne) {
    const NoDisplayCase& c = GetParam();
    std::vector<std::string> env = c.env;
    // GTK would try a Wayland compositor first; there must be none either.
    env.push_back("WAYLAND_DISPLAY");
    tool_test::ChildProcess::Options options;
    options.env = env;
    tool_test::ChildProcess program(OMBRIX_APP, {}, options);
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(30s), 1) << "standard error:\n" << program.Err();
    const std::string line = std::string("Ombrix: cannot open display ") + c.shown + "\n";
    EXPECT_EQ(program.Err(), line);
    EXPECT_EQ(program.Out(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Displays, NoDisplay,
    ::testing::Values(NoDisplayCase{"Unset", {"DISPLAY"}, "(none)"},
                      NoDisplayCase{"Empty", {"DISPLAY="}, "(none)"},
                      NoDisplayCase{"NoServer", {"DISPLAY=:9999"}, ":9999"},
                      NoDisplayCase{"Malformed", {"DISPLAY=no-such-display"}, "no-such-display"}),
    [](const ::testing::TestParamInfo<NoDisplayCase>& info) { return std::string(info.param.name); });

// A compositor with no keyboard and no pointer (Weston's headless back end): GTK would crash showing the dialog.
TEST(NoSeat, SaysSoInOneLineAndExitsWithOne) {
    weston_test::Weston weston(weston_test::Backend::Headless);
    ASSERT_TRUE(weston.Ok()) << weston.Log();
    tool_test::ChildProcess::Options options;
    options.env = weston.ClientEnv();
    options.env.push_back("DISPLAY");
    tool_test::ChildProcess program(OMBRIX_APP, {}, options);
    ASSERT_TRUE(program.Started());
    EXPECT_EQ(program.Wait(30s), 1) << "standard error:\n" << program.Err();
    EXPECT_EQ(program.Err(), std::string("Ombrix: display ") + weston.Socket() +
                                 " has no input seat (no keyboard or pointer)\n");
    EXPECT_EQ(program.Out(), "");
}

}  // namespace
