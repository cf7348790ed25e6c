// frmConfig: centring, the stored name in the field, OK, Enter, Cancel and a system close.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "app/program.h"
#include "app/settings.h"
#include "config/design.h"
#include "tests/scripted_runtime.h"

namespace tavolune::config {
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
    EXPECT_FALSE(rt.form1_shown);
    EXPECT_EQ(rt.show_cursor_calls, 0);
}

void clear(ScriptedRuntime& r) { r.txt_name.clear(); }

INSTANTIATE_TEST_SUITE_P(
    Sessions, DialogTest,
    ::testing::Values(
        DialogCase{"OK stores what was typed", std::nullopt,
                   [](ScriptedRuntime& r) { r.type("Alice"); r.click_ok(); }, "Alice"},
        DialogCase{"Enter in the field acts as OK", "Old",
                   [](ScriptedRuntime& r) { clear(r); r.type("Bob\r"); }, "Bob"},
        DialogCase{"the field opens with the stored name", "Carol",
                   [](ScriptedRuntime& r) { r.type("ine"); r.click_ok(); }, "Caroline"},
        DialogCase{"spaces are kept as typed", std::nullopt,
                   [](ScriptedRuntime& r) { r.type("  Dee "); r.key_press(13); }, "  Dee "},
        DialogCase{"a cleared field stores the empty name", "Eve",
                   [](ScriptedRuntime& r) { clear(r); r.click_ok(); }, ""},
        DialogCase{"Cancel stores nothing", "Fay",
                   [](ScriptedRuntime& r) { r.type("xyz"); r.click_cancel(); }, "Fay"},
        DialogCase{"Cancel leaves an absent setting absent", std::nullopt,
                   [](ScriptedRuntime& r) { r.type("xyz"); r.click_cancel(); }, std::nullopt},
        DialogCase{"a system close stores nothing", std::nullopt,
                   [](ScriptedRuntime& r) { r.type("xyz"); r.close_dialog_by_system(); },
                   std::nullopt},
        DialogCase{"Escape does nothing", "Gus",
                   [](ScriptedRuntime& r) {
                       r.type("xyz");
                       r.key_press(27);
                       EXPECT_TRUE(r.dialog_open);
                       r.click_cancel();
                   },
                   "Gus"}));

TEST(Dialog, OpensCentredWithAnEmptyFieldWhenNoNameIsStored) {
    ScriptedRuntime rt;
    rt.arguments = "/C";
    rt.screen_twips = {15360, 11520};
    rt.dialog_outer_twips = {2971, 2224};
    std::string field = "unset";
    rt.dialog_script = [&](ScriptedRuntime& r) {
        field = r.txt_name;
        r.click_cancel();
    };
    Program program(rt);
    rt.start(program);
    EXPECT_EQ(field, "");
    ASSERT_TRUE(rt.dialog_position.has_value());
    EXPECT_DOUBLE_EQ(rt.dialog_position->first, (15360 - 2971) / 2.0);
    EXPECT_DOUBLE_EQ(rt.dialog_position->second, (11520 - 2224) / 2.0);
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
        EXPECT_EQ(r.txt_name, "Halice");
        r.key_press(13);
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
    EXPECT_EQ(k_controls[0].id, ConfigControl::lblName);
    EXPECT_EQ(k_controls[1].id, ConfigControl::txtName);
    EXPECT_EQ(k_controls[2].id, ConfigControl::cmdOK);
    EXPECT_EQ(k_controls[3].id, ConfigControl::cmdCancel);
    EXPECT_EQ(k_controls[4].id, ConfigControl::Label1);
    // Every control lies inside the client area.
    for (const ControlDesign& c : k_controls) {
        EXPECT_LE(c.left + c.width, k_client_twips.width);
        EXPECT_LE(c.top + c.height, k_client_twips.height);
    }
}

}  // namespace
}  // namespace tavolune::config
