// Test entry: starts the toolkit on the display (none is needed to list the tests).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "tests/Weston.h"
#include "tests/app/UiTest.h"

// Last: Xlib's macros (None, Status, ...) would clash with the toolkit's names.
#include <X11/Xlib.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

    // As a Wayland client, on a compositor of the run's own shown on the X display: the compositor's window
    // leaves a strip of the screen for the pointer to come in from, and has the X keyboard.
    std::unique_ptr<weston_test::Weston> weston;
    const char* desktop = std::getenv("OMBRIX_TEST_DESKTOP");
    if (desktop != nullptr && std::string(desktop) == "wayland") {
        Display* x = XOpenDisplay(nullptr);
        if (x == nullptr) {
            std::fprintf(stderr, "window tests need a display (scripts/test starts Xvfb)\n");
            return 1;
        }
        const int width = DisplayWidth(x, DefaultScreen(x)), height = DisplayHeight(x, DefaultScreen(x));
        XCloseDisplay(x);
        weston = std::make_unique<weston_test::Weston>(weston_test::Backend::X11, width - 8, height);
        if (!weston->Ok()) {
            std::fprintf(stderr, "no compositor:\n%s\n", weston->Log().c_str());
            return 1;
        }
        for (const std::string& e : weston->ClientEnv()) putenv(strdup(e.c_str()));
        uitest::RunProgram({"xdotool", "mousemove", "--sync", std::to_string(width - 1), "0"});
        uitest::RunProgram({"xdotool", "search", "--sync", "--class", "weston", "windowfocus", "--sync"});
    }

    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) {
        std::fprintf(stderr, "window tests need a display (scripts/test starts Xvfb)\n");
        return 1;
    }
    // A toolkit that fell back to X would pass the Wayland runs without running them.
    if (weston && !uitest::OnWayland()) {
        std::fprintf(stderr, "the toolkit is not on the compositor\n");
        return 1;
    }
    // A failed toolkit check is a failed test, not a dialog waiting for a click.
    wxSetAssertHandler([](const wxString& file, int line, const wxString& func, const wxString& cond,
                          const wxString& msg) {
        ADD_FAILURE() << "wxWidgets check failed at " << file << ":" << line << " in " << func << ": " << cond
                      << " " << msg;
    });
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
