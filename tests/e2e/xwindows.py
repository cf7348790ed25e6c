"""The X windows of a test's own, through Xlib (ctypes: no compiler or package needed).

`XConnection` is one client connection to a display that can make a window for the saver to draw
into (as a saver daemon does), resize and destroy it, read the window tree, and try the grabs a
saver must leave free.
"""

import ctypes
import ctypes.util

from harness import HarnessError

_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_errors = _ERROR_HANDLER(lambda display, error: 0)

IS_VIEWABLE = 2  # XWindowAttributes.map_state
GRAB_SUCCESS = 0


class _Colour(ctypes.Structure):
    _fields_ = [("pixel", ctypes.c_ulong), ("red", ctypes.c_ushort), ("green", ctypes.c_ushort),
                ("blue", ctypes.c_ushort), ("flags", ctypes.c_char), ("pad", ctypes.c_char)]


class _SetAttributes(ctypes.Structure):
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong),
                ("bit_gravity", ctypes.c_int), ("win_gravity", ctypes.c_int),
                ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int),
                ("event_mask", ctypes.c_long), ("do_not_propagate_mask", ctypes.c_long),
                ("override_redirect", ctypes.c_int), ("colormap", ctypes.c_ulong),
                ("cursor", ctypes.c_ulong)]


class _Attributes(ctypes.Structure):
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


def _xlib():
    path = ctypes.util.find_library("X11") or "libX11.so.6"
    try:
        x = ctypes.CDLL(path)
    except OSError as error:
        raise HarnessError(f"cannot load libX11: {error}") from error
    vp, ul, i, ui = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_uint
    signatures = {
        "XOpenDisplay": (vp, [ctypes.c_char_p]),
        "XCloseDisplay": (i, [vp]),
        "XSetErrorHandler": (vp, [_ERROR_HANDLER]),
        "XDefaultRootWindow": (ul, [vp]),
        "XCreateWindow": (ul, [vp, ul, i, i, ui, ui, ui, i, ui, vp, ul,
                               ctypes.POINTER(_SetAttributes)]),
        "XMapRaised": (i, [vp, ul]),
        "XResizeWindow": (i, [vp, ul, ui, ui]),
        "XDestroyWindow": (i, [vp, ul]),
        "XSync": (i, [vp, i]),
        "XCreateBitmapFromData": (ul, [vp, ul, ctypes.c_char_p, ui, ui]),
        "XFreePixmap": (i, [vp, ul]),
        "XCreatePixmapCursor": (ul, [vp, ul, ul, ctypes.POINTER(_Colour), ctypes.POINTER(_Colour),
                                     ui, ui]),
        "XDefineCursor": (i, [vp, ul, ul]),
        "XQueryTree": (i, [vp, ul, ctypes.POINTER(ul), ctypes.POINTER(ul),
                           ctypes.POINTER(ctypes.POINTER(ul)), ctypes.POINTER(ui)]),
        "XGetWindowAttributes": (i, [vp, ul, ctypes.POINTER(_Attributes)]),
        "XFree": (i, [vp]),
        "XGrabKeyboard": (i, [vp, ul, i, i, i, ul]),
        "XUngrabKeyboard": (i, [vp, ul]),
        "XGrabPointer": (i, [vp, ul, i, ui, i, i, ul, ul, ul]),
        "XUngrabPointer": (i, [vp, ul]),
        "XWarpPointer": (i, [vp, ul, ul, i, i, ui, ui, i, i]),
    }
    for name, (result, arguments) in signatures.items():
        function = getattr(x, name)
        function.restype, function.argtypes = result, arguments
    return x


class XConnection:
    """A connection of the test's own to `display_name`; use as a context manager."""

    def __init__(self, display_name):
        self.x = _xlib()
        # A window another client destroyed while we look at it must not end the test process.
        self.x.XSetErrorHandler(_ignore_errors)
        self.display = self.x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise HarnessError(f"cannot open {display_name}")
        self.root = self.x.XDefaultRootWindow(self.display)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.display:
            self.x.XCloseDisplay(self.display)
            self.display = None

    def sync(self):
        self.x.XSync(self.display, 0)

    # --- a window for the saver, as a saver daemon makes one ---
    def make_window(self, left, top, width, height, invisible_pointer=False):
        """A mapped, black, override-redirect window; with `invisible_pointer` its cursor shows
        nothing, as a daemon's does. Returns its id."""
        attributes = _SetAttributes()
        attributes.background_pixel = 0
        attributes.override_redirect = 1
        mask = (1 << 1) | (1 << 9)  # CWBackPixel | CWOverrideRedirect
        window = self.x.XCreateWindow(self.display, self.root, left, top, width, height, 0, 0, 1,
                                      None, mask, ctypes.byref(attributes))
        if invisible_pointer:
            empty = self.x.XCreateBitmapFromData(self.display, window, b"\0", 1, 1)
            colour = _Colour()
            cursor = self.x.XCreatePixmapCursor(self.display, empty, empty, ctypes.byref(colour),
                                                ctypes.byref(colour), 0, 0)
            self.x.XDefineCursor(self.display, window, cursor)
            self.x.XFreePixmap(self.display, empty)
        self.x.XMapRaised(self.display, window)
        self.sync()
        return window

    def resize(self, window, width, height):
        self.x.XResizeWindow(self.display, window, width, height)
        self.sync()

    def destroy(self, window):
        self.x.XDestroyWindow(self.display, window)
        self.sync()

    def move_pointer(self, x, y):
        self.x.XWarpPointer(self.display, 0, self.root, 0, 0, 0, 0, x, y)
        self.sync()

    # --- the window tree ---
    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        listed, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.x.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                 ctypes.byref(listed), ctypes.byref(count)):
            return []
        try:
            return [listed[i] for i in range(count.value)]
        finally:
            if listed:
                self.x.XFree(listed)

    def attributes(self, window):
        """The window's attributes, or None when it does not exist."""
        found = _Attributes()
        if not self.x.XGetWindowAttributes(self.display, window, ctypes.byref(found)):
            return None
        return found

    def viewable(self, window):
        found = self.attributes(window)
        return found is not None and found.map_state == IS_VIEWABLE

    def viewable_top_levels(self):
        return [w for w in self.children(self.root) if self.viewable(w)]

    def exists(self, window):
        return self.attributes(window) is not None

    # --- grabs ---
    def input_is_free(self):
        """True when this client can grab both the keyboard and the pointer, i.e. no other client
        holds either; the grabs are let go at once."""
        keyboard = self.x.XGrabKeyboard(self.display, self.root, 0, 1, 1, 0)
        pointer = self.x.XGrabPointer(self.display, self.root, 0, 0, 1, 1, 0, 0, 0)
        if keyboard == GRAB_SUCCESS:
            self.x.XUngrabKeyboard(self.display, 0)
        if pointer == GRAB_SUCCESS:
            self.x.XUngrabPointer(self.display, 0)
        self.sync()
        return keyboard == GRAB_SUCCESS and pointer == GRAB_SUCCESS
