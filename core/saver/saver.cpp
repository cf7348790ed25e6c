#include "core/saver/saver.h"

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
int to_pixel(double position) {
    return static_cast<int>(std::lround(position));
}

}  // namespace

int font_points_for_height(int client_height) {
    if (client_height > 1000) return 30;
    if (client_height > 700) return 24;
    if (client_height > 500) return 20;
    return 16;
}

Saver::Saver(Platform& platform) : platform_(platform) {
    scene_.background = k_background;
    scene_.greeting = initial_label();
    scene_.countdown = initial_label();
}

void Saver::start(std::string stored_user_name, Placement placement) {
    placement_ = placement;
    mouse_events_left_ = k_ignored_mouse_events;
    user_name_ = std::move(stored_user_name);
    refresh_texts();
    if (placement_ == Placement::own_windows) {
        MonitorWindows monitors = windows_for(platform_.monitors());
        set_windows({monitors.saver, std::move(monitors.covers), true});
    }
}

void Saver::set_windows(SaverWindows windows) {
    if (windows == windows_) return;
    windows_ = std::move(windows);
    platform_.saver_windows_changed();
}

void Saver::on_monitors_changed() {
    // A host window's owner covers the monitors itself, one saver for each.
    if (placement_ != Placement::own_windows) return;
    MonitorWindows now = windows_for(platform_.monitors());
    // No monitor at all is no news: the windows stay where they were until one comes.
    if (now.saver.empty()) return;
    set_windows({now.saver, std::move(now.covers), windows_.pointer_hidden});
}

void Saver::on_shown() {
    shown_ = true;
    if (placement_ == Placement::own_windows) {
        // A window system that cannot tell where the pointer rests leaves the place unknown, or
        // the one a pointer enter already named; one that knows it only from reports (Xwayland)
        // learns it from the first report of a new place.
        std::optional<Point> rest = platform_.pointer_position();
        if (rest) rest = Point{rest->x + windows_.saver.left, rest->y + windows_.saver.top};
        if (platform_.pointer_found_on_entry())
            pointer_.rest_at_first_report(rest);
        else if (rest)
            pointer_.rest_at(*rest);
    }
    lay_out();
}

void Saver::on_resize() {
    if (shown_) lay_out();
}

void Saver::lay_out() {
    // Inside a host window the stacking is its owner's, and so is the mouse.
    if (placement_ == Placement::own_windows) platform_.keep_above_others(Window::saver_window);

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

void Saver::on_tick() {
    refresh_texts();
}

// Inside a host window, input is its owner's to act on: the owner ends the saver itself.
void Saver::on_key_down() {
    if (placement_ == Placement::own_windows) end();
}

void Saver::on_mouse(MouseAction action, int x, int y) {
    if (placement_ == Placement::given_window) return;
    if (!counts(action, {x + windows_.saver.left, y + windows_.saver.top})) return;
    // Only the window and the picture take the mouse; a visible text line lets it pass unseen.
    for (const LabelView* label : {&scene_.greeting, &scene_.countdown}) {
        if (label->visible && label->bounds.contains(x, y)) return;
    }
    count_or_unload();
}

void Saver::on_cover_mouse(std::size_t cover, MouseAction action, int x, int y) {
    // An event of a cover already gone (the monitors changed while it was under way) says nothing
    // of where the pointer is.
    if (placement_ == Placement::given_window || cover >= windows_.covers.size()) return;
    const Rect& area = windows_.covers[cover];
    if (counts(action, {x + area.left, y + area.top})) count_or_unload();
}

bool Saver::counts(MouseAction action, Point desktop) {
    if (action == MouseAction::enter && !pointer_.resting_place_known()) {
        pointer_.rest_at(desktop);
        return false;
    }
    const bool moved = pointer_.moved_to(desktop);
    return action == MouseAction::button_down || moved;
}

void Saver::on_close() {
    end();
}

void Saver::end() {
    if (placement_ == Placement::own_windows) set_windows({windows_.saver, {}, false});
    platform_.unload(Window::saver_window);
}

void Saver::refresh_texts() {
    if (!user_name_.empty()) set_label_text(scene_.greeting, greeting_text(user_name_));
    set_label_text(scene_.countdown, countdown_text(platform_.now()));
}

void Saver::count_or_unload() {
    if (mouse_events_left_ > 0) {
        --mouse_events_left_;
    } else {
        end();
    }
}

void Saver::set_label_text(LabelView& label, std::string text) {
    if (label.text == text) return;
    const Rect before = label.bounds;
    label.text = std::move(text);
    fit_label(label);
    // A label keeps its place when its text changes; only its old and new areas are drawn again.
    if (label.visible) platform_.repaint(united(before, label.bounds));
}

void Saver::set_label_points(LabelView& label, int points) {
    label.font.points = points;
    fit_label(label);
}

void Saver::fit_label(LabelView& label) {
    if (label.font.points <= 0) return;  // not measured before the first layout picks a size
    const Size size = platform_.measure_text(label.font, label.text);
    label.bounds.width = size.width;
    label.bounds.height = size.height;
}

}  // namespace tavolune::saver
