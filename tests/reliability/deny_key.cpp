// For the fault tests under Wine: creates HKCU\<path> and gives it a protected DACL that lets
// everyone read it and no one change it, then checks that opening it for writing is refused.
//   tavolune_deny_key.exe Software\Tavolune\UserName
#include <windows.h>
#include <aclapi.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavolune_deny_key <key path under HKCU>\n");
        return 2;
    }
    HKEY key = nullptr;
    LONG status = RegCreateKeyExW(HKEY_CURRENT_USER, argv[1], 0, nullptr, 0, KEY_ALL_ACCESS,
                                  nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "RegCreateKeyExW failed: %ld\n", status);
        return 1;
    }
    EXPLICIT_ACCESSW access{};
    access.grfAccessPermissions = KEY_READ;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
    wchar_t everyone[] = L"EVERYONE";
    access.Trustee.ptstrName = everyone;
    PACL acl = nullptr;
    DWORD error = SetEntriesInAclW(1, &access, nullptr, &acl);
    if (error == ERROR_SUCCESS) {
        error = SetSecurityInfo(key, SE_REGISTRY_KEY,
                                DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                nullptr, nullptr, acl, nullptr);
    }
    RegCloseKey(key);
    if (acl) LocalFree(acl);
    if (error != ERROR_SUCCESS) {
        std::fprintf(stderr, "setting the key's DACL failed: %lu\n", error);
        return 1;
    }
    HKEY check = nullptr;
    status = RegOpenKeyExW(HKEY_CURRENT_USER, argv[1], 0, KEY_SET_VALUE, &check);
    if (status == ERROR_SUCCESS) {
        RegCloseKey(check);
        std::fprintf(stderr, "the key is still writable: this registry does not enforce access\n");
        return 3;
    }
    return 0;
}
