"""A harness for driving the real program on a virtual X display (Python standard library only).

A `Display` is an Xvfb server on a free display number, optionally with the openbox window manager,
that can start programs, send input through xdotool, take screenshots and tell whether the pointer
shows. `Image` holds a screenshot's pixels with the few measures the scenarios need: the grey text
lines and the extent of the backdrop's gold.

Nothing here waits for a fixed time. `XClient`, a connection of the harness's own, sees what the
programs do: what is drawn (X DAMAGE), where the keyboard focus is, and whether a program has read
everything sent to it (a `_NET_WM_PING` round trip through its event loop). A screenshot is taken
once the screen has settled; a move that must reach the program as an event of its own is followed
by a round trip; every wait for a state gives up only after PATIENCE seconds.
"""

import ctypes
import ctypes.util
import glob
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time


class HarnessError(Exception):
    pass


# How long a wait for a state may take before it is a fault: far beyond what any state here needs
# on a loaded two-core machine, so that only a program that never gets there reaches it.
PATIENCE = 20.0
# How long the screen must stay unchanged to count as settled: longer than any pause between the
# parts of one paint (a Wine band, a Qt flush), shorter than a caret's blink.
QUIET = 0.3


def wait_until(what, predicate, timeout=PATIENCE, interval=0.02):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


# ---------------------------------------------------------------------------------------------
# Pixels

class Image:
    """An RGB picture: `pixel(x, y)` is an (r, g, b) tuple."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_ppm(data):
        # P6 <w> <h> <max> then raw bytes; comments are not written by ImageMagick here.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise HarnessError(f"not an 8-bit binary PPM: {fields}")
        width, height = int(fields[1]), int(fields[2])
        rgb = data[pos + 1:pos + 1 + width * height * 3]
        if len(rgb) != width * height * 3:
            raise HarnessError("short PPM data")
        return Image(width, height, rgb)

    @staticmethod
    def from_file(path):
        """Any picture ImageMagick reads (BMP, PNG...)."""
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                              capture_output=True).stdout
        return Image.from_ppm(data)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def crop(self, box):
        """The part (left, top, right, bottom) of this picture, right and bottom exclusive."""
        left, top, right, bottom = box
        stride = self.width * 3
        rows = [self.rgb[y * stride + left * 3:y * stride + right * 3] for y in range(top, bottom)]
        return Image(right - left, bottom - top, b"".join(rows))

    def save_png(self, path):
        ppm = b"P6 %d %d 255\n" % (self.width, self.height) + bytes(self.rgb)
        subprocess.run(["convert", "ppm:-", path], input=ppm, check=True)

    def count(self, test, box=None):
        left, top, right, bottom = box or (0, 0, self.width, self.height)
        return sum(1 for y in range(top, bottom) for x in range(left, right)
                   if test(*self.pixel(x, y)))


def is_text_grey(r, g, b):
    """The text colour (160,160,160) and the anti-aliased greys of its edges over black: r≈g≈b,
    neither black nor white. Gold and its blends with grey are never this neutral."""
    return max(r, g, b) - min(r, g, b) <= 14 and 64 <= r <= 208


def is_gold(r, g, b):
    """A warm, saturated colour: the backdrop's gold (or the orange of a stand-in picture)."""
    return r >= 120 and r > g > b and r - b >= 80


def row_hits(image, y, test):
    """The x of every pixel of row `y` that passes `test`, left to right."""
    row = image.rgb[y * image.width * 3:(y + 1) * image.width * 3]
    return [x for x, (r, g, b) in enumerate(zip(row[0::3], row[1::3], row[2::3])) if test(r, g, b)]


def ink_bands(image, test=is_text_grey, min_pixels=3, max_gap=2):
    """The horizontal bands of rows holding at least `min_pixels` pixels that pass `test`, each as
    a box (left, top, right, bottom) of those pixels, bottom and right exclusive; rows closer than
    `max_gap` empty rows join one band."""
    rows = []
    for y in range(image.height):
        xs = row_hits(image, y, test)
        if len(xs) >= min_pixels:
            rows.append((y, xs[0], xs[-1]))
    bands = []
    for y, left, right in rows:
        if bands and y - bands[-1][3] <= max_gap:
            b = bands[-1]
            bands[-1] = [min(b[0], left), b[1], max(b[2], right + 1), y + 1]
        else:
            bands.append([left, y, right + 1, y + 1])
    return [tuple(b) for b in bands]


