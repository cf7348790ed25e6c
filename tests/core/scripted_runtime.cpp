#include "tests/core/scripted_runtime.h"

#include <gtest/gtest.h>

#include <utility>

#include "core/dialog/design.h"
#include "core/saver/texts.h"

namespace tavolune::testing {
namespace {

// Thrown by end_program so that nothing after the end runs, as in a real process, while the test
// process goes on.
struct ProgramEnded {};

std::tuple<std::string, std::string, std::string> key_of(const SettingKey& k) {
    return {std::string(k.application), std::string(k.section), std::string(k.key)};
}

// The inverse of saver::civil_day_number.
LocalDateTime civil_from_days(long long days) {
    days += 719'468;
    const long long era = (days >= 0 ? days : days - 146'096) / 146'097;
    const long long day_of_era = days - era * 146'097;
    const long long year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
    const long long day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const long long mp = (5 * day_of_year + 2) / 153;
    LocalDateTime t;
    t.day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
    t.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    t.year = static_cast<int>(year_of_era + era * 400 + (t.month <= 2 ? 1 : 0));
    return t;
}

}  // namespace

LocalDateTime add_seconds(LocalDateTime t, long long seconds) {
    long long total = saver::wall_clock_seconds(t) + seconds;
    long long days = total / 86'400;
    long long rest = total % 86'400;
    if (rest < 0) {
        rest += 86'400;
        --days;
    }
    LocalDateTime out = civil_from_days(days);
    out.hour = static_cast<int>(rest / 3600);
    out.minute = static_cast<int>(rest / 60 % 60);
    out.second = static_cast<int>(rest % 60);
    return out;
}

Size ScriptedRuntime::metrics(const Font& font, std::string_view text) {
    int code_points = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++code_points;
    }
    return {code_points * font.points / 2, 2 * font.points};
}

void ScriptedRuntime::start(Core& program) {
    program_ = &program;
    saver_loaded = true;
    log.push_back("saver loaded");
    try {
        program.on_load();
    } catch (const ProgramEnded&) {
        return;
    }
    saver_shown = true;
    log.push_back("saver shown");
    make_saver_windows();
    deliver([&] { program_->on_shown(); });
}

void ScriptedRuntime::deliver(const std::function<void()>& event) {
    if (ended) {
        ADD_FAILURE() << "an event was delivered after the program ended";
        return;
    }
    try {
        event();
    } catch (const ProgramEnded&) {
    }
}

void ScriptedRuntime::require_saver() const {
    if (!saver_shown || !saver_up()) ADD_FAILURE() << "saver is not up";
}

void ScriptedRuntime::require_dialog() const {
    if (!dialog_open) ADD_FAILURE() << "dialog is not open";
}

void ScriptedRuntime::set_client_size(Size size) {
    require_saver();
    client = size;
    deliver([&] { program_->on_resize(); });
}

void ScriptedRuntime::tick() {
    require_saver();
    if (refresh_enabled) deliver([&] { program_->on_tick(); });
}

void ScriptedRuntime::advance(int seconds) {
    for (int i = 0; i < seconds && saver_up(); ++i) {
        clock = add_seconds(clock, 1);
        tick();
    }
}

void ScriptedRuntime::key_down() {
    require_saver();
    deliver([&] { program_->on_key_down(); });
}

void ScriptedRuntime::mouse(MouseAction action, int x, int y) {
    require_saver();
    deliver([&] { program_->on_mouse(action, x, y); });
}

void ScriptedRuntime::cover_mouse(std::size_t cover, MouseAction action, int x, int y) {
    require_saver();
    if (cover >= covers.size()) ADD_FAILURE() << "there is no cover " << cover;
    deliver([&] { program_->on_cover_mouse(cover, action, x, y); });
}

void ScriptedRuntime::monitors_change(std::vector<Monitor> monitors) {
    require_saver();
    monitor_list = std::move(monitors);
    deliver([&] { program_->on_monitors_changed(); });
}

void ScriptedRuntime::saver_windows_changed() {
    ++window_notices;
    // Before the saver window shows there is nothing to make: the windows are made as it shows.
    if (saver_shown) make_saver_windows();
}

void ScriptedRuntime::make_saver_windows() {
    const SaverWindows& windows = program_->saver_windows();
    if (windows.pointer_hidden != pointer_hidden) {
        ++pointer_calls;
        pointer_hidden = windows.pointer_hidden;
        log.push_back(pointer_hidden ? "pointer hidden" : "pointer shown");
    }
    if (!windows.saver.empty()) saver_place = windows.saver;
    if (windows.covers != covers) {
        ++set_covers_calls;
        covers = windows.covers;
    }
}

void ScriptedRuntime::close_saver_by_system() {
    require_saver();
    deliver([&] { program_->on_close(); });
}

void ScriptedRuntime::type(std::string_view text) {
    for (char c : text) {
        require_dialog();
        deliver([&] { program_->on_name_key(c == '\r' ? NameKey::enter : NameKey::character); });
        if (!dialog_open) return;
        // The field takes the character as typed once the handler has seen the key press.
        if (static_cast<unsigned char>(c) >= 32) name_field.push_back(c);
    }
}

void ScriptedRuntime::key_press(NameKey key) {
    require_dialog();
    deliver([&] { program_->on_name_key(key); });
}

void ScriptedRuntime::click_ok() {
    require_dialog();
    deliver([&] { program_->on_ok(); });
}

void ScriptedRuntime::click_cancel() {
    require_dialog();
    deliver([&] { program_->on_cancel(); });
}

void ScriptedRuntime::close_dialog_by_system() {
    require_dialog();
    deliver([&] { unload(Window::settings_dialog); });
}

std::optional<std::string> ScriptedRuntime::stored(const SettingKey& key) const {
    const auto it = settings.find(key_of(key));
    if (it == settings.end()) return std::nullopt;
    return it->second;
}

void ScriptedRuntime::end_program() {
    ended = true;
    log.push_back("end");
    throw ProgramEnded{};
}

void ScriptedRuntime::end_program_with_error(std::string_view message) {
    ended = true;
    error = std::string(message);
    log.push_back("end with error");
    throw ProgramEnded{};
}

void ScriptedRuntime::end_program_saying(OutputStream stream, std::string_view text,
                                         int exit_status) {
    ended = true;
    said = Said{stream, std::string(text), exit_status};
    log.push_back("end saying");
    throw ProgramEnded{};
}

GivenWindow ScriptedRuntime::given_window() {
    ++given_window_asks;
    return given;
}

bool ScriptedRuntime::previous_instance_in_given_window() {
    log.push_back("instance in window asked");
    return instance_in_given_window;
}

std::optional<std::string> ScriptedRuntime::show_saver_in_given_window() {
    if (given_window_refusal) return given_window_refusal;
    hosted = true;
    log.push_back("saver hosted");
    return std::nullopt;
}

void ScriptedRuntime::show_modal(Window window) {
    if (window != Window::settings_dialog) {
        ADD_FAILURE() << "only the settings dialog is shown modally";
        return;
    }
    log.push_back(refresh_enabled ? "dialog shown, timer on" : "dialog shown, timer off");
    program_->on_dialog_load();
    dialog_open = true;
    if (dialog_script) dialog_script(*this);
    if (dialog_open) {
        ADD_FAILURE() << "the dialog script left the dialog open";
        dialog_open = false;
    }
}

void ScriptedRuntime::unload(Window window) {
    if (window == Window::settings_dialog) {
        require_dialog();
        dialog_open = false;
        log.push_back("dialog unloaded");
        return;
    }
    if (!saver_up()) {
        ADD_FAILURE() << "saver unloaded twice";
        return;
    }
    saver_loaded = false;
    log.push_back("saver unloaded");
    // No window is left: the program is over.
    ended = true;
    log.push_back("end");
    throw ProgramEnded{};
}

void ScriptedRuntime::set_refresh_enabled(bool enabled) {
    refresh_enabled = enabled;
    log.push_back(enabled ? "timer on" : "timer off");
}

Size ScriptedRuntime::measure_text(const Font& font, std::string_view text) {
    ++measure_calls;
    return metrics(font, text);
}

Size ScriptedRuntime::outer_size(Window window) {
    if (window != Window::settings_dialog || !dialog_client) {
        ADD_FAILURE() << "the outer size asked of a window not laid out";
        return {};
    }
    return {dialog_client->width + dialog_frame.width, dialog_client->height + dialog_frame.height};
}

void ScriptedRuntime::set_client_size(Window window, Size size) {
    if (window != Window::settings_dialog) {
        ADD_FAILURE() << "only the settings dialog is sized by the core";
    }
    dialog_client = size;
}

void ScriptedRuntime::place_control(DialogControl control, const Rect& place) {
    control_places[control] = place;
}

Size ScriptedRuntime::measure_control_text(DialogControl control, std::string_view text) {
    for (const dialog::ControlDesign& design : dialog::k_controls) {
        if (design.id == control) {
            return metrics(design.font.value_or(Font{"", dialog_font_points, false}), text);
        }
    }
    ADD_FAILURE() << "no such control";
    return {};
}

std::string ScriptedRuntime::control_text(DialogControl control) {
    if (control != DialogControl::name_field) ADD_FAILURE() << "only the name field takes text";
    return name_field;
}

void ScriptedRuntime::set_control_text(DialogControl control, std::string_view text) {
    if (control != DialogControl::name_field) ADD_FAILURE() << "only the name field takes text";
    name_field = std::string(text);
}

void ScriptedRuntime::show_message(Window, std::string_view text) {
    messages.emplace_back(text);
}

std::string ScriptedRuntime::read_setting(const SettingKey& where, std::string_view fallback) {
    log.push_back("setting read");
    return stored(where).value_or(std::string(fallback));
}

WriteError ScriptedRuntime::write_setting(const SettingKey& where, std::string_view text) {
    if (refuse_writes) return refuse_writes;
    settings[key_of(where)] = std::string(text);
    log.push_back("setting written");
    return std::nullopt;
}

}  // namespace tavolune::testing
