#include "config/frm_config.h"

#include <string>

#include "app/settings.h"
#include "config/design.h"

namespace tavolune::config {

void FrmConfig::Load() {
    const Size screen = platform_.screen_size_twips();
    const Size outer = platform_.outer_size_twips(Window::frmConfig);
    platform_.move_window_twips(Window::frmConfig, (screen.width - outer.width) / 2.0,
                                (screen.height - outer.height) / 2.0);
    platform_.set_control_text(ConfigControl::txtName,
                               platform_.read_setting(k_user_name_setting, ""));
}

void FrmConfig::cmdOK_Click() {
    const std::string name = platform_.control_text(ConfigControl::txtName);
    if (const WriteError error = platform_.write_setting(k_user_name_setting, name)) {
        platform_.show_message(Window::frmConfig,
                               "The name could not be saved: " + *error +
                                   "\n\nThe stored name has not changed. Check the reason above "
                                   "and press OK again, or press Cancel to keep the stored name.");
        return;
    }
    platform_.unload(Window::frmConfig);
}

void FrmConfig::cmdCancel_Click() { platform_.unload(Window::frmConfig); }

void FrmConfig::txtName_KeyPress(int char_code) {
    if (char_code == k_enter) cmdOK_Click();
}

}  // namespace tavolune::config
