// frmConfig: the dialog that edits the stored user name.
#pragma once

#include "core/platform.h"

namespace tavolune::config {

class FrmConfig {
public:
    explicit FrmConfig(Platform& platform) : platform_(platform) {}

    // Lays the dialog out at the screen's DPI, centres it on the screen and puts the stored name
    // into txtName.
    void Load();
    // Stores txtName's text exactly as typed and closes; when the store refuses, says why and
    // stays open with the typed text.
    void cmdOK_Click();
    // Closes without storing.
    void cmdCancel_Click();
    // Enter acts as OK; every other key belongs to the field.
    void txtName_KeyPress(int char_code);

private:
    void lay_out_controls();

    Platform& platform_;
};

}  // namespace tavolune::config
