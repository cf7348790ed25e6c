/*
 * Shows the saver on a compositor's outputs, with one surface on each, drawn from the core's
 * scene. Listeners hand events to Client, which tells the core of monitors, sizes and input; the
 * core's window placement comes back as a role per surface in refresh_surfaces. Drawing runs
 * through post_draw, draw_all and draw, so that several changes in one turn of the loop end in one
 * pass, and a frame callback holds back the next commit. `connect` has to succeed first;
 * show_saver and close_saver then bracket the time surfaces exist. A broken connection ends in
 * `lost_`, after which nothing more is drawn.
 */
#include "platform/wayland/wayland_client.h"

#include <poll.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "core/saver/design.h"
#include "fractional-scale-v1-client-protocol.h"
#include "kde-primary-output-v1-client-protocol.h"
#include "platform/scene/backdrop.h"
#include "platform/scene/frame.h"
#include "platform/wayland/output_roles.h"
#include "platform/wayland/pixman_canvas.h"
#include "platform/wayland/shm_buffer.h"
#include "single-pixel-buffer-v1-client-protocol.h"
#include "viewporter-client-protocol.h"
// The generated layer-shell header names a parameter `namespace`, a C++ keyword.
#define namespace namespace_
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace
#include "xdg-output-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

namespace tavolune::wayland {
namespace {

// How long the compositor may take to answer while the client connects.
constexpr int k_answer_ms = 10000;
// How many full-size buffers a surface may have in the compositor's hands and ours at once.
constexpr std::size_t k_buffers_per_surface = 2;
// wp_fractional_scale_v1 counts scales in 120ths.
constexpr int k_scale_unit = 120;

std::string errno_text() {
    return std::strerror(errno);
}

class Client;
struct Output;

// What a surface shows now.
enum class Shows {
    nothing,  // no buffer yet (or a new size or role wants a new one)
    solid,    // one colour: a tiny buffer the compositor scales, else one of its full size
    picture,  // the backdrop's own buffer, scaled by the compositor; the lines in a subsurface
    full,     // a buffer of its full size, drawn by pixman
};

// Compares what decides a line's ink and its place. show_lines relies on it to leave the
// subsurface alone, so a new LabelView field that changes the drawing has to be added here too.
bool same_label(const LabelView& a, const LabelView& b) {
    return a.text == b.text && a.font == b.font && a.colour == b.colour && a.bounds == b.bounds &&
           a.visible == b.visible;
}

// The saver's surface on one output: a layer surface or a full-screen toplevel.
struct Surface {
    // The Output owns its Surface, so this reference stays valid for as long as the surface lives.
    Output& output;
    wl_surface* surface = nullptr;
    zwlr_layer_surface_v1* layer = nullptr;
    xdg_surface* xdg = nullptr;
    xdg_toplevel* toplevel = nullptr;
    wp_viewport* viewport = nullptr;
    wp_fractional_scale_v1* fractional = nullptr;
    int preferred_scale = 0;  // 120ths, as the compositor prefers for this surface; 0 unknown

    Size pending;  // the toplevel's size until its xdg_surface configure
    // Set by the first configure. Both shells forbid attaching a buffer before it, so draw waits
    // for it, and saver_surface does not count the surface until then.
    bool configured = false;
    Size logical;                  // surface coordinates, as configured
    // `logical` times the scale: 1280 × 720 at a scale of 1.5 gives 1920 × 1080. The core's scene,
    // the damage and the pointer position are in these pixels.
    Size device;                   // buffer pixels
    wl_callback* frame = nullptr;  // the compositor has not drawn the last commit yet
    // A draw was asked for while a frame was pending or the buffers were all busy. frame_done or a
    // buffer's release turns it into a new posted draw.
    bool draw_wanted = false;

    OutputRole role;
    Shows shows = Shows::nothing;
    Rgb solid_colour;
    std::unique_ptr<ShmBuffer> solid_shm;  // the solid colour's buffer, where it is shared memory
    wl_buffer* solid_pixel = nullptr;      // or a single-pixel buffer
    std::vector<std::unique_ptr<ShmBuffer>> buffers;  // full-size
    // Runs index for index with `buffers`: free_buffer adds to both and forget_content clears
    // both.
    std::vector<Rect> stale;  // per buffer: what differs from the latest frame (a bounding box)
    Rect damage;              // what changed since the last frame sent

    // The lines over the picture.
    wl_surface* text = nullptr;
    wl_subsurface* text_sub = nullptr;
    wp_viewport* text_viewport = nullptr;
    // The lines' buffer, and the one before it, which the compositor may still be reading.
    std::unique_ptr<ShmBuffer> text_buffer, text_buffer_before;
    // Whether the subsurface holds a buffer; hide_lines does nothing without one.
    bool text_mapped = false;
    bool lines_known = false;  // the subsurface shows greeting_drawn and countdown_drawn
    LabelView greeting_drawn, countdown_drawn;

    explicit Surface(Output& on) : output(on) {}
    ~Surface();

    // Device pixels a surface coordinate has.
    double scale() const;
    void forget_content();
};

// One output and the saver's surface on it.
struct Output {
    Client* client = nullptr;
    std::uint32_t name = 0;  // the registry's
    wl_output* output = nullptr;
    zxdg_output_v1* xdg_output = nullptr;
    Point position;           // wl_output's, in the layout
    Size mode;                // the current mode: device pixels
    int scale = 1;            // wl_output's
    Rect logical;             // xdg-output's, which a scaled output needs
    std::string output_name;  // xdg-output's or wl_output's ("HEADLESS-1", "DP-2", ...)
    bool output_done = false;
    bool xdg_done = false;
    std::unique_ptr<Surface> surface;

    // The done flags are set once and stay set, so an output that was ready remains so while later
    // changes to it arrive. A current mode is needed as well, since sizes are derived from it.
    bool ready() const { return output_done && (!xdg_output || xdg_done) && mode.width > 0; }
    // The output in surface coordinates of the layout.
    Rect layout() const {
        // wl_output knows whole scales only: a mode of 3840 × 2160 at scale 2 makes 1920 × 1080,
        // but a scale of 1.5 cannot be told from it, so xdg-output's own size wins where there is
        // one.
        if (xdg_output) return logical;
        return {position.x, position.y, mode.width / std::max(scale, 1),
                mode.height / std::max(scale, 1)};
    }
};

// A preference of 180 is 180/120, or 1.5. Until the compositor has named one, the output's whole
// scale stands in.
double Surface::scale() const {
    if (preferred_scale > 0) return static_cast<double>(preferred_scale) / k_scale_unit;
    return std::max(output.scale, 1);
}

class Client final : public scene::SaverClient {
public:
    explicit Client(const scene::ClientContext& context) : context_(context) {}
    ~Client() override;

    bool connect(std::string& why);

    std::vector<Monitor> monitors() override;
    std::optional<std::string> use_given_window(std::uint32_t) override {
        return "a Wayland compositor gives no program another's window to draw in";
    }
    void show_saver() override;
    void saver_windows_changed() override;
    Size client_size() override;
    // A Wayland client hears of the pointer only through events on its own surfaces, so there is
    // no position to ask for.
    std::optional<Point> pointer_position() override { return std::nullopt; }
    bool pointer_found_on_entry() override { return false; }
    void repaint(const Rect& area) override;
    void keep_above_others() override {}  // the overlay layer, or full screen: above all already
    void close_saver() override;

    // --- what the listeners report ---
    void global(std::uint32_t name, const char* interface, std::uint32_t version);
    void global_removed(std::uint32_t name);
    void output_described(Output& output);
    void primary_named(const char* name);
    void seat_capabilities(std::uint32_t capabilities);
    void configured(Surface& surface, Size logical);
    void rescaled(Surface& surface);
    void surface_closed(Surface& surface);
    void frame_done(Surface& surface);
    void pointer_entered(std::uint32_t serial, wl_surface* surface, wl_fixed_t x, wl_fixed_t y);
    void pointer_left();
    void pointer_motion(wl_fixed_t x, wl_fixed_t y);
    void pointer_pressed();
    void key_pressed();
    void toplevel_closed();

