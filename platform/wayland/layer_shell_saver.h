// The saver on a Wayland compositor that offers the layer shell (sway and the other wlroots
// compositors, KWin): a client of its own, apart from Qt's, with one surface per output in the
// overlay layer, made after whatever is there so that it stands above panels, notifications and
// earlier overlays, anchored to the output's four edges, reserving nothing and holding the
// keyboard. It is driven from Qt's event loop and paints with QPainter into shared memory.
//
// It decides nothing: it tells its owner of outputs, sizes and input, and shows on each output
// what the owner's placement says (the saver's scene on one, black on the others).
#pragma once

#include <QRegion>
#include <QSize>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/platform.h"

class QPainter;

namespace tavolune::wayland {

struct OutputRole;

// What the saver's surfaces report, all on the thread of Qt's loop.
class SurfaceOwner {
public:
    // The outputs came, went or changed: `LayerShellSaver::monitors` has the new list.
    virtual void outputs_changed() = 0;
    // The saver's surface has a new size (its first one included).
    virtual void saver_resized() = 0;
    virtual void key_pressed() = 0;
    // A mouse event on one of the saver's surfaces: `kind` as the core names them, `role` the
    // surface's, `at` in layout pixels.
    virtual void mouse(MouseAction action, const OutputRole& role, Point at) = 0;
    // Paints the `damaged` part of the saver's scene, in the saver surface's pixels.
    virtual void paint_saver(QPainter& painter, const QRegion& damaged) = 0;
    // The colour of the surfaces that show no scene.
    virtual Rgb cover_colour() = 0;
    // The compositor went away or refused a request: the surfaces are gone.
    virtual void connection_lost(const std::string& why) = 0;

protected:
    ~SurfaceOwner() = default;
};

class LayerShellSaver {
public:
    // Connects to the compositor WAYLAND_DISPLAY names and learns its outputs. Null when there is
    // none that answers or it offers no layer shell; `why` then says which, in words.
    static std::unique_ptr<LayerShellSaver> connect(SurfaceOwner& owner, std::string& why);
    ~LayerShellSaver();
    LayerShellSaver(const LayerShellSaver&) = delete;
    LayerShellSaver& operator=(const LayerShellSaver&) = delete;

    // The outputs in the order the compositor announced them, in layout pixels, the primary one
    // the compositor's choice where it says (KWin's kde_primary_output_v1), else the first;
    // outputs not yet described in full are left out.
    std::vector<Monitor> monitors() const;
    // Where the core put the saver window and its covers (layout pixels). The surfaces are made,
    // or given their roles anew, at once, and follow the outputs from then on.
    void place(const Rect& saver, const std::vector<Rect>& covers);
    // The saver surface's size as the compositor configured it; empty before that.
    Size saver_size() const;
    // Draws `area` of the saver's surface again, soon.
    void repaint(const Rect& area);
    // Whether a pointer entering a surface is given no cursor image.
    void set_pointer_hidden(bool hidden);
    // Destroys every surface and waits until the compositor has seen that.
    void close();

    struct Impl;  // the connection, its outputs and their surfaces

private:
    explicit LayerShellSaver(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavolune::wayland
