// One line of the saver's text, drawn so that every script shows. Text the selected font covers
// whole, in scripts that need no shaping, is drawn by GDI as it is; any other text is shaped by
// Uniscribe (from the system folder), which lays each run out in its own writing direction and
// takes the characters the font lacks from the system's fallback and linked fonts.
#pragma once

#include <windows.h>
#include <usp10.h>

#include <string>
#include <string_view>

namespace tavolune::win32 {

class TextLine {
public:
    // Lays `text` out in the font selected into `dc`. The line is measured and drawn on that DC,
    // with that font still selected, so the width it measures is the width it draws.
    TextLine(HDC dc, std::wstring_view text);
    TextLine(const TextLine&) = delete;
    TextLine& operator=(const TextLine&) = delete;
    ~TextLine();

    // The line's advance width in pixels (0 for the empty text).
    int width() const { return width_; }
    // Draws the line with the top-left corner of its box at (x, y), in the DC's text colour and
    // background mode; the DC's text alignment is as it was afterwards.
    void draw(int x, int y) const;

private:
    HDC dc_;
    std::wstring text_;
    // Set when the line was shaped; null when GDI draws it as it is.
    SCRIPT_STRING_ANALYSIS analysis_ = nullptr;
    int ascent_ = 0;  // the selected font's, where a shaped line puts its baseline
    int width_ = 0;
};

}  // namespace tavolune::win32
