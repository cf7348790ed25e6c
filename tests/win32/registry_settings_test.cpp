// The registry settings store against the real registry (Wine's, under CTest). Each test uses an
// application name of its own, removed afterwards, so tests may run in parallel.
#include "platform/win32/registry_settings.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/win32/unicode.h"

namespace tavolune::win32 {
namespace {

class RegistrySettings : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        application_ = std::string("TavoluneTest.") + info->name() + "." +
                       std::to_string(GetCurrentProcessId());
        where_ = SettingKey{application_, "UserName", "UserName"};
    }
    void TearDown() override {
        const std::wstring root = L"Software\\" + to_utf16(application_);
        RegDeleteKeyW(HKEY_CURRENT_USER, (root + L"\\UserName").c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, root.c_str());
    }

    // Stores raw bytes of any type as the setting's value, as another program might have.
    void store_raw(DWORD type, const void* data, DWORD bytes) {
        HKEY key = nullptr;
        const std::wstring path = L"Software\\" + to_utf16(application_) + L"\\UserName";
        ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                  nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueExW(key, L"UserName", 0, type, static_cast<const BYTE*>(data), bytes),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    std::string application_;
    SettingKey where_;
};

TEST_F(RegistrySettings, AbsentKeyReadsAsTheFallback) {
    EXPECT_EQ(read_registry_setting(where_, "fallback"), "fallback");
}

TEST_F(RegistrySettings, WrittenTextReadsBackExactly) {
    // Plain, empty, an '&', non-ASCII (UTF-8 in, UTF-16 stored) and longer than any first guess.
    const std::vector<std::string> texts = {"Ada Test", "", "Tom & Jerry", "Zoë 東京 🙂",
                                            std::string(10000, 'x') + "end"};
    for (const std::string& text : texts) {
        ASSERT_EQ(write_registry_setting(where_, text), std::nullopt) << text.substr(0, 20);
        EXPECT_EQ(read_registry_setting(where_, "fallback"), text) << text.substr(0, 20);
    }
}

TEST_F(RegistrySettings, StoredAsUtf16StringWithItsTerminator) {
    ASSERT_EQ(write_registry_setting(where_, "Zoë"), std::nullopt);
    HKEY key = nullptr;
    const std::wstring path = L"Software\\" + to_utf16(application_) + L"\\UserName";
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_QUERY_VALUE, &key),
              ERROR_SUCCESS);
    wchar_t data[16] = {};
    DWORD type = 0, bytes = sizeof data;
    ASSERT_EQ(
        RegQueryValueExW(key, L"UserName", nullptr, &type, reinterpret_cast<BYTE*>(data), &bytes),
        ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(bytes, 4 * sizeof(wchar_t));
    EXPECT_EQ(std::wstring(data), L"Zo\u00EB");
}

TEST_F(RegistrySettings, StringWithoutTerminatorOrWithOddBytesIsReadWhole) {
    const wchar_t name[] = {L'A', L'd', L'a'};  // no null
    store_raw(REG_SZ, name, sizeof name);
    EXPECT_EQ(read_registry_setting(where_, "fallback"), "Ada");
    store_raw(REG_SZ, name, sizeof name - 1);  // half a character too few
    EXPECT_EQ(read_registry_setting(where_, "fallback"), "Ad");
}

TEST_F(RegistrySettings, StringEndsAtItsFirstNull) {
    const wchar_t name[] = L"Ada\0junk";
    store_raw(REG_SZ, name, sizeof name);
    EXPECT_EQ(read_registry_setting(where_, "fallback"), "Ada");
}

TEST_F(RegistrySettings, ValueOfAnotherTypeReadsAsTheFallback) {
    const DWORD number = 42;
    store_raw(REG_DWORD, &number, sizeof number);
    EXPECT_EQ(read_registry_setting(where_, "fallback"), "fallback");
    const wchar_t expandable[] = L"%USERNAME%";
    store_raw(REG_EXPAND_SZ, expandable, sizeof expandable);
    EXPECT_EQ(read_registry_setting(where_, "fallback"), "fallback");
}

TEST_F(RegistrySettings, RefusedWriteSaysWhyInTheSystemsWords) {
    // A stable key cannot be made below a volatile one.
    HKEY parent = nullptr;
    const std::wstring root = L"Software\\" + to_utf16(application_);
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, root.c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_READ, nullptr, &parent, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(parent);
    const WriteError error = write_registry_setting(where_, "Ada");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(*error, system_error_text(ERROR_CHILD_MUST_BE_VOLATILE));
    EXPECT_EQ(read_registry_setting(where_, "fallback"), "fallback");
}

TEST(SystemErrorText, IsTheSystemsMessageOnOneLine) {
    // Windows says "Access is denied.", Wine "Access denied.": the system's words, whichever.
    const std::string text = system_error_text(ERROR_ACCESS_DENIED);
    EXPECT_NE(text.find("ccess"), std::string::npos) << text;
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
    EXPECT_EQ(text.back(), '.') << text;
    // A code the system has no words for is still named.
    EXPECT_EQ(system_error_text(0xDEADBEEF), "Windows error 3735928559.");
}

TEST(Unicode, RoundTripsAndReplacesInvalidBytes) {
    for (const std::string text : {"", "Ada", "Zoë 東京 🙂"}) {
        EXPECT_EQ(to_utf8(to_utf16(text)), text);
    }
    EXPECT_EQ(to_utf16("\xC3"), L"\uFFFD");
}

}  // namespace
}  // namespace tavolune::win32
