// The settings dialog lives in a library of its own, loaded only by "/C": the toolkit it is built
// on is never mapped into the saver. The library exports one C function, `k_make_dialog_symbol`,
// of type MakeDialog.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace tavolune::linux_program {

// The dialog's half of the seam: the Platform calls for Window::settings_dialog and its controls.
class SettingsDialogModule {
public:
    virtual ~SettingsDialogModule() = default;
    // Makes the dialog, calls Core::on_dialog_load, shows it and runs until it is unloaded (OK,
    // Cancel, a close, a signal).
    virtual void show_modal() = 0;
    virtual void unload() = 0;
    virtual Dpi dots_per_inch() = 0;
    // The monitors as the dialog's window system has them (the dialog is centred on the primary).
    virtual std::vector<Monitor> monitors() = 0;
    virtual Size outer_size() = 0;
    virtual void move(int left, int top) = 0;
    virtual void set_client_size(Size size) = 0;
    virtual void place_control(DialogControl control, const Rect& place) = 0;
    virtual Size measure_control_text(DialogControl control, std::string_view text) = 0;
    virtual std::string control_text(DialogControl control) = 0;
    virtual void set_control_text(DialogControl control, std::string_view text) = 0;
    virtual void show_message(std::string_view text) = 0;
    virtual void raise() = 0;
};

// Makes the module on the display the environment names, or returns null with `problem` set (one
// line for the user, e.g. no display answers). `argc`/`argv` are the program's.
using MakeDialog = SettingsDialogModule* (*)(Core& core, int argc, char** argv,
                                             std::string* problem);
inline constexpr char k_make_dialog_symbol[] = "tavolune_make_settings_dialog";

}  // namespace tavolune::linux_program
