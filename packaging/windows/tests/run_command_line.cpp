// A test helper: runs a command line as a deployment tool does (CreateProcess with the string as it
// stands, as the registry holds it), waits for that process to end, prints "exit code N" and exits
// with that code. (Under Wine the exit status that reaches Linux keeps only its low 8 bits: 1638
// arrives as 102. The printed line has it whole.)
//   tavolune_run_command_line.exe "COMMAND LINE"
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: tavolune_run_command_line \"COMMAND LINE\"\n", stderr);
        return 2;
    }
    std::wstring command_line = argv[1];  // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process)) {
        std::fprintf(stderr, "CreateProcessW failed with error %lu\n", GetLastError());
        return 1;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    std::printf("exit code %lu\n", code);
    std::fflush(stdout);
    return static_cast<int>(code);
}
