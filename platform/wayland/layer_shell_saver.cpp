#include "platform/wayland/layer_shell_saver.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <QAbstractEventDispatcher>
#include <QImage>
#include <QObject>
#include <QPainter>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "kde-primary-output-v1-client-protocol.h"
#include "platform/wayland/output_roles.h"
// The generated layer-shell header names a parameter `namespace`, a C++ keyword.
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "xdg-output-unstable-v1-client-protocol.h"

namespace tavolune::wayland {

struct Output;

namespace {

// How many buffers a surface may have in the compositor's hands and ours at once.
constexpr std::size_t k_buffers_per_surface = 3;

std::string errno_text(const char* call) { return std::string(call) + ": " + std::strerror(errno); }

// A shared-memory buffer and the QImage over its pixels (XRGB8888 is Qt's RGB32).
struct Buffer {
    Output* output = nullptr;  // whose surface it is for
    wl_buffer* buffer = nullptr;
    void* data = MAP_FAILED;
    std::size_t bytes = 0;
    QImage image;
    bool busy = false;  // the compositor reads it until it releases it
    QRegion stale;      // where it differs from the surface's latest frame

    ~Buffer() {
        if (buffer) wl_buffer_destroy(buffer);
        if (data != MAP_FAILED) munmap(data, bytes);
    }
};

int floor_pixel(wl_fixed_t value) { return static_cast<int>(std::floor(wl_fixed_to_double(value))); }

}  // namespace

// One output and the saver's surface on it.
struct Output {
    LayerShellSaver::Impl* impl = nullptr;
    std::uint32_t name = 0;  // the registry's
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    Rect from_modes;         // wl_output's position and current mode
    Rect logical;            // xdg-output's, which a scaled output needs
    std::string output_name;  // xdg-output's ("HEADLESS-1", "DP-2", ...)
    bool output_done = false;
    bool xdg_done = false;

    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    Size size;
    bool configured = false;
    OutputRole role;
    std::vector<std::unique_ptr<Buffer>> buffers;
    QRegion damage;          // what changed since the last frame sent
    bool draw_waiting = false;  // every buffer busy: drawn when one comes back

    bool ready() const { return output_done && (!xdg_output || xdg_done); }
    Rect place() const { return xdg_output ? logical : from_modes; }
};

struct LayerShellSaver::Impl {
    SurfaceOwner& owner;
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    zwlr_layer_shell_v1* layer_shell = nullptr;
    zxdg_output_manager_v1* xdg_output_manager = nullptr;
    kde_primary_output_v1* primary_output = nullptr;
    std::string primary_name;  // the output the compositor calls primary, where it says
    wl_seat* seat = nullptr;
    wl_pointer* pointer = nullptr;
    wl_keyboard* keyboard = nullptr;
    std::vector<std::unique_ptr<Output>> outputs;  // in the order they were announced

    Output* pointer_over = nullptr;
    Point pointer_at;  // surface pixels of pointer_over
    bool pointer_hidden = false;

    bool placed = false;
    Rect saver_place;
    std::vector<Rect> cover_places;
    bool closed = false;
    bool lost = false;
    bool draw_posted = false;
    std::unique_ptr<QSocketNotifier> notifier;
    QObject context;  // owns the loop's connections and posted draws

    explicit Impl(SurfaceOwner& surface_owner) : owner(surface_owner) {}
    ~Impl();

    // --- the loop ---
    void attach_to_loop();
    void read_events();
    void check_connection();
    void lose(const std::string& why);

    // --- outputs ---
    void add_output(std::uint32_t name, std::uint32_t version);
    void describe_with_xdg(Output& output);
    void output_described(Output& output);
    void remove_output(std::uint32_t name);
    void primary_named(const char* name);
    void destroy_surface(Output& output);

    // --- surfaces ---
    void refresh_surfaces();
    void make_surface(Output& output);
    void configured(Output& output, std::uint32_t serial, Size size);
    void mark_all(Output& output);
    void post_draw();
    void draw_all();
    void draw(Output& output);
    Buffer* free_buffer(Output& output);

