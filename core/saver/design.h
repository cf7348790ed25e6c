// The fixed appearance of the saver window. Backends read these values; they
// repeat none.
#pragma once

#include "core/platform.h"

namespace tavolune::saver {

inline constexpr Rgb k_background{0, 0, 0};
inline constexpr Rgb k_text_colour{160, 160, 160};
inline constexpr std::string_view k_font_face = "Times New Roman";
inline constexpr bool k_font_bold = true;
inline constexpr int k_refresh_interval_ms = 1000;

// Mouse moves and presses the saver lets pass before the next one ends it.
inline constexpr short k_ignored_mouse_events = 3;

// The text size in points for a client height in pixels: strict steps, larger screens first.
int font_points_for_height(int client_height);

}  // namespace tavolune::saver
