/*
 * Uses the X server's screen-saver timer as the idle clock. use() joins the connection to the
 * event loop; watch() saves the server's settings, sets a timeout and selects the events that
 * handle_events() turns into on_idle() and on_active(). use() must come before events are handled,
 * since they go through reports_. While the saver runs, an On event is answered with a reset and
 * not reported. restore(), which the destructor also calls, acts once for each change.
 */
#include "platform/idle/x11_screen_saver.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <xcb/screensaver.h>

namespace tavolune::idle_launcher {

std::unique_ptr<X11ScreenSaver> X11ScreenSaver::connect(posix::EventLoop& loop) {
    if (!std::getenv("DISPLAY")) return nullptr;
    int screen_number = 0;
    xcb_connection_t* connection = xcb_connect(nullptr, &screen_number);
    // xcb_connect() never returns null: a failed connection is an object in an error state, which
    // still has to be freed by xcb_disconnect().
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return nullptr;
    }
    // xcb caches this reply and owns it, so it is not freed here.
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_screensaver_id);
    if (!extension || !extension->present) {
        xcb_disconnect(connection);
        return nullptr;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
    return std::unique_ptr<X11ScreenSaver>(
        new X11ScreenSaver(loop, connection, screens.data, extension->first_event));
}

X11ScreenSaver::X11ScreenSaver(posix::EventLoop& loop, xcb_connection_t* connection,
                               xcb_screen_t* screen, std::uint8_t first_event)
    : loop_(loop), connection_(connection), screen_(screen), first_event_(first_event) {}

X11ScreenSaver::~X11ScreenSaver() {
    if (watch_ >= 0) loop_.unwatch(watch_);
    restore();
    xcb_disconnect(connection_);
}

bool X11ScreenSaver::saver_daemon_runs() {
    const char name[] = "_SCREENSAVER_VERSION";
    // The 1 asks for the atom only if it exists already, so that the question does not itself
    // create it.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection_, xcb_intern_atom(connection_, 1, sizeof name - 1, name), nullptr);
    if (!atom) return false;
    const xcb_atom_t version = atom->atom;
    free(atom);
    if (version == XCB_ATOM_NONE) return false;  // never interned: no daemon ever ran here
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection_, xcb_query_tree(connection_, screen_->root), nullptr);
    if (!tree) return false;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    std::vector<xcb_get_property_cookie_t> asked;
    // The requests go out before the first reply is awaited, so many windows cost about one round
    // trip and not one each. `children` points into `tree`, which must live until the loop ends.
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
        asked.push_back(
            xcb_get_property(connection_, 0, children[i], version, XCB_ATOM_STRING, 0, 1));
    free(tree);
    bool found = false;
    for (const xcb_get_property_cookie_t cookie : asked) {
        // A window closed in the meantime gives a null reply and does not count. The loop goes on
        // after a match to collect the remaining replies.
        xcb_get_property_reply_t* property = xcb_get_property_reply(connection_, cookie, nullptr);
        if (property && property->type != XCB_ATOM_NONE) found = true;
        free(property);
    }
    return found;
}

void X11ScreenSaver::use(IdleReports& reports) {
    reports_ = &reports;
    watch_ = loop_.watch(xcb_get_file_descriptor(connection_), [this] { handle_events(); });
    loop_.before_wait([this] {
        // Waiting for a reply can move events from the socket into xcb's queue, where they no
        // longer wake the loop, so they are taken from there before it sleeps.
        handle_events();
        xcb_flush(connection_);
    });
}

void X11ScreenSaver::watch(std::uint64_t ms) {
    xcb_get_screen_saver_reply_t* old =
        xcb_get_screen_saver_reply(connection_, xcb_get_screen_saver(connection_), nullptr);
    if (old) {
        old_timeout_ = static_cast<std::int16_t>(old->timeout);
        old_interval_ = static_cast<std::int16_t>(old->interval);
        old_blanking_ = old->prefer_blanking;
        old_exposures_ = old->allow_exposures;
        free(old);
    }
    // Whole seconds, at most a day: the server's 16 bits hold up to 32767 s, so a longer idle
    // time is the longest the server keeps.
    std::uint64_t seconds = (ms + 999) / 1000;
    // The division rounds up: 1500 ms gives 2 s, and 1 ms gives 1 s and not 0, which would turn
    // the server's timer off.
    if (seconds > 32767) seconds = 32767;
    timeout_ = static_cast<std::int16_t>(seconds);
    xcb_set_screen_saver(connection_, timeout_, 0, XCB_BLANKING_NOT_PREFERRED,
                         XCB_EXPOSURES_ALLOWED);
    changed_server_ = true;
    // The launcher's saver window, input-only and off the screen: when the server's saver
    // activates it maps this window, where it would otherwise blank the screen under the saver.
    const xcb_void_cookie_t attributes = xcb_screensaver_set_attributes_checked(
        connection_, screen_->root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
        XCB_COPY_FROM_PARENT, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (xcb_generic_error_t* error = xcb_request_check(connection_, attributes)) {
        std::fprintf(stderr,
                     "tavolune-idle: another client is the X server's saver (error %d); the "
                     "server may blank the screen itself\n",
                     error->error_code);
        free(error);
    }
    xcb_screensaver_select_input(connection_, screen_->root, XCB_SCREENSAVER_EVENT_NOTIFY_MASK);
    xcb_flush(connection_);
}

bool X11ScreenSaver::reset() {
    xcb_force_screen_saver(connection_, XCB_SCREEN_SAVER_RESET);
    xcb_flush(connection_);
    return true;
}

void X11ScreenSaver::saver_running(bool running) {
    saver_running_ = running;
    // The server's saver may be on already, since its activation is what reports the user idle, so
    // it is ended now and not only at the next On.
    if (running) reset();
}

void X11ScreenSaver::restore() {
    if (!changed_server_) return;
    changed_server_ = false;
    xcb_screensaver_unset_attributes(connection_, screen_->root);
    // A timeout someone set since (the X11 saver daemon turns the server's saver off) stays.
    xcb_get_screen_saver_reply_t* now =
        xcb_get_screen_saver_reply(connection_, xcb_get_screen_saver(connection_), nullptr);
    if (now && now->timeout == static_cast<std::uint16_t>(timeout_))
        xcb_set_screen_saver(connection_, old_timeout_, old_interval_, old_blanking_,
                             old_exposures_);
    free(now);
    // The server answers requests in order, so this reply shows that it has handled the settings
    // above before the connection closes.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11ScreenSaver::handle_events() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        // The top bit marks an event sent by another client; it is masked off before the
        // comparison.
        if ((event->response_type & 0x7f) == first_event_ + XCB_SCREENSAVER_NOTIFY) {
            const auto* notify = reinterpret_cast<xcb_screensaver_notify_event_t*>(event);
            // The reset that keeps the server's saver off under the saver ends the server's idle
            // period as a key would: reported so, the launcher waits for the next one.
            if (notify->state == XCB_SCREENSAVER_STATE_ON && saver_running_)
                reset();
            else if (notify->state == XCB_SCREENSAVER_STATE_ON)
                reports_->on_idle();
            else if (notify->state == XCB_SCREENSAVER_STATE_OFF)
                reports_->on_active();
        }
        free(event);
    }
    // xcb_poll_for_event() returns null for an empty queue and for a broken connection alike; this
    // tells them apart.
    if (xcb_connection_has_error(connection_)) {
        std::fprintf(stderr, "tavolune-idle: the X server closed the connection\n");
        std::exit(1);
    }
}

}  // namespace tavolune::idle_launcher
