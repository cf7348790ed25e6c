// The saver's lines without a toolkit: what measure says is the box render draws in, at the size
// the points ask for, in any script, in the order a reader of that script reads.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/scene/text_renderer.h"

namespace tavolune::scene {
namespace {

const Font k_line{"Times New Roman", 24, true};

// The coverage at (x, y) of the line's box; 0 outside the ink.
int coverage_at(const TextMask& mask, int x, int y) {
    if (!mask.ink.contains(x, y)) return 0;
    return mask.coverage[static_cast<std::size_t>(y - mask.ink.top) * mask.ink.width +
                         (x - mask.ink.left)];
}

int total_ink(const TextMask& mask) {
    int sum = 0;
    for (const auto value : mask.coverage) sum += value;
    return sum;
}

// Whether every inked pixel of `part`, drawn alone at the box's start, is drawn the same in
// `whole`: `part` is what stands first, at the left, of `whole`.
bool stands_at_the_left_of(const TextMask& part, const TextMask& whole) {
    if (part.ink.empty()) return false;
    for (int y = part.ink.top; y < part.ink.top + part.ink.height; ++y) {
        for (int x = part.ink.left; x < part.ink.left + part.ink.width; ++x) {
            if (coverage_at(part, x, y) != coverage_at(whole, x, y)) return false;
        }
    }
    return true;
}

class TextRendererTest : public ::testing::Test {
protected:
    TextRenderer renderer;
};

TEST_F(TextRendererTest, TheInkOfAnyScriptStandsInTheBoxMeasureGives) {
    const std::vector<std::string> texts = {"Hello, World!",
                                            "Merry Christmas, Ann",
                                            "日本語の名前",
                                            "مرحبا بالعالم",
                                            "שלום עולם",
                                            "Zoë & 李雷 & سارة & דנה",
                                            "x"};
    int line_height = 0;
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        const Size box = renderer.measure(k_line, text);
        const TextMask mask = renderer.render(k_line, text);
        ASSERT_FALSE(mask.ink.empty());
        ASSERT_EQ(mask.coverage.size(), static_cast<std::size_t>(mask.ink.width) * mask.ink.height);
        if (line_height == 0) line_height = box.height;
        EXPECT_EQ(box.height, line_height) << "one font, one line height";
        // A glyph may stand out of its advance by a pixel or two (a bold serif's overhang), no
        // more.
        EXPECT_GE(mask.ink.left, -3);
        EXPECT_LE(mask.ink.left + mask.ink.width, box.width + 3);
        EXPECT_GE(mask.ink.top, -2);
        EXPECT_LE(mask.ink.top + mask.ink.height, box.height + 2);
        EXPECT_GT(mask.ink.width, box.width / 2) << "the ink spans the box";
    }
}

TEST_F(TextRendererTest, ThePointsAreNinetySixthsOfAnInchAndTheBoxGrowsWithTheText) {
    // 72 points are 96 pixels: a serif's line is a little higher than its em, its capital H
    // about two thirds of it.
    const Font large{"Times New Roman", 72, true};
    const Size box = renderer.measure(large, "H");
    EXPECT_GE(box.height, 96);
    EXPECT_LE(box.height, 96 * 13 / 10);
    const TextMask h = renderer.render(large, "H");
    EXPECT_GE(h.ink.height, 58);
    EXPECT_LE(h.ink.height, 70);
    // Twice the points, twice the pixels (to a pixel's rounding).
    const Size doubled = renderer.measure({"Times New Roman", 144, true}, "H");
    EXPECT_NEAR(doubled.height, 2 * box.height, 2);
    EXPECT_NEAR(doubled.width, 2 * box.width, 2);

    EXPECT_LT(renderer.measure(k_line, "Ann").width, renderer.measure(k_line, "Anne").width);
    // Bold is wider than regular.
    EXPECT_GT(renderer.measure(k_line, "Merry Christmas").width,
              renderer.measure({"Times New Roman", 24, false}, "Merry Christmas").width);
}

TEST_F(TextRendererTest, AnEmptyLineHasTheLineHeightAndNoInk) {
    const Size box = renderer.measure(k_line, "");
    EXPECT_EQ(box.width, 0);
    EXPECT_EQ(box.height, renderer.measure(k_line, "x").height);
    EXPECT_TRUE(renderer.render(k_line, "").ink.empty());
    EXPECT_TRUE(renderer.render(k_line, "   ").ink.empty());
    EXPECT_GT(renderer.measure(k_line, "   ").width, 0);
}

TEST_F(TextRendererTest, CharactersTheFaceLacksComeFromAFaceThatHasThem) {
    // Two different ideographs draw differently: neither is the missing glyph's box.
    const TextMask first = renderer.render(k_line, "漢");
    const TextMask second = renderer.render(k_line, "字");
    ASSERT_FALSE(first.ink.empty());
    ASSERT_FALSE(second.ink.empty());
    EXPECT_NE(first.coverage, second.coverage);
    // So do two Arabic and two Hebrew letters.
    EXPECT_NE(renderer.render(k_line, "ب").coverage, renderer.render(k_line, "ج").coverage);
    EXPECT_NE(renderer.render(k_line, "ש").coverage, renderer.render(k_line, "ל").coverage);
    // The Latin letters before them keep the face asked for: drawn as on their own.
    EXPECT_TRUE(
        stands_at_the_left_of(renderer.render(k_line, "Ann"), renderer.render(k_line, "Ann 漢字")));
    // A malformed byte is one replacement character, not the end of the line.
    EXPECT_GT(renderer
                  .measure(k_line,
                           "a\xff"
                           "b")
                  .width,
              renderer.measure(k_line, "ab").width);
}

TEST_F(TextRendererTest, ALineRenderedWithinAnAreaIsTheWholeLinesInkThere) {
    const std::string text = "Merry Christmas, Ann, and a happy new year";
    const TextMask whole = renderer.render(k_line, text);
    const Rect within{120, 0, 150, renderer.measure(k_line, text).height};
    const TextMask part = renderer.render(k_line, text, within);
    ASSERT_FALSE(part.ink.empty());
    EXPECT_GE(part.ink.left, within.left);
    EXPECT_LE(part.ink.left + part.ink.width, within.left + within.width);
    for (int y = whole.ink.top; y < whole.ink.top + whole.ink.height; ++y) {
        for (int x = within.left; x < within.left + within.width; ++x) {
            ASSERT_EQ(coverage_at(part, x, y), coverage_at(whole, x, y)) << x << ", " << y;
        }
    }
    EXPECT_TRUE(renderer.render(k_line, text, Rect{5000, 0, 100, 40}).ink.empty());
}

struct OrderCase {
    const char* name;
    const char* first;  // in logical order
    const char* second;
    bool right_to_left;
    friend void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }
};

