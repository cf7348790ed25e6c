#include "core/dialog/layout.h"

#include <cmath>

namespace tavolune::dialog {

int twips_to_pixels(double twips, double dpi) {
    return static_cast<int>(std::lround(twips * dpi / k_twips_per_inch));
}

DialogLayout lay_out(Size client_twips, std::span<const ControlDesign> controls, Dpi dpi,
                     const std::function<Size(const ControlDesign&)>& measure) {
    DialogLayout layout;
    layout.client = {twips_to_pixels(client_twips.width, dpi.x),
                     twips_to_pixels(client_twips.height, dpi.y)};
    for (const ControlDesign& design : controls) {
        Rect place{twips_to_pixels(design.left, dpi.x), twips_to_pixels(design.top, dpi.y),
                   twips_to_pixels(design.width, dpi.x), twips_to_pixels(design.height, dpi.y)};
        if (design.fits_text) {
            const Size text = measure(design);
            switch (design.align) {
                case Align::left:
                    break;
                case Align::right:
                    place.left += place.width - text.width;
                    break;
                case Align::centre:
                    place.left = static_cast<int>(
                        std::lround(place.left + (place.width - text.width) / 2.0));
                    break;
            }
            place.width = text.width;
            place.height = text.height;
        }
        layout.controls.push_back(place);
    }
    return layout;
}

}  // namespace tavolune::dialog
