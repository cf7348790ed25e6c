// Reduces the painted picture to 256 colours: a palette fitted to the picture (median cut, then
// k-means refinement, with entry 0 kept pure black) and Floyd-Steinberg error diffusion, so that
// the metal's long gradients show no bands. Pixels that are exactly black stay on entry 0 and
// take no diffused error, so the ground around and inside the ring is pure black.
#pragma once

#include "bitmap.h"
#include "render.h"

namespace backdrop {

IndexedImage quantize(const ColourImage& image);

}  // namespace backdrop
