#!/usr/bin/env python3
"""What a running saver costs: CPU, wake-ups, drawn pixels, memory, start-up and dismissal.

The measuring half of the benchmark. Each subject runs alone on a fresh Xvfb of its own (a Wayland
subject on a headless sway of its own), so the server's work is the subject's. The steady window
starts once the subject's picture covers the screen and nothing has been drawn for a while
(--quiet). Every run's raw figures and the machine's
description go to results/latest.json; report.py makes the tables and the chart from that file
alone. See README.md in this folder for what each figure means and how it is taken.
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import re
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(os.path.dirname(BENCH), "tests"))
from support.base import HarnessError, Skipped, wait_quiet, wait_until  # noqa: E402
from support.display import start_xvfb  # noqa: E402
from support.watch import Watcher  # noqa: E402  reports of the X server, stamped as they arrive
from support.xlib import STRUCTURE_NOTIFY_MASK, SUBSTRUCTURE_NOTIFY_MASK, xtest  # noqa: E402
from support.xwindows import IS_VIEWABLE, OtherClient  # noqa: E402
from support.linux import LinuxHome  # noqa: E402
from support.processes import command_name, memory_kb  # noqa: E402
from support.sway import Sway  # noqa: E402  the tests' headless sway, as a session user when root
from support import wine as wine_support  # noqa: E402
import report  # noqa: E402
import results as saved  # noqa: E402
from subjects import (BACKDROP, FLOOR_PROGRAM, PROBE_PROGRAM, QT_FLOOR_BUILD,  # noqa: E402
                      QT_FLOOR_PROGRAM, REPO, SUBJECTS, WAYLAND_FLOOR_BUILD,
                      WAYLAND_FLOOR_PROGRAM, WAYLAND_LAYOUTS, WINDOWS_PROGRAM, WORK,
                      X_PROBE_PROGRAM)

PREFIX = os.path.join(WORK, "wineprefix")
FLOOR_SOURCE = os.path.join(BENCH, "floor.c")
PROBE_SOURCE = os.path.join(BENCH, "stretch_probe.c")
STRETCH_TIMING_SOURCE = os.path.join(BENCH, "stretch_timing.cpp")
STRETCH_TIMING_PROGRAM = os.path.join(WORK, "stretch_timing.exe")
PICTURE_SOURCES = [os.path.join(REPO, "platform", "picture", name)
                   for name in ("bitmap.cpp", "bilinear_stretch.cpp")]
QT_FLOOR_SOURCE = os.path.join(BENCH, "qt_floor")
X_PROBE_SOURCE = os.path.join(BENCH, "x_probe.c")
WAYLAND_FLOOR_SOURCE = os.path.join(BENCH, "wayland_floor.c")
LINUX_BUILD = os.path.join(REPO, "build", "linux")
# Where the saver's build takes the layer-shell protocol from (platform/wayland/CMakeLists.txt);
# this is its default there.
WLR_PROTOCOLS_DEFAULT = "/usr/share/cargo/registry/wayland-protocols-0.29.4/wlr-protocols/unstable"

CLK_TCK = os.sysconf("SC_CLK_TCK")
MAGENTA = 0xFF00FF            # the root's colour before a subject runs: no subject draws it
MAGENTA_RGB = (0xFF, 0x00, 0xFF)
SPACE = 0x20                  # keysym of the dismissal key
GRID = (128, 72)              # pixels sampled per screen: columns, rows
USER_NAME = "Ada"             # stored for both programs, so that the greeting shows too
STARTUP_TIMEOUT = 30.0
DISMISS_TIMEOUT = 5.0


# --- /proc ----------------------------------------------------------------------------------
def cpu_seconds(pid):
    """user + system CPU seconds of a whole process (all its threads), None once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
    except OSError:
        return None
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def thread_counters(pid):
    """tid -> (context switches, run time in ns) of each live thread of a process.

    Context switches (voluntary + involuntary) count how often a thread woke; the run time from
    schedstat is exact to the nanosecond where /proc/<pid>/stat counts 10 ms ticks.
    """
    out = {}
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return out
    for tid in tasks:
        try:
            switches = 0
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                for line in f:
                    if line.startswith(("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches")):
                        switches += int(line.split()[1])
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                run_ns = int(f.read().split()[0])
            out[int(tid)] = (switches, run_ns)
        except (OSError, ValueError, IndexError):
            pass
    return out


def counter_total(pid):
    """Run time in ns of all live threads of a process so far."""
    return sum(run_ns for _, run_ns in thread_counters(pid).values())


def counter_delta(before, after, index):
    """Growth of one thread counter; a thread born meanwhile counts from zero, one that ended
    meanwhile is lost (its last figures are gone with it)."""
    return sum(value[index] - before.get(tid, (0, 0))[index] for tid, value in after.items())


def prefix_processes():
    """pid -> process name of every process running in the benchmark's own Wine prefix."""
    return {pid: name for pid, name, _ in wine_support.prefix_processes(PREFIX)}


def descendants(pid):
    children = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                children.setdefault(ppid, []).append(int(name))
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo.extend(children.get(p, []))
    return out


