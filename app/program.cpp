#include "app/program.h"

#include "app/settings.h"

namespace tavolune {

std::string upper_case(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return upper;
}

void Program::Form1_Load() {
    if (platform_.previous_instance()) {
        platform_.end_program();
        return;
    }
    const std::string mode = upper_case(platform_.argument_text());
    if (mode == "/C") {
        platform_.set_timer_enabled(false);  // no refresh while the dialog is open
        platform_.show_modal(Window::frmConfig);
        platform_.end_program();
        return;
    }
    if (mode != "/S") {
        platform_.end_program();
        return;
    }
    form1_.start(platform_.read_setting(k_user_name_setting, ""));
}

}  // namespace tavolune
