// How a Linux client draws the saver's scene: for a damaged area, in the scene's order, the
// background, the picture stretched to the scene's image, then the visible lines, each rasterised
// once per change of its text. The client's canvas does the drawing (the X server through RENDER,
// pixman into a shared-memory buffer); the scene decides what is drawn where.
#pragma once

#include <optional>
#include <string>

#include "core/platform.h"
#include "platform/scene/text_renderer.h"

namespace tavolune::scene {

class Canvas {
public:
    // Fills `area` with `colour`.
    virtual void fill(const Rect& area, Rgb colour) = 0;
    // The backdrop stretched to `to` (bilinear, the aspect not kept), only where it meets `clip`.
    virtual void picture(const Rect& to, const Rect& clip) = 0;
    // `mask` in `colour` over what is there, the mask's box placed at `at` (so its ink stands at
    // at + mask.ink's corner), only where it meets `clip`.
    virtual void text(const TextMask& mask, Point at, Rgb colour, const Rect& clip) = 0;

protected:
    ~Canvas() = default;
};

// A line's mask, made again only when its text, font or place changes. With `shown` (client
// pixels: the part of the window the line can be seen in), the mask holds only the ink there, so
// that a line far wider than the window costs no more than the window's width.
class LineImage {
public:
    const TextMask& of(TextRenderer& renderer, const LabelView& label,
                       const std::optional<Rect>& shown = std::nullopt);

private:
    std::string text_;
    Font font_;
    std::string face_;            // owns what font_.face views
    std::optional<Rect> within_;  // box coordinates
    bool made_ = false;
    TextMask mask_;
};

// The scene's two lines as a client keeps them between frames.
struct SceneLines {
    LineImage greeting;
    LineImage countdown;
};

// Draws the part of `scene` inside `damaged` onto `canvas`. The lines are rasterised only inside
// the scene's image, which covers the saver window's client area.
void draw_scene(const SaverScene& scene, const Rect& damaged, TextRenderer& renderer,
                SceneLines& lines, Canvas& canvas);

}  // namespace tavolune::scene
