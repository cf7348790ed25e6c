// UTF-8 (the seam's strings) to UTF-16 (the Win32 API's) and back.
#pragma once

#include <string>
#include <string_view>

namespace tavolune::win32 {

// Invalid sequences become U+FFFD, as the system's converter makes them.
std::wstring to_utf16(std::string_view text);
std::string to_utf8(std::wstring_view text);

}  // namespace tavolune::win32