# --- environment ----------------------------------------------------------------------------
def wine_env(display):
    # A 32-bit prefix, whichever Wine packages the machine has (with Debian's wine64 installed, a
    # prefix made without WINEARCH is a 64-bit one).
    return wine_support.wine_env(PREFIX, display, arch="win32")


def stop_wine():
    """Ends everything in the benchmark's prefix, so that the next subject starts Wine afresh."""
    if not os.path.isdir(PREFIX):
        return
    subprocess.run(["wineserver", "-k"], env=wine_env(None), stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)
    deadline = time.monotonic() + 10
    while prefix_processes() and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid in prefix_processes():
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def wine_programs():
    """Names of the processes of the benchmark's prefix that are not Wine's own (a subject)."""
    return sorted(name for name in prefix_processes().values()
                  if name not in wine_support.WINE_SERVICES and not name.startswith("wineserver"))


def wait_for_wine_programs_to_end(timeout=10):
    """A warm session's next subject starts once the last one has left the prefix."""
    try:
        wait_until("the last subject to leave the prefix", lambda: not wine_programs(),
                   timeout=timeout)
    except HarnessError as error:
        raise RuntimeError(f"{error}: still running there: {', '.join(wine_programs())}") from error


class WarmWine:
    """Wine's session kept warm for the runs of one screen size: one X server and one wineserver
    (`wineserver -p`) for all of them, Wine's services and desktop process started before the
    first by an unmeasured run of the floor. A warm run's start-up is then the subject's own."""

    def __init__(self, width, height, quiet, log):
        stop_wine()
        self.size = (width, height)
        self.server, self.display = start_xvfb(width, height, stderr=log, stdout=log, dpi=None)
        try:
            wine_support.start_server(wine_env(self.display))
            floor = next(s for s in SUBJECTS if s.key == "floor")
            with Run(floor, width, height, log, session=self) as run:
                run.start()
                run.wait_for_start_up(quiet)
            wait_for_wine_programs_to_end()
        except BaseException:
            self.close()
            raise

    def close(self):
        stop_wine()
        end(self.server, 5)


def stretch_timing(sizes):
    """The Windows program's stretch by itself under Wine, per size: (median ms, fastest ms)."""
    env = wine_env(None)
    done = subprocess.run(["wine", STRETCH_TIMING_PROGRAM, wine_support.windows_path(BACKDROP),
                           *(f"{w}x{h}" for w, h in sizes)], env=env, capture_output=True,
                          text=True, timeout=120, check=False)
    out = {}
    for line in done.stdout.splitlines():
        words = dict(w.split("=", 1) for w in line.split()[1:] if "=" in w)
        if "median_ms" in words:
            out[line.split()[0]] = (float(words["median_ms"]), float(words["fastest_ms"]))
    if done.returncode != 0 or not out:
        raise RuntimeError(f"stretch_timing.exe failed (exit {done.returncode}): {done.stderr.strip()}")
    return out


def prepare(subjects, log):
    """Builds the floors, and the Wine prefix when a Wine subject needs it."""
    os.makedirs(WORK, exist_ok=True)
    if any(s.command[0] == QT_FLOOR_PROGRAM for s in subjects):
        # Built like the Linux program (CMake, Release); cmake rebuilds it only when it changed.
        subprocess.run(["cmake", "-S", QT_FLOOR_SOURCE, "-B", QT_FLOOR_BUILD, "-DCMAKE_BUILD_TYPE=Release"],
                       stdout=log, stderr=log, check=True)
        subprocess.run(["cmake", "--build", QT_FLOOR_BUILD], stdout=log, stderr=log, check=True)
    if any(s.key == "xprobe" for s in subjects) and (
            not os.path.exists(X_PROBE_PROGRAM)
            or os.path.getmtime(X_PROBE_PROGRAM) < os.path.getmtime(X_PROBE_SOURCE)):
        flags = subprocess.run(["pkg-config", "--cflags", "--libs", "xft", "xrender", "x11"],
                               capture_output=True, text=True, check=True).stdout.split()
        subprocess.run(["gcc", "-O2", "-Wall", "-Wextra", "-Werror", "-o", X_PROBE_PROGRAM,
                        X_PROBE_SOURCE, *flags], check=True)
    if any(s.key == "wlfloor" for s in subjects) and (
            not os.path.exists(WAYLAND_FLOOR_PROGRAM)
            or os.path.getmtime(WAYLAND_FLOOR_PROGRAM) < os.path.getmtime(WAYLAND_FLOOR_SOURCE)):
        build_wayland_floor()
    if not any(s.wine for s in subjects):
        return
    for source, program, entry in ((FLOOR_SOURCE, FLOOR_PROGRAM, []),
                                   (PROBE_SOURCE, PROBE_PROGRAM, ["-municode"])):
        if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
            subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-s", "-Wall", "-Wextra", "-Werror",
                            *entry, "-mwindows", "-o", program, source], check=True)
    # The Windows program's stretch by itself, from the sources the program is built from.
    sources = [STRETCH_TIMING_SOURCE, *PICTURE_SOURCES]
    if (not os.path.exists(STRETCH_TIMING_PROGRAM) or os.path.getmtime(STRETCH_TIMING_PROGRAM)
            < max(os.path.getmtime(p) for p in sources)):
        subprocess.run(["i686-w64-mingw32-g++", "-std=c++20", "-O2", "-s", "-static", "-Wall",
                        "-Wextra", "-Werror", "-I", REPO, "-o", STRETCH_TIMING_PROGRAM, *sources],
                       check=True)
    marker = os.path.join(PREFIX, ".bench-settings")
    if os.path.exists(marker) and prefix_is_32_bit():
        stop_wine()
        return
    if os.path.exists(os.path.join(PREFIX, "system.reg")) and not prefix_is_32_bit():
        print("the benchmark's Wine prefix is not a 32-bit one: making it again", flush=True)
        stop_wine()
        shutil.rmtree(PREFIX)
    print("preparing the benchmark's Wine prefix (about 10 s)...", flush=True)
    server, display = start_xvfb(1024, 768, stderr=log, stdout=log, dpi=None)
    try:
        env = wine_env(display)
        # One wineserver for the steps below, ended below: one that ended by itself
        # between two of them would fail the step that connects while it shuts down.
        os.makedirs(PREFIX, exist_ok=True)
        wine_support.start_server(env)
        if not os.path.exists(os.path.join(PREFIX, "system.reg")):
            subprocess.run(["wineboot", "-i"], env=env, stdout=log, stderr=log, check=True)
        # No window manager runs on the benchmark's displays. Wine treats a full-screen popup as
        # a window-manager-managed window and, when it unmaps one, waits up to 2 s for the manager
        # to acknowledge; with no manager every dismissal would take 2 s. Unmanaged windows skip
        # that wait, the same for every Wine subject.
        for key, name, value in ((r"HKCU\Software\Wine\X11 Driver", "Managed", "N"),
                                 (r"HKCU\Software\Tavolune\UserName", "UserName", USER_NAME)):
            subprocess.run(["wine", "reg", "add", key, "/v", name, "/t", "REG_SZ", "/d", value, "/f"],
                           env=env, stdout=log, stderr=log, check=True)
    finally:
        wine_support.stop_server(env)
        server.terminate()
        server.wait()
    if not prefix_is_32_bit():
        raise RuntimeError(f"wineboot made no 32-bit prefix in {PREFIX}")
    with open(marker, "w") as f:
        f.write("Managed=N, user name stored\n")
    stop_wine()


