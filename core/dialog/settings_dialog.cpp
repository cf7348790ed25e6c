#include "core/dialog/settings_dialog.h"

#include <cmath>
#include <cstddef>
#include <string>

#include "core/settings.h"
#include "core/dialog/design.h"
#include "core/dialog/layout.h"
#include "core/saver/monitors.h"

namespace tavolune::dialog {

void SettingsDialog::on_load() {
    lay_out_controls();
    // Centred on the primary monitor, never on the span of all of them. Centred in twips with
    // real division is centred in pixels alike: the one rounding left is to whole pixels.
    const Rect screen = saver::primary_monitor(platform_.monitors()).value_or(Rect{});
    const Size outer = platform_.outer_size(Window::settings_dialog);
    platform_.move_window(
        Window::settings_dialog,
        screen.left + static_cast<int>(std::lround((screen.width - outer.width) / 2.0)),
        screen.top + static_cast<int>(std::lround((screen.height - outer.height) / 2.0)));
    platform_.set_control_text(DialogControl::name_field,
                               platform_.read_setting(k_user_name_setting, ""));
}

void SettingsDialog::lay_out_controls() {
    const DialogLayout layout = lay_out(
        k_client_twips, k_controls, platform_.dots_per_inch(), [this](const ControlDesign& design) {
            return platform_.measure_control_text(design.id, design.text);
        });
    platform_.set_client_size(Window::settings_dialog, layout.client);
    for (std::size_t i = 0; i < k_controls.size(); ++i) {
        platform_.place_control(k_controls[i].id, layout.controls[i]);
    }
}

void SettingsDialog::on_ok() {
    const std::string name = platform_.control_text(DialogControl::name_field);
    if (const WriteError error = platform_.write_setting(k_user_name_setting, name)) {
        platform_.show_message(Window::settings_dialog,
                               "The name could not be saved: " + *error +
                                   "\n\nThe stored name has not changed. Check the reason above "
                                   "and press OK again, or press Cancel to keep the stored name.");
        return;
    }
    platform_.unload(Window::settings_dialog);
}

void SettingsDialog::on_cancel() {
    platform_.unload(Window::settings_dialog);
}

void SettingsDialog::on_name_key(NameKey key) {
    if (key == NameKey::enter) on_ok();
}

}  // namespace tavolune::dialog
