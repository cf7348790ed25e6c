#include "core/saver/saver_window.h"

#include <cmath>
#include <utility>

#include "core/saver/design.h"
#include "core/saver/texts.h"

namespace tavolune::saver {
namespace {

LabelView initial_label() {
    LabelView label;
    label.font = Font{k_font_face, 0, k_font_bold};
    label.colour = k_text_colour;
    return label;
}

// Positions are worked out in real numbers; the window has whole pixels.
int to_pixel(double position) { return static_cast<int>(std::lround(position)); }

}  // namespace

int font_points_for_height(int client_height) {
    if (client_height > 1000) return 30;
    if (client_height > 700) return 24;
    if (client_height > 500) return 20;
    return 16;
}

Form1::Form1(Platform& platform) : platform_(platform) {
    scene_.background = k_background;
    scene_.label1 = initial_label();
    scene_.label2 = initial_label();
}

void Form1::start(std::string stored_user_name, Placement placement) {
    placement_ = placement;
    intMouseTolerance_ = k_mouse_tolerance;
    strUserName_ = std::move(stored_user_name);
    refresh_texts();
    if (placement_ == Placement::own_window) {
        windows_ = windows_for(platform_.monitors());
        if (!windows_.form1.empty()) platform_.place_form1(windows_.form1);
        if (!windows_.covers.empty()) platform_.set_covers(windows_.covers);
        platform_.ShowCursor(0);
    }
}

void Form1::MonitorsChanged() {
    // A host window's owner covers the monitors itself, one saver for each.
    if (placement_ != Placement::own_window) return;
    const MonitorWindows now = windows_for(platform_.monitors());
    // No monitor at all is no news: the windows stay where they were until one comes.
    if (now.form1.empty()) return;
    const MonitorWindows before = std::exchange(windows_, now);
    if (now.form1 != before.form1) platform_.place_form1(now.form1);
    if (now.covers != before.covers) platform_.set_covers(now.covers);
}

void Form1::Resize() {
    // Inside a host window the stacking is its owner's, and so is the mouse.
    if (placement_ == Placement::own_window) {
        if (!shown_) {
            shown_ = true;
            std::optional<Point> rest = platform_.pointer_position();
            if (rest) rest = Point{rest->x + windows_.form1.left, rest->y + windows_.form1.top};
            pointer_.rest_at(rest);
        }
        platform_.SetWindowPos(Window::Form1, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    }

    const Size client = platform_.client_size();
    const double width = client.width;
    const double height = client.height;
    scene_.image = Rect{0, 0, client.width, client.height};

    const int points = font_points_for_height(client.height);
    set_label_points(scene_.label1, points);
    set_label_points(scene_.label2, points);

    // The greeting stands one line above the centred countdown.
    Rect& greeting = scene_.label1.bounds;
    greeting.top = to_pixel((height - greeting.height) / 2 - greeting.height);
    greeting.left = to_pixel((width - greeting.width) / 2);
    Rect& countdown = scene_.label2.bounds;
    countdown.top = to_pixel((height - countdown.height) / 2);
    countdown.left = to_pixel((width - countdown.width) / 2);

    scene_.image_visible = true;
    scene_.label1.visible = !strUserName_.empty();
    scene_.label2.visible = true;
    platform_.repaint(scene_.image);
}

void Form1::Timer1_Timer() { refresh_texts(); }

// Inside a host window, input is its owner's to act on: the owner ends the saver itself.
void Form1::KeyDown() {
    if (placement_ == Placement::own_window) platform_.unload(Window::Form1);
}

void Form1::Mouse(MouseAction action, int x, int y) {
    if (placement_ == Placement::host_window) return;
    if (!counts(action, {x + windows_.form1.left, y + windows_.form1.top})) return;
    // Only the window and the picture take the mouse; a visible text line lets it pass unseen.
    for (const LabelView* label : {&scene_.label1, &scene_.label2}) {
        if (label->visible && label->bounds.contains(x, y)) return;
    }
    count_or_unload();
}

void Form1::CoverMouse(std::size_t cover, MouseAction action, int x, int y) {
    // An event of a cover already gone (the monitors changed while it was under way) says nothing
    // of where the pointer is.
    if (placement_ == Placement::host_window || cover >= windows_.covers.size()) return;
    const Rect& area = windows_.covers[cover];
    if (counts(action, {x + area.left, y + area.top})) count_or_unload();
}

bool Form1::counts(MouseAction action, Point desktop) {
    const bool moved = pointer_.moved_to(desktop);
    return action != MouseAction::move || moved;
}

void Form1::Unload() {
    if (placement_ != Placement::own_window) return;
    // All the saver's windows close together, and the pointer shows again once.
    if (!windows_.covers.empty()) platform_.set_covers({});
    platform_.ShowCursor(1);
}

void Form1::refresh_texts() {
    if (!strUserName_.empty()) set_label_text(scene_.label1, greeting_text(strUserName_));
    set_label_text(scene_.label2, countdown_text(platform_.now()));
}

void Form1::count_or_unload() {
    if (intMouseTolerance_ > 0) {
        --intMouseTolerance_;
    } else {
        platform_.unload(Window::Form1);
    }
}

void Form1::set_label_text(LabelView& label, std::string text) {
    if (label.text == text) return;
    const Rect before = label.bounds;
    label.text = std::move(text);
    fit_label(label);
    // A label keeps its place when its text changes; only its old and new areas are drawn again.
    if (label.visible) platform_.repaint(united(before, label.bounds));
}

void Form1::set_label_points(LabelView& label, int points) {
    label.font.points = points;
    fit_label(label);
}

void Form1::fit_label(LabelView& label) {
    if (label.font.points <= 0) return;  // not measured before the first layout picks a size
    const Size size = platform_.measure_text(label.font, label.text);
    label.bounds.width = size.width;
    label.bounds.height = size.height;
}

}  // namespace tavolune::saver