def extent(image, test):
    """The box (left, top, right, bottom) of all pixels that pass `test`, or None."""
    left, top, right, bottom = image.width, image.height, -1, -1
    for y in range(image.height):
        xs = row_hits(image, y, test)
        if xs:
            left, right = min(left, xs[0]), max(right, xs[-1])
            top, bottom = min(top, y), max(bottom, y)
    return None if right < 0 else (left, top, right + 1, bottom + 1)


def ocr(image, box, test=is_text_grey):
    """The text Tesseract reads in `box`, the pixels that pass `test` drawn black on white and
    enlarged; None when Tesseract is not installed."""
    if not shutil.which("tesseract"):
        return None
    left, top, right, bottom = box
    margin = 8
    width, height = right - left + 2 * margin, bottom - top + 2 * margin
    out = bytearray(b"\xff" * (width * height))
    for y in range(top, bottom):
        for x in range(left, right):
            if 0 <= x < image.width and 0 <= y < image.height and test(*image.pixel(x, y)):
                out[(y - top + margin) * width + (x - left + margin)] = 0
    pgm = b"P5 %d %d 255\n" % (width, height) + bytes(out)
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "line.png")
        subprocess.run(["convert", "pgm:-", "-resize", "300%", png], input=pgm, check=True)
        return tesseract(png, psm=7).strip()


def tesseract(png, psm):
    """The text Tesseract reads in the picture file `png` (page segmentation mode `psm`). On one
    thread: its OpenMP threads, one per CPU, slow each other down tenfold when the CPUs are busy
    (measured under stress-ng: 4.9 s a line instead of 0.47 s)."""
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    return subprocess.run(["tesseract", png, "-", "--psm", str(psm)], capture_output=True,
                          text=True, env=env).stdout


# ---------------------------------------------------------------------------------------------
# Watching the X server as a client of its own (Xlib, XFixes and DAMAGE through ctypes: no
# compiler or package needed)

def wait_quiet(what, next_change, quiet=QUIET, timeout=PATIENCE):
    """Waits until `quiet` seconds pass with no change. `next_change(seconds)` waits up to that
    long and returns a true value as soon as a change arrives, a false one when none came. Fails
    when changes keep coming for `timeout` seconds."""
    deadline = time.monotonic() + timeout
    quiet_since = time.monotonic()
    while True:
        now = time.monotonic()
        if now - quiet_since >= quiet:
            return
        if now > deadline:
            raise HarnessError(f"{what} kept changing for {timeout:.0f} s")
        if next_change(min(quiet - (now - quiet_since), deadline - now) + 0.001):
            quiet_since = time.monotonic()


class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


class _AnyEvent(ctypes.Structure):
    # XMapEvent, XUnmapEvent and XDestroyWindowEvent: `event`, then `window`.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("event", ctypes.c_ulong), ("window", ctypes.c_ulong)]


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # XEvent is 24 longs


class _XImage(ctypes.Structure):
    # The leading fields of XImage, up to the colour masks.
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int),
                ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int),
                ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong)]


