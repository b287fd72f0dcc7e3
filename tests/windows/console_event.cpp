// Sends a console event to a running program as the console itself does: a thread of the system's own
// console event routine started in that program. Wine delivers only Ctrl+C (from SIGINT) by itself.
//   console_event.exe PROGRAM.exe EVENT      (EVENT: 0 Ctrl+C, 1 Ctrl+Break, 2 close, 5 log-off, 6 shut-down)
#include <windows.h>
#include <tlhelp32.h>

#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fputs("usage: console_event PROGRAM.exe EVENT\n", stderr);
        return 2;
    }
    const DWORD event = static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10));
    DWORD pid = 0;
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
        if (_wcsicmp(entry.szExeFile, argv[1]) == 0) pid = entry.th32ProcessID;
    CloseHandle(snapshot);
    if (pid == 0) {
        std::fprintf(stderr, "console_event: no %ls running\n", argv[1]);
        return 1;
    }
    // The system DLLs sit at the same address in every process.
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    const HANDLE process = OpenProcess(PROCESS_ALL_ACCESS, FALSE, pid);
    if (routine == nullptr || process == nullptr) {
        std::fprintf(stderr, "console_event: cannot reach %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    const HANDLE thread = CreateRemoteThread(process, nullptr, 0, routine,
                                             reinterpret_cast<void*>(static_cast<ULONG_PTR>(event)), 0, nullptr);
    if (thread == nullptr) {
        std::fprintf(stderr, "console_event: no thread in %ls (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    CloseHandle(thread);
    CloseHandle(process);
    return 0;
}
