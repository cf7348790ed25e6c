#include "platform/x11/x11_client.h"

#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/saver/design.h"
#include "platform/scene/backdrop.h"
#include "platform/x11/host_window_variable.h"
#include "platform/x11/render_canvas.h"

namespace tavolune::x11 {
namespace {

// The atoms the client names, asked for all at once when it connects.
enum Atom : std::size_t {
    wm_protocols,
    wm_delete_window,
    net_wm_ping,
    net_wm_name,
    utf8_string,
    net_wm_pid,
    net_wm_state,
    net_wm_state_fullscreen,
    net_wm_state_above,
    net_wm_state_skip_taskbar,
    net_wm_state_skip_pager,
    net_wm_window_type,
    net_wm_window_type_normal,
    net_wm_bypass_compositor,
    net_wm_user_time,
    net_active_window,
    motif_wm_hints,
    atom_count
};

constexpr std::array<std::string_view, atom_count> k_atom_names = {
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "_NET_WM_PING",
    "_NET_WM_NAME",
    "UTF8_STRING",
    "_NET_WM_PID",
    "_NET_WM_STATE",
    "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_ABOVE",
    "_NET_WM_STATE_SKIP_TASKBAR",
    "_NET_WM_STATE_SKIP_PAGER",
    "_NET_WM_WINDOW_TYPE",
    "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_BYPASS_COMPOSITOR",
    "_NET_WM_USER_TIME",
    "_NET_ACTIVE_WINDOW",
    "_MOTIF_WM_HINTS",
};

// What a window of the saver hears of.
constexpr std::uint32_t k_input_events = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_BUTTON_PRESS |
                                         XCB_EVENT_MASK_POINTER_MOTION |
                                         XCB_EVENT_MASK_ENTER_WINDOW;
constexpr std::uint32_t k_saver_events =
    k_input_events | XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
constexpr std::uint32_t k_cover_events = k_input_events | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
// Inside a daemon's window: drawing only; the input is the window owner's.
constexpr std::uint32_t k_embedded_events =
    XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
constexpr std::uint16_t k_pointer_grab_events =
    XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
    XCB_EVENT_MASK_ENTER_WINDOW | XCB_EVENT_MASK_LEAVE_WINDOW;

// A grab fails while the window is not yet viewable or another client holds one: it is retried
// this often, this many times.
constexpr int k_grab_retry_ms = 20;
constexpr int k_grab_attempts = 100;

std::string window_name(std::uint32_t window) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(window));
    return text;
}

template <typename Reply>
struct Freed {
    Reply* reply;
    explicit Freed(Reply* r) : reply(r) {}
    ~Freed() { std::free(reply); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};

class X11Client final : public scene::SaverClient {
public:
    X11Client(const scene::ClientContext& context, xcb_connection_t* connection, int screen_number);
    ~X11Client() override;

    std::vector<Monitor> monitors() override;
    std::optional<std::string> use_given_window(std::uint32_t window) override;
    void show_saver() override;
    void saver_windows_changed() override;
    Size client_size() override { return size_; }
    std::optional<Point> pointer_position() override;
    bool pointer_found_on_entry() override { return xwayland(); }
    void repaint(const Rect& area) override;
    void keep_above_others() override;
    void close_saver() override;

private:
    xcb_atom_t atom(Atom which) const { return atoms_[which]; }
    bool xwayland();
    // A window of the root's depth and visual at `place`; `own`: a top-level window of the saver
    // (else a child of a daemon's window); `drawn`: the client draws all of it (else the server
    // paints its background in the scene's colour).
    xcb_window_t make_window(xcb_window_t parent, const Rect& place, std::uint32_t events, bool own,
                             bool drawn);
    void name_window(xcb_window_t window, bool own, bool cover);
    void place(xcb_window_t window, const Rect& place);
    void set_pointer_hidden(bool hidden);
    void take_input();
    void activate();
    void draw();
    void read_events(bool queued_only);
    void handle(const xcb_generic_event_t& event);
    void mouse(xcb_window_t window, MouseAction action, int x, int y);
    void answer_ping(const xcb_client_message_event_t& message);
    void monitors_changed();
    void check_connection();

    const scene::ClientContext context_;
    Core& core_;
    posix::EventLoop& loop_;
    xcb_connection_t* connection_;
    xcb_screen_t* screen_ = nullptr;
    std::array<xcb_atom_t, atom_count> atoms_{};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    int watch_ = -1;
    bool lost_ = false;

