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

SaverWindow::SaverWindow(Platform& platform) : platform_(platform) {
    scene_.background = k_background;
    scene_.greeting = initial_label();
    scene_.countdown = initial_label();
}

void SaverWindow::start(std::string stored_user_name, Placement placement) {
    placement_ = placement;
    mouse_events_left_ = k_ignored_mouse_events;
    user_name_ = std::move(stored_user_name);
    refresh_texts();
    if (placement_ == Placement::own_window) {
        windows_ = windows_for(platform_.monitors());
        if (!windows_.saver.empty()) platform_.place_saver(windows_.saver);
        if (!windows_.covers.empty()) platform_.set_covers(windows_.covers);
        platform_.hide_pointer();
    }
}

void SaverWindow::on_monitors_changed() {
    // A host window's owner covers the monitors itself, one saver for each.
    if (placement_ != Placement::own_window) return;
    const MonitorWindows now = windows_for(platform_.monitors());
    // No monitor at all is no news: the windows stay where they were until one comes.
    if (now.saver.empty()) return;
    const MonitorWindows before = std::exchange(windows_, now);
    if (now.saver != before.saver) platform_.place_saver(now.saver);
    if (now.covers != before.covers) platform_.set_covers(now.covers);
}

void SaverWindow::on_resize() {
    // Inside a host window the stacking is its owner's, and so is the mouse.
    if (placement_ == Placement::own_window) {
        if (!shown_) {
            shown_ = true;
            std::optional<Point> rest = platform_.pointer_position();
            if (rest) rest = Point{rest->x + windows_.saver.left, rest->y + windows_.saver.top};
            if (platform_.pointer_found_on_entry()) pointer_.rest_at_first_report(rest);
            else pointer_.rest_at(rest);
        }
        platform_.keep_above_others(Window::saver_window);
    }

    const Size client = platform_.client_size();
    const double width = client.width;
    const double height = client.height;
    scene_.image = Rect{0, 0, client.width, client.height};

    const int points = font_points_for_height(client.height);
    set_label_points(scene_.greeting, points);
    set_label_points(scene_.countdown, points);

    // The greeting stands one line above the centred countdown.
    Rect& greeting = scene_.greeting.bounds;
    greeting.top = to_pixel((height - greeting.height) / 2 - greeting.height);
    greeting.left = to_pixel((width - greeting.width) / 2);
    Rect& countdown = scene_.countdown.bounds;
    countdown.top = to_pixel((height - countdown.height) / 2);
    countdown.left = to_pixel((width - countdown.width) / 2);

    scene_.image_visible = true;
    scene_.greeting.visible = !user_name_.empty();
    scene_.countdown.visible = true;
    platform_.repaint(scene_.image);
}

void SaverWindow::on_tick() { refresh_texts(); }

// Inside a host window, input is its owner's to act on: the owner ends the saver itself.
void SaverWindow::on_key_down() {
    if (placement_ == Placement::own_window) platform_.unload(Window::saver_window);
}

void SaverWindow::on_mouse(MouseAction action, int x, int y) {
    if (placement_ == Placement::host_window) return;
    if (!counts(action, {x + windows_.saver.left, y + windows_.saver.top})) return;
    // Only the window and the picture take the mouse; a visible text line lets it pass unseen.
    for (const LabelView* label : {&scene_.greeting, &scene_.countdown}) {
        if (label->visible && label->bounds.contains(x, y)) return;
    }
    count_or_unload();
}

void SaverWindow::on_cover_mouse(std::size_t cover, MouseAction action, int x, int y) {
    // An event of a cover already gone (the monitors changed while it was under way) says nothing
    // of where the pointer is.
    if (placement_ == Placement::host_window || cover >= windows_.covers.size()) return;
    const Rect& area = windows_.covers[cover];
    if (counts(action, {x + area.left, y + area.top})) count_or_unload();
}

bool SaverWindow::counts(MouseAction action, Point desktop) {
    const bool moved = pointer_.moved_to(desktop);
    return action != MouseAction::move || moved;
}

void SaverWindow::on_unload() {
    if (placement_ != Placement::own_window) return;
    // All the saver's windows close together, and the pointer shows again once.
    if (!windows_.covers.empty()) platform_.set_covers({});
    platform_.show_pointer();
}

void SaverWindow::refresh_texts() {
    if (!user_name_.empty()) set_label_text(scene_.greeting, greeting_text(user_name_));
    set_label_text(scene_.countdown, countdown_text(platform_.now()));
}

void SaverWindow::count_or_unload() {
    if (mouse_events_left_ > 0) {
        --mouse_events_left_;
    } else {
        platform_.unload(Window::saver_window);
    }
}

void SaverWindow::set_label_text(LabelView& label, std::string text) {
    if (label.text == text) return;
    const Rect before = label.bounds;
    label.text = std::move(text);
    fit_label(label);
    // A label keeps its place when its text changes; only its old and new areas are drawn again.
    if (label.visible) platform_.repaint(united(before, label.bounds));
}

void SaverWindow::set_label_points(LabelView& label, int points) {
    label.font.points = points;
    fit_label(label);
}

void SaverWindow::fit_label(LabelView& label) {
    if (label.font.points <= 0) return;  // not measured before the first layout picks a size
    const Size size = platform_.measure_text(label.font, label.text);
    label.bounds.width = size.width;
    label.bounds.height = size.height;
}

}  // namespace tavolune::saver
