"""Another client of the display, through Xlib (support.xlib): what a saver daemon or any other
program on the display does to the saver's world.

`OtherClient` makes a window for the saver to draw into (as a saver daemon does) or to cover part
of the screen, resizes and destroys it, moves the pointer, reads the window tree, and tries the
grabs a saver must leave free. (What the programs do is seen by the harness's `Watcher`,
support.watch.)
"""

import ctypes

from support.xlib import Attributes, Colour, Connection, SetAttributes

IS_VIEWABLE = 2  # XWindowAttributes.map_state
GRAB_SUCCESS = 0


class OtherClient(Connection):
    """Another client's connection to `display_name`; use as a context manager."""

    def sync(self):
        self.xlib.XSync(self.display, 0)

    # --- a window for the saver, as a saver daemon makes one ---
    def make_window(self, left, top, width, height, invisible_pointer=False, background=0):
        """A mapped, override-redirect window filled with the pixel `background` (black); with
        `invisible_pointer` its cursor shows nothing, as a daemon's does. Returns its id."""
        attributes = SetAttributes()
        attributes.background_pixel = background
        attributes.override_redirect = 1
        mask = (1 << 1) | (1 << 9)  # CWBackPixel | CWOverrideRedirect
        window = self.xlib.XCreateWindow(self.display, self.root, left, top, width, height, 0, 0, 1,
                                         None, mask, ctypes.byref(attributes))
        if invisible_pointer:
            empty = self.xlib.XCreateBitmapFromData(self.display, window, b"\0", 1, 1)
            colour = Colour()
            cursor = self.xlib.XCreatePixmapCursor(self.display, empty, empty, ctypes.byref(colour),
                                                   ctypes.byref(colour), 0, 0)
            self.xlib.XDefineCursor(self.display, window, cursor)
            self.xlib.XFreePixmap(self.display, empty)
        self.xlib.XMapRaised(self.display, window)
        self.sync()
        return window

    def resize(self, window, width, height):
        self.xlib.XResizeWindow(self.display, window, width, height)
        self.sync()

    def destroy(self, window):
        self.xlib.XDestroyWindow(self.display, window)
        self.sync()

    def move_pointer(self, x, y):
        self.xlib.XWarpPointer(self.display, 0, self.root, 0, 0, 0, 0, x, y)
        self.sync()

    # --- the window tree ---
    def children(self, window):
        root, parent = ctypes.c_ulong(), ctypes.c_ulong()
        listed, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
        if not self.xlib.XQueryTree(self.display, window, ctypes.byref(root), ctypes.byref(parent),
                                    ctypes.byref(listed), ctypes.byref(count)):
            return []
        try:
            return [listed[i] for i in range(count.value)]
        finally:
            if listed:
                self.xlib.XFree(listed)

    def attributes(self, window):
        """The window's attributes, or None when it does not exist."""
        found = Attributes()
        if not self.xlib.XGetWindowAttributes(self.display, window, ctypes.byref(found)):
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
        keyboard = self.xlib.XGrabKeyboard(self.display, self.root, 0, 1, 1, 0)
        pointer = self.xlib.XGrabPointer(self.display, self.root, 0, 0, 1, 1, 0, 0, 0)
        if keyboard == GRAB_SUCCESS:
            self.xlib.XUngrabKeyboard(self.display, 0)
        if pointer == GRAB_SUCCESS:
            self.xlib.XUngrabPointer(self.display, 0)
        self.sync()
        return keyboard == GRAB_SUCCESS and pointer == GRAB_SUCCESS
