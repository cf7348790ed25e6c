// The per-user settings store on the registry: a setting (application, section, key) is the
// REG_SZ value <key> of HKEY_CURRENT_USER\Software\<application>\<section>.
#pragma once

#include <string>
#include <string_view>

#include "core/platform.h"

namespace tavolune::win32 {

// The stored text; `fallback` when the key or value is absent, unreadable or not a REG_SZ.
std::string read_registry_setting(const SettingKey& where, std::string_view fallback);
// Creates the key when needed; a refusal comes back as the system's words for the error.
WriteError write_registry_setting(const SettingKey& where, std::string_view text);

// The system's message for a Win32 error code, one line ("Access is denied.").
std::string system_error_text(unsigned long code);

}  // namespace tavolune::win32
