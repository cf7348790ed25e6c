#include "platform/win32/system_library.h"

#include <string>

namespace tavolune::win32 {

void restrict_dll_search() {
    // Both found at run time: Windows XP lacks the first (and XP before SP1 the second), and an
    // import of either would stop the program from starting there.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (!kernel) return;
    using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);
    if (auto set_default = reinterpret_cast<SetDefaultDllDirectoriesFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")))) {
        // LOAD_LIBRARY_SEARCH_SYSTEM32 (0x800): the program's folder, the current one and PATH
        // are all out of the search.
        if (set_default(0x00000800)) return;
    }
    using SetDllDirectoryFunction = BOOL(WINAPI*)(LPCWSTR);
    if (auto set_dll_directory = reinterpret_cast<SetDllDirectoryFunction>(
            reinterpret_cast<void*>(GetProcAddress(kernel, "SetDllDirectoryW")))) {
        set_dll_directory(L"");
    }
}

HMODULE load_system_library(const wchar_t* file_name) {
    // GetSystemDirectoryW: a 32-bit program's system folder (SysWOW64 on 64-bit Windows, where
    // the file system redirector maps the name it gets to it).
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    std::wstring path(folder, length);
    if (path.back() != L'\\') path += L'\\';
    path += file_name;
    // LOAD_WITH_ALTERED_SEARCH_PATH: the DLL's own imports are looked for beside it, in the system
    // folder, and not beside the program. (LOAD_LIBRARY_SEARCH_SYSTEM32 would say it better, but
    // Windows XP and a Windows 7 without KB2533623 refuse that flag.)
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

}  // namespace tavolune::win32
