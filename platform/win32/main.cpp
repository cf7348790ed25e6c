// tavolune.scr: the portable program on the Win32 backend.
#include "app/program.h"

#include <windows.h>

#include <commctrl.h>

#include "platform/win32/win32_platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
    // With the common-controls 6 manifest, Windows XP shows no control until comctl32 is loaded.
    InitCommonControls();
    tavolune::win32::Win32Platform platform(instance, arguments ? arguments : L"");
    tavolune::Program program(platform);
    return platform.run(program);
}
