/* The KWin test world's input and outputs: one org_kde_kwin_fake_input device kept for the whole
 * run (KWin allows it with KWIN_WAYLAND_NO_PERMISSION_CHECKS=1), driven by lines on stdin:
 *
 *   move X Y          the pointer to X, Y in layout coordinates
 *   button CODE 0|1   a button (evdev code, 272 = left) released or pressed
 *   key CODE 0|1      a key (evdev code) released or pressed
 *   outputs           prints "output NAME X Y WIDTH HEIGHT" per output, then "primary NAME":
 *                     the first output of KWin's kde_output_order_v1, its primary one
 *
 * Each command is answered with "ok" once the compositor has handled it (a round trip), or with
 * "error ..." on stdout; the first line printed is "ready". */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"
#include "kde-output-order-v1-client-protocol.h"

enum { max_outputs = 16 };

struct output {
    struct wl_output* proxy;
    char name[64];
    int x, y, width, height; /* the position in the layout, the current mode's device pixels */
    int scale;
};

static struct org_kde_kwin_fake_input* fake_input;
static struct output outputs[max_outputs];
static int output_count;
static char primary[64];
static int order_complete; /* the list of kde_output_order_v1 ended; the next starts anew */

static void output_geometry(void* data, struct wl_output* proxy, int32_t x, int32_t y,
                            int32_t physical_width, int32_t physical_height, int32_t subpixel,
                            const char* make, const char* model, int32_t transform) {
    (void)proxy, (void)physical_width, (void)physical_height, (void)subpixel, (void)make,
        (void)model, (void)transform;
    struct output* o = data;
    o->x = x;
    o->y = y;
}

static void output_mode(void* data, struct wl_output* proxy, uint32_t flags, int32_t width,
                        int32_t height, int32_t refresh) {
    (void)proxy, (void)refresh;
    struct output* o = data;
    if (flags & WL_OUTPUT_MODE_CURRENT) {
        o->width = width;
        o->height = height;
    }
}

static void output_done(void* data, struct wl_output* proxy) {
    (void)data, (void)proxy;
}
static void output_scale(void* data, struct wl_output* proxy, int32_t factor) {
    (void)proxy;
    struct output* o = data;
    o->scale = factor > 0 ? factor : 1;
}
static void output_name(void* data, struct wl_output* proxy, const char* name) {
    (void)proxy;
    struct output* o = data;
    snprintf(o->name, sizeof o->name, "%s", name);
}
static void output_description(void* data, struct wl_output* proxy, const char* text) {
    (void)data, (void)proxy, (void)text;
}

static const struct wl_output_listener output_listener = {
    output_geometry, output_mode, output_done, output_scale, output_name, output_description};

static void order_output(void* data, struct kde_output_order_v1* proxy, const char* name) {
    (void)data, (void)proxy;
    if (order_complete || !primary[0]) snprintf(primary, sizeof primary, "%s", name);
    order_complete = 0;
}

static void order_done(void* data, struct kde_output_order_v1* proxy) {
    (void)data, (void)proxy;
    order_complete = 1;
}

static const struct kde_output_order_v1_listener order_listener = {order_output, order_done};

static void global(void* data, struct wl_registry* registry, uint32_t id, const char* interface,
                   uint32_t version) {
    (void)data;
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0) {
        fake_input = wl_registry_bind(registry, id, &org_kde_kwin_fake_input_interface,
                                      version < 4 ? version : 4);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && output_count < max_outputs &&
               version >= 4) {
        struct output* o = &outputs[output_count++];
        o->proxy = wl_registry_bind(registry, id, &wl_output_interface, 4);
        wl_output_add_listener(o->proxy, &output_listener, o);
    } else if (strcmp(interface, kde_output_order_v1_interface.name) == 0) {
        struct kde_output_order_v1* order =
            wl_registry_bind(registry, id, &kde_output_order_v1_interface, 1);
        kde_output_order_v1_add_listener(order, &order_listener, NULL);
    }
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t id) {
    (void)data, (void)registry, (void)id;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

int main(void) {
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "kwin_input: cannot connect to the compositor\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    wl_display_roundtrip(display);
    if (!fake_input || org_kde_kwin_fake_input_get_version(fake_input) < 4) {
        fprintf(stderr, "kwin_input: the compositor offers no org_kde_kwin_fake_input v4\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "tavolune tests", "input of the tests");
    wl_display_roundtrip(display);
    setvbuf(stdout, NULL, _IOLBF, 0);
    puts("ready");

    char line[256];
    while (fgets(line, sizeof line, stdin)) {
        double x, y;
        unsigned code, state;
        if (sscanf(line, "move %lf %lf", &x, &y) == 2) {
            org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_double(x),
                                                            wl_fixed_from_double(y));
        } else if (sscanf(line, "button %u %u", &code, &state) == 2) {
            org_kde_kwin_fake_input_button(fake_input, code, state);
        } else if (sscanf(line, "key %u %u", &code, &state) == 2) {
            org_kde_kwin_fake_input_keyboard_key(fake_input, code, state);
        } else if (strncmp(line, "outputs", 7) != 0) {
            printf("error unknown command %s", line);
            continue;
        }
        if (wl_display_roundtrip(display) < 0) {
            puts("error the compositor closed the connection");
            return 1;
        }
        if (strncmp(line, "outputs", 7) == 0) {
            for (int i = 0; i < output_count; ++i)
                /* In the layout's pixels: a scaled output's mode divided by its scale. */
                printf("output %s %d %d %d %d\n", outputs[i].name, outputs[i].x, outputs[i].y,
                       outputs[i].width / (outputs[i].scale ? outputs[i].scale : 1),
                       outputs[i].height / (outputs[i].scale ? outputs[i].scale : 1));
            printf("primary %s\n", primary[0] ? primary : "-");
        }
        puts("ok");
    }
    return 0;
}
