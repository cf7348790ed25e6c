/* A Wayland client that keeps the compositor's session from going idle, as a film player does: one
 * small window (an xdg toplevel with a shared-memory buffer) that holds a zwp_idle_inhibitor_v1.
 * It prints "inhibiting" once the compositor has the window and its inhibitor, then reads
 * commands from stdin: "release" destroys the inhibitor (answering "released"); the end of stdin
 * ends the program. Run as the session's user with WAYLAND_DISPLAY set. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <wayland-client.h>

#include "idle-inhibit-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

/* A first round trip lets `global` fill the static proxies, and `main` builds the window on them.
   It then dispatches events until `surface_configure` sets `configured`, and only after that
   attaches a buffer. The callbacks run inside the round trip and dispatch calls of the one thread,
   so the shared statics need no lock. Failures that are checked end in `die` with status 1. */
enum { WIDTH = 64, HEIGHT = 64 };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wm_base;
static struct zwp_idle_inhibit_manager_v1* inhibit_manager;
/* Set by the first configure event and never cleared; it ends the wait in `main`. */
static int configured;

/* Does not return, so callers go on without a further check; stderr keeps stdout for the answers
   alone. */
static void die(const char* why) {
    fprintf(stderr, "idle_inhibitor: %s\n", why);
    exit(1);
}

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version) {
    (void)data;
    (void)version;
    /* Version 1 is bound whatever the compositor advertises, so the listeners below need only the
       events of that version. */
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0)
        wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    else if (strcmp(interface, zwp_idle_inhibit_manager_v1_interface.name) == 0)
        inhibit_manager =
            wl_registry_bind(registry, name, &zwp_idle_inhibit_manager_v1_interface, 1);
}

/* Has to exist although it does nothing: libwayland aborts on an event whose listener entry is
   null. */
static void global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static void ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(base, serial);
}

static void surface_configure(void* data, struct xdg_surface* surface, uint32_t serial) {
    (void)data;
    /* The acknowledgement must precede the commit that brings the first buffer. */
    xdg_surface_ack_configure(surface, serial);
    configured = 1;
}

/* The suggested size is ignored; the window stays 64 by 64. */
static void toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width,
                               int32_t height, struct wl_array* states) {
    (void)data, (void)toplevel, (void)width, (void)height, (void)states;
}

static void toplevel_close(void* data, struct xdg_toplevel* toplevel) {
    (void)data, (void)toplevel;
}

static struct wl_buffer* grey_buffer(void) {
    /* Four bytes per pixel: a stride of 256 and 16384 bytes in all. */
    const int stride = WIDTH * 4, size = stride * HEIGHT;
    const int fd = memfd_create("idle-inhibitor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) < 0) die("no shared memory");
    void* pixels = mmap(NULL, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) die("cannot map the buffer");
    /* The same byte everywhere gives equal red, green and blue, hence grey; XRGB ignores the
       fourth byte. */
    memset(pixels, 0x80, size);
    munmap(pixels, size);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, WIDTH, HEIGHT, stride, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive, and libwayland has duplicated the descriptor for
       sending, so both can go here. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) die("no compositor");
    static const struct wl_registry_listener registry_listener = {global, global_remove};
    wl_registry_add_listener(wl_display_get_registry(display), &registry_listener, NULL);
    /* The globals have been announced when this returns, so a proxy still null means the interface
       is not offered. */
    if (wl_display_roundtrip(display) < 0) die("the compositor failed");
    if (!compositor || !shm || !wm_base)
        die("the compositor lacks wl_compositor, wl_shm or xdg_wm_base");
    if (!inhibit_manager) die("the compositor offers no zwp_idle_inhibit_manager_v1");

    static const struct xdg_wm_base_listener base_listener = {ping};
    xdg_wm_base_add_listener(wm_base, &base_listener, NULL);
    struct wl_surface* surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
    static const struct xdg_surface_listener surface_listener = {surface_configure};
    xdg_surface_add_listener(xdg_surface, &surface_listener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg_surface);
    static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                                   .close = toplevel_close};
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(toplevel, "idle inhibitor");
    /* Committed without a buffer to ask for the first configure; xdg-shell makes attaching one
       earlier a protocol error. */
    wl_surface_commit(surface);
    while (!configured)
        if (wl_display_dispatch(display) < 0) die("the compositor failed before the window");
    struct zwp_idle_inhibitor_v1* inhibitor =
        zwp_idle_inhibit_manager_v1_create_inhibitor(inhibit_manager, surface);
    wl_surface_attach(surface, grey_buffer(), 0, 0);
    wl_surface_damage(surface, 0, 0, WIDTH, HEIGHT);
    wl_surface_commit(surface);
    /* Waits until the compositor has handled the requests above, so "inhibiting" is not printed
       too early. */
    if (wl_display_roundtrip(display) < 0) die("the compositor failed");
    printf("inhibiting\n");
    fflush(stdout);

    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        /* Matches by prefix, which lets the newline through; once `inhibitor` is null, another
           "release" gets no answer. */
        if (strncmp(line, "release", 7) == 0 && inhibitor) {
            zwp_idle_inhibitor_v1_destroy(inhibitor);
            inhibitor = NULL;
            if (wl_display_roundtrip(display) < 0) die("the compositor failed");
            printf("released\n");
            fflush(stdout);
        }
    }
    wl_display_disconnect(display);
    return 0;
}
