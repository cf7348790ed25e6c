#include "platform/win32/hidden_owner.h"

namespace tavolune::win32 {

HWND make_hidden_owner(HINSTANCE instance) {
    constexpr wchar_t k_class_name[] = L"TavoluneOwner";
    WNDCLASSEXW owner_class{};
    owner_class.cbSize = sizeof owner_class;
    if (!GetClassInfoExW(instance, k_class_name, &owner_class)) {
        owner_class.cbSize = sizeof owner_class;
        owner_class.lpfnWndProc = &DefWindowProcW;
        owner_class.hInstance = instance;
        owner_class.lpszClassName = k_class_name;
        if (!RegisterClassExW(&owner_class)) return nullptr;
    }
    return CreateWindowExW(0, k_class_name, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                           nullptr);
}

}  // namespace tavolune::win32