def wayland_protocol_files():
    """The XML of xdg-shell and of the layer shell, from where the saver's own build takes them."""
    wlr = WLR_PROTOCOLS_DEFAULT
    cache = os.path.join(LINUX_BUILD, "CMakeCache.txt")
    if os.path.exists(cache):
        with open(cache) as f:
            for line in f:
                if line.startswith("TAVOLUNE_WLR_PROTOCOLS_DIR:"):
                    wlr = line.split("=", 1)[1].strip()
    shared = subprocess.run(["pkg-config", "--variable=pkgdatadir", "wayland-protocols"],
                            capture_output=True, text=True).stdout.strip() or "/usr/share/wayland-protocols"
    return [os.path.join(shared, "stable", "xdg-shell", "xdg-shell.xml"),
            os.path.join(wlr, "wlr-layer-shell-unstable-v1.xml")]


def build_wayland_floor():
    """wayland_floor.c with the protocols' client code generated by wayland-scanner (the layer
    shell's code refers to xdg-shell's popups, so both)."""
    os.makedirs(WAYLAND_FLOOR_BUILD, exist_ok=True)
    codes = []
    for xml in wayland_protocol_files():
        name = os.path.basename(xml)[:-len(".xml")]
        header = os.path.join(WAYLAND_FLOOR_BUILD, f"{name}-client-protocol.h")
        code = os.path.join(WAYLAND_FLOOR_BUILD, f"{name}-protocol.c")
        subprocess.run(["wayland-scanner", "client-header", xml, header], check=True)
        subprocess.run(["wayland-scanner", "private-code", xml, code], check=True)
        codes.append(code)
    flags = subprocess.run(["pkg-config", "--cflags", "--libs", "wayland-client"],
                           capture_output=True, text=True, check=True).stdout.split()
    subprocess.run(["gcc", "-O2", "-Wall", "-Wextra", "-Werror", "-I", WAYLAND_FLOOR_BUILD, "-o",
                    WAYLAND_FLOOR_PROGRAM, WAYLAND_FLOOR_SOURCE, *codes, *flags], check=True)


def prefix_is_32_bit():
    return wine_support.prefix_architecture(PREFIX) == "win32"


def linux_env(display):
    """The Linux program's settings and single-instance lock live under bench/work/, so that no
    other copy running on the machine (a test's, the user's) makes it end at once as a second
    instance, and the user's own settings are neither read nor touched."""
    home = LinuxHome(WORK)
    home.write_name(USER_NAME)
    return dict(os.environ, DISPLAY=display, **home.env())


def end(process, grace):
    """Ends `process` (a Popen): SIGTERM, and SIGKILL if it is still there after `grace` s."""
    if process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


