/* The no-toolkit probe: the least a saver's window costs written against Xlib alone. A window
 * over the screen; the 640 x 480 backdrop uploaded once and stretched by the X server (RENDER,
 * bilinear) onto whatever part is exposed; two centred lines of bold serif text drawn with Xft,
 * whose glyphs the server keeps once rasterised. It otherwise sleeps in XNextEvent.
 *   x_probe BACKDROP.bmp        (an 8-bit palette BMP, as the saver's backdrop is) */
#include <X11/Xft/Xft.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrender.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static uint32_t read_le(const unsigned char* p, int bytes) {
    uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

/* The BMP's pixels as 0x00RRGGBB, top row first; NULL when it is not an 8-bit palette BMP. */
static uint32_t* read_bmp(const char* path, int* width, int* height) {
    FILE* f = fopen(path, "rb");
    if (!f) return NULL;
    fseek(f, 0, SEEK_END);
    long size = ftell(f);
    fseek(f, 0, SEEK_SET);
    unsigned char* file = malloc((size_t)size);
    if (!file || fread(file, 1, (size_t)size, f) != (size_t)size) {
        fclose(f);
        free(file);
        return NULL;
    }
    fclose(f);
    uint32_t offset = read_le(file + 10, 4), header = read_le(file + 14, 4);
    int32_t w = (int32_t)read_le(file + 18, 4), h = (int32_t)read_le(file + 22, 4);
    if (size < 54 || file[0] != 'B' || file[1] != 'M' || read_le(file + 28, 2) != 8 || w <= 0) {
        free(file);
        return NULL;
    }
    const unsigned char* palette = file + 14 + header;
    int rows = h < 0 ? -h : h, stride = (w + 3) & ~3;
    uint32_t* pixels = malloc((size_t)w * (size_t)rows * 4);
    for (int y = 0; y < rows; ++y) {
        const unsigned char* row = file + offset + (size_t)(h < 0 ? y : rows - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const unsigned char* c = palette + 4 * row[x];
            pixels[y * w + x] = (uint32_t)c[2] << 16 | (uint32_t)c[1] << 8 | c[0];
        }
    }
    free(file);
    *width = w;
    *height = rows;
    return pixels;
}

int main(int argc, char** argv) {
    int pw, ph;
    uint32_t* pixels = argc == 2 ? read_bmp(argv[1], &pw, &ph) : NULL;
    if (!pixels) {
        fprintf(stderr, "usage: %s BACKDROP.bmp (an 8-bit palette BMP)\n", argv[0]);
        return 2;
    }
    Display* d = XOpenDisplay(NULL);
    if (!d) {
        fprintf(stderr, "%s: cannot open the display\n", argv[0]);
        return 1;
    }
    int screen = DefaultScreen(d);
    Window root = RootWindow(d, screen);
    int width = DisplayWidth(d, screen), height = DisplayHeight(d, screen);
    Visual* visual = DefaultVisual(d, screen);
    int depth = DefaultDepth(d, screen);
    Window window = XCreateSimpleWindow(d, root, 0, 0, (unsigned)width, (unsigned)height, 0, 0,
                                        BlackPixel(d, screen));
    XSetWindowAttributes none = {.background_pixmap = None};
    XChangeWindowAttributes(d, window, CWBackPixmap, &none); /* every pixel is painted */
    XSelectInput(d, window, ExposureMask);

    Pixmap source = XCreatePixmap(d, root, (unsigned)pw, (unsigned)ph, (unsigned)depth);
    XImage* image = XCreateImage(d, visual, (unsigned)depth, ZPixmap, 0, (char*)pixels,
                                 (unsigned)pw, (unsigned)ph, 32, 0);
    GC gc = XCreateGC(d, source, 0, NULL);
    XPutImage(d, source, gc, image, 0, 0, 0, 0, (unsigned)pw, (unsigned)ph);
    XDestroyImage(image); /* frees the pixels too */
    XFreeGC(d, gc);
    XRenderPictFormat* format = XRenderFindVisualFormat(d, visual);
    XRenderPictureAttributes pad = {.repeat = RepeatPad};
    Picture picture = XRenderCreatePicture(d, source, format, CPRepeat, &pad);
    XRenderSetPictureFilter(d, picture, FilterBilinear, NULL, 0);
    XTransform stretch = {{{XDoubleToFixed((double)pw / width), 0, 0},
                           {0, XDoubleToFixed((double)ph / height), 0},
                           {0, 0, XDoubleToFixed(1)}}};
    XRenderSetPictureTransform(d, picture, &stretch);
    Picture target = XRenderCreatePicture(d, window, format, 0, NULL);

    XftFont* font =
        XftFontOpen(d, screen, XFT_FAMILY, XftTypeString, "Times New Roman", XFT_WEIGHT,
                    XftTypeInteger, XFT_WEIGHT_BOLD, XFT_SIZE, XftTypeDouble, 30.0, NULL);
    XftDraw* draw = XftDrawCreate(d, window, visual, DefaultColormap(d, screen));
    XRenderColor grey_value = {0xA0A0, 0xA0A0, 0xA0A0, 0xFFFF};
    XftColor grey;
    XftColorAllocValue(d, visual, DefaultColormap(d, screen), &grey_value, &grey);
    const char* lines[] = {"Welcome Ada.", "There are -9850 Days Remaining."};
    XMapWindow(d, window);

    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != Expose) continue;
        XExposeEvent* e = &event.xexpose;
        XRenderComposite(d, PictOpSrc, picture, None, target, e->x, e->y, 0, 0, e->x, e->y,
                         (unsigned)e->width, (unsigned)e->height);
        if (e->count) continue; /* the text once the last part of an exposure is painted */
        int line_height = font->ascent + font->descent;
        int top = height / 2 - line_height * 3 / 2;
        for (int i = 0; i < 2; ++i) {
            XGlyphInfo extent;
            XftTextExtentsUtf8(d, font, (const FcChar8*)lines[i], (int)strlen(lines[i]), &extent);
            XftDrawStringUtf8(draw, &grey, font, (width - extent.xOff) / 2, top + font->ascent,
                              (const FcChar8*)lines[i], (int)strlen(lines[i]));
            top += line_height;
        }
        XFlush(d);
    }
}
