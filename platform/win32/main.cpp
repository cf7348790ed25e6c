// tavolune.scr: the portable program on the Win32 backend.
#include "core/program.h"

#include <windows.h>

#include "platform/win32/system_library.h"
#include "platform/win32/win32_platform.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR arguments, int) {
    tavolune::win32::restrict_dll_search();
    tavolune::win32::Win32Platform platform(instance, arguments ? arguments : L"");
    tavolune::Program program(platform);
    return platform.run(program);
}
