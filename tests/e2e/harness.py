"""A harness for driving the real program on a virtual X display (Python standard library only).

A `Display` is an Xvfb server on a free display number, optionally with the openbox window manager,
that can start programs, send input through xdotool, take screenshots and tell whether the pointer
shows. `Image` holds a screenshot's pixels with the few measures the scenarios need: the grey text
lines and the extent of the backdrop's gold.
"""

import ctypes
import ctypes.util
import os
import select
import shutil
import signal
import subprocess
import tempfile
import time


class HarnessError(Exception):
    pass


def wait_until(what, predicate, timeout=5.0, interval=0.02):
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
        result = subprocess.run(["tesseract", png, "-", "--psm", "7"], capture_output=True, text=True)
    return result.stdout.strip()


# ---------------------------------------------------------------------------------------------
# The pointer, through the XFixes extension (ctypes: no compiler or package needed)

class _CursorImage(ctypes.Structure):
    _fields_ = [("x", ctypes.c_short), ("y", ctypes.c_short),
                ("width", ctypes.c_ushort), ("height", ctypes.c_ushort),
                ("xhot", ctypes.c_ushort), ("yhot", ctypes.c_ushort),
                ("cursor_serial", ctypes.c_ulong), ("pixels", ctypes.POINTER(ctypes.c_ulong)),
                ("atom", ctypes.c_ulong), ("name", ctypes.c_char_p)]


def _load(name, soname):
    path = ctypes.util.find_library(name) or soname
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise HarnessError(f"cannot load {soname} to read the pointer: {error}") from error


def pointer_shows(display_name):
    """True when the X server's current cursor image has any non-transparent pixel."""
    xlib = _load("X11", "libX11.so.6")
    xfixes = _load("Xfixes", "libXfixes.so.3")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XFree.argtypes = [ctypes.c_void_p]
    xfixes.XFixesQueryVersion.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                          ctypes.POINTER(ctypes.c_int)]
    xfixes.XFixesGetCursorImage.restype = ctypes.POINTER(_CursorImage)
    xfixes.XFixesGetCursorImage.argtypes = [ctypes.c_void_p]
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise HarnessError(f"cannot open {display_name} to read the pointer")
    try:
        major, minor = ctypes.c_int(5), ctypes.c_int(0)
        if not xfixes.XFixesQueryVersion(display, ctypes.byref(major), ctypes.byref(minor)):
            raise HarnessError("the X server has no XFixes extension")
        image = xfixes.XFixesGetCursorImage(display)
        if not image:
            raise HarnessError("XFixesGetCursorImage failed")
        try:
            c = image.contents
            return any(c.pixels[i] >> 24 for i in range(c.width * c.height))
        finally:
            xlib.XFree(image)
    finally:
        xlib.XCloseDisplay(display)


def close_window(display_name, window):
    """Asks `window` to close as a window manager's close button does: a WM_DELETE_WINDOW
    message of the WM_PROTOCOLS kind, so it works with no window manager running."""
    xlib = _load("X11", "libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                    ("l", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]  # XEvent is 24 longs

    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise HarnessError(f"cannot open {display_name} to close a window")
    try:
        event = ClientMessage()
        event.type = 33  # ClientMessage
        event.window = window
        event.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.format = 32
        event.l[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.l[1] = 0  # CurrentTime
        if not xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event)):
            raise HarnessError("XSendEvent failed")
        xlib.XFlush(display)
    finally:
        xlib.XCloseDisplay(display)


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
_ignore_x_errors = _ERROR_HANDLER_TYPE(lambda display, error: 0)


