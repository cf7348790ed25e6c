/*
 * Makes shared-memory pixel buffers that the compositor and pixman see through one mapping. `make`
 * builds the memory, the wl_buffer and the image in turn, and the destructor takes down whichever
 * of them exist; the release listener marks a buffer free again.
 */
#include "platform/wayland/shm_buffer.h"

#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

namespace tavolune::wayland {
namespace {

const wl_buffer_listener k_release_listener = {
    [](void* data, wl_buffer*) {
        auto* buffer = static_cast<ShmBuffer*>(data);
        // Cleared before the callback, so that code run from it finds the buffer free.
        buffer->busy = false;
        if (buffer->released) buffer->released();
    },
};

}  // namespace

std::unique_ptr<ShmBuffer> ShmBuffer::make(wl_shm* shm, int width, int height, Format format,
                                           std::string& why) {
    std::unique_ptr<ShmBuffer> made(new ShmBuffer);
    made->width_ = width;
    made->height_ = height;
    const int stride = width * 4;
    made->bytes_ = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const auto failed = [&why](const char* call) {
        why = std::string("cannot make a buffer for the saver's surface: ") + call + ": " +
              std::strerror(errno);
        return nullptr;
    };
    const int fd = memfd_create("tavolune-surface", MFD_CLOEXEC);
    if (fd < 0) return failed("memfd_create");
    // The file grows with zero bytes, which gives the new buffer its all-zero pixels.
    if (ftruncate(fd, static_cast<off_t>(made->bytes_)) != 0) {
        ::close(fd);
        return failed("ftruncate");
    }
    void* data = mmap(nullptr, made->bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (data == MAP_FAILED) {
        ::close(fd);
        return failed("mmap");
    }
    // Stored only after the check: MAP_FAILED is not null, and the destructor would try to unmap
    // it.
    made->data_ = data;
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(made->bytes_));
    const bool opaque = format == Format::opaque;
    made->buffer_ = wl_shm_pool_create_buffer(
        pool, 0, width, height, stride, opaque ? WL_SHM_FORMAT_XRGB8888 : WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive on the compositor's side, and the mapping outlasts
    // the descriptor.
    wl_shm_pool_destroy(pool);
    ::close(fd);
    wl_buffer_add_listener(made->buffer_, &k_release_listener, made.get());
    made->image_ = pixman_image_create_bits(opaque ? PIXMAN_x8r8g8b8 : PIXMAN_a8r8g8b8, width,
                                            height, static_cast<std::uint32_t*>(data), stride);
    return made;
}

ShmBuffer::~ShmBuffer() {
    // The image points into the mapping, so it goes before the munmap.
    if (image_) pixman_image_unref(image_);
    if (buffer_) wl_buffer_destroy(buffer_);
    if (data_) munmap(data_, bytes_);
}

}  // namespace tavolune::wayland
