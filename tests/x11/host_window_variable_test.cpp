// The variable a saver daemon names its window in, and what is a valid X window id.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/x11/host_window_variable.h"

namespace tavolune::x11 {
namespace {

struct WindowIdCase {
    const char* text;
    std::optional<HostWindowId> id;
    friend void PrintTo(const WindowIdCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
};

class WindowIdTest : public ::testing::TestWithParam<WindowIdCase> {};

TEST_P(WindowIdTest, DecimalOrHexadecimalAndNothingElse) {
    EXPECT_EQ(parse_window_id(GetParam().text), GetParam().id);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WindowIdTest,
    ::testing::Values(
        // As daemons write them: hexadecimal with upper-case digits, or decimal.
        WindowIdCase{"0x1A00007", 0x1A00007}, WindowIdCase{"0X1a00007", 0x1A00007},
        WindowIdCase{"27262983", 27262983}, WindowIdCase{"0x000001", 1}, WindowIdCase{"007", 7},
        WindowIdCase{"4294967295", 0xFFFFFFFF}, WindowIdCase{"0xFFFFFFFF", 0xFFFFFFFF},
        // No window at all: X's None.
        WindowIdCase{"0", std::nullopt}, WindowIdCase{"0x0", std::nullopt},
        // Beyond 32 bits, however many digits.
        WindowIdCase{"4294967296", std::nullopt}, WindowIdCase{"0x100000000", std::nullopt},
        WindowIdCase{"99999999999999999999999999", std::nullopt},
        WindowIdCase{"0x00000000000000000000000001", 1},
        // Not a number.
        WindowIdCase{"", std::nullopt}, WindowIdCase{"0x", std::nullopt},
        WindowIdCase{"x1A", std::nullopt}, WindowIdCase{"1A00007", std::nullopt},
        WindowIdCase{"0x1G", std::nullopt}, WindowIdCase{"-1", std::nullopt},
        WindowIdCase{"+1", std::nullopt}, WindowIdCase{"0x-1", std::nullopt},
        WindowIdCase{" 0x1A", std::nullopt}, WindowIdCase{"0x1A ", std::nullopt},
        WindowIdCase{"0x1A\n", std::nullopt}, WindowIdCase{"1e3", std::nullopt},
        WindowIdCase{"0b101", std::nullopt}, WindowIdCase{"12.0", std::nullopt},
        WindowIdCase{"\xD9\xA3", std::nullopt}));  // an Arabic-Indic digit three

TEST(HostWindowMessages, SayWhatTheVariableHoldsInOneLine) {
    EXPECT_EQ(invalid_host_window_message(""),
              "XSCREENSAVER_WINDOW is set but empty; it must name the X window to draw into");
    EXPECT_EQ(invalid_host_window_message("window-7"),
              "XSCREENSAVER_WINDOW is \"window-7\", which is not an X window id (decimal, or "
              "hexadecimal after 0x)");
    // Control characters, quotes and bytes beyond ASCII are shown escaped: the line stays one line.
    EXPECT_EQ(
        invalid_host_window_message("0x1\n\"\\\xC3\xA9"),
        "XSCREENSAVER_WINDOW is \"0x1\\x0A\\x22\\x5C\\xC3\\xA9\", which is not an X window id "
        "(decimal, or hexadecimal after 0x)");
    const std::string shown = invalid_host_window_message(std::string(1000, '9') + "z");
    EXPECT_NE(shown.find("\"" + std::string(64, '9') + "...\""), std::string::npos) << shown;
    EXPECT_EQ(
        unusable_host_window_message("there is no window 0x42 on :3"),
        "cannot draw into the window XSCREENSAVER_WINDOW names: there is no window 0x42 on :3");
}

}  // namespace
}  // namespace tavolune::x11
