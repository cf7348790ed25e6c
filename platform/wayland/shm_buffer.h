// A wl_shm buffer in memory of its own (a memfd), with a pixman image over its pixels.
#pragma once

#include <pixman.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

struct wl_buffer;
struct wl_shm;

namespace tavolune::wayland {

class ShmBuffer {
public:
    // XRGB8888 (opaque) or ARGB8888 (premultiplied, with transparency), in the compositor's
    // byte order, as pixman's x8r8g8b8 and a8r8g8b8 are.
    enum class Format { opaque, translucent };

    // A buffer of `width` × `height` pixels, all zero; null with `why` set when the memory cannot
    // be had.
    static std::unique_ptr<ShmBuffer> make(wl_shm* shm, int width, int height, Format format,
                                           std::string& why);
    ~ShmBuffer();
    ShmBuffer(const ShmBuffer&) = delete;
    ShmBuffer& operator=(const ShmBuffer&) = delete;

    wl_buffer* buffer() const { return buffer_; }
    pixman_image_t* image() const { return image_; }
    std::uint32_t* pixels() const { return static_cast<std::uint32_t*>(data_); }
    int width() const { return width_; }
    int height() const { return height_; }
    // The compositor reads it from an attach until it releases it; then `released` is called.
    bool busy = false;
    std::function<void()> released;

private:
    ShmBuffer() = default;
    wl_buffer* buffer_ = nullptr;
    pixman_image_t* image_ = nullptr;
    void* data_ = nullptr;
    std::size_t bytes_ = 0;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace tavolune::wayland
