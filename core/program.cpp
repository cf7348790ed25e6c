#include "core/program.h"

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
    // A saver daemon gives the saver a window it made for it; one saver runs in each such window.
    if (mode == "/S") {
        if (const GivenWindow given = platform_.given_window(); given.given) {
            start_in_given_window(given);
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

void Program::start_in_given_window(const GivenWindow& given) {
    // Never the screen instead: that would cover the other program's windows behind its back.
    if (given.problem) {
        platform_.end_program_with_error(*given.problem);
        return;
    }
    if (platform_.previous_instance_in_given_window()) {
        platform_.end_program();
        return;
    }
    if (const auto problem = platform_.show_saver_in_given_window()) {
        platform_.end_program_with_error(*problem);
        return;
    }
    saver_.start(platform_.read_setting(k_user_name_setting, ""), saver::Placement::given_window);
}

}  // namespace tavolune
