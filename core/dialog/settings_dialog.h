// The settings dialog: the dialog that edits the stored user name.
#pragma once

#include "core/platform.h"

namespace tavolune::dialog {

class SettingsDialog {
public:
    explicit SettingsDialog(Platform& platform) : platform_(platform) {}

    // Lays the dialog out at the screen's DPI, centres it on the screen and puts the stored name
    // into the name field.
    void on_load();
    // Stores the name field's text exactly as typed and closes; when the store refuses, says why
    // and stays open with the typed text.
    void on_ok();
    // Closes without storing.
    void on_cancel();
    // Enter acts as OK; every other key belongs to the field.
    void on_name_key(NameKey key);

private:
    void lay_out_controls();

    Platform& platform_;
};

}  // namespace tavolune::dialog