class DamageWatch:
    """Records every rectangle drawn into a window (the X DAMAGE extension, raw rectangles), as
    another client sees it: what the program really repainted, not what it meant to."""

    def __init__(self, display_name, window):
        self.xlib = _load("X11", "libX11.so.6")
        self.xdamage = _load("Xdamage", "libXdamage.so.1")
        x, d = self.xlib, self.xdamage
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XSetErrorHandler.argtypes = [_ERROR_HANDLER_TYPE]
        x.XSetErrorHandler.restype = ctypes.c_void_p
        for name in ("XPending", "XCloseDisplay"):
            getattr(x, name).argtypes = [ctypes.c_void_p]
        x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        d.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                            ctypes.POINTER(ctypes.c_int)]
        d.XDamageQueryVersion.argtypes = d.XDamageQueryExtension.argtypes
        d.XDamageCreate.restype = ctypes.c_ulong
        d.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        # A window that goes away while watched must not end the test process.
        x.XSetErrorHandler(_ignore_x_errors)
        self.display = x.XOpenDisplay(display_name.encode())
        if not self.display:
            raise HarnessError(f"cannot open {display_name} to watch drawing")
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not d.XDamageQueryExtension(self.display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise HarnessError("the X server has no DAMAGE extension")
        major, minor = ctypes.c_int(1), ctypes.c_int(1)
        d.XDamageQueryVersion(self.display, ctypes.byref(major), ctypes.byref(minor))
        self.notify_type = event_base.value  # XDamageNotify is the first event
        d.XDamageCreate(self.display, window, 0)  # XDamageReportRawRectangles
        x.XSync(self.display, 0)
        self.rects = []

    def collect(self, seconds, until=None):
        """Gathers drawn rectangles (x, y, width, height) for `seconds`, or until `until()` is
        true; returns those gathered in this call."""
        start = len(self.rects)
        buffer = (ctypes.c_long * 24)()
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while self.xlib.XPending(self.display):
                self.xlib.XNextEvent(self.display, buffer)
                event = ctypes.cast(buffer, ctypes.POINTER(_DamageNotify)).contents
                if event.type == self.notify_type:
                    self.rects.append((event.x, event.y, event.width, event.height))
            if until and until():
                break
            time.sleep(0.02)
        return self.rects[start:]

    def close(self):
        if self.display:
            self.xlib.XCloseDisplay(self.display)
            self.display = None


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
            self.popen.wait(5)
        self._stderr.close()


# ---------------------------------------------------------------------------------------------
# The virtual display

class Display:
    """An Xvfb server of `width` × `height` on a display number it picks itself (-displayfd), with
    the openbox window manager on it when `window_manager` is set. Use as a context manager: it
    stops everything it started, whatever happens."""

    def __init__(self, width=1024, height=768, window_manager=False, log_dir=None):
        self.width, self.height = width, height
        self.window_manager = window_manager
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
        deadline = time.monotonic() + 10
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                os.close(read_end)
                raise HarnessError("Xvfb did not report a display number")
            number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip()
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
                           ["xprop", "-root", "_NET_CLIENT_LIST", "_NET_WORKAREA"], check=False),
                       timeout=10)

    def close(self):
        for p in reversed(self._processes):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                p.wait(5)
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

    # --- input ---
    def key(self, *keys):
        self.run(["xdotool", "key", *keys])

    def type(self, text):
        self.run(["xdotool", "type", "--delay", "20", text])

    def move(self, x, y):
        self.run(["xdotool", "mousemove", str(x), str(y)])

    def click(self, button=1):
        self.run(["xdotool", "click", str(button)])

    def moves_settle(self):
        """A short pause so that each pointer move reaches the program as an event of its own (an X
        client may merge queued motion events)."""
        time.sleep(0.12)

    # --- windows ---
    def visible_windows(self, name):
        """Ids of mapped windows whose name matches the regular expression `name`."""
        out = self.run(["xdotool", "search", "--onlyvisible", "--name", name], check=False)
        return [int(w) for w in out.split()]

    def wait_for_window(self, name, timeout=10):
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
    def screenshot(self, save_as=None):
        data = subprocess.run(["import", "-window", "root", "-depth", "8", "ppm:-"], env=self.env(),
                              capture_output=True, check=True, timeout=20).stdout
        image = Image.from_ppm(data)
        if save_as:
            image.save_png(save_as)
        return image

    def pointer_shows(self):
        return pointer_shows(self.name)

    def close_window(self, window):
        close_window(self.name, window)

    def watch_drawing(self, window):
        return DamageWatch(self.name, window)

    def stop_server(self):
        """Ends the X server alone, as when a session's display goes away."""
        self._processes[0].kill()
        self._processes[0].wait(5)

    def start(self, argv, env, label):
        """Starts a program on this display (its process group is killed on close)."""
        process = Process(argv, self.env(env), self.log_dir, label)
        self._processes.append(process.popen)
        return process
