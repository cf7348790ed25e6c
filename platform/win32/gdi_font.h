// Fonts as the core names them (face, points, bold), made once per size and kept until exit.
#pragma once

#include "core/platform.h"

#include <windows.h>

#include <string>
#include <vector>

namespace tavolune::win32 {

class FontCache {
public:
    FontCache() = default;
    FontCache(const FontCache&) = delete;
    FontCache& operator=(const FontCache&) = delete;
    ~FontCache();

    // The font at the screen's real DPI. A missing face falls back to a serif one (the core's
    // faces are serif), so a missing Times New Roman does not turn into a sans-serif face.
    HFONT get(const Font& font);

private:
    struct Entry {
        std::string face;
        int points;
        bool bold;
        HFONT handle;
    };
    std::vector<Entry> entries_;
};

// The screen's logical pixels per inch, across (LOGPIXELSX) or down (LOGPIXELSY).
int screen_dpi(int axis);

}  // namespace tavolune::win32
