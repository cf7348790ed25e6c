// The saver on a Wayland compositor that offers the layer shell: what SaverWindow does for a Qt
// window (the refresh timer, the covers of the other outputs, the pointer over them all), done with
// the layer-shell surfaces of platform/wayland/ and painted with the same scene painting. Qt serves
// only the fonts, the painter and the event loop then.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "platform/qt/picture.h"
#include "platform/wayland/layer_shell_saver.h"

class QTimer;

namespace tavolune::qt {

class LayerShellSaverWindow final : private wayland::SurfaceOwner {
public:
    // Connects to the compositor WAYLAND_DISPLAY names; null when none answers or it offers no
    // layer shell. Call before the QApplication is made: Qt is then told to open no window.
    static std::unique_ptr<LayerShellSaverWindow> connect(Events& events);
    ~LayerShellSaverWindow();

    std::vector<Monitor> monitors() const { return surfaces_->monitors(); }
    // Makes the surfaces where the core's saver windows put them; the core hears that the saver is
    // shown once the compositor has given the saver's surface its size.
    void show();
    // Makes the surfaces and the pointer what the core's saver windows now are.
    void windows_changed();
    // Ends the saver's surfaces: no input reaches the core any more.
    void unload();
    bool up() const { return up_; }
    // Whether the compositor went away or refused a request while the saver ran.
    bool lost() const { return lost_; }

    void set_refresh_enabled(bool enabled);
    Size client_size() const { return surfaces_->saver_size(); }
    void repaint(const Rect& area) { surfaces_->repaint(area); }

private:
    explicit LayerShellSaverWindow(Events& events);

    // --- what the surfaces report ---
    void outputs_changed() override;
    void saver_resized() override;
    void key_pressed() override;
    void mouse(MouseAction action, const wayland::OutputRole& role, Point at) override;
    void paint_saver(QPainter& painter, const QRegion& damaged) override;
    Rgb cover_colour() override;
    void connection_lost(const std::string& why) override;

    Events& events_;
    std::unique_ptr<wayland::LayerShellSaver> surfaces_;
    std::unique_ptr<QTimer> timer_;
    std::optional<Picture> picture_;
    bool refresh_enabled_ = true;
    bool up_ = false;
    bool shown_ = false;
    bool lost_ = false;
};

}  // namespace tavolune::qt
