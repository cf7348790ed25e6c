#include "platform/win32/gdi_font.h"

#include <algorithm>

#include "platform/win32/unicode.h"

namespace tavolune::win32 {

FontCache::~FontCache() {
    for (const Entry& entry : entries_) DeleteObject(entry.handle);
}

HFONT FontCache::get(const Font& font) {
    for (const Entry& entry : entries_) {
        if (entry.face == font.face && entry.points == font.points && entry.bold == font.bold) {
            return entry.handle;
        }
    }
    LOGFONTW logfont{};
    logfont.lfHeight = -MulDiv(font.points, screen_dpi(LOGPIXELSY), 72);  // points as em height
    logfont.lfWeight = font.bold ? FW_BOLD : FW_NORMAL;
    logfont.lfCharSet = DEFAULT_CHARSET;
    logfont.lfOutPrecision = OUT_TT_PRECIS;
    logfont.lfClipPrecision = CLIP_DEFAULT_PRECIS;
    logfont.lfQuality = ANTIALIASED_QUALITY;
    logfont.lfPitchAndFamily = VARIABLE_PITCH | FF_ROMAN;
    const std::wstring face = to_utf16(font.face);
    const std::size_t length = std::min<std::size_t>(face.size(), LF_FACESIZE - 1);
    std::copy_n(face.begin(), length, logfont.lfFaceName);
    HFONT handle = CreateFontIndirectW(&logfont);
    if (!handle) handle = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
    entries_.push_back({std::string(font.face), font.points, font.bold, handle});
    return handle;
}

int screen_dpi(int axis) {
    HDC screen = GetDC(nullptr);
    const int dpi = screen ? GetDeviceCaps(screen, axis) : 96;
    if (screen) ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : 96;
}

}  // namespace tavolune::win32
