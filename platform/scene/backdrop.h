// The backdrop picture compiled into the Linux program, decoded once.
#pragma once

#include <cstdint>
#include <vector>

namespace tavolune::scene {

// An opaque picture, row after row, each pixel 0xffRRGGBB in a 32-bit word: what an X server's
// 24-bit TrueColor visual, pixman's x8r8g8b8 and wl_shm's XRGB8888 all take as they are.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The backdrop as the program carries it, decoded at the first call and kept.
const Image& backdrop();

// The backdrop decoded anew and the caller's alone: for a client that hands it to where it stays
// (an X server's picture, a shared-memory buffer) and needs no copy of its own afterwards.
Image decode_backdrop();

}  // namespace tavolune::scene