    std::uint8_t randr_event_base_ = 0;
    bool randr_ = false;           // RandR 1.2 or later
    bool randr_monitors_ = false;  // RandR 1.5: monitors of their own
    bool xfixes_ = false;          // XFixes 2 or later: regions, a hidden pointer
    int xwayland_ = -1;            // not yet known

    std::unique_ptr<RenderCanvas> canvas_;
    scene::SceneLines lines_;
    xcb_window_t host_ = 0;  // a daemon's window the saver runs in
    xcb_window_t saver_ = 0;
    struct Cover {
        xcb_window_t window = 0;
        Rect place;
    };
    std::vector<Cover> covers_;
    Rect saver_place_;
    Size size_;
    bool up_ = false;
    bool mapped_ = false;
    bool override_redirect_ = false;
    bool pointer_hidden_ = false;
    bool server_hides_pointer_ = false;  // XFixes hides it (on Xwayland)
    xcb_cursor_t empty_cursor_ = 0;
    int grab_attempts_ = 0;
    bool grabbing_ = false;
    Rect damage_;
    bool draw_posted_ = false;
    bool exposed_ = false;
    bool monitors_change_posted_ = false;
};

X11Client::X11Client(const scene::ClientContext& context, xcb_connection_t* connection,
                     int screen_number)
    : context_(context), core_(context.core), loop_(context.loop), connection_(connection) {
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    auto roots = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screen_number && roots.rem > 1; ++i) xcb_screen_next(&roots);
    screen_ = roots.data;

    // Everything asked at once: one round trip's wait for all of it.
    xcb_prefetch_extension_data(connection_, &xcb_render_id);
    xcb_prefetch_extension_data(connection_, &xcb_randr_id);
    xcb_prefetch_extension_data(connection_, &xcb_xfixes_id);
    std::array<xcb_intern_atom_cookie_t, atom_count> asked{};
    for (std::size_t i = 0; i < atom_count; ++i) {
        asked[i] =
            xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(k_atom_names[i].size()),
                            k_atom_names[i].data());
    }
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection_, &xcb_randr_id);
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(connection_, &xcb_xfixes_id);
    xcb_randr_query_version_cookie_t randr_asked{};
    xcb_xfixes_query_version_cookie_t xfixes_asked{};
    if (randr && randr->present) randr_asked = xcb_randr_query_version(connection_, 1, 5);
    if (xfixes && xfixes->present) xfixes_asked = xcb_xfixes_query_version(connection_, 5, 0);
    for (std::size_t i = 0; i < atom_count; ++i) {
        Freed reply(xcb_intern_atom_reply(connection_, asked[i], nullptr));
        atoms_[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    }
    if (randr && randr->present) {
        Freed version(xcb_randr_query_version_reply(connection_, randr_asked, nullptr));
        if (version && (version->major_version > 1 || version->minor_version >= 2)) {
            randr_ = true;
            randr_monitors_ = version->major_version > 1 || version->minor_version >= 5;
            randr_event_base_ = randr->first_event;
        }
    }
    if (xfixes && xfixes->present) {
        Freed version(xcb_xfixes_query_version_reply(connection_, xfixes_asked, nullptr));
        xfixes_ = version && version->major_version >= 2;
    }

    watch_ = loop_.watch(xcb_get_file_descriptor(connection_), [this] { read_events(false); });
    // Replies read ahead may have brought events along: they are handled before the loop waits,
    // and every request queued is sent.
    std::weak_ptr<bool> alive = alive_;
    loop_.before_wait([this, alive] {
        if (alive.expired() || lost_) return;
        read_events(true);
        if (!lost_) xcb_flush(connection_);
    });
}

X11Client::~X11Client() {
    *alive_ = false;
    alive_.reset();
    if (watch_ >= 0) loop_.unwatch(watch_);
    canvas_.reset();
    xcb_disconnect(connection_);
}

