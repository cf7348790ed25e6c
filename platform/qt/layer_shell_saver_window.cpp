#include "platform/qt/layer_shell_saver_window.h"

#include <QImage>
#include <QPainter>
#include <QTimer>
#include <cstdio>
#include <cstdlib>

#include "core/saver/design.h"
#include "platform/qt/scene_painting.h"
#include "platform/wayland/output_roles.h"

namespace tavolune::qt {

std::unique_ptr<LayerShellSaverWindow> LayerShellSaverWindow::connect(Events& events) {
    std::unique_ptr<LayerShellSaverWindow> window(new LayerShellSaverWindow(events));
    std::string why;
    window->surfaces_ = wayland::LayerShellSaver::connect(*window, why);
    if (!window->surfaces_) return nullptr;  // Qt's own windows, on its Wayland platform
    // Qt measures and paints the texts, and opens no window of its own.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return window;
}

LayerShellSaverWindow::LayerShellSaverWindow(Events& events) : events_(events) {}

LayerShellSaverWindow::~LayerShellSaverWindow() {
    // The surfaces go first: their connection is driven by the timer's loop.
    surfaces_.reset();
}

void LayerShellSaverWindow::show() {
    up_ = true;
    // The backdrop, compiled into the program as a Qt resource.
    picture_.emplace(QImage(QStringLiteral(":/backdrop.bmp")));
    timer_ = std::make_unique<QTimer>();
    timer_->setTimerType(Qt::CoarseTimer);
    timer_->setInterval(saver::k_refresh_interval_ms);
    QObject::connect(timer_.get(), &QTimer::timeout, [this] {
        if (up_) events_.on_tick();
    });
    if (refresh_enabled_) timer_->start();
    windows_changed();
}

void LayerShellSaverWindow::windows_changed() {
    if (!up_) return;
    const SaverWindows& windows = events_.saver_windows();
    surfaces_->set_pointer_hidden(windows.pointer_hidden);
    surfaces_->place(windows.saver, windows.covers);
}

void LayerShellSaverWindow::unload() {
    if (!up_) return;
    up_ = false;
    if (timer_) timer_->stop();
    surfaces_->close();
}

void LayerShellSaverWindow::set_refresh_enabled(bool enabled) {
    refresh_enabled_ = enabled;
    if (!timer_) return;
    if (enabled) timer_->start();
    else timer_->stop();
}

void LayerShellSaverWindow::outputs_changed() {
    if (up_) events_.on_monitors_changed();
}

void LayerShellSaverWindow::saver_resized() {
    if (!up_) return;
    if (shown_) {
        events_.on_resize();
        return;
    }
    shown_ = true;
    events_.on_shown();
}

void LayerShellSaverWindow::key_pressed() {
    if (up_) events_.on_key_down();
}

// Positions come in layout pixels and go to the core in the client pixels of the window they are
// on; a surface the core placed nothing on reports as the saver window does.
void LayerShellSaverWindow::mouse(MouseAction action, const wayland::OutputRole& role, Point at) {
    if (!up_) return;
    const SaverWindows& windows = events_.saver_windows();
    if (role.kind == wayland::OutputRole::Kind::cover && role.cover < windows.covers.size()) {
        const Rect& cover = windows.covers[role.cover];
        events_.on_cover_mouse(role.cover, action, at.x - cover.left, at.y - cover.top);
        return;
    }
    events_.on_mouse(action, at.x - windows.saver.left, at.y - windows.saver.top);
}

void LayerShellSaverWindow::paint_saver(QPainter& painter, const QRegion& damaged) {
    paint_scene(painter, painter.device(), events_.saver_scene(), *picture_, damaged);
}

Rgb LayerShellSaverWindow::cover_colour() { return events_.saver_scene().background; }

void LayerShellSaverWindow::connection_lost(const std::string& why) {
    std::fprintf(stderr, "tavolune: %s\n", why.c_str());
    lost_ = true;
    if (up_) events_.on_close();
}

}  // namespace tavolune::qt
