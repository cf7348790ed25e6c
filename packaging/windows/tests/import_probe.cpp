// A test fixture: a program that imports the system DLLs a program of the release imports and runs
// no code of its own. A DLL planted beside it that loads anyway is pulled in by the system's
// (here: Wine's) own DLLs while they load, before any program's first instruction: what the
// program could not prevent. Built without the C runtime, so that it imports only these DLLs:
// kernel32, user32, gdi32 and advapi32, and with PROBE_SCR msvcrt (what tavolune.scr imports), or
// with PROBE_NSIS shell32, comctl32 and ole32 (what NSIS's setup programs import).
#include <windows.h>
#include <commctrl.h>
#include <objbase.h>
#include <shellapi.h>
#include <stdlib.h>

extern "C" void __stdcall probe_start() {
    // Never true, but the linker cannot know: the calls keep each DLL in the import table.
    if (GetCommandLineW()[0] == L'\x1') {
        MessageBoxW(nullptr, L"", L"", 0);
        GetStockObject(0);
        RegCloseKey(nullptr);
#ifdef PROBE_SCR
        _wgetenv(L"");
#endif
#ifdef PROBE_NSIS
        SHGetFileInfoW(L"", 0, nullptr, 0, 0);
        InitCommonControls();
        CoUninitialize();
#endif
    }
    ExitProcess(0);
}
