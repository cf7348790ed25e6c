// Fuzzes the start-up and the saver's input handling: arbitrary argument texts, a running
// instance or none, and any sequence of ticks, keys, mouse events, resizes and dialog actions.
// Checks what must hold whatever happens: the mode follows the argument text alone, the pointer
// is never left hidden by a saver that ended, and the saver ends exactly at the first key or the
// fourth press or movement (a move to elsewhere than the last reported place) that lands off the
// visible text lines.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <optional>
#include <string>

#include "core/program.h"
#include "tests/core/scripted_runtime.h"

using tavolune::MouseAction;
using tavolune::Point;
using tavolune::Program;
using tavolune::Rect;
using tavolune::testing::ScriptedRuntime;

namespace {

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

// An oracle written independently of the program's own case handling: 's' the saver, 'c' the
// dialog, 'h' the help (of a program that answers on its command line), 'x' nothing.
char expected_mode(const std::string& argument, bool command_line) {
    if (command_line && argument == "--help") return 'h';
    if (argument.size() != 2 || argument[0] != '/') return 'x';
    if (argument[1] == 's' || argument[1] == 'S') return 's';
    if (argument[1] == 'c' || argument[1] == 'C') return 'c';
    return 'x';
}

bool on_visible_label(const ScriptedRuntime& rt, int x, int y) {
    const auto& s = rt.scene();
    return (s.greeting.visible && s.greeting.bounds.contains(x, y)) ||
           (s.countdown.visible && s.countdown.bounds.contains(x, y));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Layout: flags byte, argument length, argument bytes, then two-byte events.
    if (size < 2) return 0;
    const bool other_instance = (data[0] & 1) != 0;
    const bool named = (data[0] & 2) != 0;
    const bool command_line = (data[0] & 8) != 0;
    std::size_t arg_len = data[1] % 8;
    if (arg_len > size - 2) arg_len = size - 2;
    const std::string argument(reinterpret_cast<const char*>(data + 2), arg_len);
    std::size_t pos = 2 + arg_len;

    ScriptedRuntime rt;
    rt.arguments = argument;
    rt.other_instance = other_instance;
    rt.command_line = command_line;
    if (named) rt.settings[{"Tavolune", "UserName", "UserName"}] = "Zed";
    rt.clock = {1999 + (data[0] >> 4), 1 + (data[0] >> 2) % 12, 28, 23, 59, 50};
    // The pointer rests on the grid the mouse events below use, or nowhere known.
    if (data[0] & 4)
        rt.pointer.reset();
    else
        rt.pointer = Point{(data[0] >> 3) * 4, (data[0] & 3) * 24};
    std::string typed;
    rt.dialog_script = [&](ScriptedRuntime& r) {
        for (std::size_t i = pos; i < size && r.dialog_open; ++i) {
            switch (data[i] % 5) {
                case 0:
                    r.click_ok();
                    break;
                case 1:
                    r.click_cancel();
                    break;
                case 2:
                    r.close_dialog_by_system();
                    break;
                case 3:
                    r.key_press(data[i] & 8 ? tavolune::NameKey::enter
                                            : tavolune::NameKey::character);
                    break;
                default:
                    r.type("a");
                    break;
            }
        }
        if (r.dialog_open) r.click_cancel();
    };
    Program program(rt);
    rt.start(program);

    const char asked = expected_mode(argument, command_line);
    // The answer on the command line comes first; another instance stops only the two modes.
    const char mode = other_instance && (asked == 's' || asked == 'c') ? 'x' : asked;
    check(rt.saver_shown == (mode == 's'), "saver is shown exactly in saver mode");
    const bool answered = command_line && (asked == 'h' || asked == 'x');
    check(rt.said.has_value() == answered, "a program with a command line answers exactly there");
    if (answered) {
        const bool help = asked == 'h';
        check(rt.said->exit_status == (help ? 0 : 2) &&
                  (rt.said->stream == tavolune::OutputStream::standard_output) == help,
              "help on standard output with 0, anything else on standard error with 2");
        const std::string& text = rt.said->text;
        check(help || (text.find('\n') == text.size() - 1), "the usage error is one line");
    }
    if (mode != 's') {
        check(rt.ended, "every other start ends");
        check(rt.pointer_calls == 0, "the pointer is untouched outside the saver");
        check(mode == 'c' || rt.log.size() == 2, "a start that is neither mode does nothing");
        return 0;
    }

    int countable = 0;
    std::optional<Point> last = rt.pointer;
    for (; pos + 1 < size && rt.saver_up(); pos += 2) {
        const int x = data[pos + 1] * 4, y = (data[pos] >> 3) * 24;
        const bool up_before = rt.saver_up();
        bool must_end = false;
        switch (data[pos] % 6) {
            case 0:
                rt.advance(1 + data[pos + 1]);
                break;
            case 1:
                rt.key_down();
                must_end = true;
                break;
            case 2:
            case 3: {
                const MouseAction action =
                    data[pos] % 6 == 2 ? MouseAction::move : MouseAction::button_down;
                const bool moved = !last || last->x != x || last->y != y;
                last = Point{x, y};
                const bool counts =
                    !on_visible_label(rt, x, y) && (action == MouseAction::button_down || moved);
                rt.mouse(action, x, y);
                if (counts && ++countable == 4) must_end = true;
                break;
            }
            case 4:
                rt.set_client_size({320 + data[pos + 1] * 8, 200 + (data[pos] >> 3) * 40});
                break;
            default:
                rt.close_saver_by_system();
                must_end = true;
                break;
        }
        check(!up_before || rt.saver_up() == !must_end,
              "the saver ends at a key or the fourth mouse event");
        check(rt.saver_up() == rt.pointer_hidden,
              "the pointer is hidden exactly while the saver is up");
    }
    check(rt.pointer_calls <= 2, "the pointer is hidden once and shown at most once");
    check(!::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed(),
          "the runtime saw no misuse of the window system");
    return 0;
}
