#include "platform/scene/text_renderer.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <fribidi.h>
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace tavolune::scene {
namespace {

// UTF-8 to code points; a malformed sequence is one U+FFFD.
std::vector<char32_t> decode_utf8(std::string_view text) {
    std::vector<char32_t> out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        int length = 0;
        char32_t code = 0;
        if (byte < 0x80) {
            length = 1;
            code = byte;
        } else if ((byte & 0xe0) == 0xc0) {
            length = 2;
            code = byte & 0x1f;
        } else if ((byte & 0xf0) == 0xe0) {
            length = 3;
            code = byte & 0x0f;
        } else if ((byte & 0xf8) == 0xf0) {
            length = 4;
            code = byte & 0x07;
        }
        bool valid = length > 0 && i + length <= text.size();
        for (int k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xc0) != 0x80)
                valid = false;
            else
                code = (code << 6) | (next & 0x3f);
        }
        static constexpr char32_t k_least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (valid &&
            (code < k_least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))) {
            valid = false;
        }
        if (!valid) {
            out.push_back(0xfffd);
            ++i;
            continue;
        }
        out.push_back(code);
        i += length;
    }
    return out;
}

Rect intersection(const Rect& a, const Rect& b) {
    const int left = std::max(a.left, b.left), top = std::max(a.top, b.top);
    const int right = std::min(a.left + a.width, b.left + b.width);
    const int bottom = std::min(a.top + a.height, b.top + b.height);
    return right > left && bottom > top ? Rect{left, top, right - left, bottom - top} : Rect{};
}

// 26.6 fixed point to whole pixels.
int ceil_26_6(long value) {
    return static_cast<int>((value + 63) >> 6);
}

// One face of a font's fallback list: opened when a character first needs it.
struct Member {
    std::string file;
    int index = 0;
    FcCharSet* characters = nullptr;  // the font set's, kept while the chain lives
    FT_Face face = nullptr;
    hb_font_t* shaper = nullptr;
    bool unusable = false;
};

// A font as asked for (face, size, weight) and the faces fontconfig falls back on, best first.
struct Chain {
    FcFontSet* set = nullptr;
    std::vector<Member> members;  // the first one opened, when any opens
    int ascent = 0;               // whole pixels above the baseline, of the first face
    int line_height = 0;          // ascent + descent of the first face
};

// One run of the line in visual order: characters [begin, end) of one face, one level.
struct Run {
    std::size_t begin = 0;
    std::size_t end = 0;
    int member = 0;
    FriBidiLevel level = 0;
    hb_script_t script = HB_SCRIPT_COMMON;
};

// A glyph placed on the line: the face, the glyph, its pen position in 26.6 from the line's start
// at the baseline (x right, y up).
struct PlacedGlyph {
    int member = 0;
    unsigned glyph = 0;
    long x = 0;
    long y = 0;
};

struct Layout {
    std::vector<PlacedGlyph> glyphs;
    long advance = 0;  // 26.6
};

}  // namespace

struct TextRenderer::Faces {
    FT_Library library = nullptr;
    FcConfig* config = nullptr;
    std::map<std::tuple<std::string, int, bool>, Chain> chains;

    // A configuration of the renderer's own (the user's fontconfig files and the font caches),
    // given back with it.
    Faces() : config(FcInitLoadConfigAndFonts()) { FT_Init_FreeType(&library); }

    ~Faces() {
        for (auto& [key, chain] : chains) {
            for (Member& member : chain.members) {
                if (member.shaper) hb_font_destroy(member.shaper);
                if (member.face) FT_Done_Face(member.face);
            }
            if (chain.set) FcFontSetDestroy(chain.set);
        }
        if (library) FT_Done_FreeType(library);
        if (config) FcConfigDestroy(config);
    }

