"""Xlib, XFixes and DAMAGE through ctypes (no compiler or package needed): the structures and
prototypes the test world's own X connections use, loaded once."""

import ctypes
import ctypes.util

from support.base import HarnessError


class CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class AnyEvent(ctypes.Structure):
    # XMapEvent, XUnmapEvent and XDestroyWindowEvent: `event`, then `window`.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # XEvent is 24 longs


class XImage(ctypes.Structure):
    # The leading fields of XImage, up to the colour masks.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


class DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong),
                ("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("gx", ctypes.c_short), ("gy", ctypes.c_short),
                ("gwidth", ctypes.c_ushort), ("gheight", ctypes.c_ushort)]


class Colour(ctypes.Structure):
    _fields_ = [("pixel", ctypes.c_ulong), ("red", ctypes.c_ushort), ("green", ctypes.c_ushort),
                ("blue", ctypes.c_ushort), ("flags", ctypes.c_char), ("pad", ctypes.c_char)]


class SetAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


class Attributes(ctypes.Structure):
    _fields_ = [("x", ctypes.c_int), ("y", ctypes.c_int), ("width", ctypes.c_int),
                ("height", ctypes.c_int), ("border_width", ctypes.c_int), ("depth", ctypes.c_int),
                ("visual", ctypes.c_void_p), ("root", ctypes.c_ulong), ("class", ctypes.c_int),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("map_installed", ctypes.c_int),
                ("map_state", ctypes.c_int), ("all_event_masks", ctypes.c_long),
                ("your_event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("screen", ctypes.c_void_p)]


ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that goes away while a test looks at it must not end the test process.
_ignore_x_errors = ERROR_HANDLER_TYPE(lambda display, error: 0)

# Core protocol numbers (X.h).
CLIENT_MESSAGE, MAP_NOTIFY, UNMAP_NOTIFY, DESTROY_NOTIFY, CONFIGURE_NOTIFY = 33, 19, 18, 17, 22
STRUCTURE_NOTIFY_MASK, SUBSTRUCTURE_NOTIFY_MASK = 1 << 17, 1 << 19


def _load(name, soname):
    path = ctypes.util.find_library(name) or soname
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise HarnessError(f"cannot load {soname} to watch the display: {error}") from error


def libraries():
    """(Xlib, XFixes, DAMAGE) with the prototypes the test world uses, loaded once."""
    if libraries.loaded:
        return libraries.loaded
    x = _load("X11", "libX11.so.6")
    fixes = _load("Xfixes", "libXfixes.so.3")
    damage = _load("Xdamage", "libXdamage.so.1")
    p, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
    prototypes = [
        (x, "XOpenDisplay", [ctypes.c_char_p], p), (x, "XCloseDisplay", [p], i),
        (x, "XSetErrorHandler", [ERROR_HANDLER_TYPE], p), (x, "XConnectionNumber", [p], i),
        (x, "XDefaultRootWindow", [p], ul), (x, "XPending", [p], i), (x, "XNextEvent", [p, p], i),
        (x, "XEventsQueued", [p, i], i), (x, "XDefaultScreen", [p], i),
        (x, "XDisplayWidth", [p, i], i), (x, "XDisplayHeight", [p, i], i),
        (x, "XGetImage", [p, ul, i, i, ctypes.c_uint, ctypes.c_uint, ul, i],
         ctypes.POINTER(XImage)),
        (x, "XDestroyImage", [ctypes.POINTER(XImage)], i),
        (x, "XSync", [p, i], i), (x, "XFlush", [p], i), (x, "XFree", [p], i),
        (x, "XSelectInput", [p, ul, ctypes.c_long], i),
        (x, "XInternAtom", [p, ctypes.c_char_p, i], ul),
        (x, "XSendEvent", [p, ul, i, ctypes.c_long, p], i),
        (x, "XGetWMProtocols", [p, ul, ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(i)], i),
        (x, "XGetInputFocus", [p, ctypes.POINTER(ul), ctypes.POINTER(i)], i),
        (x, "XQueryPointer", [p, ul, ctypes.POINTER(ul), ctypes.POINTER(ul)]
         + [ctypes.POINTER(i)] * 4 + [ctypes.POINTER(ctypes.c_uint)], i),
        (x, "XQueryTree", [p, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                           ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ctypes.c_uint)], i),
        (fixes, "XFixesQueryVersion", [p, ctypes.POINTER(i), ctypes.POINTER(i)], i),
        (fixes, "XFixesGetCursorImage", [p], ctypes.POINTER(CursorImage)),
        (damage, "XDamageQueryExtension", [p, ctypes.POINTER(i), ctypes.POINTER(i)], i),
        (damage, "XDamageQueryVersion", [p, ctypes.POINTER(i), ctypes.POINTER(i)], i),
        (damage, "XDamageCreate", [p, ul, i], ul),
        # Windows of a test's own (support.xwindows)
        (x, "XCreateWindow", [p, ul, i, i, ui, ui, ui, i, ui, p, ul,
                              ctypes.POINTER(SetAttributes)], ul),
        (x, "XMapRaised", [p, ul], i), (x, "XResizeWindow", [p, ul, ui, ui], i),
        (x, "XDestroyWindow", [p, ul], i),
        (x, "XCreateBitmapFromData", [p, ul, ctypes.c_char_p, ui, ui], ul),
        (x, "XFreePixmap", [p, ul], i),
        (x, "XCreatePixmapCursor", [p, ul, ul, ctypes.POINTER(Colour), ctypes.POINTER(Colour),
                                    ui, ui], ul),
        (x, "XDefineCursor", [p, ul, ul], i),
        (x, "XGetWindowAttributes", [p, ul, ctypes.POINTER(Attributes)], i),
        (x, "XGrabKeyboard", [p, ul, i, i, i, ul], i), (x, "XUngrabKeyboard", [p, ul], i),
        (x, "XGrabPointer", [p, ul, i, ui, i, i, ul, ul, ul], i), (x, "XUngrabPointer", [p, ul], i),
        (x, "XWarpPointer", [p, ul, ul, i, i, ui, ui, i, i], i),
        (x, "XSetWindowBackground", [p, ul, ul], i), (x, "XClearWindow", [p, ul], i),
        (x, "XKeysymToKeycode", [p, ul], ctypes.c_ubyte),
    ]
    for library, name, argtypes, restype in prototypes:
        function = getattr(library, name)
        function.argtypes, function.restype = argtypes, restype
    x.XSetErrorHandler(_ignore_x_errors)
    libraries.loaded = (x, fixes, damage)
    return libraries.loaded


libraries.loaded = None


def xtest():
    """The XTEST library, for key presses sent from a connection of the test world's own (the
    request `xdotool key` sends), loaded once."""
    if not xtest.loaded:
        library = _load("Xtst", "libXtst.so.6")
        library.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                              ctypes.c_ulong]
        library.XTestFakeKeyEvent.restype = ctypes.c_int
        xtest.loaded = library
    return xtest.loaded


xtest.loaded = None


class Connection:
    """A client connection of the test world's own to `display_name` (X errors ignored: a window
    another client destroyed while a test looks at it must not end the test process). Use as a
    context manager."""

    def __init__(self, display_name):
        self.xlib, self.xfixes, self.xdamage = libraries()
        self.display_name = display_name
        self.display = self.xlib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise HarnessError(f"cannot open the display {display_name}")
        self.root = self.xlib.XDefaultRootWindow(self.display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None
