// Running inside a window a saver daemon made: the variable that names it and what is a valid id.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavolune::x11 {

// An X window id: names the window a saver daemon made for the saver to draw in.
using HostWindowId = std::uint32_t;

// Set by a saver daemon for the saver it starts: the X window to draw into.
inline constexpr std::string_view k_host_window_variable = "XSCREENSAVER_WINDOW";

// The window id in `text`: decimal digits, or "0x"/"0X" and hexadecimal digits of either case,
// nothing else (no sign, no space); from 1 to 0xFFFFFFFF, the range of an X id. nullopt otherwise.
std::optional<HostWindowId> parse_window_id(std::string_view text);

// Why the variable's `value`, which parse_window_id refused, names no window: one line for the
// user.
std::string invalid_host_window_message(std::string_view value);

// The line for the user when the window system cannot show the saver in the window the variable
// names, with its `reason`.
std::string unusable_host_window_message(std::string_view reason);

}  // namespace tavolune::x11
