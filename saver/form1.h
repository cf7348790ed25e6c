// Form1 as a saver: its texts, its layout, its refresh and its dismissal.
#pragma once

#include <string>

#include "platform/platform.h"

namespace tavolune::saver {

class Form1 {
public:
    explicit Form1(Platform& platform);

    // The saver's start, before the window is first shown: takes the stored name, sets both texts
    // and hides the pointer.
    void start(std::string stored_user_name);

    void Resize();
    void Timer1_Timer();
    void KeyDown();
    void Mouse(MouseAction action, int x, int y);
    void Unload();

    const SaverScene& scene() const { return scene_; }
    const std::string& strUserName() const { return strUserName_; }
    short intMouseTolerance() const { return intMouseTolerance_; }

private:
    void set_label_text(LabelView& label, std::string text);
    void set_label_points(LabelView& label, int points);
    void fit_label(LabelView& label);
    void refresh_texts();
    void count_or_unload();

    Platform& platform_;
    std::string strUserName_;
    short intMouseTolerance_ = 0;
    SaverScene scene_;
};

}  // namespace tavolune::saver
