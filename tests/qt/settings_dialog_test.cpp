// The settings dialog on Qt: which keys typed in the name field reach the core as what, that the
// field still takes the characters and never Enter, and that the buttons and a close by the
// window system reach the core as they should.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/qt/settings_dialog.h"

namespace tavolune::qt {
namespace {

// The core's handlers of the dialog, recorded; the saver's are never called here.
class RecordingCore final : public Core {
public:
    // One entry for each call, in the order the calls came, so a key reported twice or out of
    // order fails the comparisons below.
    std::vector<NameKey> keys;
    int oks = 0;
    int cancels = 0;
    void on_load() override {}
    void on_shown() override {}
    void on_resize() override {}
    void on_tick() override {}
    void on_key_down() override {}
    void on_mouse(MouseAction, int, int) override {}
    void on_close() override {}
    const SaverScene& saver_scene() const override { return scene_; }
    const SaverWindows& saver_windows() const override { return windows_; }
    void on_monitors_changed() override {}
    void on_cover_mouse(std::size_t, MouseAction, int, int) override {}
    void on_dialog_load() override {}
    void on_ok() override { ++oks; }
    void on_cancel() override { ++cancels; }
    void on_name_key(NameKey key) override { keys.push_back(key); }

private:
    // Default-made and never changed; they are members so that the references handed out above
    // stay valid as long as the core does.
    SaverScene scene_;
    SaverWindows windows_;
};

// Runs the dialog modally, does `what` inside its loop, then unloads it unless `what` did.
void while_open(SettingsDialog& dialog, const std::function<void()>& what) {
    // Queued before the dialog opens, the zero timer fires once the modal loop handles events.
    // Capturing by reference works because this function stays in run_modal() while the lambda
    // runs.
    QTimer::singleShot(0, &dialog, [&] {
        what();
        // Ends the modal loop, so that run_modal() below returns and the test can go on to its
        // checks.
        dialog.unload();
    });
    dialog.run_modal();
}

QLineEdit* name_field(SettingsDialog& dialog) {
    // Searched by type alone, through nested children too: the tests count on the name field being
    // the dialog's only line edit. Without one the result is null.
    return dialog.findChild<QLineEdit*>();
}

struct KeyCase {
    const char* name;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // Empty when the core must hear nothing of the key.
    std::optional<NameKey> heard;
    // GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its
    // raw bytes.
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class NameKeyTest : public ::testing::TestWithParam<KeyCase> {};

TEST_P(NameKeyTest, TheKeyReachesTheCoreAsWhatItIs) {
    const KeyCase& c = GetParam();
    RecordingCore core;
    SettingsDialog dialog(core);
    // A click is a press and a release, yet exactly one entry is expected: the release must not be
    // reported as a second key.
    while_open(dialog, [&] { QTest::keyClick(name_field(dialog), c.key, c.modifiers); });
    if (c.heard) {
        // Fatal, since indexing an empty vector on the next line would be undefined.
        ASSERT_EQ(core.keys.size(), 1u);
        EXPECT_EQ(core.keys[0], *c.heard);
    } else {
        EXPECT_TRUE(core.keys.empty());
    }
}

// Each case's name becomes part of its test's name, so it must be unique and made of letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Keys, NameKeyTest,
    ::testing::Values(KeyCase{"Return", Qt::Key_Return, Qt::NoModifier, NameKey::enter},
                      KeyCase{"KeypadEnter", Qt::Key_Enter, Qt::KeypadModifier, NameKey::enter},
                      KeyCase{"ShiftReturn", Qt::Key_Return, Qt::ShiftModifier, NameKey::enter},
                      KeyCase{"CtrlReturnTypesALineFeed", Qt::Key_Return, Qt::ControlModifier,
                              NameKey::character},
                      KeyCase{"CtrlShiftReturn", Qt::Key_Return,
                              Qt::ControlModifier | Qt::ShiftModifier, std::nullopt},
                      KeyCase{"Letter", Qt::Key_A, Qt::NoModifier, NameKey::character},
                      KeyCase{"AltLetter", Qt::Key_A, Qt::AltModifier, std::nullopt},
                      KeyCase{"Tab", Qt::Key_Tab, Qt::NoModifier, std::nullopt},
                      KeyCase{"Escape", Qt::Key_Escape, Qt::NoModifier, std::nullopt},
                      KeyCase{"Shift", Qt::Key_Shift, Qt::ShiftModifier, std::nullopt}),
    [](const ::testing::TestParamInfo<KeyCase>& each) { return std::string(each.param.name); });

TEST(SettingsDialog, TheFieldTakesCharactersButNeverEnter) {
    RecordingCore core;
    SettingsDialog dialog(core);
    std::string typed;
    while_open(dialog, [&] {
        // Setting the text is no key press, so it adds nothing to the keys, and it leaves the
        // cursor at the end: "Ann" and the typed "e!" give "Anne!".
        name_field(dialog)->setText(QStringLiteral("Ann"));
        QTest::keyClicks(name_field(dialog), QStringLiteral("e!"));
        QTest::keyClick(name_field(dialog), Qt::Key_Return);
        typed = dialog.control_text(DialogControl::name_field);
    });
    EXPECT_EQ(typed, "Anne!");
    EXPECT_EQ(core.keys,
              (std::vector<NameKey>{NameKey::character, NameKey::character, NameKey::enter}));
}

TEST(SettingsDialog, TheButtonsAreOkAndCancelAndAWindowCloseIsNeither) {
    RecordingCore core;
    SettingsDialog dialog(core);
    // Starts as the failing value, so the test cannot pass if the lambda never runs.
    bool up_after_close = true;
    while_open(dialog, [&] {
        // OK and Cancel, the dialog's two buttons.
        for (QPushButton* button : dialog.findChildren<QPushButton*>()) button->click();
        dialog.close();  // as the window manager's close button does
        // Taken before while_open() unloads the dialog, so a false here comes from the close
        // alone.
        up_after_close = dialog.up();
    });
    EXPECT_EQ(core.oks, 1);
    EXPECT_EQ(core.cancels, 1);
    EXPECT_FALSE(up_after_close);
}

TEST(SettingsDialog, ClosedByTheSystemWhileAMessageIsOpenBothGo) {
    RecordingCore core;
    SettingsDialog dialog(core);
    bool message_was_open = false;
    while_open(dialog, [&] {
        // Queued first because show_message() blocks: the timer fires in the message's own loop,
        // when the active modal widget is the message and no longer the dialog. Closing must end
        // that inner loop as well, or show_message() would not return and the test would hang.
        QTimer::singleShot(0, &dialog, [&] {
            message_was_open = QApplication::activeModalWidget() != &dialog &&
                               QApplication::activeModalWidget() != nullptr;
            dialog.close_by_system();
        });
        dialog.show_message("The name could not be stored");  // returns once closed
    });
    EXPECT_TRUE(message_was_open);
    EXPECT_FALSE(dialog.up());
}

}  // namespace
}  // namespace tavolune::qt

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // No display: Qt's offscreen platform, whatever the environment names.
    char program[] = "tavolune_qt_tests", option[] = "-platform", platform[] = "offscreen";
    // QApplication keeps using the argument count and array, so both are locals declared before it
    // and outlive it. The strings are writable arrays because it takes char**.
    char* qt_arguments[] = {program, option, platform, nullptr};
    int qt_count = 3;
    QApplication application(qt_count, qt_arguments);
    return RUN_ALL_TESTS();
}
