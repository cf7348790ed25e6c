#include "core/program.h"

#include "core/host_window.h"
#include "core/settings.h"

namespace tavolune {

std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void Program::on_load() {
    const std::string mode = upper_case(platform_.argument_text());
    // A saver daemon names the window it made for the saver; one saver runs in each such window.
    if (mode == "/S") {
        if (const auto host = platform_.environment_variable(k_host_window_variable)) {
            start_in_host_window(*host);
            return;
        }
    }
    if (platform_.previous_instance()) {
        platform_.end_program();
        return;
    }
    if (mode == "/C") {
        platform_.set_refresh_enabled(false);  // no refresh while the dialog is open
        platform_.show_modal(Window::settings_dialog);
        platform_.end_program();
        return;
    }
    if (mode != "/S") {
        platform_.end_program();
        return;
    }
    saver_.start(platform_.read_setting(k_user_name_setting, ""));
}

void Program::start_in_host_window(std::string_view variable) {
    // Never the screen instead: that would cover the daemon's own windows behind its back.
    const std::optional<HostWindowId> window = parse_window_id(variable);
    if (!window) {
        platform_.end_program_with_error(invalid_host_window_message(variable));
        return;
    }
    if (platform_.previous_instance_in(*window)) {
        platform_.end_program();
        return;
    }
    if (const auto problem = platform_.show_saver_in(*window)) {
        platform_.end_program_with_error(unusable_host_window_message(*problem));
        return;
    }
    saver_.start(platform_.read_setting(k_user_name_setting, ""), saver::Placement::host_window);
}

}  // namespace tavolune