    // The layer shell is preferred wherever it was bound, so a non-null pointer also tells which
    // kind of surface make_surface creates.
    bool on_layer_shell() const { return layer_shell_ != nullptr; }

private:
    // --- the connection and the loop ---
    bool round_trip_within(int milliseconds);
    void attach_to_loop();
    void before_wait();
    void readable();
    void stop_reading();
    bool check_connection();
    void lose(const std::string& why);

    // --- outputs ---
    void describe_with_xdg(Output& output);
    std::vector<Rect> device_places() const;
    void outputs_changed();

    // --- surfaces ---
    void refresh_surfaces();
    void make_surface(Output& output);
    void resized(Surface& surface);
    void post_draw();
    void draw_all();
    void draw(Surface& surface);
    bool show_solid(Surface& surface, Rgb colour);
    bool show_picture(Surface& surface);
    bool show_full(Surface& surface);
    bool show_lines(Surface& surface);
    void hide_lines(Surface& surface);
    void scale_to_surface(Surface& surface, wp_viewport* viewport, Size logical);
    ShmBuffer* free_buffer(Surface& surface);
    Surface* saver_surface() const;

    // --- input ---
    void pointer_at(wl_fixed_t x, wl_fixed_t y);  // where pointer_over_ has it now
    void report_waiting_enter();
    void report(MouseAction action);

    scene::ClientContext context_;
    // Callbacks given to the loop hold weak pointers to it. The destructor drops the only strong
    // one, and a callback that runs later sees that and leaves `this` alone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for what the loop calls later
    wl_display* display_ = nullptr;
    wl_registry* registry_ = nullptr;
    wl_compositor* compositor_ = nullptr;
    wl_subcompositor* subcompositor_ = nullptr;
    wl_shm* shm_ = nullptr;
    zwlr_layer_shell_v1* layer_shell_ = nullptr;
    xdg_wm_base* wm_base_ = nullptr;
    wp_viewporter* viewporter_ = nullptr;
    wp_fractional_scale_manager_v1* fractional_manager_ = nullptr;
    wp_single_pixel_buffer_manager_v1* single_pixel_ = nullptr;
    zxdg_output_manager_v1* xdg_output_manager_ = nullptr;
    kde_primary_output_v1* primary_output_ = nullptr;
    std::string primary_name_;  // the output the compositor calls primary, where it says
    wl_seat* seat_ = nullptr;
    wl_pointer* pointer_ = nullptr;
    wl_keyboard* keyboard_ = nullptr;
    std::vector<std::unique_ptr<Output>> outputs_;  // in the order they were announced

    int watch_ = -1;
    // While it is true, the claim has to be ended by exactly one read or cancel; readable and
    // stop_reading clear the flag before they do so.
    bool reading_ = false;  // wl_display_prepare_read holds until the descriptor is read
    // Set once and not cleared: a client that lost its connection is not used to connect again.
    bool lost_ = false;
    bool up_ = false;     // show_saver came, close_saver did not
    // Tells the saver surface's first size, reported as on_shown, from later ones, reported as
    // on_resize.
    bool shown_ = false;  // Core::on_shown was called
    bool draw_posted_ = false;

    // Points into an Output's surface. global_removed, surface_closed and close_saver clear it
    // before they destroy the surface it names.
    Surface* pointer_over_ = nullptr;
    std::uint32_t enter_serial_ = 0;
    bool enter_waiting_ = false;  // an enter not reported yet: what came with it decides how
    Point pointer_at_;            // device pixels of pointer_over_