    // --- input ---
    void seat_capabilities(std::uint32_t capabilities);
    Output* output_of(wl_surface* surface);
    void report(MouseAction action);
};

namespace {

// --- listeners: each hands its event to Impl ---

void registry_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
                     std::uint32_t version) {
    auto* impl = static_cast<LayerShellSaver::Impl*>(data);
    const std::string_view kind(interface);
    if (kind == wl_compositor_interface.name && version >= 1) {
        impl->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, std::min(version, 4u)));
    } else if (kind == wl_shm_interface.name) {
        impl->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (kind == zwlr_layer_shell_v1_interface.name) {
        impl->layer_shell = static_cast<zwlr_layer_shell_v1*>(wl_registry_bind(
            registry, name, &zwlr_layer_shell_v1_interface, std::min(version, 4u)));
    } else if (kind == zxdg_output_manager_v1_interface.name && version >= 2) {
        impl->xdg_output_manager = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry, name, &zxdg_output_manager_v1_interface, 2));
        for (auto& output : impl->outputs) impl->describe_with_xdg(*output);
    } else if (kind == kde_primary_output_v1_interface.name) {
        impl->primary_output = static_cast<kde_primary_output_v1*>(
            wl_registry_bind(registry, name, &kde_primary_output_v1_interface, std::min(version, 2u)));
        static const kde_primary_output_v1_listener primary_listener = {
            [](void* d, kde_primary_output_v1*, const char* output_name) {
                static_cast<LayerShellSaver::Impl*>(d)->primary_named(output_name);
            },
        };
        kde_primary_output_v1_add_listener(impl->primary_output, &primary_listener, impl);
    } else if (kind == wl_output_interface.name && version >= 2) {
        impl->add_output(name, version);
    } else if (kind == wl_seat_interface.name && !impl->seat && version >= 5) {
        impl->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 5));
        static const wl_seat_listener seat_listener = {
            [](void* d, wl_seat*, std::uint32_t capabilities) {
                static_cast<LayerShellSaver::Impl*>(d)->seat_capabilities(capabilities);
            },
            [](void*, wl_seat*, const char*) {},
        };
        wl_seat_add_listener(impl->seat, &seat_listener, impl);
    }
}

void registry_global_remove(void* data, wl_registry*, std::uint32_t name) {
    static_cast<LayerShellSaver::Impl*>(data)->remove_output(name);
}

const wl_registry_listener k_registry_listener = {registry_global, registry_global_remove};

