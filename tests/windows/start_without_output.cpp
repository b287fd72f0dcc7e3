// Starts a program the way a shortcut or a console shell starts a window program: without standard
// handles, from a console or (--no-console) from none. Waits for it and exits with its status.
//   start_without_output.exe [--no-console] PROGRAM.exe [ARGS...]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <string>

int wmain(int argc, wchar_t** argv) {
    int first = 1;
    if (argc > 1 && std::wcscmp(argv[1], L"--no-console") == 0) {
        ::FreeConsole();
        first = 2;
    }
    if (first >= argc) {
        std::fputs("usage: start_without_output [--no-console] PROGRAM.exe [ARGS...]\n", stderr);
        return 2;
    }
    std::wstring line;
    for (int i = first; i < argc; ++i) line += (i > first ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW start{};
    start.cb = sizeof start;
    start.dwFlags = STARTF_USESTDHANDLES;  // and all three null: no standard handles at all
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &start, &process)) {
        std::fprintf(stderr, "start_without_output: cannot start it (error %lu)\n", ::GetLastError());
        return 1;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