    // One buffer serves whichever surface shows the picture. It is filled once and not written
    // again, so it needs no busy tracking, and it survives forget_content.
    std::unique_ptr<ShmBuffer> picture_;  // the backdrop, as it is
    scene::SceneLines lines_;
};

// --- listeners: each hands its event to the client ---

const wl_registry_listener k_registry_listener = {
    [](void* data, wl_registry*, std::uint32_t name, const char* interface, std::uint32_t version) {
        static_cast<Client*>(data)->global(name, interface, version);
    },
    [](void* data, wl_registry*, std::uint32_t name) {
        static_cast<Client*>(data)->global_removed(name);
    },
};

const wl_output_listener k_output_listener = {
    // geometry: the position in the layout
    [](void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t, std::int32_t,
       std::int32_t, const char*, const char*, std::int32_t) {
        static_cast<Output*>(data)->position = {x, y};
    },
    // mode: the current one gives the size in device pixels
    [](void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
       std::int32_t) {
        // A compositor may list modes that are not in use; their sizes are ignored.
        if (flags & WL_OUTPUT_MODE_CURRENT) static_cast<Output*>(data)->mode = {width, height};
    },
    // done: a description is complete
    [](void* data, wl_output*) {
        auto* output = static_cast<Output*>(data);
        output->output_done = true;
        output->client->output_described(*output);
    },
    [](void* data, wl_output*, std::int32_t factor) {
        static_cast<Output*>(data)->scale = std::max(factor, 1);
    },
    [](void* data, wl_output*, const char* name) {
        auto* output = static_cast<Output*>(data);
        // Where xdg-output describes the output, its name is the one kept, so that this event
        // cannot overwrite it.
        if (!output->xdg_output) output->output_name = name ? name : "";
    },
    [](void*, wl_output*, const char*) {},
};

const zxdg_output_v1_listener k_xdg_output_listener = {
    [](void* data, zxdg_output_v1*, std::int32_t x, std::int32_t y) {
        // Position and size are only stored here; the client acts on them when the done event says
        // the set is complete.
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
        output->client->output_described(*output);
    },
    [](void* data, zxdg_output_v1*, const char* name) {
        static_cast<Output*>(data)->output_name = name ? name : "";
    },
    [](void*, zxdg_output_v1*, const char*) {},
};

const kde_primary_output_v1_listener k_primary_listener = {
    [](void* data, kde_primary_output_v1*, const char* name) {
        static_cast<Client*>(data)->primary_named(name);
    },
};

const wl_seat_listener k_seat_listener = {
    [](void* data, wl_seat*, std::uint32_t capabilities) {
        static_cast<Client*>(data)->seat_capabilities(capabilities);
    },
    [](void*, wl_seat*, const char*) {},
};

const zwlr_layer_surface_v1_listener k_layer_listener = {
    [](void* data, zwlr_layer_surface_v1* layer, std::uint32_t serial, std::uint32_t width,
       std::uint32_t height) {
        // The acknowledgement has to come before the commit that answers this configure, and
        // `configured` may lead to one.
        zwlr_layer_surface_v1_ack_configure(layer, serial);
        auto* surface = static_cast<Surface*>(data);
        surface->output.client->configured(*surface,
                                           {static_cast<int>(width), static_cast<int>(height)});
    },
    // closed: the compositor took the surface away (its output is going)
    [](void* data, zwlr_layer_surface_v1*) {
        auto* surface = static_cast<Surface*>(data);
        surface->output.client->surface_closed(*surface);
    },
};

const xdg_wm_base_listener k_wm_base_listener = {
    [](void*, xdg_wm_base* base, std::uint32_t serial) { xdg_wm_base_pong(base, serial); },
};

const xdg_surface_listener k_xdg_surface_listener = {
    [](void* data, xdg_surface* xdg, std::uint32_t serial) {
        // This event closes a configure sequence. The toplevel's size came just before it in an
        // event of its own and waits in `pending`.
        xdg_surface_ack_configure(xdg, serial);
        auto* surface = static_cast<Surface*>(data);
        surface->output.client->configured(*surface, surface->pending);
    },
};

const xdg_toplevel_listener k_toplevel_listener = {
    [](void* data, xdg_toplevel*, std::int32_t width, std::int32_t height, wl_array*) {
        static_cast<Surface*>(data)->pending = {width, height};
    },
    [](void* data, xdg_toplevel*) {
        static_cast<Surface*>(data)->output.client->toplevel_closed();
    },
    [](void*, xdg_toplevel*, std::int32_t, std::int32_t) {},
    [](void*, xdg_toplevel*, wl_array*) {},
};

const wp_fractional_scale_v1_listener k_fractional_listener = {
    [](void* data, wp_fractional_scale_v1*, std::uint32_t scale) {
        auto* surface = static_cast<Surface*>(data);
        // A repeated scale would otherwise cost a needless pass over the surface.
        if (surface->preferred_scale == static_cast<int>(scale)) return;
        surface->preferred_scale = static_cast<int>(scale);
        surface->output.client->rescaled(*surface);
    },
};

const wl_callback_listener k_frame_listener = {
    [](void* data, wl_callback* callback, std::uint32_t) {
        // A frame callback fires once and is then ours to destroy. `frame` is emptied before
        // frame_done, as draw takes a non-null one to mean that it must wait.
        wl_callback_destroy(callback);
        auto* surface = static_cast<Surface*>(data);
        surface->frame = nullptr;
        surface->output.client->frame_done(*surface);
    },
};

const wl_pointer_listener k_pointer_listener = {
    [](void* data, wl_pointer*, std::uint32_t serial, wl_surface* surface, wl_fixed_t x,
       wl_fixed_t y) { static_cast<Client*>(data)->pointer_entered(serial, surface, x, y); },
    [](void* data, wl_pointer*, std::uint32_t, wl_surface*) {
        static_cast<Client*>(data)->pointer_left();
    },
    [](void* data, wl_pointer*, std::uint32_t, wl_fixed_t x, wl_fixed_t y) {
        static_cast<Client*>(data)->pointer_motion(x, y);
    },
    [](void* data, wl_pointer*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t state) {
        // Any button counts, but only its press: a release may belong to a click made before the
        // saver came up.
        if (state == WL_POINTER_BUTTON_STATE_PRESSED) static_cast<Client*>(data)->pointer_pressed();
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
    [](void*, wl_keyboard*, std::uint32_t, std::int32_t fd, std::uint32_t) { ::close(fd); },
    // enter: keys already down then were pressed before the saver started
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {},
    [](void*, wl_keyboard*, std::uint32_t, wl_surface*) {},
    [](void* data, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t state) {
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED) static_cast<Client*>(data)->key_pressed();
    },
    [](void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
       std::uint32_t) {},
    [](void*, wl_keyboard*, std::int32_t, std::int32_t) {},
};

// --- surfaces ---

Surface::~Surface() {
    // Extension objects go before the wl_surface they belong to, and the toplevel before its
    // xdg_surface, as the protocols demand. Destroying the pending frame callback also keeps its
    // listener from being called with a surface that is gone.
    forget_content();
    if (frame) wl_callback_destroy(frame);
    if (text_viewport) wp_viewport_destroy(text_viewport);
    if (text_sub) wl_subsurface_destroy(text_sub);
    if (text) wl_surface_destroy(text);
    if (fractional) wp_fractional_scale_v1_destroy(fractional);
    if (viewport) wp_viewport_destroy(viewport);
    if (layer) zwlr_layer_surface_v1_destroy(layer);
    if (toplevel) xdg_toplevel_destroy(toplevel);
    if (xdg) xdg_surface_destroy(xdg);
    if (surface) wl_surface_destroy(surface);
}

// Makes the next draw start from nothing, after a change of size or role. The subsurface and its
// buffers stay, but `lines_known` is cleared so that the lines are drawn again. `damage` becomes
// the whole surface at the current `device`, so a caller that changes the size has to store the
// new one first.
void Surface::forget_content() {
    shows = Shows::nothing;
    buffers.clear();
    stale.clear();
    solid_shm.reset();
    if (solid_pixel) wl_buffer_destroy(solid_pixel);
    solid_pixel = nullptr;
    lines_known = false;
    damage = {0, 0, device.width, device.height};
}

// --- the connection and the loop ---

bool Client::connect(std::string& why) {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name) {
        why = "WAYLAND_DISPLAY is not set";
        return false;
    }
    // A socket name that is not a path lives in XDG_RUNTIME_DIR; without it libwayland would
    // print a line of its own before the program's.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (name[0] != '/' && (!runtime || runtime[0] != '/')) {
        why = std::string("WAYLAND_DISPLAY ") + name + " is no path and XDG_RUNTIME_DIR is not set";
        return false;
    }
    // Given no name, libwayland reads WAYLAND_DISPLAY itself.
    display_ = wl_display_connect(nullptr);
    if (!display_) {
        why = std::string("no Wayland compositor answers at WAYLAND_DISPLAY ") + name + ": " +
              errno_text();
        return false;
    }
    registry_ = wl_display_get_registry(display_);
    wl_registry_add_listener(registry_, &k_registry_listener, this);
    // The first round trip announces the globals; the second describes the outputs bound then.
    for (int round = 0; round < 2; ++round) {
        // The time limit holds for each trip, so a silent compositor is given up after the first
        // one.
        if (!round_trip_within(k_answer_ms)) {
            why = std::string("the Wayland compositor at WAYLAND_DISPLAY ") + name +
                  (lost_ ? " closed the connection" : " does not answer");
            return false;
        }
    }
    // `global` binds wl_compositor only from version 4, so an older one ends up here as well.
    if (!compositor_ || !shm_) {
        why = std::string("the Wayland compositor at WAYLAND_DISPLAY ") + name +
              " offers no wl_compositor or wl_shm";
        return false;
    }
    if (!layer_shell_ && !wm_base_) {
        why = std::string("the Wayland compositor at WAYLAND_DISPLAY ") + name +
              " offers neither the layer shell nor xdg-shell";
        return false;
    }
    // Comes last, so that a failed connect leaves nothing registered with the loop; the destructor
    // then frees what was bound.
    attach_to_loop();
    return true;
}

// A round trip that gives up after `milliseconds` or when the connection breaks.
bool Client::round_trip_within(int milliseconds) {
    bool done = false;
    wl_callback* sync = wl_display_sync(display_);
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, std::uint32_t) { *static_cast<bool*>(data) = true; },
    };
    // The listener writes to `done` on this stack frame. The callback is destroyed before the
    // function returns, so a late answer cannot reach it.
    wl_callback_add_listener(sync, &listener, &done);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    bool broken = false;
    while (!done && !broken) {
        // libwayland refuses the claim while events sit in the queue. They are dispatched first,
        // which may already set `done`, and then the loop tests again.
        if (wl_display_prepare_read(display_) != 0) {
            broken = wl_display_dispatch_pending(display_) < 0;
            continue;
        }
        if (wl_display_flush(display_) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display_);
            broken = true;
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{wl_display_get_fd(display_), POLLIN, 0};
        // With no time left poll is skipped and 0 stands for a timeout. An interrupted poll goes
        // round again with the time that remains, so signals do not lengthen the wait.
        const int ready = left.count() > 0 ? poll(&fd, 1, static_cast<int>(left.count())) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display_);
            if (ready < 0 && errno == EINTR) continue;
            break;  // no answer in time
        }
        broken = wl_display_read_events(display_) < 0 || wl_display_dispatch_pending(display_) < 0;
    }
    wl_callback_destroy(sync);
    // Sets the flag without calling lose, so the lost handler does not run from in here; connect
    // puts the failure into words for its caller.
    if (broken || wl_display_get_error(display_)) lost_ = true;
    return done && !lost_;
}

void Client::attach_to_loop() {
    std::weak_ptr<bool> alive = alive_;
    // Both callbacks test `alive` before touching the client, since the loop may still hold them
    // when it has been destroyed.
    watch_ = context_.loop.watch(wl_display_get_fd(display_), [this, alive] {
        if (!alive.expired()) readable();
    });
    context_.loop.before_wait([this, alive] {
        if (!alive.expired()) before_wait();
    });
}

