"""`Watcher`, the harness's own connection to a display, to see what the programs on it do
without asking them: what is drawn (X DAMAGE), which windows map, where the keyboard focus is,
whether the pointer shows (XFixes), and whether a program has read everything sent to it (a
`_NET_WM_PING` round trip through its event loop)."""

import ctypes
import os
import select
import time

from support.base import PATIENCE, QUIET, HarnessError, wait_quiet
from support.pixels import Image
from support.xlib import (CLIENT_MESSAGE, CONFIGURE_NOTIFY, DESTROY_NOTIFY, MAP_NOTIFY,
                          STRUCTURE_NOTIFY_MASK, SUBSTRUCTURE_NOTIFY_MASK, UNMAP_NOTIFY, AnyEvent,
                          ClientMessage, Connection, DamageNotify)


class Report:
    """One report of the X server, stamped when it was read: `kind` is "drawn" (a DAMAGE rectangle
    on the root, in `area`), "mapped", "unmapped", "configured" or "destroyed"; `window` is the
    window it names and `parent` the window whose children were watched (`event` in Xlib)."""

    __slots__ = ("time", "kind", "window", "parent", "area")

    def __init__(self, time_read, kind, window=0, parent=0, area=None):
        self.time, self.kind, self.window, self.parent, self.area = (time_read, kind, window,
                                                                     parent, area)

    def __repr__(self):
        return f"Report({self.time:.4f}, {self.kind}, {self.window:#x}, {self.parent:#x}, {self.area})"


_WINDOW_REPORTS = {MAP_NOTIFY: "mapped", UNMAP_NOTIFY: "unmapped",
                   CONFIGURE_NOTIFY: "configured", DESTROY_NOTIFY: "destroyed"}