const wl_output_listener k_output_listener = {
    // geometry: the position in the layout
    [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
       std::int32_t, const char*, const char*, std::int32_t) {
        auto* output = static_cast<Output*>(data);
        output->from_modes.left = x;
        output->from_modes.top = y;
    },
    // mode: the current one gives the size
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
       std::int32_t) {
        if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
        auto* output = static_cast<Output*>(data);
        output->from_modes.width = width;
        output->from_modes.height = height;
    },
    // done: a description is complete
    [](void* data, wl_output*) {
        auto* output = static_cast<Output*>(data);
        output->output_done = true;
        output->impl->output_described(*output);
    },
    [](void*, wl_output*, std::int32_t) {},
    [](void*, wl_output*, const char*) {},
    [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener k_xdg_output_listener = {
    [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        auto* output = static_cast<Output*>(data);
        output->logical.left = x;
        output->logical.top = y;
    },
    [](void* data, zxdg_output_v1*, std::int32_t width, std::int32_t height) {
        auto* output = static_cast<Output*>(data);
        output->logical.width = width;
        output->logical.height = height;
    },
    [](void* data, zxdg_output_v1*) {
        auto* output = static_cast<Output*>(data);
        output->xdg_done = true;
        output->impl->output_described(*output);
    },
    [](void* data, zxdg_output_v1*, const char* name) {
        static_cast<Output*>(data)->output_name = name ? name : "";
    },
    [](void*, zxdg_output_v1*, const char*) {},
};

const zwlr_layer_surface_v1_listener k_layer_listener = {
    [](void* data, zwlr_layer_surface_v1*, std::uint32_t serial, std::uint32_t width,
       std::uint32_t height) {
        auto* output = static_cast<Output*>(data);
        output->impl->configured(*output, serial,
                                 {static_cast<int>(width), static_cast<int>(height)});
    },
    // closed: the compositor took the surface away (its output is going)
    [](void* data, zwlr_layer_surface_v1*) {
        auto* output = static_cast<Output*>(data);
        output->impl->destroy_surface(*output);
    },
};

const wl_buffer_listener k_buffer_listener = {
    [](void* data, wl_buffer*) {
        auto* buffer = static_cast<Buffer*>(data);
        buffer->busy = false;
        Output* output = buffer->output;
        if (output->draw_waiting) {
            output->draw_waiting = false;
            output->impl->post_draw();
        }
    },
};

const wl_pointer_listener k_pointer_listener = {
    // enter: the one moment a cursor can be set for the surface
    [](void* data, wl_pointer* pointer, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
       wl_fixed_t y) {
        auto* impl = static_cast<LayerShellSaver::Impl*>(data);
        if (impl->pointer_hidden) wl_pointer_set_cursor(pointer, serial, nullptr, 0, 0);
        impl->pointer_over = impl->output_of(surface);
        impl->pointer_at = {floor_pixel(x), floor_pixel(y)};
        impl->report(MouseAction::enter);
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        static_cast<LayerShellSaver::Impl*>(data)->pointer_over = nullptr;
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        auto* impl = static_cast<LayerShellSaver::Impl*>(data);
        impl->pointer_at = {floor_pixel(x), floor_pixel(y)};
        impl->report(MouseAction::move);
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t state) {
        if (state != WL_POINTER_BUTTON_STATE_PRESSED) return;
        static_cast<LayerShellSaver::Impl*>(data)->report(MouseAction::button_down);
    },
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t, wl_fixed_t) {},
    [](void*, wl_pointer*) {},
    [](void*, wl_pointer*, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::uint32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
    [](void*, wl_pointer*, std::uint32_t, std::int32_t) {},
};

const wl_keyboard_listener k_keyboard_listener = {
    // keymap: not needed, as any key ends the saver; the descriptor is ours to close
    [](void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { close(fd); },
    // enter: keys already down then were pressed before the saver started
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t state) {
        auto* impl = static_cast<LayerShellSaver::Impl*>(data);
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED && !impl->closed) impl->owner.key_pressed();
    },
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
       std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

}  // namespace

// --- the connection and the loop ---

std::unique_ptr<LayerShellSaver> LayerShellSaver::connect(SurfaceOwner& owner, std::string& why) {
    auto impl = std::make_unique<Impl>(owner);
    impl->display = wl_display_connect(nullptr);
    if (!impl->display) {
        why = errno_text("no Wayland compositor answers: wl_display_connect");
        return nullptr;
    }
    impl->registry = wl_display_get_registry(impl->display);
    wl_registry_add_listener(impl->registry, &k_registry_listener, impl.get());
    // The first round trip announces the globals; the second describes the outputs bound then.
    for (int round = 0; round < 2; ++round) {
        if (wl_display_roundtrip(impl->display) < 0) {
            why = errno_text("the Wayland compositor stopped answering: wl_display_roundtrip");
            return nullptr;
        }
    }
    if (!impl->layer_shell) {
        why = "the Wayland compositor offers no zwlr_layer_shell_v1";
        return nullptr;
    }
    if (!impl->compositor || !impl->shm) {
        why = "the Wayland compositor offers no wl_compositor or wl_shm";
        return nullptr;
    }
    return std::unique_ptr<LayerShellSaver>(new LayerShellSaver(std::move(impl)));
}

LayerShellSaver::LayerShellSaver(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

LayerShellSaver::~LayerShellSaver() = default;

LayerShellSaver::Impl::~Impl() {
    if (!display) return;  // never connected
    notifier.reset();
    for (auto& output : outputs) {
        destroy_surface(*output);
        if (output->xdg_output) zxdg_output_v1_destroy(output->xdg_output);
        wl_output_destroy(output->output);
    }
    if (pointer) wl_pointer_destroy(pointer);
    if (keyboard) wl_keyboard_destroy(keyboard);
    if (seat) wl_seat_destroy(seat);
    if (xdg_output_manager) zxdg_output_manager_v1_destroy(xdg_output_manager);
    if (primary_output) {
        if (kde_primary_output_v1_get_version(primary_output) >= 2) {
            kde_primary_output_v1_destroy(primary_output);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(primary_output));
        }
    }
    if (layer_shell) zwlr_layer_shell_v1_destroy(layer_shell);
    if (shm) wl_shm_destroy(shm);
    if (compositor) wl_compositor_destroy(compositor);
    if (registry) wl_registry_destroy(registry);
    // The compositor has seen the surfaces go before the program ends.
    if (!lost) wl_display_roundtrip(display);
    wl_display_disconnect(display);
}