bool X11Client::xwayland() {
    if (xwayland_ >= 0) return xwayland_ == 1;
    // The X server of a Wayland session: since version 23 it has an extension of its name; before,
    // it names its RandR outputs XWAYLAND0, XWAYLAND1, ...
    constexpr std::string_view name = "XWAYLAND";
    Freed extension(xcb_query_extension_reply(
        connection_,
        xcb_query_extension(connection_, static_cast<std::uint16_t>(name.size()), name.data()),
        nullptr));
    bool found = extension && extension->present;
    if (!found && randr_) {
        Freed resources(xcb_randr_get_screen_resources_current_reply(
            connection_, xcb_randr_get_screen_resources_current(connection_, screen_->root),
            nullptr));
        if (resources &&
            xcb_randr_get_screen_resources_current_outputs_length(resources.reply) > 0) {
            const xcb_randr_output_t output =
                xcb_randr_get_screen_resources_current_outputs(resources.reply)[0];
            Freed info(xcb_randr_get_output_info_reply(
                connection_,
                xcb_randr_get_output_info(connection_, output, resources->config_timestamp),
                nullptr));
            if (info) {
                const std::string_view output_name(
                    reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.reply)),
                    static_cast<std::size_t>(xcb_randr_get_output_info_name_length(info.reply)));
                found = output_name.starts_with(name);
            }
        }
    }
    xwayland_ = found ? 1 : 0;
    return found;
}

std::vector<Monitor> X11Client::monitors() {
    std::vector<Monitor> list;
    const Rect screen{0, 0, screen_->width_in_pixels, screen_->height_in_pixels};
    if (randr_monitors_) {
        Freed reply(xcb_randr_get_monitors_reply(
            connection_, xcb_randr_get_monitors(connection_, screen_->root, 1), nullptr));
        if (reply) {
            for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.reply); it.rem;
                 xcb_randr_monitor_info_next(&it)) {
                const xcb_randr_monitor_info_t& m = *it.data;
                list.push_back({{m.x, m.y, m.width, m.height}, m.primary != 0});
            }
        }
    } else if (randr_) {
        // The CRTCs that show something; the primary is the one showing the primary output.
        const auto resources_asked =
            xcb_randr_get_screen_resources_current(connection_, screen_->root);
        const auto primary_asked = xcb_randr_get_output_primary(connection_, screen_->root);
        Freed resources(
            xcb_randr_get_screen_resources_current_reply(connection_, resources_asked, nullptr));
        Freed primary(xcb_randr_get_output_primary_reply(connection_, primary_asked, nullptr));
        if (resources) {
            const xcb_randr_crtc_t* crtcs =
                xcb_randr_get_screen_resources_current_crtcs(resources.reply);
            const int count = xcb_randr_get_screen_resources_current_crtcs_length(resources.reply);
            std::vector<xcb_randr_get_crtc_info_cookie_t> asked;
            for (int i = 0; i < count; ++i) {
                asked.push_back(
                    xcb_randr_get_crtc_info(connection_, crtcs[i], resources->config_timestamp));
            }
            for (const auto& cookie : asked) {
                Freed crtc(xcb_randr_get_crtc_info_reply(connection_, cookie, nullptr));
                if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0) continue;
                bool is_primary = false;
                const xcb_randr_output_t* outputs = xcb_randr_get_crtc_info_outputs(crtc.reply);
                for (int k = 0; k < xcb_randr_get_crtc_info_outputs_length(crtc.reply); ++k) {
                    if (primary && outputs[k] == primary->output) is_primary = true;
                }
                list.push_back({{crtc->x, crtc->y, crtc->width, crtc->height}, is_primary});
            }
        }
    }
    // Monitors that show the same place are one (mirrors).
    std::vector<Monitor> distinct;
    for (const Monitor& m : list) {
        if (m.desktop.empty()) continue;
        auto same = std::find_if(distinct.begin(), distinct.end(),
                                 [&m](const Monitor& d) { return d.desktop == m.desktop; });
        if (same == distinct.end())
            distinct.push_back(m);
        else
            same->primary = same->primary || m.primary;
    }
    if (distinct.empty()) return {{screen, true}};
    if (std::none_of(distinct.begin(), distinct.end(),
                     [](const Monitor& m) { return m.primary; })) {
        distinct.front().primary = true;
    }
    return distinct;
}

