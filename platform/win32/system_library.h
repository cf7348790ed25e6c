// DLLs from the system folder only. Windows looks for a DLL named without a path in the program's
// own folder first: a DLL planted beside a copy of tavolune.scr (in a downloads folder, say) would
// run with the user's rights. Only the KnownDLLs (kernel32, user32, gdi32, advapi32, msvcrt) are
// safe to import by name on every Windows from XP on; every other DLL is loaded through here.
#pragma once

#include <windows.h>

namespace tavolune::win32 {

// Takes the current folder out of the DLL search order (SetDllDirectoryW(L"")), where this
// Windows has the call: XP before SP1 has not, and is left as it is. Call first thing at start.
void restrict_dll_search();

// Loads `file_name` (a bare name, "usp10.dll") from the system folder by its full path, and its
// own dependencies from there too; null when it cannot be loaded. The module stays loaded for the
// program's life.
HMODULE load_system_library(const wchar_t* file_name);

}  // namespace tavolune::win32
