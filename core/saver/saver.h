// The saver's rules: its texts, its layout, its refresh, its windows and its dismissal.
#pragma once

#include <string>

#include "core/platform.h"
#include "core/saver/monitors.h"
#include "core/saver/pointer_motion.h"

namespace tavolune::saver {

// Where the saver shows: in windows of its own over the screen, which hold the keyboard and the
// pointer and hide the pointer; or inside a window another program gave it (a saver daemon's),
// which owns the keyboard, the pointer and the stacking, and ends the saver itself.
enum class Placement { own_windows, given_window };

class Saver {
public:
    explicit Saver(Platform& platform);

    // The saver's start, before the window is first shown: takes the stored name, sets both texts
    // and, in a window of its own, puts the saver window over the primary monitor, covers the
    // others and hides the pointer.
    void start(std::string stored_user_name, Placement placement = Placement::own_windows);

    // The window's appearance: the pointer's position then is where it rests. A resize before it
    // is the window being made, and changes nothing.
    void on_shown();
    void on_resize();
    void on_tick();
    void on_key_down();
    // A press counts, and a move that moved the pointer; over a visible text line neither does.
    // Positions are the saver window's client pixels (a window holding the pointer may report them
    // beyond its edges).
    void on_mouse(MouseAction action, int x, int y);
    // The same on a cover, in that cover's client pixels: one tolerance for all the windows, and
    // the pointer's moves compared in desktop pixels, whichever window reports them.
    void on_cover_mouse(std::size_t cover, MouseAction action, int x, int y);
    // Follows the monitors: the saver window moves to the primary one, covers come and go to match.
    void on_monitors_changed();
    // The window system closes the window: the saver ends as a key would end it, also in a host
    // window.
    void on_close();

    const SaverScene& scene() const { return scene_; }
    const SaverWindows& windows() const { return windows_; }
    const std::string& user_name() const { return user_name_; }
    int mouse_events_left() const { return mouse_events_left_; }
    Placement placement() const { return placement_; }

private:
    // All the saver's windows close together, and the pointer shows again once.
    void end();
    void set_windows(SaverWindows windows);
    void lay_out();
    void set_label_text(LabelView& label, std::string text);
    void set_label_points(LabelView& label, int points);
    void fit_label(LabelView& label);
    void refresh_texts();
    void count_or_unload();
    // Whether the pointer, now reported at `desktop`, moved; a press counts even where it rests.
    bool counts(MouseAction action, Point desktop);

    Platform& platform_;
    std::string user_name_;
    int mouse_events_left_ = 0;
    Placement placement_ = Placement::own_windows;
    bool shown_ = false;
    PointerMotion pointer_;  // in desktop pixels
    SaverWindows windows_;
    SaverScene scene_;
};

}  // namespace tavolune::saver