std::optional<std::string> X11Client::use_given_window(std::uint32_t window) {
    // The event mask is this client's own on that window; the owner's selections stay as they are.
    const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    const xcb_void_cookie_t selected =
        xcb_change_window_attributes_checked(connection_, window, XCB_CW_EVENT_MASK, &mask);
    const xcb_get_geometry_cookie_t asked = xcb_get_geometry(connection_, window);
    Freed error(xcb_request_check(connection_, selected));
    xcb_generic_error_t* geometry_error = nullptr;
    Freed geometry(xcb_get_geometry_reply(connection_, asked, &geometry_error));
    Freed geometry_failed(geometry_error);
    if (error || geometry_failed || !geometry) {
        const char* display = std::getenv("DISPLAY");
        return unusable_host_window_message("there is no window " + window_name(window) +
                                            " on the display " + (display ? display : ""));
    }
    host_ = window;
    size_ = {geometry->width, geometry->height};
    return std::nullopt;
}

xcb_window_t X11Client::make_window(xcb_window_t parent, const Rect& place, std::uint32_t events,
                                    bool own, bool drawn) {
    const Rgb background = core_.saver_scene().background;
    const std::uint32_t pixel = (std::uint32_t{background.red} << 16) |
                                (std::uint32_t{background.green} << 8) | background.blue;
    const xcb_window_t window = xcb_generate_id(connection_);
    // The server paints a cover's background itself: a cover needs nothing more. The saver
    // window has none: what is exposed stays as it was until the scene is drawn there, instead of
    // the server filling it first.
    const std::uint32_t values[] = {drawn ? std::uint32_t{XCB_BACK_PIXMAP_NONE} : pixel, 0,
                                    own && override_redirect_ ? 1u : 0u, events,
                                    screen_->default_colormap};
    xcb_create_window(connection_, screen_->root_depth, window, parent,
                      static_cast<std::int16_t>(place.left), static_cast<std::int16_t>(place.top),
                      static_cast<std::uint16_t>(std::max(1, place.width)),
                      static_cast<std::uint16_t>(std::max(1, place.height)), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      (drawn ? XCB_CW_BACK_PIXMAP : XCB_CW_BACK_PIXEL) | XCB_CW_BORDER_PIXEL |
                          XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP,
                      values);
    return window;
}

void X11Client::name_window(xcb_window_t window, bool own, bool cover) {
    const auto set = [this, window](xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
                                    std::uint32_t count, const void* data) {
        xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, property, type, format,
                            count, data);
    };
    const std::string_view title = saver::k_window_title;
    set(XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, static_cast<std::uint32_t>(title.size()),
        title.data());
    set(atom(net_wm_name), atom(utf8_string), 8, static_cast<std::uint32_t>(title.size()),
        title.data());
    static constexpr char k_class[] = "tavolune\0Tavolune";  // both nul-terminated
    set(XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, sizeof k_class, k_class);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    set(atom(net_wm_pid), XCB_ATOM_CARDINAL, 32, 1, &pid);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) {
        set(XCB_ATOM_WM_CLIENT_MACHINE, XCB_ATOM_STRING, 8,
            static_cast<std::uint32_t>(std::strlen(host)), host);
    }
    // Any window answers a ping (whoever asks learns that the program reads its events); a
    // window of its own is also closed by the window manager, and stands full screen above the
    // others, with no frame, out of the task bar and the pager.
    const xcb_atom_t protocols[] = {atom(net_wm_ping), atom(wm_delete_window)};
    set(atom(wm_protocols), XCB_ATOM_ATOM, 32, own ? 2 : 1, protocols);
    if (!own) return;
    const xcb_atom_t states[] = {atom(net_wm_state_fullscreen), atom(net_wm_state_above),
                                 atom(net_wm_state_skip_taskbar), atom(net_wm_state_skip_pager)};
    set(atom(net_wm_state), XCB_ATOM_ATOM, 32, 4, states);
    const xcb_atom_t type = atom(net_wm_window_type_normal);
    set(atom(net_wm_window_type), XCB_ATOM_ATOM, 32, 1, &type);
    const std::uint32_t no_decorations[5] = {2, 0, 0, 0, 0};  // flags: decorations; none
    set(atom(motif_wm_hints), atom(motif_wm_hints), 32, 5, no_decorations);
    const std::uint32_t bypass = 1;
    set(atom(net_wm_bypass_compositor), XCB_ATOM_CARDINAL, 32, 1, &bypass);
    // WM_HINTS: takes input, shown normal.
    const std::uint32_t hints[9] = {1 | 2, 1, 1, 0, 0, 0, 0, 0, 0};
    set(XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    if (cover) {
        // Mapped without taking the focus from the saver window.
        const std::uint32_t never = 0;
        set(atom(net_wm_user_time), XCB_ATOM_CARDINAL, 32, 1, &never);
    }
}