class Watcher(Connection):
    """A connection of the test world's own to a display, to see what the programs on it do without
    asking them: what is drawn (DAMAGE reports on the root, which include every window's drawing),
    which top-level windows map, where the keyboard focus is, and whether a program's event loop
    has read everything sent to it before (a `_NET_WM_PING` round trip). Use as a context manager;
    it is short-lived so that no connection is open when a test ends the X server."""

    _tokens = iter(range(1, 1 << 30))

    def __init__(self, display_name):
        super().__init__(display_name)
        x = self.xlib
        self.fd = x.XConnectionNumber(self.display)
        self.wm_protocols = x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.net_wm_ping = x.XInternAtom(self.display, b"_NET_WM_PING", 0)
        # Programs send their _NET_WM_PING answer to the root, some with StructureNotify, others
        # with SubstructureNotify; either mask delivers it here.
        x.XSelectInput(self.display, self.root, STRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_NOTIFY_MASK)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not self.xdamage.XDamageQueryExtension(self.display, ctypes.byref(event_base),
                                                  ctypes.byref(error_base)):
            raise HarnessError("the X server has no DAMAGE extension")
        major, minor = ctypes.c_int(1), ctypes.c_int(1)
        self.xdamage.XDamageQueryVersion(self.display, ctypes.byref(major), ctypes.byref(minor))
        self.damage_notify = event_base.value  # XDamageNotify is the extension's first event
        self._buffer = (ctypes.c_long * 24)()
        self.watched = {}         # drawable -> rectangles drawn into it since it was watched
        self.answers = set()      # tokens of pings answered
        self.mapped = []          # top-level windows mapped since the connection opened
        self.destroyed = set()    # windows that were destroyed
        self.changes = 0          # DAMAGE reports on the root
        self.reports = None       # every Report, once record() was called
        self.watch(self.root)
        self.changes = 0

    def record(self):
        """Keeps every report from now on in `reports`, each stamped with the time it was read.
        Read them as they come (wait_for_reports) and the stamp is the time they arrived."""
        self._read()
        self.reports = []

    def wait_for_reports(self, seconds):
        """Sleeps until the X server sends something or `seconds` pass, and reads all that came;
        returns how many DAMAGE reports on the root were among it."""
        return self._wait(seconds)

    # --- events ---
    def watch(self, drawable):
        """Records the rectangles drawn into `drawable` from now on (raw DAMAGE rectangles)."""
        self.xdamage.XDamageCreate(self.display, drawable, 0)  # XDamageReportRawRectangles
        # The server reports a new watch's whole window at once, as if drawn: not a drawing.
        self.xlib.XSync(self.display, 0)
        self._read()
        self.watched[drawable] = []

    def watch_window(self, window):
        """Notes when `window` is destroyed."""
        self.xlib.XSelectInput(self.display, window, STRUCTURE_NOTIFY_MASK)

    def _read(self, queued_only=False):
        """Handles every event received (with `queued_only`, only those Xlib has already read,
        which came before the last reply); returns how many DAMAGE reports on the root came."""
        x, changes = self.xlib, 0
        while x.XEventsQueued(self.display, 0) if queued_only else x.XPending(self.display):
            x.XNextEvent(self.display, self._buffer)
            kind = self._buffer[0] & 0xFFFFFFFF
            if self.reports is not None and kind in _WINDOW_REPORTS:
                event = ctypes.cast(self._buffer, ctypes.POINTER(AnyEvent)).contents
                self.reports.append(Report(time.monotonic(), _WINDOW_REPORTS[kind], event.window,
                                           event.event))
            if kind == self.damage_notify:
                event = ctypes.cast(self._buffer, ctypes.POINTER(DamageNotify)).contents
                area = (event.x, event.y, event.width, event.height)
                if event.drawable in self.watched:
                    self.watched[event.drawable].append(area)
                if event.drawable == self.root:
                    changes += 1
                    if self.reports is not None:
                        self.reports.append(Report(time.monotonic(), "drawn", self.root, area=area))
            elif kind == CLIENT_MESSAGE:
                event = ctypes.cast(self._buffer, ctypes.POINTER(ClientMessage)).contents
                if (event.window == self.root and event.message_type == self.wm_protocols
                        and event.l[0] == self.net_wm_ping and event.l[3] == os.getpid()):
                    self.answers.add(event.l[1])
            elif kind == MAP_NOTIFY:
                event = ctypes.cast(self._buffer, ctypes.POINTER(AnyEvent)).contents
                if event.event == self.root:
                    self.mapped.append(event.window)
            elif kind == DESTROY_NOTIFY:
                event = ctypes.cast(self._buffer, ctypes.POINTER(AnyEvent)).contents
                self.destroyed.add(event.window)
        self.changes += changes
        return changes

    def _wait(self, seconds):
        """Waits up to `seconds` for events, handles them; returns the DAMAGE reports on the
        root."""
        changes = self._read()
        if changes or seconds <= 0:
            return changes
        ready, _, _ = select.select([self.fd], [], [], seconds)
        return self._read() if ready else 0

    def mapped_windows(self):
        """The top-level windows mapped since the connection opened."""
        self._read()
        return list(self.mapped)

    def drawn(self, queued_only=False):
        """How many DAMAGE reports on the root arrived since the last call (or the start); with
        `queued_only`, counting only those that came before the last reply."""
        self._read(queued_only)
        changes, self.changes = self.changes, 0
        return changes

    def wait_quiet(self, quiet=QUIET, timeout=PATIENCE):
        """Waits until nothing was drawn anywhere on the screen for `quiet` seconds."""
        self.drawn()
        wait_quiet(f"the screen of {self.display_name}", self._wait, quiet, timeout)
        self.drawn()

    def collect(self, drawable, seconds):
        """Gathers for `seconds` the rectangles (x, y, width, height) drawn into a watched
        `drawable`; returns all gathered since it was watched."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            self._wait(deadline - time.monotonic())
        self._read()
        return list(self.watched[drawable])

    def grab(self):
        """The whole screen as an Image, read in one request: the server copies it at one
        instant, between two drawing requests."""
        screen = self.xlib.XDefaultScreen(self.display)
        width = self.xlib.XDisplayWidth(self.display, screen)
        height = self.xlib.XDisplayHeight(self.display, screen)
        image = self.xlib.XGetImage(self.display, self.root, 0, 0, width, height,
                                    ctypes.c_ulong(-1).value, 2)  # AllPlanes, ZPixmap
        if not image:
            raise HarnessError(f"XGetImage of the screen of {self.display_name} failed")
        try:
            c = image.contents
            if (c.bits_per_pixel, c.byte_order, c.red_mask, c.green_mask, c.blue_mask) != (
                    32, 0, 0xFF0000, 0xFF00, 0xFF):
                raise HarnessError(f"the screen's pixels are not 32-bit BGRX: {c.bits_per_pixel} "
                                   f"bits, masks {c.red_mask:#x} {c.green_mask:#x} {c.blue_mask:#x}")
            raw = ctypes.string_at(c.data, c.bytes_per_line * height)
        finally:
            self.xlib.XDestroyImage(image)
        if c.bytes_per_line != width * 4:
            raw = b"".join(raw[y * c.bytes_per_line:y * c.bytes_per_line + width * 4]
                           for y in range(height))
        rgb = bytearray(width * height * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = raw[2::4], raw[1::4], raw[0::4]
        return Image(width, height, bytes(rgb))

    # --- the programs' event loops ---
    def ping(self, window, timeout=PATIENCE):
        """Sends `window` a _NET_WM_PING and waits for its program's answer. The X server puts
        the message after every event it sent that program before, and the program answers from
        its event loop: once the answer is back, the program has read all those events."""
        protocols, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_int()
        if not self.xlib.XGetWMProtocols(self.display, window, ctypes.byref(protocols),
                                         ctypes.byref(count)):
            raise HarnessError(f"window {window:#x} is gone or lists no WM_PROTOCOLS")
        listed = [protocols[i] for i in range(count.value)]
        self.xlib.XFree(protocols)
        if self.net_wm_ping not in listed:
            raise HarnessError(f"window {window:#x} does not take _NET_WM_PING")
        self.watch_window(window)
        token = next(self._tokens)
        # The answer is this message sent back to the root; the token stands where a window
        # manager puts its time stamp, the process id marks the harness's own pings.
        self._send_protocol(window, self.net_wm_ping, token, window, os.getpid())
        self.xlib.XFlush(self.display)
        deadline = time.monotonic() + timeout
        while token not in self.answers:
            if window in self.destroyed:
                raise HarnessError(f"window {window:#x} was destroyed before its program answered")
            if time.monotonic() > deadline:
                raise HarnessError(f"the program of window {window:#x} did not answer a ping "
                                   f"within {timeout:.0f} s")
            self._wait(min(0.5, max(0.0, deadline - time.monotonic())))

    def round_trip(self, window, timeout=PATIENCE):
        """Two pings, one after the other: after the first answer the program has read every
        event sent to it before; the second is read only once the program has come back to wait
        for more, so whatever it queued for itself on those events (Wine's posted messages, the
        drawing a program posts for its next turn) has been handled too."""
        self.ping(window, timeout)
        self.ping(window, timeout)

    # --- focus and pointer ---
    def focus_within(self, window):
        """True when keys pressed now go to `window` or a window inside it: the keyboard focus
        is there, or the focus follows the pointer (PointerRoot, or the root window itself, as
        with no window manager) and the pointer is over it."""
        focus, revert = ctypes.c_ulong(), ctypes.c_int()
        self.xlib.XGetInputFocus(self.display, ctypes.byref(focus), ctypes.byref(revert))
        if focus.value in (1, self.root):  # PointerRoot
            child = self.query_pointer()[0]
            return child != 0 and child == self._top_level(window)
        return window in self._ancestors(focus.value)

    def query_pointer(self):
        """(the root's child under the pointer or 0, x, y, the buttons and modifiers held) as the
        X server has them."""
        root, child = ctypes.c_ulong(), ctypes.c_ulong()
        x, y, window_x, window_y = (ctypes.c_int() for _ in range(4))
        mask = ctypes.c_uint()
        self.xlib.XQueryPointer(self.display, self.root, ctypes.byref(root), ctypes.byref(child),
                                ctypes.byref(x), ctypes.byref(y), ctypes.byref(window_x),
                                ctypes.byref(window_y), ctypes.byref(mask))
        return child.value, x.value, y.value, mask.value

    def _ancestors(self, window):
        """`window` and every window it is inside, up to the root's child."""
        chain, current = [], window
        while current not in (0, 1, self.root):  # None, PointerRoot
            chain.append(current)
            root, parent = ctypes.c_ulong(), ctypes.c_ulong()
            children, count = ctypes.POINTER(ctypes.c_ulong)(), ctypes.c_uint()
            if not self.xlib.XQueryTree(self.display, current, ctypes.byref(root),
                                        ctypes.byref(parent), ctypes.byref(children),
                                        ctypes.byref(count)):
                break
            if children:
                self.xlib.XFree(children)
            current = parent.value
        return chain

    def _top_level(self, window):
        """The root's child that holds `window` (a window manager's frame, or the window)."""
        chain = self._ancestors(window)
        return chain[-1] if chain else 0

    def pointer_shows(self):
        """True when the X server's current cursor image has any non-transparent pixel."""
        major, minor = ctypes.c_int(5), ctypes.c_int(0)
        if not self.xfixes.XFixesQueryVersion(self.display, ctypes.byref(major), ctypes.byref(minor)):
            raise HarnessError("the X server has no XFixes extension")
        image = self.xfixes.XFixesGetCursorImage(self.display)
        if not image:
            raise HarnessError("XFixesGetCursorImage failed")
        try:
            c = image.contents
            return any(c.pixels[i] >> 24 for i in range(c.width * c.height))
        finally:
            self.xlib.XFree(image)

    def close_window(self, window):
        """Asks `window` to close as a window manager's close button does: a WM_DELETE_WINDOW
        message of the WM_PROTOCOLS kind, so it works with no window manager running."""
        delete_window = self.xlib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        self._send_protocol(window, delete_window, 0)  # 0: CurrentTime
        self.xlib.XSync(self.display, 0)

    def _send_protocol(self, window, *values):
        """Sends `window` a WM_PROTOCOLS client message, as a window manager does, holding
        `values` (the protocol's atom first)."""
        event = ClientMessage()
        event.type = CLIENT_MESSAGE
        event.window = window
        event.message_type = self.wm_protocols
        event.format = 32
        for i, value in enumerate(values):
            event.l[i] = value
        if not self.xlib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event)):
            raise HarnessError("XSendEvent failed")


def pointer_shows(display_name):
    """True when the X server's current cursor image has any non-transparent pixel."""
    with Watcher(display_name) as x:
        return x.pointer_shows()


def close_window(display_name, window):
    """Asks `window` to close as a window manager's close button does (see Watcher)."""
    with Watcher(display_name) as x:
        x.close_window(window)
