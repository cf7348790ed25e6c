"""The virtual display: an Xvfb server of its own (optionally with the openbox window manager) that
starts programs, sends them input through xdotool, takes screenshots once the screen has settled
and tells whether the pointer shows.

Nothing here waits for a fixed time. A `Watcher` (support.watch) sees what the programs do: a
screenshot is taken once the screen has settled; a move that must reach the program as an event of
its own is followed by a round trip; every wait for a state gives up only after PATIENCE seconds.
"""

import os
import re
import select
import signal
import socket
import subprocess
import tempfile
import time

from support.base import PATIENCE, QUIET, HarnessError, wait_until
from support.processes import Process
from support.watch import Watcher, close_window, pointer_shows


X_SOCKETS = "/tmp/.X11-unix"


def remove_stale_x_sockets():
    """Removes the X display sockets (and their lock files) of X servers that are gone: a server
    killed outright leaves its socket file behind. Xvfb picks a free display number whatever is
    left, but the Xwayland that sway and mutter start tries only a few numbers (33, 50) and gives
    up when leftovers take them all. A socket nobody listens on refuses a connection at once: only
    those go whose lock names no running process, as an X server itself removes a lock whose
    process is gone."""
    try:
        names = os.listdir(X_SOCKETS)
    except FileNotFoundError:
        return
    for name in names:
        match = re.fullmatch(r"X([0-9]+)", name)
        if not match:
            continue
        path = os.path.join(X_SOCKETS, name)
        lock = f"/tmp/.X{match.group(1)}-lock"
        if _lock_holder_alive(lock):
            continue  # a server that is starting (bound, not yet listening) keeps its lock
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(path)
        except ConnectionRefusedError:
            for leftover in (path, lock):
                try:
                    os.unlink(leftover)
                except OSError:
                    pass
        except OSError:
            pass  # listening but busy, or not ours to reach: left alone
        finally:
            probe.close()


def _lock_holder_alive(lock):
    """Whether the process an X lock file names still runs (False without a lock file)."""
    try:
        with open(lock) as f:
            pid = int(f.read().strip())
    except (OSError, ValueError):
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass  # another user's, and running
    return True


def start_xvfb(width, height, stderr, stdout=subprocess.DEVNULL, dpi=96):
    """Starts Xvfb with a screen of `width` × `height` × 24 on a display number it picks itself
    (-displayfd), in a session of its own; returns the process and the display's name (":N") once
    the server has chosen it. `dpi` None leaves the server's own resolution. A server that reports
    no number is killed."""
    read_end, write_end = os.pipe()
    argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
            "-nolisten", "tcp", "-noreset"] + (["-dpi", str(dpi)] if dpi else [])
    xvfb = subprocess.Popen(argv, pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=stdout,
                            stderr=stderr, start_new_session=True)
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + PATIENCE
    try:
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
            chunk = os.read(read_end, 64) if ready else b""
            if not chunk:
                raise HarnessError("Xvfb did not report a display number")
            number += chunk
    except BaseException:
        xvfb.kill()
        xvfb.wait()
        raise
    finally:
        os.close(read_end)
    return xvfb, ":" + number.decode().strip()


# ---------------------------------------------------------------------------------------------
# Monitors: parts of one Xvfb screen that programs take for monitors of their own

class Monitor:
    """A RandR monitor of `width` × `height` at `left`, `top` in root coordinates. The primary one
    carries the screen's output and RandR's primary flag, which is how the Linux program and Wine
    (through Xinerama, which lists the primary first) both pick it; the others carry no output."""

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
        with open(os.path.join(self.log_dir, "xvfb.stderr"), "wb") as log:
            xvfb, self.name = start_xvfb(self.width, self.height, log)
        self._processes.append(xvfb)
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
        result = subprocess.run(argv, env=self.env(), capture_output=True, text=True, timeout=PATIENCE)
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
        read the move (a round trip), so that each move reaches it as an event of its own: a program
        may merge motion events that queue up unread."""
        self.run(["xdotool", "mousemove", str(x), str(y)])
        if window is not None:
            self.round_trip(window)

    def click(self, button=1):
        self.run(["xdotool", "click", str(button)])

    # --- the programs seen from outside ---
    def watcher(self):
        """A connection of the harness's own to this display (a `Watcher`)."""
        return Watcher(self.name)

    def round_trip(self, window, timeout=PATIENCE):
        """Returns once the program of `window` has read and handled every event sent to it
        before this call (see `Watcher.round_trip`)."""
        with self.watcher() as x:
            x.round_trip(window, timeout)

    def wait_for_focus(self, window, timeout=PATIENCE):
        """Waits until keys pressed next go to `window` (see `Watcher.focus_within`)."""
        with self.watcher() as x:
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
        with self.watcher() as x:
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
