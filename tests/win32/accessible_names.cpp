// A test helper for the end-to-end tests: what Active Accessibility reports of each control of a
// window, as a screen reader asks for it. It finds the shown top-level window with the caption
// given, takes its child windows in z-order (the order the dialog manager tabs through) and, for
// each, asks oleacc for the accessible object of the control's client area; it prints one line of
// JSON a control:
//   {"class": "Edit", "text": "", "name": "Name", "role": 42, "role_text": "editable text"}
// "name" is null where the object reports none. Status 3 where no such window is shown; 1, and
// why on standard error, where oleacc gives no object for a control.
//   tavolune_accessible_names.exe CAPTION
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <string>

namespace {

std::string utf8(const wchar_t* text, int length) {
    if (length <= 0) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), size, nullptr, nullptr);
    return out;
}

// `text` as a JSON string.
std::string json(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

struct Search {
    const wchar_t* caption;
    HWND found;
};

BOOL CALLBACK find_shown(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<Search*>(parameter);
    wchar_t caption[256];
    if (IsWindowVisible(window) && GetWindowTextW(window, caption, 256) > 0 &&
        lstrcmpW(caption, search->caption) == 0) {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tavolune_accessible_names.exe CAPTION\n");
        return 2;
    }
    Search search{argv[1], nullptr};
    EnumWindows(&find_shown, reinterpret_cast<LPARAM>(&search));
    if (!search.found) {
        std::fprintf(stderr, "no shown window has that caption\n");
        return 3;
    }
    CoInitialize(nullptr);
    int status = 0;
    for (HWND child = GetWindow(search.found, GW_CHILD); child;
         child = GetWindow(child, GW_HWNDNEXT)) {
        wchar_t class_name[64] = {};
        RealGetWindowClassW(child, class_name, 64);
        wchar_t text[1024] = {};
        const int text_length = GetWindowTextW(child, text, 1024);

        IAccessible* object = nullptr;
        const HRESULT got =
            AccessibleObjectFromWindow(child, static_cast<DWORD>(OBJID_CLIENT), IID_IAccessible,
                                       reinterpret_cast<void**>(&object));
        if (FAILED(got) || !object) {
            std::fprintf(stderr, "no accessible object for a %ls control: 0x%08lx\n", class_name,
                         static_cast<unsigned long>(got));
            status = 1;
            continue;
        }
        VARIANT self;
        VariantInit(&self);
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        const HRESULT named = object->get_accName(self, &name);
        VARIANT role;
        VariantInit(&role);
        long role_id = -1;
        if (SUCCEEDED(object->get_accRole(self, &role)) && role.vt == VT_I4) role_id = role.lVal;
        wchar_t role_text[128] = {};
        const int role_length =
            role_id >= 0
                ? static_cast<int>(GetRoleTextW(static_cast<DWORD>(role_id), role_text, 128))
                : 0;
        const std::string name_json =
            named == S_OK && name ? json(utf8(name, static_cast<int>(SysStringLen(name)))) : "null";
        std::printf(
            "{\"class\": %s, \"text\": %s, \"name\": %s, \"role\": %ld, \"role_text\": %s}\n",
            json(utf8(class_name, lstrlenW(class_name))).c_str(),
            json(utf8(text, text_length)).c_str(), name_json.c_str(), role_id,
            json(utf8(role_text, role_length)).c_str());
        if (name) SysFreeString(name);
        VariantClear(&role);
        object->Release();
    }
    CoUninitialize();
    return status;
}