class TextOrderTest : public TextRendererTest, public ::testing::WithParamInterface<OrderCase> {};

// Letters that do not join, so that each is drawn alone as it is in the pair: in a right-to-left
// script the first letter read stands at the right, the second at the box's start.
TEST_P(TextOrderTest, TheFirstLetterReadStandsWhereItsReaderBegins) {
    const OrderCase& c = GetParam();
    const TextMask pair = renderer.render(k_line, std::string(c.first) + c.second);
    const TextMask first = renderer.render(k_line, c.first);
    const TextMask second = renderer.render(k_line, c.second);
    EXPECT_EQ(stands_at_the_left_of(c.right_to_left ? second : first, pair), true);
    EXPECT_EQ(stands_at_the_left_of(c.right_to_left ? first : second, pair), false);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, TextOrderTest,
    ::testing::Values(OrderCase{"Latin", "H", "N", false},
                      OrderCase{"Hebrew", "א", "ב", true},  // alef, bet
                      OrderCase{"Arabic", "ا", "د", true},  // alef, dal: neither joins the next
                      OrderCase{"Chinese", "李", "雷", false}),
    [](const ::testing::TestParamInfo<OrderCase>& each) { return std::string(each.param.name); });

TEST_F(TextRendererTest, ARightToLeftNameInALeftToRightLineKeepsItsPlaceInTheLine) {
    // "Hi " stays first at the left; the Hebrew word after it is drawn to its right, reversed.
    const TextMask line = renderer.render(k_line, "Hi אב");
    EXPECT_TRUE(stands_at_the_left_of(renderer.render(k_line, "Hi "), line));
    const int hi = renderer.measure(k_line, "Hi ").width;
    int ink_right_of_hi = 0;
    for (int y = line.ink.top; y < line.ink.top + line.ink.height; ++y) {
        for (int x = hi + 1; x < line.ink.left + line.ink.width; ++x)
            ink_right_of_hi += coverage_at(line, x, y);
    }
    EXPECT_GT(ink_right_of_hi, total_ink(renderer.render(k_line, "א")));
}

}  // namespace
}  // namespace tavolune::scene
