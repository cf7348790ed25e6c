// The settings dialog: centring, the stored name in the field, OK, Enter, Cancel and a system
// close.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "core/program.h"
#include "core/settings.h"
#include "core/dialog/design.h"
#include "core/dialog/layout.h"
#include "tests/core/scripted_runtime.h"

namespace tavolune::dialog {
namespace {

using testing::ScriptedRuntime;

struct DialogCase {
    const char* why;
    std::optional<std::string> stored_before;
    std::function<void(ScriptedRuntime&)> user;
    std::optional<std::string> stored_after;
    friend void PrintTo(const DialogCase& c, std::ostream* os) { *os << c.why; }
};

class DialogTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogTest, StoresOnlyOnOkOrEnter) {
    const DialogCase& c = GetParam();
    ScriptedRuntime rt;
    rt.arguments = "/c";
    if (c.stored_before) rt.settings[{"Tavolune", "UserName", "UserName"}] = *c.stored_before;
    rt.dialog_script = c.user;
    Program program(rt);
    rt.start(program);

    EXPECT_EQ(rt.stored(k_user_name_setting), c.stored_after) << c.why;
    EXPECT_TRUE(rt.ended);
    EXPECT_FALSE(rt.saver_shown);
    EXPECT_EQ(rt.pointer_calls, 0);
}

void clear(ScriptedRuntime& r) {
    r.name_field.clear();
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, DialogTest,
    ::testing::Values(DialogCase{"OK stores what was typed", std::nullopt,
                                 [](ScriptedRuntime& r) {
                                     r.type("Alice");
                                     r.click_ok();
                                 },
                                 "Alice"},
                      DialogCase{"Enter in the field acts as OK", "Old",
                                 [](ScriptedRuntime& r) {
                                     clear(r);
                                     r.type("Bob\r");
                                 },
                                 "Bob"},
                      DialogCase{"the field opens with the stored name", "Carol",
                                 [](ScriptedRuntime& r) {
                                     r.type("ine");
                                     r.click_ok();
                                 },
                                 "Caroline"},
                      DialogCase{"spaces are kept as typed", std::nullopt,
                                 [](ScriptedRuntime& r) {
                                     r.type("  Dee ");
                                     r.key_press(NameKey::enter);
                                 },
                                 "  Dee "},
                      DialogCase{"a cleared field stores the empty name", "Eve",
                                 [](ScriptedRuntime& r) {
                                     clear(r);
                                     r.click_ok();
                                 },
                                 ""},
                      DialogCase{"Cancel stores nothing", "Fay",
                                 [](ScriptedRuntime& r) {
                                     r.type("xyz");
                                     r.click_cancel();
                                 },
                                 "Fay"},
                      DialogCase{"Cancel leaves an absent setting absent", std::nullopt,
                                 [](ScriptedRuntime& r) {
                                     r.type("xyz");
                                     r.click_cancel();
                                 },
                                 std::nullopt},
                      DialogCase{"a system close stores nothing", std::nullopt,
                                 [](ScriptedRuntime& r) {
                                     r.type("xyz");
                                     r.close_dialog_by_system();
                                 },
                                 std::nullopt},
                      DialogCase{"Escape does nothing", "Gus",
                                 [](ScriptedRuntime& r) {
                                     r.type("xyz");
                                     r.type("\x1b");
                                     EXPECT_TRUE(r.dialog_open);
                                     r.click_cancel();
                                 },
                                 "Gus"}));

TEST(Dialog, OpensCentredWithAnEmptyFieldWhenNoNameIsStored) {
    ScriptedRuntime rt;
    rt.arguments = "/C";
    rt.monitor_list = {{{0, 0, 1024, 768}, true}};
    rt.dialog_frame = {7, 30};  // outer 199 x 153 around the laid-out client area of 192 x 123
    std::string field = "unset";
    rt.dialog_script = [&](ScriptedRuntime& r) {
        field = r.name_field;
        r.click_cancel();
    };
    Program program(rt);
    rt.start(program);
    EXPECT_EQ(field, "");
    // (1024 - 199) / 2 = 412.5 and (768 - 153) / 2 = 307.5: halves go to the next pixel.
    EXPECT_EQ(rt.dialog_position, (Point{413, 308}));
}

// The dialog as the core lays it out at one DPI: the client area and a few controls in pixels.
struct DpiCase {
    Dpi dpi;
    Size client;
    Rect name_field;
    Rect cmd_cancel;
    Rect greeting;
    friend void PrintTo(const DpiCase& c, std::ostream* os) {
        *os << c.dpi.x << "x" << c.dpi.y << " dpi";
    }
};

ScriptedRuntime opened_dialog(Dpi dpi, int font_points = 8) {
    ScriptedRuntime rt;
    rt.arguments = "/C";
    rt.dpi = dpi;
    rt.dialog_font_points = font_points;
    rt.dialog_script = [](ScriptedRuntime& r) { r.click_cancel(); };
    Program program(rt);
    rt.start(program);
    return rt;
}

class DialogDpiTest : public ::testing::TestWithParam<DpiCase> {};

TEST_P(DialogDpiTest, TurnsTheDesignsTwipsIntoPixelsWithOneRounding) {
    const DpiCase& c = GetParam();
    const ScriptedRuntime rt = opened_dialog(c.dpi);
    EXPECT_EQ(rt.dialog_client, c.client);
    EXPECT_EQ(rt.control_places.at(DialogControl::name_field), c.name_field);
    EXPECT_EQ(rt.control_places.at(DialogControl::cancel_button), c.cmd_cancel);
    EXPECT_EQ(rt.control_places.at(DialogControl::title), c.greeting);
    EXPECT_EQ(rt.control_places.size(), k_controls.size());
}

INSTANTIATE_TEST_SUITE_P(
    Screens, DialogDpiTest,
    ::testing::Values(
        DpiCase{{96, 96}, {192, 123}, {48, 56, 129, 19}, {104, 88, 73, 25}, {16, 8, 161, 41}},
        DpiCase{{120, 120}, {240, 154}, {60, 70, 161, 24}, {130, 110, 91, 31}, {20, 10, 201, 51}},
        DpiCase{{144, 144}, {288, 185}, {72, 84, 193, 29}, {156, 132, 109, 37}, {24, 12, 241, 61}},
        DpiCase{{144, 96}, {288, 123}, {72, 56, 193, 19}, {156, 88, 109, 25}, {24, 8, 241, 41}}));

struct FitCase {
    const char* why;
    Dpi dpi;
    int font_points;  // test metrics: "Name" is 2 * points wide and 2 * points high
    Rect label;
    friend void PrintTo(const FitCase& c, std::ostream* os) { *os << c.why; }
};

class NameLabelFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(NameLabelFitTest, TakesItsTextsSizeKeepingTheRightEdgeAndTheTop) {
    const FitCase& c = GetParam();
    const ScriptedRuntime rt = opened_dialog(c.dpi, c.font_points);
    EXPECT_EQ(rt.control_places.at(DialogControl::name_label), c.label) << c.why;
}

// The design box of the name label: 16, 56, 30 x 13 at 96 dpi (right edge 46); 24, 84, 44 x 29 at
// 144.
INSTANTIATE_TEST_SUITE_P(
    Fonts, NameLabelFitTest,
    ::testing::Values(
        FitCase{"a small font: narrower and taller than the box", {96, 96}, 8, {30, 56, 16, 16}},
        FitCase{"a wide font: wider than the box, grown leftwards", {96, 96}, 20, {6, 56, 40, 40}},
        FitCase{"at 144 dpi, from that DPI's box", {144, 144}, 12, {44, 84, 24, 24}}));

TEST(DialogLayout, AFittedLabelKeepsTheEdgeItsTextIsAlignedTo) {
    // (alignment, measured width, place): the box is 16..46 across at 96 dpi.
    const struct {
        Align align;
        int width;
        Rect place;
    } cases[] = {
        {Align::left, 40, {16, 56, 40, 13}},
        {Align::right, 40, {6, 56, 40, 13}},
        {Align::centre, 16, {23, 56, 16, 13}},
        {Align::centre, 19, {22, 56, 19, 13}},  // 5.5 pixels each side: a half goes right
        {Align::centre, 41, {11, 56, 41, 13}},  // 5.5 pixels out on each side, likewise
    };
    for (const auto& c : cases) {
        const ControlDesign label{DialogControl::name_label,
                                  ControlKind::label,
                                  "Name",
                                  240,
                                  840,
                                  444,
                                  192,
                                  c.align,
                                  {},
                                  true};
        const ControlDesign field{DialogControl::name_field,
                                  ControlKind::text_field,
                                  "",
                                  720,
                                  840,
                                  1932,
                                  288,
                                  Align::left,
                                  {},
                                  false};
        const ControlDesign designs[] = {label, field};
        int measured = 0;
        const DialogLayout layout =
            lay_out({2880, 1848}, designs, Dpi{96, 96}, [&](const ControlDesign& d) {
                ++measured;
                EXPECT_EQ(d.id, DialogControl::name_label);
                return Size{c.width, 13};
            });
        ASSERT_EQ(layout.controls.size(), 2u);
        EXPECT_EQ(layout.controls[0], c.place) << "width " << c.width;
        EXPECT_EQ(layout.controls[1], (Rect{48, 56, 129, 19}));  // not self-sizing: its box
        EXPECT_EQ(measured, 1);
    }
}

TEST(DialogLayout, RoundsHalfPixelsAwayFromZero) {
    EXPECT_EQ(twips_to_pixels(7.5, 96), 1);   // 0.5 px
    EXPECT_EQ(twips_to_pixels(22.5, 96), 2);  // 1.5 px
    EXPECT_EQ(twips_to_pixels(7.4, 96), 0);
    EXPECT_EQ(twips_to_pixels(-7.5, 96), -1);
}

TEST(Dialog, ARefusedWriteIsShownAndKeepsTheDialogOpenWithTheTypedText) {
    ScriptedRuntime rt;
    rt.arguments = "/C";
    rt.settings[{"Tavolune", "UserName", "UserName"}] = "Hal";
    rt.refuse_writes = "the disk is full";
    rt.dialog_script = [](ScriptedRuntime& r) {
        r.type("ice");
        r.click_ok();
        EXPECT_TRUE(r.dialog_open);
        EXPECT_EQ(r.name_field, "Halice");
        r.key_press(NameKey::enter);
        EXPECT_TRUE(r.dialog_open);
        r.refuse_writes.reset();
        r.click_ok();
    };
    Program program(rt);
    rt.start(program);
    ASSERT_EQ(rt.messages.size(), 2u);
    EXPECT_NE(rt.messages[0].find("the disk is full"), std::string::npos) << rt.messages[0];
    EXPECT_EQ(rt.stored(k_user_name_setting), "Halice");
}

TEST(Dialog, TheDesignHoldsTheLayoutInTabOrder) {
    ASSERT_EQ(k_controls.size(), 5u);
    EXPECT_EQ(k_controls[0].id, DialogControl::name_label);
    EXPECT_EQ(k_controls[1].id, DialogControl::name_field);
    EXPECT_EQ(k_controls[2].id, DialogControl::ok_button);
    EXPECT_EQ(k_controls[3].id, DialogControl::cancel_button);
    EXPECT_EQ(k_controls[4].id, DialogControl::title);
    // Every control lies inside the client area.
    for (const ControlDesign& c : k_controls) {
        EXPECT_LE(c.left + c.width, k_client_twips.width);
        EXPECT_LE(c.top + c.height, k_client_twips.height);
    }
}

// What assistive technology is told: the field is named by its label, which Windows finds as the
// control just before it; the description is a label's text.
TEST(Dialog, TheDesignNamesTheFieldByTheLabelJustBeforeIt) {
    for (std::size_t i = 0; i < k_controls.size(); ++i) {
        if (!k_controls[i].label_for) continue;
        EXPECT_EQ(k_controls[i].kind, ControlKind::label);
        ASSERT_LT(i + 1, k_controls.size());
        EXPECT_EQ(k_controls[i + 1].id, *k_controls[i].label_for);
        EXPECT_NE(k_controls[i + 1].kind, ControlKind::label);
    }
    EXPECT_EQ(k_controls[0].label_for, DialogControl::name_field);
    const auto description =
        std::find_if(k_controls.begin(), k_controls.end(),
                     [](const ControlDesign& c) { return c.id == k_description; });
    ASSERT_NE(description, k_controls.end());
    EXPECT_EQ(description->kind, ControlKind::label);
}

}  // namespace
}  // namespace tavolune::dialog
