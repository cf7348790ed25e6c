// The program: Form1's load step, which picks the mode, and the handlers of both windows.
#pragma once

#include <string>
#include <string_view>

#include "core/dialog/settings_dialog.h"
#include "core/platform.h"
#include "core/saver/saver_window.h"

namespace tavolune {

// The argument text upper-cased letter by letter (ASCII): only "/S" and "/C" mean anything, and no
// other letter may turn into one of theirs.
std::string upper_case(std::string_view text);

class Program final : public Events {
public:
    explicit Program(Platform& platform) : platform_(platform), form1_(platform), config_(platform) {}

    // Ends the program unless the argument text asks for the saver or the dialog; runs the dialog
    // modally and then ends; or starts the saver, whose window the platform shows next. A saver
    // started with XSCREENSAVER_WINDOW set shows in the window it names, or fails.
    void Form1_Load() override;
    void Form1_Resize() override { form1_.Resize(); }
    void Timer1_Timer() override { form1_.Timer1_Timer(); }
    void Form1_KeyDown() override { form1_.KeyDown(); }
    void Form1_Mouse(MouseAction action, int x, int y) override { form1_.Mouse(action, x, y); }
    void Form1_Unload() override { form1_.Unload(); }
    const SaverScene& Form1_Scene() const override { return form1_.scene(); }
    void Form1_MonitorsChanged() override { form1_.MonitorsChanged(); }
    void Cover_Mouse(std::size_t cover, MouseAction action, int x, int y) override {
        form1_.CoverMouse(cover, action, x, y);
    }

    void frmConfig_Load() override { config_.Load(); }
    void cmdOK_Click() override { config_.cmdOK_Click(); }
    void cmdCancel_Click() override { config_.cmdCancel_Click(); }
    void txtName_KeyPress(int char_code) override { config_.txtName_KeyPress(char_code); }

    const saver::Form1& form1() const { return form1_; }

private:
    void start_in_host_window(std::string_view variable);

    Platform& platform_;
    saver::Form1 form1_;
    config::FrmConfig config_;
};

}  // namespace tavolune