    // Opens `member` at the chain's size; false when FreeType cannot scale it.
    bool open(Member& member, double pixels) {
        if (member.face) return true;
        if (member.unusable) return false;
        FT_Face face = nullptr;
        if (FT_New_Face(library, member.file.c_str(), member.index, &face) != 0) {
            member.unusable = true;
            return false;
        }
        if (!FT_IS_SCALABLE(face) ||
            FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(pixels * 64)), 72, 72) !=
                0) {
            FT_Done_Face(face);
            member.unusable = true;
            return false;
        }
        member.face = face;
        member.shaper = hb_ft_font_create_referenced(face);
        // Unhinted outlines: the advances HarfBuzz reports are the ones the glyphs are drawn with.
        hb_ft_font_set_load_flags(member.shaper, FT_LOAD_NO_HINTING);
        return true;
    }

    static double pixel_size(const Font& font) { return font.points * 96.0 / 72.0; }

    Chain& chain_for(const Font& font) {
        const auto key = std::make_tuple(std::string(font.face), font.points, font.bold);
        const auto found = chains.find(key);
        if (found != chains.end()) return found->second;
        Chain& chain = chains[key];
        const double pixels = pixel_size(font);

        FcPattern* pattern = FcPatternCreate();
        const std::string family(font.face);
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        FcPatternAddInteger(pattern, FC_WEIGHT, font.bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
        FcPatternAddDouble(pattern, FC_PIXEL_SIZE, pixels);
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultMatch;
        // Trimmed: a face that adds no character to those before it is left out.
        chain.set = FcFontSort(config, pattern, FcTrue, nullptr, &result);
        if (chain.set) {
            for (int i = 0; i < chain.set->nfont; ++i) {
                FcPattern* each = chain.set->fonts[i];
                FcChar8* file = nullptr;
                if (FcPatternGetString(each, FC_FILE, 0, &file) != FcResultMatch) continue;
                Member member;
                member.file = reinterpret_cast<const char*>(file);
                FcPatternGetInteger(each, FC_INDEX, 0, &member.index);
                FcPatternGetCharSet(each, FC_CHARSET, 0, &member.characters);
                chain.members.push_back(std::move(member));
            }
        }
        FcPatternDestroy(pattern);

        // The first face that opens gives the line's metrics.
        for (std::size_t i = 0; i < chain.members.size(); ++i) {
            if (!open(chain.members[i], pixels)) continue;
            const FT_Size_Metrics& metrics = chain.members[i].face->size->metrics;
            chain.ascent = ceil_26_6(metrics.ascender);
            chain.line_height = chain.ascent + ceil_26_6(-metrics.descender);
            if (i != 0)
                std::rotate(chain.members.begin(), chain.members.begin() + i,
                            chain.members.begin() + i + 1);
            break;
        }
        if (chain.line_height == 0) chain.line_height = static_cast<int>(std::ceil(pixels * 1.15));
        return chain;
    }

    // The face of `chain` that draws `code`: the first that has it and opens; -1 when none does.
    int member_for(Chain& chain, const Font& font, char32_t code) {
        for (std::size_t i = 0; i < chain.members.size(); ++i) {
            Member& member = chain.members[i];
            if (member.unusable || !member.characters) continue;
            if (!FcCharSetHasChar(member.characters, code)) continue;
            if (open(member, pixel_size(font))) return static_cast<int>(i);
        }
        return -1;
    }

    Layout lay_out(Chain& chain, const Font& font, std::string_view text);
};

namespace {

bool is_mark_or_joiner(char32_t code) {
    const hb_unicode_general_category_t category =
        hb_unicode_general_category(hb_unicode_funcs_get_default(), code);
    return category == HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK ||
           category == HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK || code == 0x200d ||
           code == 0x200c || (code >= 0xfe00 && code <= 0xfe0f);
}

// Each character's script, with the common and inherited ones (spaces, digits, punctuation,
// marks) taking the script of the character before them, or after them at the line's start.
std::vector<hb_script_t> resolve_scripts(const std::vector<char32_t>& codes) {
    hb_unicode_funcs_t* unicode = hb_unicode_funcs_get_default();
    std::vector<hb_script_t> scripts(codes.size());
    hb_script_t last = HB_SCRIPT_INVALID;
    for (std::size_t i = 0; i < codes.size(); ++i) {
        const hb_script_t script = hb_unicode_script(unicode, codes[i]);
        if (script == HB_SCRIPT_COMMON || script == HB_SCRIPT_INHERITED ||
            script == HB_SCRIPT_UNKNOWN) {
            scripts[i] = last;
        } else {
            scripts[i] = last = script;
        }
    }
    hb_script_t next = HB_SCRIPT_COMMON;
    for (std::size_t i = codes.size(); i-- > 0;) {
        if (scripts[i] == HB_SCRIPT_INVALID)
            scripts[i] = next;
        else
            next = scripts[i];
    }
    return scripts;
}

}  // namespace