// Before the loop sleeps: what was read ahead is dispatched, the descriptor is claimed for
// reading and what was asked is sent.
void Client::before_wait() {
    if (lost_) return;
    if (!reading_) {
        // A claim fails while events are queued, and sleeping then would leave them undelivered
        // until the compositor happened to send more.
        while (wl_display_prepare_read(display_) != 0) {
            if (wl_display_dispatch_pending(display_) < 0) {
                check_connection();
                return;
            }
        }
        reading_ = true;
    }
    // EAGAIN only means the socket is full. EPIPE is left to the reading side, because the
    // compositor may have sent the reason before it closed, and check_connection can then report
    // it.
    if (wl_display_flush(display_) < 0 && errno != EAGAIN && errno != EPIPE) {
        lose("cannot send to the Wayland compositor: " + errno_text());
        return;
    }
}

void Client::readable() {
    if (lost_) return;
    if (reading_) {
        // The read uses up the claim even when it fails, so the flag goes first and stop_reading
        // cannot cancel it a second time.
        reading_ = false;
        if (wl_display_read_events(display_) < 0) {
            // check_connection reports the particular reason where libwayland recorded one; the
            // general sentence is for a failure without one.
            if (!check_connection()) lose("the Wayland compositor closed the connection");
            return;
        }
    } else if (wl_display_dispatch(display_) < 0) {
        if (!check_connection()) lose("the Wayland compositor closed the connection");
        return;
    }
    if (wl_display_dispatch_pending(display_) < 0) {
        if (!check_connection()) lose("the Wayland compositor closed the connection");
        return;
    }
    check_connection();
}

// A call that waits for the compositor itself first gives up the read claimed for the loop.
void Client::stop_reading() {
    // round_trip_within makes a claim of its own. libwayland's read waits for all claims to be
    // given up, so keeping the loop's one as well would hang this thread.
    if (!reading_) return;
    reading_ = false;
    wl_display_cancel_read(display_);
}

// Whether the connection has failed (and is then lost).
bool Client::check_connection() {
    if (lost_) return true;
    const int error = wl_display_get_error(display_);
    if (!error) return false;
    // EPROTO means the compositor rejected a request, and libwayland then knows the interface and
    // the error code. Other values are ordinary errno numbers.
    if (error == EPROTO) {
        const wl_interface* interface = nullptr;
        std::uint32_t id = 0;
        const std::uint32_t code = wl_display_get_protocol_error(display_, &interface, &id);
        lose(std::string("the Wayland compositor refused a request of ") +
             (interface ? interface->name : "the saver") + " (error " + std::to_string(code) + ")");
    } else {
        lose(std::string("the Wayland compositor closed the connection: ") + std::strerror(error));
    }
    return true;
}

void Client::lose(const std::string& why) {
    // Only the first failure counts; later ones are mostly its echoes.
    if (lost_) return;
    lost_ = true;
    reading_ = false;
    if (watch_ >= 0) context_.loop.unwatch(watch_);
    watch_ = -1;
    const bool was_up = up_;
    // Cleared before the handler runs, so that calls it makes back into the client find the saver
    // down. The handler hears of a loss only if the saver was up.
    up_ = false;
    if (was_up) context_.lost(why);
}

Client::~Client() {
    // Comes first, so that callbacks left in the loop are dead before anything they use is taken
    // apart.
    alive_.reset();
    // Null when connect gave up before it reached a compositor; nothing else was made then.
    if (!display_) return;
    if (watch_ >= 0) context_.loop.unwatch(watch_);
    stop_reading();
    for (auto& output : outputs_) {
        // Surfaces go before their outputs and before the globals that made them; the connection
        // itself is closed last, after its proxies.
        output->surface.reset();
        if (output->xdg_output) zxdg_output_v1_destroy(output->xdg_output);
        wl_output_destroy(output->output);
    }
    picture_.reset();
    if (pointer_) wl_pointer_destroy(pointer_);
    if (keyboard_) wl_keyboard_destroy(keyboard_);
    if (seat_) wl_seat_destroy(seat_);
    if (xdg_output_manager_) zxdg_output_manager_v1_destroy(xdg_output_manager_);
    if (primary_output_) {
        // The destroy request exists from version 2 on. For version 1 only the local proxy is
        // freed and nothing is sent.
        if (kde_primary_output_v1_get_version(primary_output_) >= 2) {
            kde_primary_output_v1_destroy(primary_output_);
        } else {
            wl_proxy_destroy(reinterpret_cast<wl_proxy*>(primary_output_));
        }
    }
    if (single_pixel_) wp_single_pixel_buffer_manager_v1_destroy(single_pixel_);
    if (fractional_manager_) wp_fractional_scale_manager_v1_destroy(fractional_manager_);
    if (viewporter_) wp_viewporter_destroy(viewporter_);
    if (layer_shell_) zwlr_layer_shell_v1_destroy(layer_shell_);
    if (wm_base_) xdg_wm_base_destroy(wm_base_);
    if (subcompositor_) wl_subcompositor_destroy(subcompositor_);
    if (shm_) wl_shm_destroy(shm_);
    if (compositor_) wl_compositor_destroy(compositor_);
    if (registry_) wl_registry_destroy(registry_);
    // Sends the destroy requests still queued; on a lost connection there is no one to send them
    // to.
    if (!lost_) wl_display_flush(display_);
    wl_display_disconnect(display_);
}

// --- the registry ---

void Client::global(std::uint32_t name, const char* interface, std::uint32_t version) {
    const std::string_view kind(interface);
    const auto bind = [&](const wl_interface* what, std::uint32_t highest) {
        // Asking for more than is offered is a protocol error, so the lower version is bound: 4 of
        // an offered 6, but 2 of an offered 2.
        return wl_registry_bind(registry_, name, what, std::min(version, highest));
    };
    // Version 4 brought wl_surface.damage_buffer, which the drawing below uses throughout.
    if (kind == wl_compositor_interface.name && version >= 4) {
        compositor_ = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
    } else if (kind == wl_subcompositor_interface.name) {
        subcompositor_ = static_cast<wl_subcompositor*>(bind(&wl_subcompositor_interface, 1));
    } else if (kind == wl_shm_interface.name) {
        shm_ = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
    } else if (kind == zwlr_layer_shell_v1_interface.name) {
        layer_shell_ = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
    } else if (kind == xdg_wm_base_interface.name) {
        wm_base_ = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 3));
        xdg_wm_base_add_listener(wm_base_, &k_wm_base_listener, this);
    } else if (kind == wp_viewporter_interface.name) {
        viewporter_ = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
    } else if (kind == wp_fractional_scale_manager_v1_interface.name) {
        fractional_manager_ = static_cast<wp_fractional_scale_manager_v1*>(
            bind(&wp_fractional_scale_manager_v1_interface, 1));
    } else if (kind == wp_single_pixel_buffer_manager_v1_interface.name) {
        single_pixel_ = static_cast<wp_single_pixel_buffer_manager_v1*>(
            bind(&wp_single_pixel_buffer_manager_v1_interface, 1));
    } else if (kind == zxdg_output_manager_v1_interface.name && version >= 2) {
        // Version 2 is asked for even of a newer manager: it has the name event, and from version
        // 3 the done event that ready() waits for is deprecated.
        xdg_output_manager_ = static_cast<zxdg_output_manager_v1*>(
            wl_registry_bind(registry_, name, &zxdg_output_manager_v1_interface, 2));
        // Globals come in no fixed order. Outputs announced before this manager are described
        // here, later ones in their own branch, and describe_with_xdg makes no second object for
        // either.
        for (auto& output : outputs_) describe_with_xdg(*output);
    } else if (kind == kde_primary_output_v1_interface.name) {
        primary_output_ =
            static_cast<kde_primary_output_v1*>(bind(&kde_primary_output_v1_interface, 2));
        kde_primary_output_v1_add_listener(primary_output_, &k_primary_listener, this);
    } else if (kind == wl_output_interface.name && version >= 2) {
        // Listeners keep the raw address of the Output, which holds still because the vector
        // stores pointers and may move only those. Version 2 is the least that sends done, without
        // which an output would never become ready.
        auto output = std::make_unique<Output>();
        output->client = this;
        output->name = name;
        output->output = static_cast<wl_output*>(bind(&wl_output_interface, 4));
        wl_output_add_listener(output->output, &k_output_listener, output.get());
        describe_with_xdg(*output);
        outputs_.push_back(std::move(output));
    } else if (kind == wl_seat_interface.name && !seat_) {
        seat_ = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
        wl_seat_add_listener(seat_, &k_seat_listener, this);
    }
}

