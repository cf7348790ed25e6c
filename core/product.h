// What the product's windows share: its name, as their captions show it, and the typeface of its
// own texts.
#pragma once

#include <string_view>

namespace tavolune {

inline constexpr std::string_view k_product_name = "Tavolune";
// The saver's lines and the dialog's title are set in it; the backend picks the nearest face.
inline constexpr std::string_view k_typeface = "Times New Roman";

}  // namespace tavolune
