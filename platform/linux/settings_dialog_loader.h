// Finding and loading the settings dialog module for "/C".
#pragma once

#include <string>

#include "core/platform.h"
#include "platform/linux/settings_dialog_module.h"

namespace tavolune::linux_program {

// The module beside the program (a build tree), else where it is installed; the dialog made on
// the display the environment names. Null, with `problem` one line for the user, when no module
// loads or it cannot make the dialog.
SettingsDialogModule* load_settings_dialog(Core& core, int argc, char** argv, std::string& problem);

}  // namespace tavolune::linux_program