void X11Client::place(xcb_window_t window, const Rect& where) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(where.left),
                                    static_cast<std::uint32_t>(where.top),
                                    static_cast<std::uint32_t>(std::max(1, where.width)),
                                    static_cast<std::uint32_t>(std::max(1, where.height))};
    xcb_configure_window(connection_, window,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                             XCB_CONFIG_WINDOW_HEIGHT,
                         values);
    // WM_NORMAL_HINTS: the place and size are the program's, not the window manager's to choose.
    const std::uint32_t hints[18] = {1 | 2 | 4 | 8, static_cast<std::uint32_t>(where.left),
                                     static_cast<std::uint32_t>(where.top),
                                     static_cast<std::uint32_t>(where.width),
                                     static_cast<std::uint32_t>(where.height)};
    xcb_change_property(connection_, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
}

void X11Client::show_saver() {
    std::string why;
    // The server keeps the picture: the program keeps no copy of its own.
    canvas_ = RenderCanvas::open(connection_, *screen_, scene::decode_backdrop(), why);
    if (!canvas_) {
        context_.lost(why);
        return;
    }
    up_ = true;
    if (host_) {
        // No window of its own, no grab, no pointer of its own: a child of the host window, as
        // large, through which the owner's window takes every click and move.
        saver_ =
            make_window(host_, {0, 0, size_.width, size_.height}, k_embedded_events, false, true);
        name_window(saver_, false, false);
        if (xfixes_) {
            const xcb_xfixes_region_t nowhere = xcb_generate_id(connection_);
            xcb_xfixes_create_region(connection_, nowhere, 0, nullptr);
            xcb_xfixes_set_window_shape_region(connection_, saver_, XCB_SHAPE_SK_INPUT, 0, 0,
                                               nowhere);
            xcb_xfixes_destroy_region(connection_, nowhere);
        }
        xcb_map_window(connection_, saver_);
        canvas_->draw_on(saver_);
        core_.on_shown();
        return;
    }
    // sway puts every X window it manages on the focused output, tiled or full-screen there,
    // wherever it asks to be: on its Xwayland the saver's windows are out of its hands.
    override_redirect_ = std::getenv("SWAYSOCK") && xwayland();
    Rect where = core_.saver_windows().saver;
    if (where.empty()) {
        for (const Monitor& m : monitors()) {
            if (m.primary) where = m.desktop;
        }
    }
    saver_ = make_window(screen_->root, where, k_saver_events, true, true);
    name_window(saver_, true, false);
    place(saver_, where);
    saver_place_ = where;
    size_ = {where.width, where.height};
    canvas_->draw_on(saver_);
    // A change of the monitors reaches the root as RandR's notes of a new screen, a CRTC or an
    // output; RandR's own monitors (xrandr --setmonitor) change with a ConfigureNotify of the root
    // alone.
    const std::uint32_t root_events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, screen_->root, XCB_CW_EVENT_MASK, &root_events);
    if (randr_) {
        xcb_randr_select_input(
            connection_, screen_->root,
            XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE | XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    }
    xcb_map_window(connection_, saver_);
    // The X server's own blanking (xset s) stands above every window: the saver that an idle
    // launcher starts when the server blanks takes the screen back from it.
    xcb_force_screen_saver(connection_, XCB_SCREEN_SAVER_RESET);
    core_.on_shown();
    if (up_) saver_windows_changed();
}

void X11Client::saver_windows_changed() {
    // The core decides the windows before they exist: they are made so as they are shown.
    if (host_ || !up_ || !saver_) return;
    const SaverWindows& windows = core_.saver_windows();
    if (!windows.saver.empty() && windows.saver != saver_place_) {
        place(saver_, windows.saver);
        saver_place_ = windows.saver;
    }
    bool covers_changed = false;
    while (covers_.size() > windows.covers.size()) {
        xcb_destroy_window(connection_, covers_.back().window);
        covers_.pop_back();
        covers_changed = true;
    }
    for (std::size_t i = 0; i < windows.covers.size(); ++i) {
        const Rect& where = windows.covers[i];
        if (i == covers_.size()) {
            Cover cover{make_window(screen_->root, where, k_cover_events, true, false), where};
            name_window(cover.window, true, true);
            place(cover.window, where);
            if (pointer_hidden_) {
                xcb_change_window_attributes(connection_, cover.window, XCB_CW_CURSOR,
                                             &empty_cursor_);
            }
            xcb_map_window(connection_, cover.window);
            covers_.push_back(cover);
            covers_changed = true;
        } else if (covers_[i].place != where) {
            place(covers_[i].window, where);
            covers_[i].place = where;
            covers_changed = true;
        }
    }
    set_pointer_hidden(windows.pointer_hidden);
    // Shown after the saver window, the covers must take neither its place in the stacking nor the
    // focus a window manager may give a window it maps.
    if (covers_changed && !covers_.empty()) {
        keep_above_others();
        activate();
    }
}