void LayerShellSaver::Impl::attach_to_loop() {
    if (notifier) return;
    notifier = std::make_unique<QSocketNotifier>(wl_display_get_fd(display), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, &context,
                     [this] { read_events(); });
    // Requests are sent before the loop sleeps, whatever made them.
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock,
                     &context, [this] {
                         if (lost) return;
                         wl_display_dispatch_pending(display);
                         wl_display_flush(display);
                         check_connection();
                     });
}

void LayerShellSaver::Impl::read_events() {
    if (lost) return;
    if (wl_display_dispatch(display) < 0) {
        lose(errno_text("the Wayland compositor closed the connection: wl_display_dispatch"));
        return;
    }
    check_connection();
}

void LayerShellSaver::Impl::check_connection() {
    if (lost) return;
    if (const int error = wl_display_get_error(display)) {
        lose(std::string("the Wayland compositor refused a request: ") + std::strerror(error));
    }
}

void LayerShellSaver::Impl::lose(const std::string& why) {
    lost = true;
    if (notifier) notifier->setEnabled(false);
    owner.connection_lost(why);
}

// --- outputs ---

void LayerShellSaver::Impl::add_output(std::uint32_t name, std::uint32_t version) {
    auto output = std::make_unique<Output>();
    output->impl = this;
    output->name = name;
    output->output = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 2u)));
    wl_output_add_listener(output->output, &k_output_listener, output.get());
    describe_with_xdg(*output);
    outputs.push_back(std::move(output));
}

void LayerShellSaver::Impl::describe_with_xdg(Output& output) {
    if (!xdg_output_manager || output.xdg_output) return;
    output.xdg_output = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager, output.output);
    zxdg_output_v1_add_listener(output.xdg_output, &k_xdg_output_listener, &output);
}

void LayerShellSaver::Impl::output_described(Output& output) {
    if (!output.ready() || closed) return;
    owner.outputs_changed();
    refresh_surfaces();
}

void LayerShellSaver::Impl::remove_output(std::uint32_t name) {
    const auto found = std::find_if(outputs.begin(), outputs.end(),
                                    [name](const auto& output) { return output->name == name; });
    if (found == outputs.end()) return;  // another global
    Output& output = **found;
    if (pointer_over == &output) pointer_over = nullptr;
    destroy_surface(output);
    if (output.xdg_output) zxdg_output_v1_destroy(output.xdg_output);
    wl_output_destroy(output.output);
    const bool was_ready = output.ready();
    outputs.erase(found);
    if (was_ready && !closed) {
        owner.outputs_changed();
        refresh_surfaces();
    }
}

void LayerShellSaver::Impl::primary_named(const char* name) {
    primary_name = name ? name : "";
    if (closed) return;
    owner.outputs_changed();
    refresh_surfaces();
}

void LayerShellSaver::Impl::destroy_surface(Output& output) {
    if (pointer_over == &output) pointer_over = nullptr;
    if (output.layer) zwlr_layer_surface_v1_destroy(output.layer);
    if (output.surface) wl_surface_destroy(output.surface);
    output.layer = nullptr;
    output.surface = nullptr;
    output.configured = false;
    output.size = {};
    output.buffers.clear();
    output.damage = {};
    output.draw_waiting = false;
}

// --- surfaces ---

