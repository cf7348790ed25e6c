// A test helper: holds a file open with no sharing, as a program that has it open does, so that
// no other program can replace or delete it, until it is ended. Prints "holding" once it holds it.
//   tavolune_hold_file.exe PATH
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: tavolune_hold_file PATH\n", stderr);
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "CreateFileW failed with error %lu\n", GetLastError());
        return 1;
    }
    std::puts("holding");
    std::fflush(stdout);
    Sleep(INFINITE);
    return 0;
}
