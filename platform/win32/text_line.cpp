#include "platform/win32/text_line.h"

#include <algorithm>
#include <vector>

#include "platform/win32/system_library.h"

namespace tavolune::win32 {
namespace {

// Uniscribe's functions, from usp10.dll in the system folder (never one beside the program),
// looked up at the first line; all null where the DLL cannot be loaded, and GDI then draws every
// line as it is.
struct Uniscribe {
    decltype(&ScriptIsComplex) is_complex = nullptr;
    decltype(&ScriptStringAnalyse) analyse = nullptr;
    decltype(&ScriptString_pSize) size = nullptr;
    decltype(&ScriptStringOut) out = nullptr;
    decltype(&ScriptStringFree) free = nullptr;
};

template <typename Function>
void find(HMODULE library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

const Uniscribe& uniscribe() {
    static const Uniscribe functions = [] {
        Uniscribe found;
        if (HMODULE library = load_system_library(L"usp10.dll")) {
            find(library, "ScriptIsComplex", found.is_complex);
            find(library, "ScriptStringAnalyse", found.analyse);
            find(library, "ScriptString_pSize", found.size);
            find(library, "ScriptStringOut", found.out);
            find(library, "ScriptStringFree", found.free);
        }
        if (found.is_complex && found.analyse && found.size && found.out && found.free)
            return found;
        return Uniscribe{};
    }();
    return functions;
}

// Whether GDI alone would draw the text wrongly: a script that needs shaping or reordering
// (Arabic, Hebrew, combining marks...), or a character the selected font has no glyph for (GDI
// would draw the font's missing-glyph box). Surrogate pairs count as missing: GDI looks glyphs up
// one UTF-16 unit at a time.
bool needs_shaping(HDC dc, const std::wstring& text) {
    const int length = static_cast<int>(text.size());
    if (!uniscribe().is_complex) return false;  // no shaping to be had: GDI draws it all
    if (uniscribe().is_complex(text.c_str(), length, SIC_COMPLEX) == S_OK) return true;
    std::vector<WORD> glyphs(text.size());
    if (GetGlyphIndicesW(dc, text.c_str(), length, glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS) ==
        GDI_ERROR) {
        return true;
    }
    return std::find(glyphs.begin(), glyphs.end(), WORD{0xFFFF}) != glyphs.end();
}

}  // namespace

TextLine::TextLine(HDC dc, std::wstring_view text) : dc_(dc), text_(text) {
    if (text_.empty()) return;
    const int length = static_cast<int>(text_.size());
    if (needs_shaping(dc_, text_)) {
        // SSA_FALLBACK: a run the font cannot show is shaped in a font that can. SSA_LINK: runs of
        // the simple scripts (Chinese, Japanese, Korean among them) also get the font linking the
        // system sets up for the selected face.
        const HRESULT result =
            uniscribe().analyse(dc_, text_.c_str(), length, length * 3 / 2 + 16, -1,
                                SSA_GLYPHS | SSA_FALLBACK | SSA_LINK, 0, nullptr, nullptr, nullptr,
                                nullptr, nullptr, &analysis_);
        const SIZE* size = SUCCEEDED(result) && analysis_ ? uniscribe().size(analysis_) : nullptr;
        if (size) {
            TEXTMETRICW metrics{};
            GetTextMetricsW(dc_, &metrics);
            ascent_ = metrics.tmAscent;
            width_ = size->cx;
            return;
        }
        // Uniscribe refused the text (it may be too long): GDI draws it unshaped, and measures it
        // the same way.
        if (analysis_) uniscribe().free(&analysis_);
        analysis_ = nullptr;
    }
    SIZE extent{};
    GetTextExtentPoint32W(dc_, text_.c_str(), length, &extent);
    width_ = extent.cx;
}

TextLine::~TextLine() {
    if (analysis_) uniscribe().free(&analysis_);
}

void TextLine::draw(int x, int y) const {
    if (text_.empty()) return;
    // A fallback font's ascent differs from the face's: a shaped line's runs all stand on the
    // face's baseline.
    const UINT alignment =
        SetTextAlign(dc_, TA_LEFT | (analysis_ ? TA_BASELINE : TA_TOP) | TA_NOUPDATECP);
    if (analysis_) {
        uniscribe().out(analysis_, x, y + ascent_, 0, nullptr, 0, 0, FALSE);
    } else {
        // The characters as they are: an '&' stays an '&'.
        ExtTextOutW(dc_, x, y, 0, nullptr, text_.c_str(), static_cast<UINT>(text_.size()), nullptr);
    }
    if (alignment != GDI_ERROR) SetTextAlign(dc_, alignment);
}

}  // namespace tavolune::win32