Layout TextRenderer::Faces::lay_out(Chain& chain, const Font& font, std::string_view text) {
    Layout layout;
    const std::vector<char32_t> codes = decode_utf8(text);
    if (codes.empty() || chain.members.empty()) return layout;
    const std::size_t count = codes.size();

    // The face of each character: the one before it keeps a mark or joiner when it has it.
    std::vector<int> members(count);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0 && is_mark_or_joiner(codes[i]) && members[i - 1] >= 0) {
            Member& previous = chain.members[members[i - 1]];
            if (previous.characters && FcCharSetHasChar(previous.characters, codes[i])) {
                members[i] = members[i - 1];
                continue;
            }
        }
        const int found = member_for(chain, font, codes[i]);
        members[i] = found >= 0 ? found : 0;  // no face has it: the first face's missing glyph
    }
    if (chain.members[0].face == nullptr) return layout;  // no face of the list opens

    // The bidirectional levels, the line read left to right as the program's own lines are.
    std::vector<FriBidiChar> logical(codes.begin(), codes.end());
    std::vector<FriBidiCharType> types(count);
    std::vector<FriBidiBracketType> brackets(count);
    std::vector<FriBidiLevel> levels(count);
    fribidi_get_bidi_types(logical.data(), static_cast<FriBidiStrIndex>(count), types.data());
    fribidi_get_bracket_types(logical.data(), static_cast<FriBidiStrIndex>(count), types.data(),
                              brackets.data());
    FriBidiParType direction = FRIBIDI_PAR_LTR;
    if (fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(),
                                            static_cast<FriBidiStrIndex>(count), &direction,
                                            levels.data()) == 0) {
        std::fill(levels.begin(), levels.end(), 0);
    }

    // Runs of one face, one level and one script, in logical order...
    const std::vector<hb_script_t> scripts = resolve_scripts(codes);
    std::vector<Run> runs;
    for (std::size_t i = 0; i < count; ++i) {
        if (runs.empty() || runs.back().member != members[i] || runs.back().level != levels[i] ||
            runs.back().script != scripts[i]) {
            runs.push_back({i, i + 1, members[i], levels[i], scripts[i]});
        } else {
            runs.back().end = i + 1;
        }
    }
    // ... then in visual order: from the highest level down to the lowest odd one, every sequence
    // of runs at that level or above is reversed.
    int highest = 0, lowest_odd = 1000;
    for (const Run& run : runs) {
        highest = std::max(highest, int{run.level});
        if (run.level % 2 == 1) lowest_odd = std::min(lowest_odd, int{run.level});
    }
    for (int level = highest; level >= lowest_odd && level > 0; --level) {
        for (std::size_t i = 0; i < runs.size();) {
            if (runs[i].level < level) {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < runs.size() && runs[j].level >= level) ++j;
            std::reverse(runs.begin() + static_cast<std::ptrdiff_t>(i),
                         runs.begin() + static_cast<std::ptrdiff_t>(j));
            i = j;
        }
    }

    hb_buffer_t* buffer = hb_buffer_create();
    long pen = 0;
    for (const Run& run : runs) {
        Member& member = chain.members[run.member];
        if (!member.shaper) continue;
        hb_buffer_clear_contents(buffer);
        // The whole line as context, so that a run joins its neighbours as it would in one piece.
        hb_buffer_add_utf32(buffer, reinterpret_cast<const uint32_t*>(codes.data()),
                            static_cast<int>(count), static_cast<unsigned>(run.begin),
                            static_cast<int>(run.end - run.begin));
        hb_buffer_set_direction(buffer, run.level % 2 ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
        hb_buffer_set_script(buffer, run.script);
        hb_buffer_guess_segment_properties(buffer);
        hb_shape(member.shaper, buffer, nullptr, 0);
        unsigned glyph_count = 0;
        const hb_glyph_info_t* infos = hb_buffer_get_glyph_infos(buffer, &glyph_count);
        const hb_glyph_position_t* positions = hb_buffer_get_glyph_positions(buffer, &glyph_count);
        for (unsigned g = 0; g < glyph_count; ++g) {
            layout.glyphs.push_back({run.member, infos[g].codepoint, pen + positions[g].x_offset,
                                     positions[g].y_offset});
            pen += positions[g].x_advance;
        }
    }
    hb_buffer_destroy(buffer);
    layout.advance = pen;
    return layout;
}