void X11Client::set_pointer_hidden(bool hidden) {
    if (hidden == pointer_hidden_) return;
    pointer_hidden_ = hidden;
    if (hidden && !empty_cursor_) {
        // A cursor of one transparent pixel.
        const xcb_pixmap_t bitmap = xcb_generate_id(connection_);
        xcb_create_pixmap(connection_, 1, bitmap, screen_->root, 1, 1);
        const xcb_gcontext_t gc = xcb_generate_id(connection_);
        const std::uint32_t zero = 0;
        xcb_create_gc(connection_, gc, bitmap, XCB_GC_FOREGROUND, &zero);
        const xcb_rectangle_t pixel{0, 0, 1, 1};
        xcb_poly_fill_rectangle(connection_, bitmap, gc, 1, &pixel);
        xcb_free_gc(connection_, gc);
        empty_cursor_ = xcb_generate_id(connection_);
        xcb_create_cursor(connection_, empty_cursor_, bitmap, bitmap, 0, 0, 0, 0, 0, 0, 0, 0);
        xcb_free_pixmap(connection_, bitmap);
    }
    const std::uint32_t cursor = hidden ? empty_cursor_ : XCB_NONE;
    xcb_change_window_attributes(connection_, saver_, XCB_CW_CURSOR, &cursor);
    for (const Cover& cover : covers_) {
        xcb_change_window_attributes(connection_, cover.window, XCB_CW_CURSOR, &cursor);
    }
    // Xwayland shows the compositor the cursor of the window under the pointer only once the
    // pointer has entered one: the server's own hiding reaches it as well.
    if (xfixes_ && xwayland() && hidden != server_hides_pointer_) {
        if (hidden)
            xcb_xfixes_hide_cursor(connection_, screen_->root);
        else
            xcb_xfixes_show_cursor(connection_, screen_->root);
        server_hides_pointer_ = hidden;
    }
}

void X11Client::activate() {
    if (!mapped_ || !up_) return;
    // With no window manager (or past it, override-redirect) the window takes the focus itself;
    // a window manager is asked to give it (EWMH), which one that keeps the focus elsewhere needs.
    xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_PARENT, saver_, XCB_CURRENT_TIME);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = saver_;
    message.type = atom(net_active_window);
    message.data.data32[0] = 1;  // from an application
    message.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&message));
}

void X11Client::take_input() {
    // A saver holds the keyboard and the pointer: with no window manager the focus follows the
    // pointer root, and a grab is the only way keys reach it there. A grab fails until the window
    // is viewable, and while another client holds one: it is retried for a while.
    grabbing_ = false;
    if (!up_ || host_ || !saver_) return;
    const auto keyboard_asked = xcb_grab_keyboard(connection_, 1, saver_, XCB_CURRENT_TIME,
                                                  XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
    const auto pointer_asked =
        xcb_grab_pointer(connection_, 1, saver_, k_pointer_grab_events, XCB_GRAB_MODE_ASYNC,
                         XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME);
    Freed keyboard_reply(xcb_grab_keyboard_reply(connection_, keyboard_asked, nullptr));
    Freed pointer_reply(xcb_grab_pointer_reply(connection_, pointer_asked, nullptr));
    const bool keyboard = keyboard_reply && keyboard_reply->status == XCB_GRAB_STATUS_SUCCESS;
    const bool pointer = pointer_reply && pointer_reply->status == XCB_GRAB_STATUS_SUCCESS;
    if (keyboard) activate();
    if (keyboard && pointer) return;
    if (++grab_attempts_ < k_grab_attempts) {
        grabbing_ = true;
        std::weak_ptr<bool> alive = alive_;
        loop_.after(k_grab_retry_ms, [this, alive] {
            if (!alive.expired()) take_input();
        });
    } else {
        // Keys reach the saver only while it has the focus.
        std::fprintf(stderr, "tavolune: cannot take the %s; another program holds it\n",
                     keyboard ? "pointer" : "keyboard");
    }
}

std::optional<Point> X11Client::pointer_position() {
    if (!saver_) return std::nullopt;
    Freed reply(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, saver_), nullptr));
    if (!reply || !reply->same_screen) return std::nullopt;
    return Point{reply->win_x, reply->win_y};
}

