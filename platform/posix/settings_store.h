// The per-user settings store on a POSIX file system: one settings file per application, read
// leniently and replaced atomically. No toolkit; the format is in settings_file.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"

namespace tavolune::posix {

// $XDG_CONFIG_HOME/<application, ASCII lower case>/settings.ini; ~/.config stands in for an unset,
// empty or relative XDG_CONFIG_HOME. Empty when no home folder is known either.
std::string settings_path(std::string_view application);

// The entry's text as valid UTF-8, or `fallback` when the file or the entry is missing or the file
// cannot be read or is larger than 1 MiB.
std::string read_setting_from(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback);

// Stores one entry and keeps every other line of the file. The file is replaced in one step: the
// new text goes to a fresh temporary file in the same folder, is flushed to disk and renamed over
// the old one, so a crash or a full disk leaves the old file whole. Creates missing folders
// (mode 0700). Fails with "cannot write <path>: <reason>" or "cannot read <path> ...", and
// also when the old file or the new one would be larger than 1 MiB, which could not be read,
// and when the file is read-only.
WriteError write_setting_to(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value);

// Replaces `path` with `bytes` as described above; exposed for tests.
WriteError replace_file(const std::string& path, std::string_view bytes);

}  // namespace tavolune::posix
