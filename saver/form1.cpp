#include "saver/form1.h"

#include <cmath>
#include <utility>

#include "saver/design.h"
#include "saver/texts.h"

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
    if (placement_ == Placement::own_window) platform_.ShowCursor(0);
}

void Form1::Resize() {
    // Inside a host window the stacking is its owner's, and so is the mouse.
    if (placement_ == Placement::own_window) {
        if (!shown_) {
            shown_ = true;
            pointer_.rest_at(platform_.pointer_position());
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
    const bool moved = pointer_.moved_to({x, y});
    if (action == MouseAction::move && !moved) return;
    // Only the window and the picture take the mouse; a visible text line lets it pass unseen.
    for (const LabelView* label : {&scene_.label1, &scene_.label2}) {
        if (label->visible && label->bounds.contains(x, y)) return;
    }
    count_or_unload();
}

void Form1::Unload() {
    if (placement_ == Placement::own_window) platform_.ShowCursor(1);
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
