/*
 * Repaints one damaged rectangle of the saver's scene from back to front. Background and picture
 * share the area without overlapping, then the greeting and the countdown go on top. Each line's
 * mask comes from its own LineImage, which the caller keeps between frames, so a repaint with
 * unchanged text, font and place does no rasterising.
 */
#include "platform/scene/frame.h"

#include <algorithm>

namespace tavolune::scene {
namespace {

// `area` without `hole`, as up to four rectangles that do not overlap: the bands above and below
// the hole, then its left and right.
void fill_around(Canvas& canvas, const Rect& area, const Rect& hole, Rgb colour) {
    const Rect cut = intersected(area, hole);
    if (cut.empty()) {
        canvas.fill(area, colour);
        return;
    }
    const int area_right = area.left + area.width, area_bottom = area.top + area.height;
    const int cut_right = cut.left + cut.width, cut_bottom = cut.top + cut.height;
    // Area 0,0 100x50 with a cut at 20,10 80x20 gives 100x10 above, 100x20 below and 20x20 at the
    // left; the right part has width 0 and is skipped.
    const Rect parts[] = {
        {area.left, area.top, area.width, cut.top - area.top},
        {area.left, cut_bottom, area.width, area_bottom - cut_bottom},
        {area.left, cut.top, cut.left - area.left, cut.height},
        {cut_right, cut.top, area_right - cut_right, cut.height},
    };
    for (const Rect& part : parts) {
        if (!part.empty()) canvas.fill(part, colour);
    }
}

void draw_line(const LabelView& label, const Rect& damaged, const std::optional<Rect>& shown,
               TextRenderer& renderer, LineImage& image, Canvas& canvas) {
    if (!label.visible || label.text.empty()) return;
    if (intersected(label.bounds, damaged).empty()) return;
    const TextMask& mask = image.of(renderer, label, shown);
    // The mask's ink is relative to the label's box, so the box's corner brings it into client
    // pixels for clipping.
    const Rect ink{label.bounds.left + mask.ink.left, label.bounds.top + mask.ink.top,
                   mask.ink.width, mask.ink.height};
    const Rect clip = intersected(ink, damaged);
    if (clip.empty()) return;
    canvas.text(mask, {label.bounds.left, label.bounds.top}, label.colour, clip);
}

}  // namespace

const TextMask& LineImage::of(TextRenderer& renderer, const LabelView& label,
                              const std::optional<Rect>& shown) {
    std::optional<Rect> within;
    if (shown) {
        // Into box coordinates: an image at left 0 and a label at left 300 give -300. Moving the
        // label therefore remakes the mask when `shown` is set.
        within = Rect{shown->left - label.bounds.left, shown->top - label.bounds.top, shown->width,
                      shown->height};
    }
    // Colour is not compared, since the mask holds only coverage.
    if (!made_ || label.text != text_ || label.font.face != face_ ||
        label.font.points != font_.points || label.font.bold != font_.bold || within != within_) {
        text_ = label.text;
        face_ = std::string(label.font.face);
        font_ = label.font;
        // The copied font still views the caller's face name, which may not outlive this call.
        font_.face = face_;
        within_ = within;
        mask_ = renderer.render(font_, text_, within_);
        made_ = true;
    }
    return mask_;
}

void draw_scene(const SaverScene& scene, const Rect& damaged, TextRenderer& renderer,
                SceneLines& lines, Canvas& canvas) {
    if (damaged.empty()) return;
    // The picture is opaque: the background is filled only around it.
    const bool picture = scene.image_visible && !intersected(scene.image, damaged).empty();
    if (picture) {
        fill_around(canvas, damaged, scene.image, scene.background);
        canvas.picture(scene.image, intersected(scene.image, damaged));
    } else {
        canvas.fill(damaged, scene.background);
    }
    // Left unset for an empty image, as an empty rectangle would clip away all ink.
    std::optional<Rect> shown;
    if (!scene.image.empty()) shown = scene.image;
    draw_line(scene.greeting, damaged, shown, renderer, lines.greeting, canvas);
    draw_line(scene.countdown, damaged, shown, renderer, lines.countdown, canvas);
}

}  // namespace tavolune::scene
