// The saver's text lines without a toolkit: each character in the first face that has it (the
// face asked for, else fontconfig's fallback for that character, so any script draws), shaped by
// HarfBuzz, in bidirectional order (FriBidi), rasterised by FreeType with grey anti-aliasing.
// Pixels are device pixels; a point is 96/72 of one, as the core's sizes assume.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace tavolune::scene {

// A line of text as grey coverage: one byte per pixel, 0 none to 255 full, row after row.
struct TextMask {
    // Where the mask stands, relative to the top-left corner of the line's box (the label's
    // bounds); empty for a line with no ink.
    Rect ink;
    std::vector<std::uint8_t> coverage;  // ink.width × ink.height bytes
};

class TextRenderer {
public:
    TextRenderer();
    ~TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // The box of a self-sizing label for `text` (UTF-8): its advance width and the font's line
    // height.
    Size measure(const Font& font, std::string_view text);
    // `text` as drawn in that box, its first line's ascent below the box's top; with `within`
    // (box coordinates), only the ink inside it: a line far wider than the window it shows in
    // is rasterised only where it can be seen.
    TextMask render(const Font& font, std::string_view text,
                    const std::optional<Rect>& within = std::nullopt);

private:
    struct Faces;
    std::unique_ptr<Faces> faces_;
};

}  // namespace tavolune::scene
