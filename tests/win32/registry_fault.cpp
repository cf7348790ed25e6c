// A test helper for the end-to-end tests: makes HKEY_CURRENT_USER\<path> a volatile key, below
// which no stable key can be made, so that the saver's next settings write is refused by the
// system (ERROR_CHILD_MUST_BE_VOLATILE) as on a locked-down machine. A volatile key lasts as long
// as the registry's server (under Wine: the prefix's wineserver).
//   tavolune_registry_fault.exe "Software\Tavolune"
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fputs("usage: tavolune_registry_fault KEY_PATH_UNDER_HKCU\n", stderr);
        return 2;
    }
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, argv[1], 0, nullptr, REG_OPTION_VOLATILE,
                                        KEY_READ, nullptr, &key, &disposition);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "RegCreateKeyExW failed with error %ld\n", static_cast<long>(status));
        return 1;
    }
    RegCloseKey(key);
    if (disposition != REG_CREATED_NEW_KEY) {
        std::fputs("the key exists already as a stable key: nothing made volatile\n", stderr);
        return 1;
    }
    return 0;
}