void LayerShellSaver::Impl::refresh_surfaces() {
    if (!placed || closed || lost) return;
    std::vector<Rect> places;
    for (const auto& output : outputs) places.push_back(output->ready() ? output->place() : Rect{});
    const std::vector<OutputRole> roles = output_roles(places, saver_place, cover_places);
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        Output& output = *outputs[i];
        if (!output.ready()) continue;
        const bool was_saver = output.role.kind == OutputRole::Kind::saver && output.configured;
        if (output.role != roles[i]) {
            output.role = roles[i];
            mark_all(output);
            // A surface that now shows the scene gives the scene its size.
            if (output.configured && output.role.kind == OutputRole::Kind::saver && !was_saver) {
                owner.saver_resized();
            }
        }
        if (!output.surface) make_surface(output);
    }
    post_draw();
}

void LayerShellSaver::Impl::make_surface(Output& output) {
    output.surface = wl_compositor_create_surface(compositor);
    output.layer = zwlr_layer_shell_v1_get_layer_surface(layer_shell, output.surface, output.output,
                                                         ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY,
                                                         "tavolune");
    zwlr_layer_surface_v1_set_anchor(output.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                       ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    // Nothing moves aside for it, and nothing it covers keeps its space either.
    zwlr_layer_surface_v1_set_exclusive_zone(output.layer, -1);
    zwlr_layer_surface_v1_set_keyboard_interactivity(
        output.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
    zwlr_layer_surface_v1_set_size(output.layer, 0, 0);  // the whole output, as anchored
    zwlr_layer_surface_v1_add_listener(output.layer, &k_layer_listener, &output);
    wl_surface_commit(output.surface);  // asks for the first configure
}

void LayerShellSaver::Impl::configured(Output& output, std::uint32_t serial, Size size) {
    zwlr_layer_surface_v1_ack_configure(output.layer, serial);
    const bool resized = !output.configured || output.size != size;
    output.configured = true;
    if (!resized) return;
    output.size = size;
    output.buffers.clear();
    output.draw_waiting = false;
    mark_all(output);
    if (output.role.kind == OutputRole::Kind::saver) owner.saver_resized();
    post_draw();
}

void LayerShellSaver::Impl::mark_all(Output& output) {
    const QRegion whole(0, 0, output.size.width, output.size.height);
    output.damage = whole;
    for (auto& buffer : output.buffers) buffer->stale = whole;
}

void LayerShellSaver::Impl::post_draw() {
    if (draw_posted || closed || lost) return;
    draw_posted = true;
    QTimer::singleShot(0, &context, [this] {
        draw_posted = false;
        draw_all();
    });
}

void LayerShellSaver::Impl::draw_all() {
    if (closed || lost) return;
    for (auto& output : outputs) draw(*output);
}

void LayerShellSaver::Impl::draw(Output& output) {
    if (!output.configured || output.size.width <= 0 || output.size.height <= 0) return;
    if (output.damage.isEmpty()) return;
    Buffer* buffer = free_buffer(output);
    if (!buffer) {
        output.draw_waiting = true;
        return;
    }
    {
        QPainter painter(&buffer->image);
        painter.setClipRegion(buffer->stale);
        if (output.role.kind == OutputRole::Kind::saver) {
            owner.paint_saver(painter, buffer->stale);
        } else {
            const Rgb colour = owner.cover_colour();
            painter.fillRect(buffer->stale.boundingRect(),
                             QColor(colour.red, colour.green, colour.blue));
        }
    }
    buffer->stale = {};
    wl_surface_attach(output.surface, buffer->buffer, 0, 0);
    for (const QRect& part : output.damage) {
        wl_surface_damage(output.surface, part.x(), part.y(), part.width(), part.height());
    }
    output.damage = {};
    buffer->busy = true;
    wl_surface_commit(output.surface);
}

Buffer* LayerShellSaver::Impl::free_buffer(Output& output) {
    for (auto& buffer : output.buffers) {
        if (!buffer->busy) return buffer.get();
    }
    if (output.buffers.size() >= k_buffers_per_surface) return nullptr;
    const int width = output.size.width, height = output.size.height;
    const int stride = width * 4;
    auto buffer = std::make_unique<Buffer>();
    buffer->bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const int fd = memfd_create("tavolune-surface", MFD_CLOEXEC);
    if (fd < 0) {
        lose(errno_text("cannot make a buffer for the saver's surface: memfd_create"));
        return nullptr;
    }
    if (ftruncate(fd, static_cast<off_t>(buffer->bytes)) != 0) {
        lose(errno_text("cannot make a buffer for the saver's surface: ftruncate"));
        ::close(fd);
        return nullptr;
    }
    buffer->data = mmap(nullptr, buffer->bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (buffer->data == MAP_FAILED) {
        lose(errno_text("cannot make a buffer for the saver's surface: mmap"));
        ::close(fd);
        return nullptr;
    }
    wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(buffer->bytes));
    buffer->buffer = wl_shm_pool_create_buffer(pool, 0, width, height, stride,
                                               WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    ::close(fd);
    buffer->output = &output;
    wl_buffer_add_listener(buffer->buffer, &k_buffer_listener, buffer.get());
    buffer->image = QImage(static_cast<uchar*>(buffer->data), width, height, stride,
                           QImage::Format_RGB32);
    buffer->stale = QRegion(0, 0, width, height);
    output.buffers.push_back(std::move(buffer));
    return output.buffers.back().get();
}

// --- input ---

void LayerShellSaver::Impl::seat_capabilities(std::uint32_t capabilities) {
    const bool has_pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    const bool has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    if (has_pointer && !pointer) {
        pointer = wl_seat_get_pointer(seat);
        wl_pointer_add_listener(pointer, &k_pointer_listener, this);
    } else if (!has_pointer && pointer) {
        wl_pointer_release(pointer);
        pointer = nullptr;
        pointer_over = nullptr;
    }
    if (has_keyboard && !keyboard) {
        keyboard = wl_seat_get_keyboard(seat);
        wl_keyboard_add_listener(keyboard, &k_keyboard_listener, this);
    } else if (!has_keyboard && keyboard) {
        wl_keyboard_release(keyboard);
        keyboard = nullptr;
    }
}

Output* LayerShellSaver::Impl::output_of(wl_surface* surface) {
    for (auto& output : outputs) {
        if (surface && output->surface == surface) return output.get();
    }
    return nullptr;
}

void LayerShellSaver::Impl::report(MouseAction action) {
    if (!pointer_over || closed || !pointer_over->ready()) return;
    const Rect place = pointer_over->place();
    owner.mouse(action, pointer_over->role,
                {place.left + pointer_at.x, place.top + pointer_at.y});
}

// --- what the owner asks ---

std::vector<Monitor> LayerShellSaver::monitors() const {
    std::vector<Monitor> list;
    bool named_primary = false;
    for (const auto& output : impl_->outputs) {
        if (!output->ready()) continue;
        const bool primary = !impl_->primary_name.empty() && output->output_name == impl_->primary_name;
        named_primary = named_primary || primary;
        list.push_back({output->place(), primary});
    }
    // A compositor that names no primary output, or none of these: the first one announced.
    if (!named_primary && !list.empty()) list.front().primary = true;
    return list;
}

void LayerShellSaver::place(const Rect& saver, const std::vector<Rect>& covers) {
    impl_->attach_to_loop();
    impl_->placed = true;
    impl_->saver_place = saver;
    impl_->cover_places = covers;
    impl_->refresh_surfaces();
}

Size LayerShellSaver::saver_size() const {
    for (const auto& output : impl_->outputs) {
        if (output->role.kind == OutputRole::Kind::saver && output->configured) return output->size;
    }
    return {};
}

void LayerShellSaver::repaint(const Rect& area) {
    for (auto& output : impl_->outputs) {
        if (output->role.kind != OutputRole::Kind::saver || !output->configured) continue;
        const QRegion part = QRegion(area.left, area.top, area.width, area.height)
                                 .intersected(QRect(0, 0, output->size.width, output->size.height));
        output->damage += part;
        for (auto& buffer : output->buffers) buffer->stale += part;
    }
    impl_->post_draw();
}

void LayerShellSaver::set_pointer_hidden(bool hidden) { impl_->pointer_hidden = hidden; }

void LayerShellSaver::close() {
    if (impl_->closed) return;
    impl_->closed = true;
    for (auto& output : impl_->outputs) impl_->destroy_surface(*output);
    if (!impl_->lost) wl_display_flush(impl_->display);
}

}  // namespace tavolune::wayland
