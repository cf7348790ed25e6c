// The backdrop as a whole: paint, reduce to the palette, encode; and the check that a file on
// disk is exactly that.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitmap.h"

namespace backdrop {

IndexedImage make_backdrop();
std::vector<std::uint8_t> make_backdrop_file();

// Nothing when `file` is in the backdrop's format and its text area is pure black; otherwise a
// one-line reason.
std::optional<std::string> check_backdrop_layout(std::span<const std::uint8_t> file);

// Nothing when `file` is byte for byte `expected` (the generator's output); otherwise a one-line
// reason naming the first differing byte.
std::optional<std::string> compare_backdrop(std::span<const std::uint8_t> file,
                                            std::span<const std::uint8_t> expected);

// Both of the above.
std::optional<std::string> check_backdrop_file(std::span<const std::uint8_t> file,
                                               std::span<const std::uint8_t> expected);

}  // namespace backdrop
