// An in-memory window system for the core's tests: a settable clock, a settings map that can
// refuse writes, deterministic text metrics, and a record of what the program asked for.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "core/platform.h"

namespace tavolune::testing {

class ScriptedRuntime final : public Platform {
public:
    // Test metrics: every character is points / 2 pixels wide, every line 2 * points high.
    static Size metrics(const Font& font, std::string_view text);

    // --- the world as the test sets it up ---
    std::string arguments;
    bool other_instance = false;
    bool command_line = false;  // whether the program answers on its command line (Linux: yes)
    std::string command_line_help_text;  // what the backend adds to --help
    LocalDateTime clock{2026, 12, 20, 12, 0, 0};
    Size client{1024, 768};
    std::optional<Point> pointer = Point{0, 0};  // where the pointer rests; none: not known
    bool found_on_entry = false;  // the rest is learnt from reports; `pointer` may be stale
    Dpi dpi;
    std::vector<Monitor> monitor_list{{{0, 0, 1024, 768}, true}};  // see monitors_change()
    Size dialog_frame{6, 29};    // what the frame adds to the client size
    int dialog_font_points = 8;  // the system's dialog font, by the test metrics below
    std::optional<std::string> refuse_writes;  // the reason every write fails with, when set
    std::map<std::tuple<std::string, std::string, std::string>, std::string> settings;
    GivenWindow given;                                // what the window system gives the saver
    bool instance_in_given_window = false;            // another instance already draws into it
    std::optional<std::string> given_window_refusal;  // why the saver cannot show in it, if set
    // What the user does while the dialog is shown modally.
    std::function<void(ScriptedRuntime&)> dialog_script;

    // --- what the program did ---
    std::vector<std::string> log;  // "timer off", "dialog shown", "saver shown", "end", ...
    bool ended = false;
    std::optional<std::string> error;  // the message the program failed with
    struct Said {
        OutputStream stream;
        std::string text;
        int exit_status;
    };
    std::optional<Said> said;  // what the program wrote as it ended, where, and its exit status
    int given_window_asks = 0;
    bool hosted = false;  // the saver shows in the given window
    bool saver_shown = false;
    bool saver_loaded = false;
    bool dialog_open = false;
    bool refresh_enabled = true;
    // What the saver's windows were made, by the notices of a change: the pointer, the saver
    // window's place and the covers, as the core last had them when it told.
    int window_notices = 0;
    bool pointer_hidden = false;
    int pointer_calls = 0;  // changes of pointer_hidden, hidden and shown together
    int measure_calls = 0;
    std::vector<Window> kept_above;  // keep_above_others, call by call
    std::vector<Rect> repaints;
    std::optional<Rect> saver_place;  // where the core last put the saver window, desktop pixels
    std::vector<Rect> covers;         // the covers as the core last had them
    int set_covers_calls = 0;         // changes of the covers
    std::vector<std::string> messages;
    std::string name_field;
    std::optional<Point> dialog_position;  // the outer top-left corner
    std::optional<Size> dialog_client;
    std::map<DialogControl, Rect> control_places;

    // --- driving the program ---
    // Program start: runs the load step; when that returns, shows the saver window (the saver
    // windows are made as the core has them then).
    void start(Core& program);
    void set_client_size(Size size);  // the window system resizes the saver window
    void tick();                      // a tick of the refresh timer, when enabled
    void advance(int seconds);        // lets the clock run on, ticking once a second
    void key_down();
    void mouse(MouseAction action, int x, int y);
    void cover_mouse(std::size_t cover, MouseAction action, int x, int y);
    void monitors_change(std::vector<Monitor> monitors);  // then tells the program
    void close_saver_by_system();
    // In the dialog:
    // Types into the name field, a key press per character: '\r' is Enter, which the field does
    // not take, and so are the other control characters.
    void type(std::string_view text);
    void key_press(NameKey key);  // one key press in the name field that types no text
    void click_ok();
    void click_cancel();
    void close_dialog_by_system();

    std::optional<std::string> stored(const SettingKey& key) const;
    const SaverScene& scene() const { return program_->saver_scene(); }
    bool saver_up() const { return saver_loaded && !ended; }

    // --- Platform ---
    bool previous_instance() override { return other_instance; }
    GivenWindow given_window() override;
    bool previous_instance_in_given_window() override;
    std::string argument_text() override { return arguments; }
    void end_program() override;
    void end_program_with_error(std::string_view message) override;
    bool answers_on_command_line() override { return command_line; }
    std::string command_line_help() override { return command_line_help_text; }
    void end_program_saying(OutputStream stream, std::string_view text, int exit_status) override;
    std::optional<std::string> show_saver_in_given_window() override;
    void show_modal(Window window) override;
    void unload(Window window) override;
    void set_refresh_enabled(bool enabled) override;
    std::vector<Monitor> monitors() override { return monitor_list; }
    void saver_windows_changed() override;
    Size client_size() override { return client; }
    std::optional<Point> pointer_position() override { return pointer; }
    bool pointer_found_on_entry() override { return found_on_entry; }
    Size measure_text(const Font& font, std::string_view text) override;
    void repaint(const Rect& area) override { repaints.push_back(area); }
    Dpi dots_per_inch() override { return dpi; }
    Size outer_size(Window window) override;
    void move_window(Window, int left, int top) override { dialog_position = Point{left, top}; }
    void set_client_size(Window window, Size size) override;
    void place_control(DialogControl control, const Rect& place) override;
    Size measure_control_text(DialogControl control, std::string_view text) override;
    std::string control_text(DialogControl control) override;
    void set_control_text(DialogControl control, std::string_view text) override;
    void show_message(Window owner, std::string_view text) override;
    std::string read_setting(const SettingKey& where, std::string_view fallback) override;
    WriteError write_setting(const SettingKey& where, std::string_view text) override;
    LocalDateTime now() override { return clock; }
    void keep_above_others(Window window) override { kept_above.push_back(window); }

private:
    // Runs one event as the window system would: not once the program has ended.
    void deliver(const std::function<void()>& event);
    void require_saver() const;
    void require_dialog() const;
    void make_saver_windows();

    Core* program_ = nullptr;
};

// Whole seconds added to a local wall-clock time, across days, months and years.
LocalDateTime add_seconds(LocalDateTime t, long long seconds);

}  // namespace tavolune::testing
