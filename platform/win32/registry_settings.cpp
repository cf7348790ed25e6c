#include "platform/win32/registry_settings.h"

#include <windows.h>

#include <vector>

#include "platform/win32/unicode.h"

namespace tavolune::win32 {
namespace {

std::wstring key_path(const SettingKey& where) {
    return L"Software\\" + to_utf16(where.application) + L"\\" + to_utf16(where.section);
}

class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (key_) RegCloseKey(key_);
    }
    HKEY* out() { return &key_; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

}  // namespace

std::string read_registry_setting(const SettingKey& where, std::string_view fallback) {
    OpenKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key_path(where).c_str(), 0, KEY_QUERY_VALUE, key.out()) !=
        ERROR_SUCCESS) {
        return std::string(fallback);
    }
    const std::wstring name = to_utf16(where.key);
    // The size first; the value may grow between the two calls, hence the loop.
    DWORD type = 0;
    DWORD bytes = 0;
    LONG status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &bytes);
    std::vector<BYTE> data;
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        if (type != REG_SZ) return std::string(fallback);
        data.resize(bytes + sizeof(wchar_t));  // room for a terminator the value may lack
        DWORD got = bytes;
        status = RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, data.data(), &got);
        if (status == ERROR_SUCCESS) {
            if (type != REG_SZ) return std::string(fallback);
            std::wstring_view text(reinterpret_cast<const wchar_t*>(data.data()),
                                   got / sizeof(wchar_t));
            // The stored string ends at its first null, if it has one.
            if (const auto end = text.find(L'\0'); end != std::wstring_view::npos) {
                text = text.substr(0, end);
            }
            return to_utf8(text);
        }
        bytes = got;
    }
    return std::string(fallback);
}

WriteError write_registry_setting(const SettingKey& where, std::string_view text) {
    OpenKey key;
    LONG status =
        RegCreateKeyExW(HKEY_CURRENT_USER, key_path(where).c_str(), 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, key.out(), nullptr);
    if (status != ERROR_SUCCESS) return system_error_text(static_cast<unsigned long>(status));
    const std::wstring value = to_utf16(text);
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));  // with the null
    status = RegSetValueExW(key.get(), to_utf16(where.key).c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    if (status != ERROR_SUCCESS) return system_error_text(static_cast<unsigned long>(status));
    return std::nullopt;
}

std::string system_error_text(unsigned long code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length > 0 && buffer ? std::wstring(buffer, length) : std::wstring();
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    if (text.empty()) return "Windows error " + std::to_string(code) + ".";
    return to_utf8(text);
}

}  // namespace tavolune::win32