# --- one run --------------------------------------------------------------------------------
class BenchClient(Watcher, OtherClient):
    """The benchmark's own connection to the display: every report of the X server stamped as it
    arrives (support.watch), the window tree (support.xwindows), and key presses through XTEST,
    the request `xdotool key` sends, so that the clock starts at the request itself."""

    def paint_root(self, pixel):
        self.xlib.XSetWindowBackground(self.display, self.root, pixel)
        self.xlib.XClearWindow(self.display, self.root)
        self.sync()

    def watch_children(self, window):
        """Reports of `window`'s children mapping (a saver's window inside a daemon's)."""
        self.xlib.XSelectInput(self.display, window, STRUCTURE_NOTIFY_MASK | SUBSTRUCTURE_NOTIFY_MASK)
        self.sync()

    def covering_windows(self):
        """Viewable top-level windows that cover the whole screen."""
        width, height = self.size
        out = []
        for window in self.children(self.root):
            a = self.attributes(window)
            if (a and a.map_state == IS_VIEWABLE and a.x <= 0 and a.y <= 0
                    and a.x + a.width >= width and a.y + a.height >= height):
                out.append(window)
        return out

    def press_key(self, keysym):
        keycode = self.xlib.XKeysymToKeycode(self.display, keysym)
        xtest().XTestFakeKeyEvent(self.display, keycode, 1, 0)
        xtest().XTestFakeKeyEvent(self.display, keycode, 0, 0)
        self.xlib.XFlush(self.display)

    def reports_since(self, index):
        return self.reports[index:]