class _DamageNotify(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("drawable", ctypes.c_ulong),
                ("damage", ctypes.c_ulong), ("level", ctypes.c_int), ("more", ctypes.c_int),
                ("timestamp", ctypes.c_ulong),
                ("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("gx", ctypes.c_short), ("gy", ctypes.c_short),
                ("gwidth", ctypes.c_ushort), ("gheight", ctypes.c_ushort)]


_ERROR_HANDLER_TYPE = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
# A window that goes away while the harness looks at it must not end the test process.
_ignore_x_errors = _ERROR_HANDLER_TYPE(lambda display, error: 0)

# Core protocol numbers (X.h).
_CLIENT_MESSAGE, _MAP_NOTIFY, _UNMAP_NOTIFY, _DESTROY_NOTIFY = 33, 19, 18, 17
_STRUCTURE_NOTIFY_MASK, _SUBSTRUCTURE_NOTIFY_MASK = 1 << 17, 1 << 19


def _load(name, soname):
    path = ctypes.util.find_library(name) or soname
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise HarnessError(f"cannot load {soname} to watch the display: {error}") from error


def _libraries():
    """(Xlib, XFixes, DAMAGE) with the prototypes the harness uses, loaded once."""
    if _libraries.loaded:
        return _libraries.loaded
    x = _load("X11", "libX11.so.6")
    fixes = _load("Xfixes", "libXfixes.so.3")
    damage = _load("Xdamage", "libXdamage.so.1")
    p, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
    prototypes = [
        (x, "XOpenDisplay", [ctypes.c_char_p], p), (x, "XCloseDisplay", [p], i),
        (x, "XSetErrorHandler", [_ERROR_HANDLER_TYPE], p), (x, "XConnectionNumber", [p], i),
        (x, "XDefaultRootWindow", [p], ul), (x, "XPending", [p], i), (x, "XNextEvent", [p, p], i),
        (x, "XEventsQueued", [p, i], i), (x, "XDefaultScreen", [p], i),
        (x, "XDisplayWidth", [p, i], i), (x, "XDisplayHeight", [p, i], i),
        (x, "XGetImage", [p, ul, i, i, ctypes.c_uint, ctypes.c_uint, ul, i],
         ctypes.POINTER(_XImage)),
        (x, "XDestroyImage", [ctypes.POINTER(_XImage)], i),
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
        (fixes, "XFixesGetCursorImage", [p], ctypes.POINTER(_CursorImage)),
        (damage, "XDamageQueryExtension", [p, ctypes.POINTER(i), ctypes.POINTER(i)], i),
        (damage, "XDamageQueryVersion", [p, ctypes.POINTER(i), ctypes.POINTER(i)], i),
        (damage, "XDamageCreate", [p, ul, i], ul),
    ]
    for library, name, argtypes, restype in prototypes:
        function = getattr(library, name)
        function.argtypes, function.restype = argtypes, restype
    x.XSetErrorHandler(_ignore_x_errors)
    _libraries.loaded = (x, fixes, damage)
    return _libraries.loaded


_libraries.loaded = None


class XClient:
    """A connection of the harness's own to a display, to see what the programs on it do without
    asking them: what is drawn (DAMAGE reports on the root, which include every window's drawing),
    which top-level windows map, where the keyboard focus is, and whether a program's event loop
    has read everything sent to it before (a `_NET_WM_PING` round trip). Use as a context manager;
    it is short-lived so that no connection is open when a test ends the X server."""

    _tokens = iter(range(1, 1 << 30))

    def __init__(self, display_name):
        self.xlib, self.xfixes, self.xdamage = _libraries()
        self.display_name = display_name
        self.display = self.xlib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise HarnessError(f"cannot open {display_name} to watch it")
        x = self.xlib
        self.root = x.XDefaultRootWindow(self.display)
        self.fd = x.XConnectionNumber(self.display)
        self.wm_protocols = x.XInternAtom(self.display, b"WM_PROTOCOLS", 0)
        self.net_wm_ping = x.XInternAtom(self.display, b"_NET_WM_PING", 0)
        # Programs send their _NET_WM_PING answer to the root, Qt with StructureNotify and Wine
        # with SubstructureNotify; either mask delivers it here.
        x.XSelectInput(self.display, self.root, _STRUCTURE_NOTIFY_MASK | _SUBSTRUCTURE_NOTIFY_MASK)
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
        self.watch(self.root)
        self.changes = 0

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None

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
        self.xlib.XSelectInput(self.display, window, _STRUCTURE_NOTIFY_MASK)

    def _read(self, queued_only=False):
        """Handles every event received (with `queued_only`, only those Xlib has already read,
        which came before the last reply); returns how many DAMAGE reports on the root came."""
        x, changes = self.xlib, 0
        while x.XEventsQueued(self.display, 0) if queued_only else x.XPending(self.display):
            x.XNextEvent(self.display, self._buffer)
            kind = self._buffer[0] & 0xFFFFFFFF
            if kind == self.damage_notify:
                event = ctypes.cast(self._buffer, ctypes.POINTER(_DamageNotify)).contents
                if event.drawable in self.watched:
                    self.watched[event.drawable].append(
                        (event.x, event.y, event.width, event.height))
                if event.drawable == self.root:
                    changes += 1
            elif kind == _CLIENT_MESSAGE:
                event = ctypes.cast(self._buffer, ctypes.POINTER(_ClientMessage)).contents
                if (event.window == self.root and event.message_type == self.wm_protocols
                        and event.l[0] == self.net_wm_ping and event.l[3] == os.getpid()):
                    self.answers.add(event.l[1])
            elif kind == _MAP_NOTIFY:
                event = ctypes.cast(self._buffer, ctypes.POINTER(_AnyEvent)).contents
                if event.event == self.root:
                    self.mapped.append(event.window)
            elif kind == _DESTROY_NOTIFY:
                event = ctypes.cast(self._buffer, ctypes.POINTER(_AnyEvent)).contents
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
        event = _ClientMessage()
        event.type = _CLIENT_MESSAGE
        event.window = window
        event.message_type = self.wm_protocols
        event.format = 32
        # The answer is this message sent back to the root; the token stands where a window
        # manager puts its time stamp, the process id marks the harness's own pings.
        event.l[0], event.l[1], event.l[2], event.l[3] = self.net_wm_ping, token, window, os.getpid()
        if not self.xlib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event)):
            raise HarnessError("XSendEvent failed")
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
        for more, so whatever it queued for itself on those events (Wine's posted messages, Qt's
        window-system events) has been handled too."""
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
            root, child = ctypes.c_ulong(), ctypes.c_ulong()
            xy = [ctypes.c_int() for _ in range(4)]
            mask = ctypes.c_uint()
            self.xlib.XQueryPointer(self.display, self.root, ctypes.byref(root), ctypes.byref(child),
                                    *[ctypes.byref(v) for v in xy], ctypes.byref(mask))
            return child.value != 0 and child.value == self._top_level(window)
        return window in self._ancestors(focus.value)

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
        event = _ClientMessage()
        event.type = _CLIENT_MESSAGE
        event.window = window
        event.message_type = self.wm_protocols
        event.format = 32
        event.l[0] = self.xlib.XInternAtom(self.display, b"WM_DELETE_WINDOW", 0)
        event.l[1] = 0  # CurrentTime
        if not self.xlib.XSendEvent(self.display, window, 0, 0, ctypes.byref(event)):
            raise HarnessError("XSendEvent failed")
        self.xlib.XSync(self.display, 0)


def pointer_shows(display_name):
    """True when the X server's current cursor image has any non-transparent pixel."""
    with XClient(display_name) as x:
        return x.pointer_shows()


