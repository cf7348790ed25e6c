// The seam between Tavolune's portable core and a window system.
//
// The core (core/) is a set of event handlers written against `Platform` alone. A backend
// implements `Platform` on a real window system and calls the core, through `Core`, as
// native events arrive, one at a time, on one thread. Only values cross this seam: no native
// handle, type or header of any platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavolune {

// The program's two windows.
enum class Window { saver_window, settings_dialog };

// The controls of the settings dialog that hold native state (the text field) or are laid out by
// the backend.
enum class DialogControl { title, name_label, name_field, ok_button, cancel_button };

struct Size {
    int width = 0;
    int height = 0;
    friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
    int x = 0;
    int y = 0;
    friend bool operator==(const Point&, const Point&) = default;
};

// An axis-aligned rectangle in whole pixels; right and bottom edges are exclusive.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;

    bool empty() const { return width <= 0 || height <= 0; }
    bool contains(int x, int y) const {
        return x >= left && x < left + width && y >= top && y < top + height;
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// The smallest rectangle that holds both; an empty rectangle adds nothing.
inline Rect united(const Rect& a, const Rect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    const int left = a.left < b.left ? a.left : b.left;
    const int top = a.top < b.top ? a.top : b.top;
    const int right_a = a.left + a.width, right_b = b.left + b.width;
    const int bottom_a = a.top + a.height, bottom_b = b.top + b.height;
    const int right = right_a > right_b ? right_a : right_b;
    const int bottom = bottom_a > bottom_b ? bottom_a : bottom_b;
    return {left, top, right - left, bottom - top};
}

// Where both meet; empty when they do not.
inline Rect intersected(const Rect& a, const Rect& b) {
    const int left = a.left > b.left ? a.left : b.left;
    const int top = a.top > b.top ? a.top : b.top;
    const int right_a = a.left + a.width, right_b = b.left + b.width;
    const int bottom_a = a.top + a.height, bottom_b = b.top + b.height;
    const int right = right_a < right_b ? right_a : right_b;
    const int bottom = bottom_a < bottom_b ? bottom_a : bottom_b;
    if (right <= left || bottom <= top) return {};
    return {left, top, right - left, bottom - top};
}

// One monitor of the desktop: its rectangle in desktop pixels (the primary monitor's top-left
// corner is not always 0, 0) and whether it is the primary one.
struct Monitor {
    Rect desktop;
    bool primary = false;
    friend bool operator==(const Monitor&, const Monitor&) = default;
};

struct Rgb {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A font as the core asks for it; the backend picks the nearest face it has.
struct Font {
    std::string_view face;
    int points = 0;
    bool bold = false;
    friend bool operator==(const Font&, const Font&) = default;
};

// A local wall-clock date and time, to the second, as the user's clock shows it.
struct LocalDateTime {
    int year = 0;
    int month = 0;   // 1..12
    int day = 0;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59 (a leap second 60 is read as 59)
    friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Where a setting lives in the per-user settings store.
struct SettingKey {
    std::string_view application;
    std::string_view section;
    std::string_view key;
};

// The outcome of a settings write: empty when stored, else the reason in words for the user.
using WriteError = std::optional<std::string>;

// `enter`: the pointer came over a window where it is, moved or not (Wayland tells no position
// before that). The first one, while the pointer's resting place is not known, names that place;
// any later one is a report like a move.
enum class MouseAction { move, button_down, enter };

// Where a program that answers on its command line writes.
enum class OutputStream { standard_output, standard_error };

// Where the saver is to run, as the backend finds it at the saver's start: in windows of its own,
// or in a window another program gave it (a saver daemon's), which that program owns: its keyboard,
// its pointer, its stacking and the saver's end.
struct GivenWindow {
    bool given = false;
    // Why the window given cannot be used (the way it was given names no window, ...): one line
    // for the user.
    std::optional<std::string> problem;
};

// A key typed in the dialog's name field, as far as the core tells keys apart: Enter, the key that
// confirms, or any other key that types a character.
enum class NameKey { enter, character };
// A screen's logical pixels per inch, across and down.
struct Dpi {
    double x = 96;
    double y = 96;
    friend bool operator==(const Dpi&, const Dpi&) = default;
};

// What the saver window shows. The core decides it; the backend only draws it, in this order:
// the background colour, the picture stretched to `image`, then the visible lines, transparent.
struct LabelView {
    std::string text;  // UTF-8, drawn as is (an '&' is a character, not a mnemonic)
    Font font;
    Rgb colour;
    Rect bounds;  // client pixels; the text is drawn at its top-left corner
    bool visible = false;
};

struct SaverScene {
    Rgb background;
    Rect image;  // where the backdrop is stretched to, aspect not kept
    bool image_visible = false;
    LabelView greeting;
    LabelView countdown;
};

// What the saver's windows are to be while it runs in windows of its own. The core decides it;
// the backend makes its windows so, whenever Platform::saver_windows_changed says it changed, and
// when it makes them.
struct SaverWindows {
    // The saver window, desktop pixels; empty while no monitor is known: then it covers the screen
    // as the window system has it.
    Rect saver;
    // A borderless, topmost cover beside the saver window for each rectangle (desktop pixels), out
    // of the task bar, filled with the scene's background, its input going to on_cover_mouse and
    // on_key_down; the index into this list names the cover.
    std::vector<Rect> covers;
    // No pointer over any of the saver's windows.
    bool pointer_hidden = false;
    friend bool operator==(const SaverWindows&, const SaverWindows&) = default;
};

// The core as a backend calls it: its handlers, each of which does one short job and returns, and
// the state the backend draws.
class Core {
public:
    // The saver window; its load step is the program's start.
    virtual void on_load() = 0;
    // The saver window is shown, once, after its load step: it has its first client size.
    virtual void on_shown() = 0;
    virtual void on_resize() = 0;    // every later change of the client size
    virtual void on_tick() = 0;      // the refresh timer, once a second while enabled
    virtual void on_key_down() = 0;  // any key, modifiers and system keys included
    virtual void on_mouse(MouseAction action, int x, int y) = 0;  // client pixels
    // The window system closes the saver window (its close, a signal, another program destroying
    // it): the core ends the saver through Platform::unload.
    virtual void on_close() = 0;
    virtual const SaverScene& saver_scene() const = 0;
    virtual const SaverWindows& saver_windows() const = 0;
    // Monitors came, went, changed size or the primary changed: `Platform::monitors` has the new
    // list.
    virtual void on_monitors_changed() = 0;
    // A mouse event on cover `cover` (an index into `saver_windows().covers`), in its client
    // pixels. A key on a cover is on_key_down.
    virtual void on_cover_mouse(std::size_t cover, MouseAction action, int x, int y) = 0;

    // The settings dialog, which edits the stored user name.
    virtual void on_dialog_load() = 0;          // before the dialog is first shown
    virtual void on_ok() = 0;                   // the OK button
    virtual void on_cancel() = 0;               // the Cancel button
    virtual void on_name_key(NameKey key) = 0;  // a key typed in the name field

protected:
    ~Core() = default;
};

// What the core takes from the window system.
class Platform {
public:
    // Process.
    virtual bool previous_instance() = 0;  // true when another instance of the program runs
    // Whether the saver is to run in a window given to it; asked once, when "/S" starts it.
    virtual GivenWindow given_window() = 0;
    // True when another instance of the program draws into the given window; instances in other
    // windows, and one in windows of its own, do not count.
    virtual bool previous_instance_in_given_window() = 0;
    virtual std::string argument_text() = 0;  // the command line after the program's name, UTF-8
    // Ends the program at once: windows vanish, no handler runs. A real backend does not return
    // from here; callers return straight after it all the same.
    virtual void end_program() = 0;
    // Ends the program at once like end_program, as a failure: `message` (one line, no program
    // name, no full stop) goes where the user reads errors, and the exit status is non-zero.
    virtual void end_program_with_error(std::string_view message) = 0;
    // True when whoever started the program reads its standard output and error (a terminal
    // program); false for a program that has none to speak of and stays silent.
    virtual bool answers_on_command_line() = 0;
    // What --help says of this program's own window system and store (whole lines): the
    // environment variables it reads, the files it keeps; empty when it has nothing to add.
    virtual std::string command_line_help() = 0;
    // Ends the program at once like end_program, after writing `text` (whole lines, as they stand)
    // to `stream`, with exit status `exit_status`.
    virtual void end_program_saying(OutputStream stream, std::string_view text,
                                    int exit_status) = 0;

    // Windows.
    virtual void show_modal(Window window) = 0;  // loads, shows, returns once it is unloaded
    // Destroys `window`; no handler runs from it. The dialog's modal loop returns; with the saver
    // window go its covers, and with no window left the program ends.
    virtual void unload(Window window) = 0;
    virtual void set_refresh_enabled(bool enabled) = 0;  // the refresh timer on the saver window
    // Shows the saver window, once its load step returns, inside the given window instead of as a
    // window of its own: as large as that window, following its resizes, closed (on_close) when it
    // is destroyed, and with the keyboard, the pointer and the stacking left to the window's owner.
    // Empty when it can be done; else why not, one line for the user.
    virtual std::optional<std::string> show_saver_in_given_window() = 0;

    // The monitors as the window system has them now; at least one, when it can tell nothing else
    // the whole screen as the primary.
    virtual std::vector<Monitor> monitors() = 0;
    // `Core::saver_windows()` changed: the backend makes its windows so, once they exist.
    virtual void saver_windows_changed() = 0;

    // The saver window: pixels.
    virtual Size client_size() = 0;
    // Where the pointer is now, in the saver window's client pixels; none when the window system
    // cannot tell.
    virtual std::optional<Point> pointer_position() = 0;
    // Whether the window system learns where the pointer rests only when the pointer is first
    // reported over the saver's windows (an X server of a Wayland session knows the pointer only
    // over its own windows): `pointer_position` is then only where it last knew the pointer, and
    // may report that place before it learns the real one.
    virtual bool pointer_found_on_entry() = 0;
    // The size a self-sizing label takes for `text`: its advance width and the font's line height.
    virtual Size measure_text(const Font& font, std::string_view text) = 0;
    // Asks for `area` of the scene to be drawn again; nothing else is ever drawn anew.
    virtual void repaint(const Rect& area) = 0;

    // The settings dialog: pixels. The core lays the dialog out from its design; the backend builds
    // the controls of dialog::k_controls hidden, places them and the window where the core says,
    // and shows the dialog once its load step has run.
    virtual Dpi dots_per_inch() = 0;             // of the screen the dialog opens on
    virtual Size outer_size(Window window) = 0;  // frame included, where the window system tells
    virtual void move_window(Window window, int left, int top) = 0;  // the outer top-left corner
    virtual void set_client_size(Window window, Size size) = 0;
    virtual void place_control(DialogControl control, const Rect& place) = 0;  // client pixels
    // The size a self-sizing label of the dialog takes for `text` in that control's font: its
    // advance width and the font's line height.
    virtual Size measure_control_text(DialogControl control, std::string_view text) = 0;
    virtual std::string control_text(DialogControl control) = 0;
    virtual void set_control_text(DialogControl control, std::string_view text) = 0;
    virtual void show_message(Window owner, std::string_view text) = 0;

    // The per-user settings store. An absent entry reads as `fallback`.
    virtual std::string read_setting(const SettingKey& where, std::string_view fallback) = 0;
    virtual WriteError write_setting(const SettingKey& where, std::string_view text) = 0;

    // Clock.
    virtual LocalDateTime now() = 0;

    // Puts `window` above every window that is not itself kept above others, where it is and as
    // large as it is, and keeps it there.
    virtual void keep_above_others(Window window) = 0;

protected:
    ~Platform() = default;
};

}  // namespace tavolune