class Run:
    """One run of one subject on a fresh X server, in the steps a reader follows: `start`, then
    `wait_for_start_up` (when it mapped, its first frame), `steady` (what it costs while it
    shows its picture), `dismiss` (how fast a key ends it). Use as a context manager: it ends the
    subject, its Wine and the X server."""

    def __init__(self, subject, width, height, log, session=None):
        """`session`: the WarmWine a warm Wine subject runs in (its X server and wineserver);
        without one the run has a fresh X server, and a Wine subject a cold start."""
        self.subject, self.log, self.session = subject, log, session
        self.proc = self.host = self.x = None
        if session:
            self.server, self.display = session.server, session.display
        else:
            if subject.wine:
                stop_wine()
            self.server, self.display = start_xvfb(width, height, stderr=log, stdout=log, dpi=None)
        self.x = BenchClient(self.display)
        self.x.size = (width, height)
        self.result = {"subject": subject.key, "width": width, "height": height}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if self.x:
            self.x.close()
        if self.proc is not None:
            end(self.proc, 3)
        if self.session:
            wait_for_wine_programs_to_end()
            return
        if self.subject.wine:
            stop_wine()
        end(self.server, 5)

    # --- start-up ---
    def start(self):
        """Paints the root magenta (a colour no subject draws), makes the daemon's window for a
        hosted subject, and starts the subject: the clock starts just before exec."""
        x = self.x
        x.paint_root(MAGENTA)
        env = wine_env(self.display) if self.subject.wine else linux_env(self.display)
        if self.subject.hosted:
            # The daemon's window is up and shows its own colour before the saver starts.
            self.host = x.make_window(0, 0, *x.size, background=MAGENTA)
            x.watch_children(self.host)
            env["XSCREENSAVER_WINDOW"] = f"0x{self.host:x}"
        x.wait_quiet(quiet=0.05)  # the root's and the daemon's window's own painting is over
        x.record()
        self.xserver_before = counter_total(self.server.pid)
        self.t_exec = time.monotonic()
        self.proc = subprocess.Popen(self.subject.argv(*x.size), env=env, stdout=self.log,
                                     stderr=self.log, stdin=subprocess.DEVNULL)

    def _mapped_at(self, reports):
        """The time of the report after which the subject's window covers the screen: for a hosted
        subject its window mapping inside the daemon's, else a top-level window that covers it."""
        if self.host is not None:
            return next((r.time for r in reports
                         if r.kind == "mapped" and r.parent == self.host), None)
        changes = [r for r in reports if r.kind in ("mapped", "configured")]
        if changes and self.x.covering_windows():
            return changes[0].time
        return None

    def wait_for_start_up(self, quiet):
        """Waits until the subject's window is mapped, its picture covers the screen, and nothing
        has been drawn for `quiet` seconds. *mapped* is when the window came; *first frame* is the
        last drawing the X server reported before the screen settled, as it arrived."""
        x, deadline = self.x, self.t_exec + STARTUP_TIMEOUT
        t_map, seen = None, 0
        settled_cpu = None  # (program, X server) as the screen settled, before its screenshot

        def next_drawing(seconds):
            nonlocal t_map, seen
            drawn = x.wait_for_reports(seconds)
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.subject.label} ended during start-up "
                                   f"(exit {self.proc.returncode})")
            new, seen = x.reports[seen:], len(x.reports)
            if t_map is None and new:
                t_map = self._mapped_at(new)
            return drawn

        while True:
            left = deadline - time.monotonic()
            try:
                wait_quiet(f"the screen of {self.subject.label}", next_drawing, quiet,
                           timeout=max(quiet, left))
            except HarnessError as error:
                raise RuntimeError(str(error)) from error
            if t_map is not None:
                # The CPU of the start-up is taken before the benchmark's own look at the whole
                # screen, which costs the X server milliseconds that are not the subject's.
                settled_cpu = (sum(counter_total(p) for p in descendants(self.proc.pid)),
                               counter_total(self.server.pid))
                if self.screen_covered():
                    break
            # Not there yet (a cold Wine start shows nothing for half a second or more): wait for
            # the next drawing until the deadline; a report that is not one (a map, a configure)
            # keeps the wait going.
            while not next_drawing(max(0.0, deadline - time.monotonic())):
                if time.monotonic() >= deadline:
                    raise RuntimeError(self.what_was_seen(t_map))
        drawings = [r.time for r in x.reports if r.kind == "drawn"]
        if not drawings:
            raise RuntimeError(f"{self.subject.label} covered the screen with no drawing the X "
                               "server reported: no first frame to time")
        t_frame = drawings[-1]
        if t_frame < t_map:
            raise RuntimeError(
                f"{self.subject.label}: its first frame ({(t_frame - self.t_exec) * 1000:.1f} ms) "
                f"comes before its window was mapped ({(t_map - self.t_exec) * 1000:.1f} ms); "
                "the benchmark's timing is wrong, no figure of this run can be trusted")
        # The CPU the start-up took, up to the settled screen: the program's since exec, the X
        # server's on its behalf.
        program_cpu, server_cpu = settled_cpu
        self.result["start_cpu_ms_program"] = program_cpu / 1e6
        self.result["start_cpu_ms_xserver"] = (server_cpu - self.xserver_before) / 1e6
        self.result["map_ms"] = (t_map - self.t_exec) * 1000
        self.result["frame_ms"] = (t_frame - self.t_exec) * 1000
        self.result["drawings_at_start"] = len(drawings)

    def what_was_seen(self, t_map):
        """Why a start-up did not end: what the X server reported, what covers the screen, what
        runs."""
        counts = {}
        for r in self.x.reports:
            counts[r.kind] = counts.get(r.kind, 0) + 1
        seen = ", ".join(f"{n} {kind}" for kind, n in sorted(counts.items())) or "no report"
        mapped = (f"mapped at {(t_map - self.t_exec) * 1000:.0f} ms" if t_map
                  else "no window covering the screen mapped")
        covering = len(self.x.covering_windows())
        magenta = "the screen covered" if self.screen_covered() else "magenta left on the screen"
        running = ", ".join(wine_programs()) if self.subject.wine else (
            "running" if self.proc.poll() is None else f"ended ({self.proc.returncode})")
        return (f"{self.subject.label} did not cover the screen within {STARTUP_TIMEOUT:.0f} s: "
                f"{mapped}; reports: {seen}; {covering} covering window(s); {magenta}; "
                f"running: {running or 'nothing'}")

    def screen_covered(self):
        """No magenta left on a 128 × 72 grid of the screen."""
        image = self.x.grab()
        cols, rows = GRID
        return all(image.pixel(image.width * (2 * i + 1) // (2 * cols),
                               image.height * (2 * j + 1) // (2 * rows)) != MAGENTA_RGB
                   for i in range(cols) for j in range(rows))

    # --- the steady window ---
    def watched_processes(self):
        """pids of the program, the X server, wineserver and the Wine helpers (every other
        process of the prefix: they exist because the subject started Wine)."""
        if self.subject.wine:
            wine = prefix_processes()
            program = [p for p, name in wine.items() if name == self.subject.exe[:15]]  # comm: 15
            servers = [p for p, name in wine.items() if name.startswith("wineserver")]
            helpers = {p: name for p, name in wine.items() if p not in program and p not in servers}
        else:
            program, servers, helpers = descendants(self.proc.pid), [], {}
        self.result["helpers"] = sorted(set(helpers.values()))
        return {"program": program, "xserver": [self.server.pid], "wineserver": servers,
                "helpers": list(helpers)}

    def steady(self, seconds):
        """For `seconds` the benchmark sleeps in select(), only counting what the X server reports
        drawn; CPU, wake-ups and memory are the growth over that window."""
        watched = self.watched_processes()

        def totals():
            cpu = {k: sum(cpu_seconds(p) or 0 for p in pids) for k, pids in watched.items()}
            threads = {k: {t: v for p in pids for t, v in thread_counters(p).items()}
                       for k, pids in watched.items()}
            return cpu, threads

        first = len(self.x.reports)
        cpu0, sw0 = totals()
        t0 = time.monotonic()
        while time.monotonic() < t0 + seconds:
            self.x.wait_for_reports(t0 + seconds - time.monotonic())
        cpu1, sw1 = totals()
        elapsed = time.monotonic() - t0
        drawn = [r.area for r in self.x.reports_since(first) if r.kind == "drawn"]
        r = self.result
        for k in watched:
            r[f"cpu_{k}"] = cpu1[k] - cpu0[k]
            r[f"wakeups_{k}"] = counter_delta(sw0[k], sw1[k], 0) / elapsed
            r[f"runtime_ms_{k}"] = counter_delta(sw0[k], sw1[k], 1) / 1e6
        r["drawn_px_per_s"] = sum(w * h for _, _, w, h in drawn) / elapsed
        r["drawn_rects_per_s"] = len(drawn) / elapsed
        r["steady_s"] = elapsed
        peak = rss = 0
        for p in watched["program"]:
            h, m = memory_kb(p)
            peak, rss = peak + (h or 0), rss + (m or 0)
        r["rss_peak_kb"], r["rss_kb"] = peak, rss

    def screenshot(self):
        self.x.grab().save_png(os.path.join(WORK, f"{self.subject.key}-{self.x.size[0]}x"
                                                  f"{self.x.size[1]}.png"))

    # --- dismissal ---
    def dismiss(self):
        """A space key through XTEST, then the time until no window that covered the screen is
        viewable (at the unmap or destroy report that made it so) and until the process exits."""
        x = self.x
        before = set(x.covering_windows())
        pidfd = os.pidfd_open(self.proc.pid)
        seen = len(x.reports)
        t_key = time.monotonic()
        x.press_key(SPACE)
        t_gone = t_exit = None
        deadline = t_key + DISMISS_TIMEOUT
        try:
            while (t_gone is None or t_exit is None) and time.monotonic() < deadline:
                ready, _, _ = select.select([x.fd, pidfd], [], [],
                                            max(0.0, deadline - time.monotonic()))
                if pidfd in ready and t_exit is None:
                    t_exit = time.monotonic()
                x.wait_for_reports(0)
                new, seen = x.reports[seen:], len(x.reports)
                gone = [r.time for r in new if r.kind in ("unmapped", "destroyed")]
                if t_gone is None and gone and not before & set(x.covering_windows()):
                    t_gone = gone[0]
        finally:
            os.close(pidfd)
        self.result["gone_ms"] = (t_gone - t_key) * 1000 if t_gone else None
        self.result["exit_ms"] = (t_exit - t_key) * 1000 if t_exit else None
        self.result["exit_code"] = self.proc.poll()


def run_once(subject, width, height, seconds, quiet, screenshot, log, session=None):
    with Run(subject, width, height, log, session) as run:
        run.start()
        run.wait_for_start_up(quiet)
        run.steady(seconds)
        if screenshot:
            run.screenshot()
        if subject.dismissable:
            run.dismiss()
        return run.result


# --- one Wayland run ------------------------------------------------------------------------
# A line of the client's WAYLAND_DEBUG log: [ms.µs of the wall clock, modulo 2^32 µs], then the
# message: " -> object@id.request(args)" for a request, "object@id.event(args)" for an event.
DEBUG_LINE = re.compile(r"\[\s*(\d+)\.(\d{3})\]\s+(->\s+)?(\w+)@(\d+)\.(\w+)\((.*)\)")
DEBUG_WRAP_MS = 2 ** 32 / 1000


def debug_clock_ms():
    """Now on the clock of WAYLAND_DEBUG's stamps."""
    return (time.time_ns() // 1000 % 2 ** 32) / 1000


def first_frame_ms(log, t_spawn):
    """ms from `t_spawn` (debug clock) to the first frame callback done after the first attach of
    the last surface to get one: a callback asked for on that surface in the commit of that attach
    or later (any surface's asked for after that attach if it asks for none). None until there
    is one."""
    return start_times(log, t_spawn)[1]


def start_times(log, t_spawn):
    """(ms to the commit of the last surface's first attach, ms to the first frame done after it:
    see first_frame_ms); None where the log has none yet."""
    messages = []
    for line in log.splitlines():
        m = DEBUG_LINE.match(line)
        if m:
            t = int(m.group(1)) + int(m.group(2)) / 1000
            messages.append((t, bool(m.group(3)), m.group(4), int(m.group(5)), m.group(6),
                             m.group(7)))
    first_attach, last_commit = {}, {}
    for i, (_, request, kind, ident, name, args) in enumerate(messages):
        if request and kind == "wl_surface":
            if name == "attach" and ident not in first_attach and args.startswith("wl_buffer@"):
                # Requests of this surface's commit before the attach belong to it too.
                first_attach[ident] = (i, last_commit.get(ident, -1) + 1)
            elif name == "commit":
                last_commit[ident] = i
    if not first_attach:
        return None, None
    last = max(first_attach, key=first_attach.get)
    since = first_attach[last][1]
    commit = next((t for i, (t, request, kind, ident, name, _) in enumerate(messages)
                   if i > first_attach[last][0] and request and kind == "wl_surface"
                   and ident == last and name == "commit"), None)
    commit_ms = None if commit is None else (commit - t_spawn) % DEBUG_WRAP_MS
    asked = {}  # callback id -> surface, for frame callbacks asked for since that attach's commit
    for i, (_, request, kind, ident, name, args) in enumerate(messages[since:], start=since):
        if request and kind == "wl_surface" and name == "frame":
            callback = re.search(r"wl_callback@(\d+)", args)
            if callback:
                asked[int(callback.group(1))] = ident
    mine = {c for c, surface in asked.items() if surface == last} or set(asked)
    for t, request, kind, ident, name, _ in messages[since:]:
        if not request and kind == "wl_callback" and name == "done" and ident in mine:
            return commit_ms, (t - t_spawn) % DEBUG_WRAP_MS
    return commit_ms, None


class WaylandRun:
    """One run of a Wayland subject on a headless sway of its own (tests/support/sway.py, as a
    session user when root), with `outputs`: `start`, `wait_for_start_up` (the first frame, from
    the client's own protocol log), `steady` (CPU of the program and of sway, memory). Use as a
    context manager: it ends the subject and sway."""

    def __init__(self, subject, layout, outputs, log):
        self.subject, self.layout, self.log = subject, layout, log
        self.result = {"subject": subject.key, "layout": layout}
        logs = os.path.join(WORK, "wayland-logs")
        os.makedirs(logs, exist_ok=True)
        try:
            self.sway = Sway(outputs=outputs, xwayland="enable", log_dir=logs).__enter__()
        except HarnessError as error:
            raise Skipped(f"sway did not start: {str(error)[-300:]}") from error
        self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.sway.__exit__(*exc)

    def start(self):
        self.sway.set_name(USER_NAME)
        program = self.sway.install(self.subject.command[0])
        self.t_spawn = debug_clock_ms()
        self.proc = self.sway.run([program, *self.subject.command[1:]],
                                  env={"WAYLAND_DEBUG": "client"}, label=self.subject.key)

    def wait_for_start_up(self, quiet):
        """Until there is a first frame and the protocol log has then had no new message for
        `quiet` s (its one-second tick aside, nothing more is drawn)."""
        wait_until(f"{self.subject.label}'s first frame",
                   lambda: self._alive() and first_frame_ms(self.proc.stderr(), self.t_spawn),
                   timeout=STARTUP_TIMEOUT)
        sizes = [os.path.getsize(self.proc.stderr_path)]

        def next_change(seconds):
            end_at = time.monotonic() + seconds
            while time.monotonic() < end_at:
                self._alive()
                if os.path.getsize(self.proc.stderr_path) != sizes[-1]:
                    sizes.append(os.path.getsize(self.proc.stderr_path))
                    return True
                time.sleep(0.02)
            return False
        # The saver logs its one-second tick: quiet is measured up to a second at most.
        wait_quiet(f"{self.subject.label}'s start", next_change, quiet=min(quiet, 0.9),
                   timeout=STARTUP_TIMEOUT)
        self.result["commit_ms"], self.result["frame_ms"] = start_times(self.proc.stderr(),
                                                                        self.t_spawn)
        self.result["surfaces"] = len(set(re.findall(r"wl_surface@(\d+)\.attach\(wl_buffer@",
                                                     self.proc.stderr())))
        self.result["rss_drawn_kb"] = memory_kb(self.proc.pid)[1]

    def _alive(self):
        if not self.proc.running():
            raise RuntimeError(f"{self.subject.label} ended (exit {self.proc.popen.poll()}): "
                               f"{self.proc.stderr()[-500:]}")
        return True

    def compositor_pids(self):
        return [p for p in descendants(self.sway.process.pid) if command_name(p) == "sway"]

    def steady(self, seconds):
        watched = {"program": [self.proc.pid], "compositor": self.compositor_pids()}

        def totals():
            return {k: {t: v for p in pids for t, v in thread_counters(p).items()}
                    for k, pids in watched.items()}
        before = totals()
        t0 = time.monotonic()
        time.sleep(seconds)  # the window's length, not a wait for a state
        after = totals()
        elapsed = time.monotonic() - t0
        self._alive()
        for k in watched:
            self.result[f"wakeups_{k}"] = counter_delta(before[k], after[k], 0) / elapsed
            self.result[f"runtime_ms_{k}"] = counter_delta(before[k], after[k], 1) / 1e6
        self.result["steady_s"] = elapsed
        self.result["rss_peak_kb"], self.result["rss_kb"] = memory_kb(self.proc.pid)

    def screenshot(self):
        for output in self.sway.outputs():
            self.sway.screenshot(output.name).save_png(
                os.path.join(WORK, f"{self.subject.key}-{self.layout}-{output.name}.png"))


def run_wayland_once(subject, layout, outputs, seconds, quiet, screenshot, log):
    with WaylandRun(subject, layout, outputs, log) as run:
        run.start()
        run.wait_for_start_up(quiet)
        run.steady(seconds)
        if screenshot:
            run.screenshot()
        return run.result


# --- main -----------------------------------------------------------------------------------
def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=60.0, help="steady window length")
    parser.add_argument("--quiet", type=float, default=0.5,
                        help="seconds with nothing drawn, once the screen is covered, before the "
                             "steady window")
    parser.add_argument("--no-4k", action="store_true", help="skip the 3840 × 2160 runs")
    parser.add_argument("--seconds-4k", type=float, default=None,
                        help="steady window of the 3840 × 2160 runs (default: min(--seconds, 20))")
    parser.add_argument("--runs-4k", type=int, default=None,
                        help="runs at 3840 × 2160 (default: --runs)")
    parser.add_argument("--sizes", default="1920x1080,1280x800",
                        help="screen sizes, the first the main one (3840x2160 follows unless --no-4k)")
    parser.add_argument("--subjects", default=",".join(s.key for s in SUBJECTS if not s.cold),
                        help="subjects by key; a Wine subject runs as --wine-starts says")
    parser.add_argument("--wine-starts", default="warm,cold",
                        help="how the Wine subjects start: warm (Wine's session up), cold, or both")
    parser.add_argument("--command", default="bench/run.sh")
    parser.add_argument("--report-only", action="store_true",
                        help="rewrite latest.md and latest.png from latest.json, running nothing")
    args = parser.parse_args()
    if args.report_only:
        return report.write()

    started = time.monotonic()
    starts = args.wine_starts.split(",")
    wanted = [s for s in SUBJECTS if s.base in args.subjects.split(",")
              and (not s.wine or ("cold" if s.cold else "warm") in starts)]
    os.makedirs(WORK, exist_ok=True)
    log = open(os.path.join(WORK, "bench.log"), "w")  # the subjects' and tools' own output
    prepare(wanted, log)
    available = []
    for s in wanted:
        if s.need and not os.path.exists(s.need):
            print(f"skipping {s.label}: {s.need} is not built")
        elif shutil.which(s.command[0]) is None and not os.path.exists(s.command[0]):
            print(f"skipping {s.label}: {s.command[0]} is not installed")
        else:
            available.append(s)

    sizes = [tuple(int(v) for v in size.split("x")) for size in args.sizes.split(",")]
    if not args.no_4k and (3840, 2160) not in sizes:
        sizes.append((3840, 2160))
    seconds_4k = args.seconds_4k if args.seconds_4k is not None else min(args.seconds, 20.0)
    runs_4k = args.runs_4k if args.runs_4k is not None else args.runs
    results, attempts = {}, {}
    wayland = [s for s in available if s.wayland]
    available = [s for s in available if not s.wayland]
    if wayland and shutil.which("sway") is None:
        print("skipping the Wayland subjects: sway is not installed")
        wayland = []
    warm = [s for s in available if s.wine and not s.cold]
    rest = [s for s in available if not (s.wine and not s.cold)]

    def measure(subject, size, seconds, i, session=None):
        print(f"{subject.label} at {size[0]}x{size[1]}, run {i + 1}...", flush=True)
        tally = attempts.setdefault(f"{subject.key}@{size[0]}x{size[1]}", [0, 0])
        tally[0] += 1
        try:
            r = run_once(subject, size[0], size[1], seconds, args.quiet, screenshot=(i == 0),
                         log=log, session=session)
        except (RuntimeError, HarnessError, OSError) as error:
            print(f"  failed: {error}", flush=True)
            return
        tally[1] += 1
        results.setdefault((subject.key, size), []).append(r)
        print("  " + ", ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                               for k, v in r.items() if k not in ("subject", "width", "height")), flush=True)

    # Per size: the warm Wine runs in one session kept for them (subjects interleaved), then
    # every other subject, interleaved, each on a fresh X server (and a cold Wine).
    timing = {}
    for size in sizes:
        big = size == (3840, 2160)
        runs, seconds = (runs_4k, seconds_4k) if big else (args.runs, args.seconds)
        if warm:
            print(f"starting Wine's session at {size[0]}x{size[1]}...", flush=True)
            try:
                session = WarmWine(*size, args.quiet, log)
            except (RuntimeError, HarnessError, OSError) as error:
                print(f"  failed: {error}", flush=True)
                session = None
            if session:
                try:
                    for i in range(runs):
                        for subject in warm:
                            measure(subject, size, seconds, i, session)
                    if size == sizes[0]:
                        try:
                            timing = stretch_timing(sizes)
                        except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
                            print(f"  the stretch timing failed: {error}", flush=True)
                finally:
                    session.close()
        for i in range(runs):
            for subject in rest:
                measure(subject, size, seconds, i)

    # The Wayland subjects: per output layout, interleaved, each run on a headless sway of its own.
    wayland_results = {}
    for layout, outputs in WAYLAND_LAYOUTS:
        big = any(w * h > 1920 * 1080 for w, h in outputs)
        if big and args.no_4k:
            continue
        runs, seconds = (runs_4k, seconds_4k) if big else (args.runs, args.seconds)
        for i in range(runs):
            for subject in list(wayland):
                print(f"{subject.label} on {layout}, run {i + 1}...", flush=True)
                tally = attempts.setdefault(f"{subject.key}@{layout}", [0, 0])
                tally[0] += 1
                try:
                    r = run_wayland_once(subject, layout, outputs, seconds, args.quiet,
                                         screenshot=(i == 0), log=log)
                except Skipped as reason:
                    print(f"skipping the Wayland subjects: sway cannot start here ({reason})",
                          flush=True)
                    wayland = []
                    break
                except (RuntimeError, HarnessError, OSError) as error:
                    print(f"  failed: {error}", flush=True)
                    continue
                tally[1] += 1
                wayland_results.setdefault((subject.key, layout), []).append(r)
                print("  " + ", ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                                       for k, v in r.items() if k not in ("subject", "layout")),
                      flush=True)

    meta = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "machine": f"{os.cpu_count()} CPUs, Linux {os.uname().release}",
            "runs": args.runs, "seconds": args.seconds, "seconds_4k": seconds_4k,
            "command": args.command, "wall": time.monotonic() - started, "sizes": sizes,
            "scr_bytes": os.path.getsize(WINDOWS_PROGRAM) if os.path.exists(WINDOWS_PROGRAM) else None,
            "runs_4k": runs_4k, "attempts": attempts, "stretch_timing": timing}
    saved.save(results, meta, wayland=wayland_results)
    print(f"written: {os.path.relpath(saved.LATEST, REPO)}", flush=True)
    # The report is made from the file just written, as it is made again later.
    return report.write(saved.LATEST)


if __name__ == "__main__":
    sys.exit(main())