void X11Client::repaint(const Rect& area) {
    damage_ = united(damage_, intersected(area, {0, 0, size_.width, size_.height}));
    if (draw_posted_ || damage_.empty()) return;
    draw_posted_ = true;
    std::weak_ptr<bool> alive = alive_;
    loop_.post([this, alive] {
        if (!alive.expired()) draw();
    });
}

void X11Client::draw() {
    // What the server has reported meanwhile (the first Expose, most of all) joins this drawing
    // instead of making another.
    read_events(false);
    draw_posted_ = false;
    if (!up_ || !canvas_ || lost_ || damage_.empty()) return;
    const SaverScene& scene = core_.saver_scene();
    if (!exposed_) {
        // Nothing shows before the window's first Expose, which brings the drawing on: the lines
        // are made while the server maps the window.
        for (const auto& [label, line] : {std::pair{&scene.greeting, &lines_.greeting},
                                          std::pair{&scene.countdown, &lines_.countdown}}) {
            if (label->visible && !label->text.empty()) line->of(context_.text, *label);
        }
        return;
    }
    const Rect area = damage_;
    damage_ = {};
    scene::draw_scene(scene, area, context_.text, lines_, *canvas_);
    xcb_flush(connection_);
}

void X11Client::keep_above_others() {
    if (!saver_ || host_) return;
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    xcb_configure_window(connection_, saver_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
}

void X11Client::close_saver() {
    if (!up_) return;
    up_ = false;
    if (lost_ || xcb_connection_has_error(connection_)) return;
    if (!host_) {
        xcb_ungrab_keyboard(connection_, XCB_CURRENT_TIME);
        xcb_ungrab_pointer(connection_, XCB_CURRENT_TIME);
    }
    if (server_hides_pointer_) {
        xcb_xfixes_show_cursor(connection_, screen_->root);
        server_hides_pointer_ = false;
    }
    for (const Cover& cover : covers_) xcb_destroy_window(connection_, cover.window);
    covers_.clear();
    canvas_.reset();
    if (saver_) xcb_destroy_window(connection_, saver_);
    saver_ = 0;
    if (empty_cursor_) xcb_free_cursor(connection_, empty_cursor_);
    empty_cursor_ = 0;
    // A round trip: the server has done all of it once its answer is back.
    Freed focus(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11Client::read_events(bool queued_only) {
    while (!lost_) {
        xcb_generic_event_t* event =
            queued_only ? xcb_poll_for_queued_event(connection_) : xcb_poll_for_event(connection_);
        if (!event) break;
        Freed freed(event);
        handle(*event);
    }
    check_connection();
}

void X11Client::check_connection() {
    if (lost_ || !xcb_connection_has_error(connection_)) return;
    lost_ = true;
    up_ = false;
    if (watch_ >= 0) loop_.unwatch(watch_);
    watch_ = -1;
    const char* display = std::getenv("DISPLAY");
    context_.lost(std::string("the connection to the display ") + (display ? display : "") +
                  " broke");
}

void X11Client::mouse(xcb_window_t window, MouseAction action, int x, int y) {
    if (!up_ || host_) return;
    if (window == saver_) {
        core_.on_mouse(action, x, y);
        return;
    }
    for (std::size_t i = 0; i < covers_.size(); ++i) {
        if (covers_[i].window == window) {
            core_.on_cover_mouse(i, action, x, y);
            return;
        }
    }
}

void X11Client::answer_ping(const xcb_client_message_event_t& message) {
    // Sent back to the root, as the window manager's protocol has it.
    xcb_client_message_event_t answer = message;
    answer.response_type = XCB_CLIENT_MESSAGE;
    answer.window = screen_->root;
    xcb_send_event(connection_, 0, screen_->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&answer));
    xcb_flush(connection_);
}

void X11Client::monitors_changed() {
    // One change of the X server's monitors comes as several events: the core hears of it once
    // they are all through.
    if (monitors_change_posted_) return;
    monitors_change_posted_ = true;
    std::weak_ptr<bool> alive = alive_;
    loop_.post([this, alive] {
        if (alive.expired()) return;
        monitors_change_posted_ = false;
        if (up_) core_.on_monitors_changed();
    });
}

void X11Client::handle(const xcb_generic_event_t& event) {
    const std::uint8_t type = event.response_type & 0x7F;
    if (type == 0) return;  // an error: a window another client destroyed first, and the like
    if (randr_ && (type == randr_event_base_ + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                   type == randr_event_base_ + XCB_RANDR_NOTIFY)) {
        monitors_changed();
        return;
    }
    switch (type) {
        case XCB_EXPOSE: {
            const auto& e = reinterpret_cast<const xcb_expose_event_t&>(event);
            if (e.window != saver_) break;
            exposed_ = true;
            repaint({e.x, e.y, e.width, e.height});
            break;
        }
        case XCB_CONFIGURE_NOTIFY: {
            // A window's own report, not its parent's of a child.
            const auto& e = reinterpret_cast<const xcb_configure_notify_event_t&>(event);
            if (e.window != e.event || !up_) break;
            if (e.window == screen_->root) {
                monitors_changed();
            } else if (host_ && e.window == host_) {
                // The daemon resized its window: the saver follows.
                const std::uint32_t size[] = {e.width, e.height};
                xcb_configure_window(connection_, saver_,
                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
                if (Size{e.width, e.height} != size_) {
                    size_ = {e.width, e.height};
                    core_.on_resize();
                }
            } else if (!host_ && e.window == saver_ && Size{e.width, e.height} != size_) {
                size_ = {e.width, e.height};
                core_.on_resize();
            }
            break;
        }
        case XCB_MAP_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_map_notify_event_t&>(event);
            if (e.window == saver_ && e.event == saver_ && !host_ && !mapped_) {
                mapped_ = true;
                activate();
                take_input();
            }
            break;
        }
        case XCB_DESTROY_NOTIFY: {
            // Another client destroyed the window (or the daemon its own): the saver is closed.
            const auto& e = reinterpret_cast<const xcb_destroy_notify_event_t&>(event);
            if (up_ && (e.window == saver_ || (host_ && e.window == host_))) core_.on_close();
            break;
        }
        case XCB_KEY_PRESS:
            if (up_ && !host_) core_.on_key_down();
            break;
        case XCB_BUTTON_PRESS: {
            const auto& e = reinterpret_cast<const xcb_button_press_event_t&>(event);
            // Buttons 4 to 7 are the wheel's turns, not presses.
            if (e.detail >= 4 && e.detail <= 7) break;
            mouse(e.event, MouseAction::button_down, e.event_x, e.event_y);
            break;
        }
        case XCB_MOTION_NOTIFY: {
            const auto& e = reinterpret_cast<const xcb_motion_notify_event_t&>(event);
            mouse(e.event, MouseAction::move, e.event_x, e.event_y);
            break;
        }
        case XCB_ENTER_NOTIFY: {
            // The pointer entering a window names where it is: a window appearing under the
            // resting pointer reports its place this way alone on some X servers (Xwayland).
            const auto& e = reinterpret_cast<const xcb_enter_notify_event_t&>(event);
            mouse(e.event, MouseAction::enter, e.event_x, e.event_y);
            break;
        }
        case XCB_CLIENT_MESSAGE: {
            const auto& e = reinterpret_cast<const xcb_client_message_event_t&>(event);
            if (e.type != atom(wm_protocols) || e.format != 32) break;
            if (e.data.data32[0] == atom(net_wm_ping)) {
                answer_ping(e);
            } else if (e.data.data32[0] == atom(wm_delete_window) && up_) {
                core_.on_close();
            }
            break;
        }
        default:
            break;
    }
}

}  // namespace

std::unique_ptr<scene::SaverClient> connect(const scene::ClientContext& context, std::string& why) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        why = "DISPLAY is not set";
        return nullptr;
    }
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(connection) != 0) {
        xcb_disconnect(connection);
        why = std::string(display) + " does not answer";
        return nullptr;
    }
    return std::make_unique<X11Client>(context, connection, screen_number);
}

}  // namespace tavolune::x11