void Client::global_removed(std::uint32_t name) {
    const auto found = std::find_if(outputs_.begin(), outputs_.end(),
                                    [name](const auto& output) { return output->name == name; });
    if (found == outputs_.end()) return;  // another global
    Output& output = **found;
    // The pointer may be over the very surface that is about to go, and no leave event can be
    // counted on to clear this.
    if (pointer_over_ && &pointer_over_->output == &output) pointer_over_ = nullptr;
    output.surface.reset();
    if (output.xdg_output) zxdg_output_v1_destroy(output.xdg_output);
    wl_output_destroy(output.output);
    // Read while the Output still exists: the erase destroys it. An output that was never ready
    // was not in the monitor list, so its going changes nothing for the core.
    const bool was_ready = output.ready();
    outputs_.erase(found);
    if (was_ready) outputs_changed();
}

void Client::describe_with_xdg(Output& output) {
    if (!xdg_output_manager_ || output.xdg_output) return;
    output.xdg_output = zxdg_output_manager_v1_get_xdg_output(xdg_output_manager_, output.output);
    zxdg_output_v1_add_listener(output.xdg_output, &k_xdg_output_listener, &output);
}

void Client::output_described(Output& output) {
    if (!output.ready()) return;
    // A new mode or scale can change the buffer size without any configure, so the surface is
    // measured again before the core hears of the outputs.
    if (output.surface && output.surface->configured) rescaled(*output.surface);
    outputs_changed();
}

void Client::primary_named(const char* name) {
    primary_name_ = name ? name : "";
    outputs_changed();
}

void Client::outputs_changed() {
    if (!up_) return;
    // The core is told first, so that refresh_surfaces works from the placement it has after the
    // news.
    context_.core.on_monitors_changed();
    refresh_surfaces();
}

std::vector<Rect> Client::device_places() const {
    std::vector<OutputPixels> described;
    for (const auto& output : outputs_) {
        // An output not yet ready still takes a place, an empty one, so that indices here match
        // those of `outputs_`; monitors, refresh_surfaces and report all count on that.
        described.push_back(output->ready() ? OutputPixels{output->layout(), output->mode}
                                            : OutputPixels{});
    }
    return wayland::device_places(described);
}

std::vector<Monitor> Client::monitors() {
    std::vector<Monitor> list;
    const std::vector<Rect> places = device_places();
    bool named_primary = false;
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        if (!outputs_[i]->ready()) continue;
        // The name is matched against the outputs' own. If it is empty or fits no ready output,
        // the first in the list becomes primary, so a list that is not empty has one.
        const bool primary = !primary_name_.empty() && outputs_[i]->output_name == primary_name_;
        named_primary = named_primary || primary;
        list.push_back({places[i], primary});
    }
    // A compositor that names no primary output, or none of these: the first one announced.
    if (!named_primary && !list.empty()) list.front().primary = true;
    return list;
}

// --- the saver's surfaces ---

void Client::show_saver() {
    up_ = true;
    saver_windows_changed();
}

void Client::saver_windows_changed() {
    if (!up_) return;
    // Covers a pointer already resting on a surface when the core starts to hide it: no new enter
    // will come, so the last one's serial is used.
    if (context_.core.saver_windows().pointer_hidden && pointer_over_ && pointer_) {
        wl_pointer_set_cursor(pointer_, enter_serial_, nullptr, 0, 0);
    }
    refresh_surfaces();
}

Surface* Client::saver_surface() const {
    // Null until the surface with the saver role has been configured; client_size is then empty
    // and repaint does nothing.
    for (const auto& output : outputs_) {
        Surface* surface = output->surface.get();
        if (surface && surface->configured && surface->role.kind == OutputRole::Kind::saver) {
            return surface;
        }
    }
    return nullptr;
}

Size Client::client_size() {
    const Surface* surface = saver_surface();
    return surface ? surface->device : Size{};
}

void Client::refresh_surfaces() {
    // Until show_saver no surface is made, and after a loss none can be.
    if (!up_ || lost_) return;
    const SaverWindows& windows = context_.core.saver_windows();
    const std::vector<OutputRole> roles =
        output_roles(device_places(), windows.saver, windows.covers);
    for (std::size_t i = 0; i < outputs_.size(); ++i) {
        Output& output = *outputs_[i];
        // Skipping an output does not disturb the pairing, since `roles` has an entry for it as
        // well.
        if (!output.ready()) continue;
        if (!output.surface) make_surface(output);
        Surface& surface = *output.surface;
        // An unchanged role keeps its content, so this can be called again at no cost. A new
        // surface starts as `other` with nothing shown, which suits an output that gets that very
        // role.
        if (surface.role == roles[i]) continue;
        const bool was_saver = surface.role.kind == OutputRole::Kind::saver;
        surface.role = roles[i];
        surface.forget_content();
        // A surface that now shows the scene gives the scene its size.
        if (surface.configured && surface.role.kind == OutputRole::Kind::saver && !was_saver) {
            resized(surface);
        }
    }
    post_draw();
}

