// DLLs from the system folder only. Windows looks for a DLL named without a path in the program's
// own folder first: a DLL planted beside a copy of tavolune.scr (in a downloads folder, say) would
// run with the user's rights. Only the KnownDLLs (kernel32, user32, gdi32, advapi32, msvcrt) are
// imported; every other DLL is loaded after restrict_dll_search(), and Uniscribe through here.
#pragma once

#include <windows.h>

namespace tavolune::win32 {

// Limits the search for a DLL named without a path to the system folder, for this program and for
// the system DLLs it loads: SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32), where this
// Windows has it (7, Vista and Server 2008 with KB2533623, 8 and later). Elsewhere (XP, a Vista
// without that update) it takes the current folder out of the search (SetDllDirectoryW(L"")),
// which leaves the program's folder in it: there, only the system's own KnownDLLs are safe. Call
// first thing at start, before anything loads a DLL by name.
void restrict_dll_search();

// Loads `file_name` (a bare name, "usp10.dll") from the system folder by its full path, and its
// own dependencies from there too; null when it cannot be loaded. The module stays loaded for the
// program's life.
HMODULE load_system_library(const wchar_t* file_name);

}  // namespace tavolune::win32