def close_window(display_name, window):
    """Asks `window` to close as a window manager's close button does (see XClient)."""
    with XClient(display_name) as x:
        x.close_window(window)


def faketime_library():
    """The path of libfaketime (Debian's faketime package), or None when it is not installed."""
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    return found[0] if found else None


# ---------------------------------------------------------------------------------------------
# Processes

class Process:
    """A program started by the harness; its standard error is kept in a file."""

    def __init__(self, argv, env, log_dir, label):
        self.argv = argv
        self.stderr_path = os.path.join(log_dir, f"{label}.stderr")
        self._stderr = open(self.stderr_path, "wb")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                      stdout=self._stderr, stderr=self._stderr,
                                      start_new_session=True)

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """The exit code; fails when the process is still running after `timeout` seconds."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired as error:
            raise HarnessError(f"{self.argv} still runs after {timeout} s") from error

    def signal(self, number):
        self.popen.send_signal(number)

    def stderr(self):
        self._stderr.flush()
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.running():
            try:
                os.killpg(self.popen.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.popen.wait(PATIENCE)  # as long as any state: see Display.close
        self._stderr.close()


# ---------------------------------------------------------------------------------------------
# Monitors: parts of one Xvfb screen that programs take for monitors of their own

class Monitor:
    """A RandR monitor of `width` × `height` at `left`, `top` in root coordinates. The primary one
    carries the screen's output and RandR's primary flag, which is how Qt and Wine (through
    Xinerama, which lists the primary first) both pick it; the others carry no output."""

    def __init__(self, name, left, top, width, height, primary=False):
        self.name, self.left, self.top = name, left, top
        self.width, self.height, self.primary = width, height, primary

    @property
    def box(self):
        """(left, top, right, bottom), right and bottom exclusive."""
        return (self.left, self.top, self.left + self.width, self.top + self.height)

    def contains(self, x, y):
        return self.left <= x < self.left + self.width and self.top <= y < self.top + self.height

    @property
    def centre(self):
        return (self.left + self.width // 2, self.top + self.height // 2)

    def key(self):
        return (self.name, self.left, self.top, self.width, self.height, self.primary)

    def __eq__(self, other):
        return isinstance(other, Monitor) and self.key() == other.key()

    def __repr__(self):
        star = "*" if self.primary else ""
        return f"{star}{self.name} {self.width}x{self.height}+{self.left}+{self.top}"


def _millimetres(pixels, dpi=96):
    return max(1, round(pixels * 25.4 / dpi))


def _parse_monitors(listing):
    """The monitors `xrandr --listmonitors` lists: lines like ` 0: +*A 1024/271x768/203+0+0  screen`
    (`+`: made by the server itself, `*`: primary)."""
    monitors = []
    for line in listing.splitlines()[1:]:
        match = re.match(r"\s*\d+: \+?(\*?)(\S+) (\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", line)
        if match:
            primary, name, width, height, left, top = match.groups()
            monitors.append(Monitor(name, int(left), int(top), int(width), int(height),
                                    primary == "*"))
    return monitors


# ---------------------------------------------------------------------------------------------
# The virtual display

class Display:
    """An Xvfb server of `width` × `height` on a display number it picks itself (-displayfd), with
    the openbox window manager on it when `window_manager` is set. With `monitors`, its screen is
    split into those RandR monitors, and the root, where no window covers it, shows `ROOT_COLOUR`,
    so that a monitor left uncovered shows. Use as a context manager: it stops everything it
    started, whatever happens."""

    # A blue that is none of what a saver draws: not black, not grey, not gold.
    ROOT_COLOUR = (48, 96, 160)

    def __init__(self, width=1024, height=768, window_manager=False, log_dir=None, monitors=()):
        self.width, self.height = width, height
        self.window_manager = window_manager
        self.initial_monitors = list(monitors)
        self.log_dir = log_dir or tempfile.mkdtemp(prefix="tavolune-e2e-")
        self.name = None
        self.wm_process = None
        self._processes = []

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def _start(self):
        read_end, write_end = os.pipe()
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{self.width}x{self.height}x24",
             "-nolisten", "tcp", "-noreset", "-dpi", "96"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.log_dir, "xvfb.stderr"), "wb"), start_new_session=True)
        os.close(write_end)
        self._processes.append(xvfb)
        number = b""
        deadline = time.monotonic() + PATIENCE
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                os.close(read_end)
                raise HarnessError("Xvfb did not report a display number")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
        if self.initial_monitors:
            # Before the window manager starts, so that it places windows by these monitors.
            # The server keeps them while it runs: it is started with -noreset, without which
            # they would vanish when the last client leaves.
            for monitor in self.initial_monitors:
                self.add_monitor(monitor)
            self.run(["xsetroot", "-solid", "#%02x%02x%02x" % self.ROOT_COLOUR])
        if self.window_manager:
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env(),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=open(os.path.join(self.log_dir, "openbox.stderr"), "wb"),
                                  start_new_session=True)
            self._processes.append(wm)
            self.wm_process = wm
            # openbox claims the screen (_NET_SUPPORTING_WM_CHECK) before it has loaded its
            # configuration; a window mapped in between is never managed, and stays unmapped.
            # The client list and the work area are set once it is ready.
            wait_until("openbox to manage the screen",
                       lambda: "_NET_WORKAREA(CARDINAL)" in self.run(
                           ["xprop", "-root", "_NET_CLIENT_LIST", "_NET_WORKAREA"], check=False))

    def close(self):
        for p in reversed(self._processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                # A killed process is gone once the kernel has freed it, which on a busy machine
                # took openbox more than 5 s: waited for as long as any state.
                p.wait(PATIENCE)
        self._processes.clear()

    def env(self, extra=None):
        env = {k: v for k, v in os.environ.items() if k not in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        env["DISPLAY"] = self.name
        env.update(extra or {})
        return env

    def run(self, argv, check=True):
        result = subprocess.run(argv, env=self.env(), capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise HarnessError(f"{argv} failed: {result.stderr.strip()}")
        return result.stdout

    # --- monitors ---
    def monitors(self):
        """The monitors the X server has now, as `xrandr --listmonitors` lists them."""
        return _parse_monitors(self.run(["xrandr", "--listmonitors"]))

    def add_monitor(self, monitor):
        """Adds a monitor (the X server tells its clients, which may see a new screen)."""
        name = ("*" if monitor.primary else "") + monitor.name
        geometry = (f"{monitor.width}/{_millimetres(monitor.width)}x"
                    f"{monitor.height}/{_millimetres(monitor.height)}+{monitor.left}+{monitor.top}")
        self.run(["xrandr", "--setmonitor", name, geometry, "screen" if monitor.primary else "none"])
        if monitor not in self.monitors():
            raise HarnessError(f"the X server did not take the monitor {monitor}: {self.monitors()}")

    def remove_monitor(self, name):
        self.run(["xrandr", "--delmonitor", name])
        if any(m.name == name for m in self.monitors()):
            raise HarnessError(f"the X server kept the monitor {name}")

    # --- input ---
    def key(self, *keys):
        self.run(["xdotool", "key", *keys])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "20", text])

    def move(self, x, y, window=None):
        """Moves the pointer to (x, y). With `window`, waits until the program of that window has
        read the move (a round trip), so that each move reaches it as an event of its own: Qt and
        Wine merge motion events that queue up unread."""
        self.run(["xdotool", "mousemove", str(x), str(y)])
        if window is not None:
            self.round_trip(window)

    def click(self, button=1):
        self.run(["xdotool", "click", str(button)])

    # --- the programs seen from outside ---
    def client(self):
        """A connection of the harness's own to this display (an `XClient`)."""
        return XClient(self.name)

    def round_trip(self, window, timeout=PATIENCE):
        """Returns once the program of `window` has read and handled every event sent to it
        before this call (see `XClient.round_trip`)."""
        with self.client() as x:
            x.round_trip(window, timeout)

    def wait_for_focus(self, window, timeout=PATIENCE):
        """Waits until keys pressed next go to `window` (see `XClient.focus_within`)."""
        with self.client() as x:
            wait_until(f"the keyboard focus in window {window:#x}", lambda: x.focus_within(window),
                       timeout)

    # --- windows ---
    def visible_windows(self, name):
        """Ids of mapped windows whose name matches the regular expression `name`."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
        return [int(w) for w in out.split()]

    def wait_for_window(self, name, timeout=PATIENCE):
        return wait_until(f"a window named {name!r}", lambda: self.visible_windows(name), timeout)[0]

    def window_geometry(self, window):
        """(left, top, width, height) of the window's client area in root coordinates."""
        out = self.run(["xwininfo", "-id", str(window)])
        values = {}
        for line in out.splitlines():
            key, _, value = line.strip().partition(":")
            values[key] = value.strip()
        return (int(values["Absolute upper-left X"]), int(values["Absolute upper-left Y"]),
                int(values["Width"]), int(values["Height"]))

    def window_states(self, window):
        return self.run(["xprop", "-id", str(window), "_NET_WM_STATE"], check=False)

    # --- pixels ---
    def screenshot(self, save_as=None, window=None, settle=True):
        """The screen once it has settled: with `window`, its program has first handled everything
        sent to it (a round trip, so a paint it had queued is done), then nothing was drawn
        anywhere for QUIET seconds, nor after that until the picture was taken (else it is taken
        again; the server copies the screen at one instant). `settle=False` takes the screen as it
        is, for a record of a failure."""
        with self.client() as x:
            if not settle:
                image = x.grab()
            else:
                if window is not None:
                    x.round_trip(window)
                deadline = time.monotonic() + PATIENCE
                while True:
                    x.wait_quiet(timeout=max(QUIET, deadline - time.monotonic()))
                    image = x.grab()
                    # The reports of drawing done before the copy came ahead of its reply.
                    if not x.drawn(queued_only=True):
                        break
                    if time.monotonic() > deadline:
                        raise HarnessError(f"{self.name} changed before every screenshot for "
                                           f"{PATIENCE:.0f} s")
        if save_as:
            image.save_png(save_as)
        return image

    def pointer_shows(self):
        return pointer_shows(self.name)

    def close_window(self, window):
        close_window(self.name, window)

    def stop_server(self):
        """Ends the X server alone, as when a session's display goes away."""
        self._processes[0].kill()
        self._processes[0].wait(PATIENCE)

    def start(self, argv, env, label):
        """Starts a program on this display (its process group is killed on close)."""
        process = Process(argv, self.env(env), self.log_dir, label)
        self._processes.append(process.popen)
        return process