void Client::make_surface(Output& output) {
    output.surface = std::make_unique<Surface>(output);
    Surface& s = *output.surface;
    s.surface = wl_compositor_create_surface(compositor_);
    if (viewporter_) s.viewport = wp_viewporter_get_viewport(viewporter_, s.surface);
    // A fractional size cannot be expressed by a whole buffer scale. The preference is therefore
    // only asked for where a viewport can fit the buffer to the surface.
    if (viewporter_ && fractional_manager_) {
        s.fractional =
            wp_fractional_scale_manager_v1_get_fractional_scale(fractional_manager_, s.surface);
        wp_fractional_scale_v1_add_listener(s.fractional, &k_fractional_listener, &s);
    }
    if (layer_shell_) {
        s.layer = zwlr_layer_shell_v1_get_layer_surface(
            layer_shell_, s.surface, output.output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "tavolune");
        zwlr_layer_surface_v1_set_anchor(
            s.layer, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                         ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT | ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
        // Nothing moves aside for it, and nothing it covers keeps its space either.
        zwlr_layer_surface_v1_set_exclusive_zone(s.layer, -1);
        // Keys go to the saver without a click on it first, so that any key can end it.
        zwlr_layer_surface_v1_set_keyboard_interactivity(
            s.layer, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
        zwlr_layer_surface_v1_set_size(s.layer, 0, 0);  // the whole output, as anchored
        zwlr_layer_surface_v1_add_listener(s.layer, &k_layer_listener, &s);
    } else {
        // Without the layer shell, a full-screen window on the same output takes its place, with
        // the configure split over two events.
        s.xdg = xdg_wm_base_get_xdg_surface(wm_base_, s.surface);
        xdg_surface_add_listener(s.xdg, &k_xdg_surface_listener, &s);
        s.toplevel = xdg_surface_get_toplevel(s.xdg);
        xdg_toplevel_add_listener(s.toplevel, &k_toplevel_listener, &s);
        xdg_toplevel_set_title(s.toplevel, std::string(saver::k_window_title).c_str());
        xdg_toplevel_set_app_id(s.toplevel, "tavolune");
        xdg_toplevel_set_fullscreen(s.toplevel, output.output);
    }
    // The commit carries no buffer: neither shell allows one before the first configure.
    wl_surface_commit(s.surface);  // asks for the first configure
}

void Client::configured(Surface& surface, Size logical) {
    // A toplevel the compositor leaves the size of to the client is as large as its output.
    const Rect layout = surface.output.layout();
    // A zero means the choice is the client's. On an output laid out as 1920 × 1080, a configure
    // of 0 × 0 becomes 1920 × 1080.
    if (logical.width <= 0) logical.width = layout.width;
    if (logical.height <= 0) logical.height = layout.height;
    const bool first = !surface.configured;
    surface.configured = true;
    // Compositors may repeat a configure with the same size; only a first or a different one is
    // measured again.
    if (first || logical != surface.logical) {
        surface.logical = logical;
        resized(surface);
    }
    post_draw();
}

void Client::rescaled(Surface& surface) {
    if (surface.configured) resized(surface);
    post_draw();
}

// The surface's size or scale may have changed: its buffers go when its device pixels changed.
void Client::resized(Surface& surface) {
    const double scale = surface.scale();
    Size device = surface.logical;
    if (surface.viewport) {
        // At a scale of 1.75, 1463 × 823 comes to 2560.25 × 1440.25 and is rounded to 2560 × 1440,
        // the pixels of such an output.
        device = {static_cast<int>(std::lround(surface.logical.width * scale)),
                  static_cast<int>(std::lround(surface.logical.height * scale))};
    } else {
        // Without a viewport only whole scales, and a buffer a whole number of times as large.
        const int whole = std::max(surface.output.scale, 1);
        device = {surface.logical.width * whole, surface.logical.height * whole};
    }
    const bool changed = device != surface.device;
    // Stored before forget_content, which sizes the new damage by it.
    surface.device = device;
    if (changed) {
        surface.forget_content();
        // Tells the compositor it need not draw what lies beneath, in surface coordinates. The
        // region is copied by the request, so it can be destroyed at once, and it takes effect
        // with the next commit.
        wl_region* opaque = wl_compositor_create_region(compositor_);
        wl_region_add(opaque, 0, 0, surface.logical.width, surface.logical.height);
        wl_surface_set_opaque_region(surface.surface, opaque);
        wl_region_destroy(opaque);
    }
    // Covers and mirrors have sizes too, but the core lays its scene out for the saver's surface
    // alone.
    if (!up_ || surface.role.kind != OutputRole::Kind::saver) return;
    if (!shown_) {
        shown_ = true;
        context_.core.on_shown();
    } else if (changed) {
        context_.core.on_resize();
    }
}

void Client::surface_closed(Surface& surface) {
    Output& output = surface.output;
    if (pointer_over_ == &surface) pointer_over_ = nullptr;
    // The output may well outlive its surface; if it does, the next refresh_surfaces makes a new
    // one.
    output.surface.reset();
}

void Client::toplevel_closed() {
    if (up_) context_.core.on_close();
}

void Client::repaint(const Rect& area) {
    Surface* surface = saver_surface();
    if (!surface) return;
    const Rect part = intersected(area, {0, 0, surface->device.width, surface->device.height});
    // `damage` is what the compositor must be told of, `stale` what each buffer lacks. If buffer A
    // is drawn after a first repaint and B after a second, A's list is emptied and then takes the
    // second area, while B still holds both and catches up when its turn comes.
    surface->damage = united(surface->damage, part);
    for (Rect& stale : surface->stale) stale = united(stale, part);
    post_draw();
}

void Client::post_draw() {
    // One posted draw answers for all the requests made until it runs.
    if (draw_posted_ || !up_ || lost_) return;
    draw_posted_ = true;
    std::weak_ptr<bool> alive = alive_;
    context_.loop.post([this, alive] {
        if (alive.expired()) return;
        // Cleared before drawing, so that a request made during the pass posts another instead of
        // being lost.
        draw_posted_ = false;
        draw_all();
    });
}

void Client::draw_all() {
    if (!up_ || lost_) return;
    for (auto& output : outputs_) {
        if (output->surface) draw(*output->surface);
    }
}

void Client::frame_done(Surface& surface) {
    if (surface.draw_wanted) {
        surface.draw_wanted = false;
        // Posted and not drawn at once, so that it joins whatever else this turn of the loop
        // changes.
        post_draw();
    }
}

// Sends what the surface is to show now, once the compositor has drawn the last of it.
void Client::draw(Surface& surface) {
    if (!surface.configured || surface.device.width <= 0 || surface.device.height <= 0) return;
    // One commit at a time is under way per surface. Changes made meanwhile gather in the scene
    // and the damage, and go out together when the callback comes.
    if (surface.frame) {
        surface.draw_wanted = true;
        return;
    }
    const SaverScene& scene = context_.core.saver_scene();
    bool committed = false;
    if (surface.role.kind != OutputRole::Kind::saver) {
        committed = show_solid(surface, scene.background);
    } else if (!surface.viewport || !subcompositor_) {
        committed = show_full(surface);
    } else {
        const Rect whole{0, 0, surface.device.width, surface.device.height};
        // With no part of the image in view, the background is one colour and a tiny buffer does
        // for it.
        if (!scene.image_visible || intersected(scene.image, whole).empty()) {
            committed = show_solid(surface, scene.background);
        } else if (scene.image == whole) {
            committed = show_picture(surface);
        } else {
            committed = show_full(surface);  // a picture that leaves the background showing
        }
    }
    // Nothing changed, or nothing could be drawn: without a commit no frame callback is asked for
    // either, so a still surface causes no wake-ups.
    if (!committed) return;
    // The callback belongs to the commit that follows it, so it has to be requested before. That
    // commit also puts the lines' pending subsurface state on the screen.
    surface.frame = wl_surface_frame(surface.surface);
    wl_callback_add_listener(surface.frame, &k_frame_listener, &surface);
    wl_surface_commit(surface.surface);
}

// The compositor scales the buffer to the whole surface.
void Client::scale_to_surface(Surface& surface, wp_viewport* viewport, Size logical) {
    wp_viewport_set_destination(viewport, logical.width, logical.height);
    // The viewport alone sets the size; a buffer scale left above 1 would count the scaling twice.
    wl_surface_set_buffer_scale(surface.surface, 1);
}

bool Client::show_solid(Surface& surface, Rgb colour) {
    const bool saver = surface.role.kind == OutputRole::Kind::saver;
    // The colour is already there. Only the lines can differ, and only on the saver's surface.
    if (surface.shows == Shows::solid && surface.solid_colour == colour) {
        return saver && show_lines(surface);
    }
    // A surface that had the saver role may still carry its lines, which would otherwise stay
    // above the cover.
    if (!saver) hide_lines(surface);
    surface.forget_content();
    surface.solid_colour = colour;
    wl_buffer* buffer = nullptr;
    if (surface.viewport && single_pixel_) {
        // The protocol takes 32-bit channels, and repeating the byte fills that range: 0x80
        // becomes 0x80808080.
        const auto wide = [](std::uint8_t value) { return value * 0x01010101u; };
        surface.solid_pixel = wp_single_pixel_buffer_manager_v1_create_u32_rgba_buffer(
            single_pixel_, wide(colour.red), wide(colour.green), wide(colour.blue), 0xffffffffu);
        buffer = surface.solid_pixel;
    } else {
        // One pixel where the compositor scales it, else the whole surface.
        const Size size = surface.viewport ? Size{1, 1} : surface.device;
        std::string why;
        surface.solid_shm =
            ShmBuffer::make(shm_, size.width, size.height, ShmBuffer::Format::opaque, why);
        if (!surface.solid_shm) {
            lose(why);
            return false;
        }
        // Red 0x12, green 0x34 and blue 0x56 make 0xff123456.
        const std::uint32_t pixel =
            0xff000000u | colour.red << 16 | colour.green << 8 | colour.blue;
        std::fill_n(surface.solid_shm->pixels(),
                    static_cast<std::size_t>(size.width) * static_cast<std::size_t>(size.height),
                    pixel);
        buffer = surface.solid_shm->buffer();
    }
    if (surface.viewport) {
        scale_to_surface(surface, surface.viewport, surface.logical);
    } else {
        wl_surface_set_buffer_scale(surface.surface, std::max(surface.output.scale, 1));
    }
    wl_surface_attach(surface.surface, buffer, 0, 0);
    // A rectangle of the largest size stands for the whole buffer, whatever its dimensions; the
    // compositor clips it.
    wl_surface_damage_buffer(surface.surface, 0, 0, INT32_MAX, INT32_MAX);
    surface.shows = Shows::solid;
    surface.damage = {};
    // The answer does not matter here, as the new background needs a commit either way.
    if (saver) show_lines(surface);
    return true;
}

bool Client::show_picture(Surface& surface) {
    // The picture itself does not change, so from the second draw on only the lines can call for a
    // commit.
    if (surface.shows == Shows::picture) return show_lines(surface);
    if (!picture_) {
        // Decoded for the buffer alone: the compositor reads it from there, and the program keeps
        // no other copy.
        const scene::Image backdrop = scene::decode_backdrop();
        std::string why;
        // Made in the backdrop's own size, not the surface's, so a change of size needs no new
        // copy.
        picture_ =
            ShmBuffer::make(shm_, backdrop.width, backdrop.height, ShmBuffer::Format::opaque, why);
        if (!picture_) {
            lose(why);
            return false;
        }
        std::copy(backdrop.pixels.begin(), backdrop.pixels.end(), picture_->pixels());
    }
    surface.forget_content();
    scale_to_surface(surface, surface.viewport, surface.logical);
    wl_surface_attach(surface.surface, picture_->buffer(), 0, 0);
    wl_surface_damage_buffer(surface.surface, 0, 0, INT32_MAX, INT32_MAX);
    surface.shows = Shows::picture;
    surface.damage = {};
    show_lines(surface);
    return true;
}

// The lines in their subsurface, drawn again only when one of them changed; whether it did.
bool Client::show_lines(Surface& surface) {
    const SaverScene& scene = context_.core.saver_scene();
    // `lines_known` is false after a change of size or role, which forces a redraw even when the
    // texts are the same.
    if (surface.lines_known && same_label(scene.greeting, surface.greeting_drawn) &&
        same_label(scene.countdown, surface.countdown_drawn)) {
        return false;
    }
    surface.lines_known = true;
    surface.greeting_drawn = scene.greeting;
    surface.countdown_drawn = scene.countdown;
    // The ink of the visible lines, device pixels.
    Rect ink;
    for (const auto& [label, image] : {std::pair{&scene.greeting, &lines_.greeting},
                                       std::pair{&scene.countdown, &lines_.countdown}}) {
        // A label with no font size yet is skipped along with the hidden ones, before its text is
        // rasterised.
        if (!label->visible || label->font.points <= 0) continue;
        const scene::TextMask& mask = image->of(context_.text, *label);
        if (mask.ink.empty()) continue;
        // The mask's ink is relative to the label's box, so the box's corner is added to bring
        // both lines into one set of coordinates.
        ink = united(ink, {label->bounds.left + mask.ink.left, label->bounds.top + mask.ink.top,
                           mask.ink.width, mask.ink.height});
    }
    ink = intersected(ink, {0, 0, surface.device.width, surface.device.height});
    if (ink.empty()) {
        hide_lines(surface);
        // Answers true because removing the lines also waits for the surface's commit.
        return true;
    }
    if (!surface.text) {
        surface.text = wl_compositor_create_surface(compositor_);
        surface.text_sub =
            wl_subcompositor_get_subsurface(subcompositor_, surface.text, surface.surface);
        surface.text_viewport = wp_viewporter_get_viewport(viewporter_, surface.text);
        // The pointer passes through the lines to the surface below.
        wl_region* none = wl_compositor_create_region(compositor_);
        // An empty input region; with the default one, pointer events would name this wl_surface,
        // which pointer_entered does not look for.
        wl_surface_set_input_region(surface.text, none);
        wl_region_destroy(none);
    }
    // The box in surface coordinates around the ink, and its device pixels exactly.
    const double scale = surface.scale();
    // A subsurface can only stand at whole surface coordinates, so the box grows outwards to them.
    // At a scale of 1.5, ink from 10 to 30 gives 6 to 20, which is 9 to 30 in device pixels: a
    // buffer 21 wide shown 14 wide, one pixel for one.
    const int left = static_cast<int>(std::floor(ink.left / scale));
    const int top = static_cast<int>(std::floor(ink.top / scale));
    const int right = static_cast<int>(std::ceil((ink.left + ink.width) / scale));
    const int bottom = static_cast<int>(std::ceil((ink.top + ink.height) / scale));
    const Rect box{
        static_cast<int>(std::lround(left * scale)), static_cast<int>(std::lround(top * scale)),
        static_cast<int>(std::lround(right * scale)) - static_cast<int>(std::lround(left * scale)),
        static_cast<int>(std::lround(bottom * scale)) - static_cast<int>(std::lround(top * scale))};
    std::string why;
    // A new buffer for each change, since the compositor may still be reading the last one.
    auto buffer = ShmBuffer::make(shm_, box.width, box.height, ShmBuffer::Format::translucent, why);
    if (!buffer) {
        lose(why);
        return false;
    }
    // The origin moves the box's corner to the buffer's 0,0, and the text_only layer leaves the
    // rest transparent, so the background shows through.
    PixmanCanvas canvas(buffer->image(), {box.left, box.top}, PixmanCanvas::Layer::text_only);
    scene::draw_scene(scene, box, context_.text, lines_, canvas);
    wl_subsurface_set_position(surface.text_sub, left, top);
    wp_viewport_set_destination(surface.text_viewport, right - left, bottom - top);
    wl_surface_attach(surface.text, buffer->buffer(), 0, 0);
    wl_surface_damage_buffer(surface.text, 0, 0, INT32_MAX, INT32_MAX);
    wl_surface_commit(surface.text);  // shown with the surface's next commit
    // The old buffer moves back first. Overwriting `text_buffer` directly would destroy the one
    // shown until the next commit.
    surface.text_buffer_before = std::move(surface.text_buffer);
    surface.text_buffer = std::move(buffer);
    surface.text_mapped = true;
    return true;
}

void Client::hide_lines(Surface& surface) {
    if (!surface.text_mapped) return;
    // Attaching no buffer unmaps the subsurface; like its drawing, this shows with the parent's
    // next commit.
    wl_surface_attach(surface.text, nullptr, 0, 0);
    wl_surface_commit(surface.text);
    surface.text_mapped = false;
}

bool Client::show_full(Surface& surface) {
    // The right kind of content is up and no repaint has come since it was sent.
    if (surface.shows == Shows::full && surface.damage.empty()) return false;
    if (surface.shows != Shows::full) {
        // Also marks the whole surface as damaged, so the first full frame is sent entire.
        surface.forget_content();
        hide_lines(surface);
        surface.lines_known = false;
    }
    ShmBuffer* buffer = free_buffer(surface);
    if (!buffer) {
        surface.draw_wanted = true;  // a buffer comes back with the next frame
        return false;
    }
    const std::size_t index = static_cast<std::size_t>(
        std::find_if(surface.buffers.begin(), surface.buffers.end(),
                     [buffer](const auto& b) { return b.get() == buffer; }) -
        surface.buffers.begin());
    PixmanCanvas canvas(buffer->image(), {0, 0}, PixmanCanvas::Layer::whole);
    // Only what this buffer lacks is drawn. That can be more than `damage`, because the buffer may
    // have sat out the frames in between.
    scene::draw_scene(context_.core.saver_scene(), surface.stale[index], context_.text, lines_,
                      canvas);
    surface.stale[index] = {};
    if (surface.viewport) {
        scale_to_surface(surface, surface.viewport, surface.logical);
    } else {
        wl_surface_set_buffer_scale(surface.surface, std::max(surface.output.scale, 1));
    }
    wl_surface_attach(surface.surface, buffer->buffer(), 0, 0);
    const Rect& damage = surface.damage;
    // The compositor hears of what changed since the last frame, not of what this buffer had to
    // catch up on.
    wl_surface_damage_buffer(surface.surface, damage.left, damage.top, damage.width, damage.height);
    surface.damage = {};
    // From here until the release event the pixels must not be written; free_buffer passes over
    // the buffer while this is set.
    buffer->busy = true;
    surface.shows = Shows::full;
    return true;
}

ShmBuffer* Client::free_buffer(Surface& surface) {
    for (auto& buffer : surface.buffers) {
        if (!buffer->busy) return buffer.get();
    }
    // With both buffers in the compositor's hands the draw is put off, not given a third.
    if (surface.buffers.size() >= k_buffers_per_surface) return nullptr;
    std::string why;
    auto buffer = ShmBuffer::make(shm_, surface.device.width, surface.device.height,
                                  ShmBuffer::Format::opaque, why);
    if (!buffer) {
        lose(why);
        return nullptr;
    }
    // Every buffer busy held a draw back: it goes on once one comes back.
    buffer->released = [this, &surface] {
        // If a frame is still pending, its callback will start the draw, so the release leaves it
        // alone. The captured surface owns this buffer and therefore outlives the callback.
        if (!surface.draw_wanted || surface.frame) return;
        surface.draw_wanted = false;
        post_draw();
    };
    surface.buffers.push_back(std::move(buffer));
    // A new buffer holds nothing of the scene, so all of it is stale.
    surface.stale.push_back({0, 0, surface.device.width, surface.device.height});
    return surface.buffers.back().get();
}

void Client::close_saver() {
    if (!up_) return;
    // Cleared first, so that events dispatched during the round trip below no longer reach the
    // core.
    up_ = false;
    pointer_over_ = nullptr;
    for (auto& output : outputs_) output->surface.reset();
    if (lost_) return;
    // The loop's claim has to go before round_trip_within makes its own.
    stop_reading();
    // The compositor has taken the surfaces away, and shows the pointer again, before the
    // program goes on.
    if (!round_trip_within(k_answer_ms)) check_connection();
}

// --- input ---

void Client::seat_capabilities(std::uint32_t capabilities) {
    // The event states the seat's full set each time, so a device can come, go and come back, and
    // each change is judged against what is held now.
    const bool has_pointer = capabilities & WL_SEAT_CAPABILITY_POINTER;
    const bool has_keyboard = capabilities & WL_SEAT_CAPABILITY_KEYBOARD;
    // The release requests came with version 3; on an older seat only the local proxy can be
    // destroyed.
    const bool can_release = wl_seat_get_version(seat_) >= 3;
    if (has_pointer && !pointer_) {
        pointer_ = wl_seat_get_pointer(seat_);
        wl_pointer_add_listener(pointer_, &k_pointer_listener, this);
    } else if (!has_pointer && pointer_) {
        if (can_release)
            wl_pointer_release(pointer_);
        else
            wl_pointer_destroy(pointer_);
        pointer_ = nullptr;
        pointer_over_ = nullptr;
    }
    if (has_keyboard && !keyboard_) {
        keyboard_ = wl_seat_get_keyboard(seat_);
        wl_keyboard_add_listener(keyboard_, &k_keyboard_listener, this);
    } else if (!has_keyboard && keyboard_) {
        if (can_release)
            wl_keyboard_release(keyboard_);
        else
            wl_keyboard_destroy(keyboard_);
        keyboard_ = nullptr;
    }
}

void Client::pointer_entered(std::uint32_t serial, wl_surface* entered, wl_fixed_t x,
                             wl_fixed_t y) {
    enter_serial_ = serial;
    pointer_over_ = nullptr;
    for (auto& output : outputs_) {
        // `entered` is null when the surface was destroyed before the event arrived; the pointer
        // then counts as being over nothing.
        if (output->surface && entered && output->surface->surface == entered) {
            pointer_over_ = output->surface.get();
        }
    }
    if (!pointer_over_ || !up_) return;
    // The one moment a cursor can be set for the surface: none while the saver hides it.
    if (context_.core.saver_windows().pointer_hidden) {
        wl_pointer_set_cursor(pointer_, serial, nullptr, 0, 0);
    }
    pointer_at(x, y);
    // Some compositors (mutter) send a surface its first enter only with the pointer's first
    // event over it, a motion to the very place the enter names following at once: then the
    // pointer moved there, from a place no one told. An enter with nothing after it in the same
    // read is the pointer found where it is.
    enter_waiting_ = true;
    std::weak_ptr<bool> alive = alive_;
    // The posted call runs after the events dispatched along with this one, which leaves a motion
    // in the same read time to settle what the enter was.
    context_.loop.post([this, alive] {
        if (!alive.expired()) report_waiting_enter();
    });
}

void Client::report_waiting_enter() {
    if (!enter_waiting_) return;
    // Cleared before reporting, so that the posted call and a motion, press or leave that came
    // sooner do not both report it.
    enter_waiting_ = false;
    report(MouseAction::enter);
}

void Client::pointer_motion(wl_fixed_t x, wl_fixed_t y) {
    const Point before = pointer_at_;
    pointer_at(x, y);
    // An enter at 100,100 followed by a motion to 100,100 is reported as one move. If the motion
    // goes to 105,100 instead, the enter is reported first at 100,100, which is why the old
    // position is put back for that call, and then the move at 105,100.
    if (enter_waiting_ && pointer_at_ == before) {
        enter_waiting_ = false;  // the motion the enter came with: one move
    } else if (enter_waiting_) {
        const Point now = pointer_at_;
        pointer_at_ = before;
        report_waiting_enter();
        pointer_at_ = now;
    }
    report(MouseAction::move);
}

void Client::pointer_left() {
    // Has to run before `pointer_over_` is cleared, as report does nothing without a surface.
    report_waiting_enter();
    pointer_over_ = nullptr;
}

void Client::pointer_at(wl_fixed_t x, wl_fixed_t y) {
    if (!pointer_over_) return;
    // The ratio of the sizes actually in use, so it fits whichever way the scale was found. At
    // 1.5, an x of 100.5 gives 150.75 and is floored to pixel 150.
    const double scale = static_cast<double>(pointer_over_->device.width) /
                         std::max(pointer_over_->logical.width, 1);
    pointer_at_ = {static_cast<int>(std::floor(wl_fixed_to_double(x) * scale)),
                   static_cast<int>(std::floor(wl_fixed_to_double(y) * scale))};
}

void Client::pointer_pressed() {
    // An enter still waiting goes out first, so the core sees the pointer arrive before it
    // presses.
    report_waiting_enter();
    report(MouseAction::button_down);
}

void Client::key_pressed() {
    if (up_) context_.core.on_key_down();
}

// A position on any surface goes to the core in the client pixels of the window it is on; a
// surface the core placed nothing on reports as the saver window does.
void Client::report(MouseAction action) {
    if (!pointer_over_ || !up_) return;
    const std::vector<Rect> places = device_places();
    std::size_t index = 0;
    while (index < outputs_.size() && outputs_[index].get() != &pointer_over_->output) ++index;
    if (index == outputs_.size()) return;
    // Through the layout and back: on an output placed at 3840, pixel 10 is 3850, and a saver
    // window at 3840 turns it into 10 again. On a surface of role `other` the result can lie
    // outside the saver window.
    const Point at{places[index].left + pointer_at_.x, places[index].top + pointer_at_.y};
    const SaverWindows& windows = context_.core.saver_windows();
    const OutputRole role = pointer_over_->role;
    // The index was handed out at the last refresh, and the core's list may have grown shorter
    // since.
    if (role.kind == OutputRole::Kind::cover && role.cover < windows.covers.size()) {
        const Rect& cover = windows.covers[role.cover];
        context_.core.on_cover_mouse(role.cover, action, at.x - cover.left, at.y - cover.top);
        return;
    }
    context_.core.on_mouse(action, at.x - windows.saver.left, at.y - windows.saver.top);
}

}  // namespace

std::unique_ptr<scene::SaverClient> connect(const scene::ClientContext& context, std::string& why) {
    auto client = std::make_unique<Client>(context);
    // The half-made client is destroyed on the way out, which closes whatever connect had opened.
    if (!client->connect(why)) return nullptr;
    return client;
}

bool hides_pointer_at_rest(const scene::SaverClient& client) {
    // A client of another kind fails the cast and answers false.
    const auto* ours = dynamic_cast<const Client*>(&client);
    return ours && ours->on_layer_shell();
}

}  // namespace tavolune::wayland