TextRenderer::TextRenderer() : faces_(std::make_unique<Faces>()) {}
TextRenderer::~TextRenderer() = default;

Size TextRenderer::measure(const Font& font, std::string_view text) {
    Chain& chain = faces_->chain_for(font);
    const Layout layout = faces_->lay_out(chain, font, text);
    return {ceil_26_6(layout.advance), chain.line_height};
}

TextMask TextRenderer::render(const Font& font, std::string_view text,
                              const std::optional<Rect>& within) {
    Chain& chain = faces_->chain_for(font);
    const Layout layout = faces_->lay_out(chain, font, text);
    // A glyph's ink stays within a few ems of its pen position: those farther from `within` are
    // not rasterised at all.
    const long reach = static_cast<long>(std::ceil(Faces::pixel_size(font) * 4)) * 64;
    const auto near_within = [&](long x) {
        return !within || (x + reach >= within->left * 64L &&
                           x - reach <= (within->left + within->width) * 64L);
    };

    // Each glyph rendered where it stands, at its fraction of a pixel across.
    struct Bitmap {
        int left = 0;
        int top = 0;
        int width = 0;
        int rows = 0;
        std::vector<std::uint8_t> coverage;
    };
    std::vector<Bitmap> bitmaps;
    Rect ink;
    for (const PlacedGlyph& placed : layout.glyphs) {
        FT_Face face = chain.members[placed.member].face;
        if (!near_within(placed.x)) continue;
        if (!face ||
            FT_Load_Glyph(face, placed.glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) {
            continue;
        }
        FT_GlyphSlot slot = face->glyph;
        if (slot->format != FT_GLYPH_FORMAT_OUTLINE) continue;
        const long whole_x = placed.x >> 6;  // floor
        const long whole_y = placed.y >> 6;
        FT_Outline_Translate(&slot->outline, placed.x - whole_x * 64, placed.y - whole_y * 64);
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) continue;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.width == 0 || bitmap.rows == 0) continue;
        const Rect whole{static_cast<int>(whole_x) + slot->bitmap_left,
                         chain.ascent - static_cast<int>(whole_y) - slot->bitmap_top,
                         static_cast<int>(bitmap.width), static_cast<int>(bitmap.rows)};
        const Rect kept = within ? intersection(whole, *within) : whole;
        if (kept.empty()) continue;
        Bitmap each;
        each.left = kept.left;
        each.top = kept.top;
        each.width = kept.width;
        each.rows = kept.height;
        each.coverage.resize(static_cast<std::size_t>(each.width) * each.rows);
        for (int row = 0; row < each.rows; ++row) {
            const unsigned char* source =
                bitmap.buffer +
                static_cast<std::ptrdiff_t>(kept.top - whole.top + row) * bitmap.pitch +
                (kept.left - whole.left);
            std::copy(source, source + each.width,
                      each.coverage.begin() + static_cast<std::ptrdiff_t>(row) * each.width);
        }
        ink = united(ink, Rect{each.left, each.top, each.width, each.rows});
        bitmaps.push_back(std::move(each));
    }

    TextMask mask;
    if (ink.empty()) return mask;
    mask.ink = ink;
    mask.coverage.assign(static_cast<std::size_t>(ink.width) * ink.height, 0);
    for (const Bitmap& each : bitmaps) {
        for (int row = 0; row < each.rows; ++row) {
            std::uint8_t* target =
                mask.coverage.data() +
                static_cast<std::ptrdiff_t>(each.top - ink.top + row) * ink.width +
                (each.left - ink.left);
            const std::uint8_t* source =
                each.coverage.data() + static_cast<std::ptrdiff_t>(row) * each.width;
            // Where glyphs overlap (joined letters, marks) the darker covers.
            for (int column = 0; column < each.width; ++column) {
                target[column] = std::max(target[column], source[column]);
            }
        }
    }
    return mask;
}

}  // namespace tavolune::scene
