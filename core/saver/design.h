// The fixed appearance of the saver window. Backends read these values; they
// repeat none.
#pragma once

#include "core/platform.h"
#include "core/product.h"

namespace tavolune::saver {

inline constexpr Rgb k_background{0, 0, 0};
inline constexpr Rgb k_text_colour{160, 160, 160};
// The caption of the saver window and its covers, seen only in window lists.
inline constexpr std::string_view k_window_title = k_product_name;
inline constexpr std::string_view k_font_face = k_typeface;
inline constexpr bool k_font_bold = true;
inline constexpr int k_refresh_interval_ms = 1000;

// Mouse moves and presses the saver lets pass before the next one ends it.
inline constexpr int k_ignored_mouse_events = 3;

// The text size in points for a client height in pixels: strict steps, larger screens first.
int font_points_for_height(int client_height);

}  // namespace tavolune::saver
