/*
 * Opens the dialog's module, looks up its exported maker by name and calls it, turning a failure
 * at any step into null. The module's handle is dropped on return, so nothing here can close it.
 */
#include "platform/linux/settings_dialog_loader.h"

#include <dlfcn.h>

#include <string>

#include "platform/linux/module_loader.h"

namespace tavolune::linux_program {

SettingsDialogModule* load_settings_dialog(Core& core, int argc, char** argv,
                                           std::string& problem) {
    std::string failure;
    void* module =
        open_module(TAVOLUNE_DIALOG_MODULE_NAME, TAVOLUNE_DIALOG_MODULE_INSTALLED, failure);
    if (!module) {
        problem = "cannot open the settings dialog: " + failure;
        return nullptr;
    }
    const auto make = reinterpret_cast<MakeDialog>(dlsym(module, k_make_dialog_symbol));
    if (!make) {
        problem = std::string("cannot open the settings dialog: the module has no ") +
                  k_make_dialog_symbol;
        return nullptr;
    }
    SettingsDialogModule* dialog = make(core, argc, argv, &problem);
    // The maker's own message wins; text the caller left in `problem` would also hold back this
    // general one.
    if (!dialog && problem.empty()) problem = "cannot open the settings dialog";
    return dialog;
}

}  // namespace tavolune::linux_program
