// The settings dialog in pixels: the design's twips at the screen's DPI, self-sizing labels fitted
// to the size of their text as measured in the dialog.
#pragma once

#include <functional>
#include <span>
#include <vector>

#include "core/dialog/design.h"
#include "core/platform.h"

namespace tavolune::dialog {

// Twips at `dpi` as whole pixels: the one rounding of the dialog's layout, to the nearest pixel
// (halves away from zero).
int twips_to_pixels(double twips, double dpi);

struct DialogLayout {
    Size client;
    std::vector<Rect> controls;  // client pixels, in the order of the designs laid out
};

// The box of each control converted from twips. A label that fits its text takes `measure`'s size
// for it (asked of no other control), wider or narrower than its box: the edge its text is aligned
// to stays where the box has it (both edges' middle for centred text), and so does its top.
DialogLayout lay_out(Size client_twips, std::span<const ControlDesign> controls, Dpi dpi,
                     const std::function<Size(const ControlDesign&)>& measure);

}  // namespace tavolune::dialog
