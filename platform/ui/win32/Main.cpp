// The program's entry on Windows: registers the common controls and hands over to the application object.
#include <string>
#include <vector>

#include "platform/ui/StartArguments.h"
#include "platform/ui/win32/Win32Internal.h"
// After <windows.h>, which it builds on.
#include <shellapi.h>

// The C runtime calls it by its C name.
extern "C" int WINAPI wWinMain(HINSTANCE /*hInstance*/, HINSTANCE /*hPrevInstance*/, PWSTR /*lpCmdLine*/, int /*nShowCmd*/) {
    // Answered before any window opens, where the one who asked sees them.
    int argc = 0;
    if (LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc)) {
        std::vector<std::string> args;
        for (int i = 1; i < argc; ++i) args.push_back(CString(argv[i]).ToUtf8());
        ::LocalFree(argv);
        if (const auto end = AnswerStartArguments(args, "usage: Ombrix [--help] [--version]\n", {})) return *end;
    }

    INITCOMMONCONTROLSEX controls{};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_WIN95_CLASSES | ICC_STANDARD_CLASSES;
    ::InitCommonControlsEx(&controls);

    CWinApp* app = AfxGetApp();
    if (app == nullptr) return 1;
    // An InitInstance that returns FALSE ends the program instead of entering
    // a message loop.
    if (!app->InitInstance()) return 0;
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return static_cast<int>(message.wParam);
}
