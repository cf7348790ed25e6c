#!/usr/bin/env python3
"""What a running saver costs: CPU, wake-ups, drawn pixels, memory, start-up and dismissal.

Each subject runs alone on a fresh Xvfb of its own, so the X server's work is the subject's. The
steady window starts once the subject's picture covers the screen and nothing has been drawn for a
while (--quiet). See README.md in this folder for what each figure means and how it is taken.
"""

import argparse
import json
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
sys.path.insert(0, BENCH)
sys.path.insert(0, os.path.join(REPO, "tests"))
from support.base import HarnessError, wait_quiet  # noqa: E402  the tests' own settled-screen wait
from support.display import start_xvfb  # noqa: E402
from support.watch import Watcher  # noqa: E402  reports of the X server, stamped as they arrive
from support.xlib import STRUCTURE_NOTIFY_MASK, SUBSTRUCTURE_NOTIFY_MASK, xtest  # noqa: E402
from support.xwindows import IS_VIEWABLE, OtherClient  # noqa: E402
from support.linux import LinuxHome  # noqa: E402
from support.processes import memory_kb  # noqa: E402
from support import wine as wine_support  # noqa: E402
WORK = os.path.join(BENCH, "work")
RESULTS = os.path.join(BENCH, "results")
PREFIX = os.path.join(WORK, "wineprefix")
LINUX_PROGRAM = os.path.join(REPO, "build", "linux", "tavolune")
WINDOWS_PROGRAM = os.path.join(REPO, "build", "windows", "tavolune.scr")
FLOOR_SOURCE = os.path.join(BENCH, "floor.c")
FLOOR_PROGRAM = os.path.join(WORK, "floor.exe")
PROBE_SOURCE = os.path.join(BENCH, "stretch_probe.c")
PROBE_PROGRAM = os.path.join(WORK, "stretch_probe.exe")
QT_FLOOR_SOURCE = os.path.join(BENCH, "qt_floor")
QT_FLOOR_BUILD = os.path.join(WORK, "qt-floor")
QT_FLOOR_PROGRAM = os.path.join(QT_FLOOR_BUILD, "qt_floor")
X_PROBE_SOURCE = os.path.join(BENCH, "x_probe.c")
X_PROBE_PROGRAM = os.path.join(WORK, "x_probe")
BACKDROP = os.path.join(REPO, "assets", "backdrop.bmp")

CLK_TCK = os.sysconf("SC_CLK_TCK")
MAGENTA = 0xFF00FF            # the root's colour before a subject runs: no subject draws it
MAGENTA_RGB = (0xFF, 0x00, 0xFF)
SPACE = 0x20                  # keysym of the dismissal key
GRID = (128, 72)              # pixels sampled per screen: columns, rows
USER_NAME = "Ada"             # stored for both programs, so that the greeting shows too
STARTUP_TIMEOUT = 30.0
DISMISS_TIMEOUT = 5.0


# --- subjects -------------------------------------------------------------------------------
class Subject:
    def __init__(self, key, label, wine, command, dismissable, exe=None, need=None, hosted=False):
        self.key, self.label, self.wine = key, label, wine
        self.command, self.dismissable, self.exe, self.need = command, dismissable, exe, need
        # A hosted subject draws into a window the benchmark maps first, as a saver daemon does,
        # named in XSCREENSAVER_WINDOW; it ends on SIGTERM, not on a key.
        self.hosted = hosted

    def argv(self, width, height):
        return [a.format(w=width, h=height) for a in self.command]


SUBJECTS = [
    Subject("linux", "tavolune /S", False, [LINUX_PROGRAM, "/S"], True, need=LINUX_PROGRAM),
    Subject("hosted", "tavolune /S in a window", False, [LINUX_PROGRAM, "/S"], False,
            need=LINUX_PROGRAM, hosted=True),
    Subject("qtfloor", "Qt floor", False, [QT_FLOOR_PROGRAM], False, need=QT_FLOOR_PROGRAM),
    Subject("qttext", "Qt floor + text", False, [QT_FLOOR_PROGRAM, "--text"], False,
            need=QT_FLOOR_PROGRAM),
    Subject("xprobe", "no-toolkit probe (Xlib, XRender, Xft)", False, [X_PROBE_PROGRAM, BACKDROP],
            False, need=X_PROBE_PROGRAM),
    Subject("xclock", "xclock -digital", False,
            ["xclock", "-digital", "-update", "1", "-geometry", "{w}x{h}+0+0"], False),
    Subject("windows", "tavolune.scr /S (Wine)", True, ["wine", WINDOWS_PROGRAM, "/S"], True,
            exe="tavolune.scr", need=WINDOWS_PROGRAM),
    Subject("floor", "Wine floor", True, ["wine", FLOOR_PROGRAM], False, exe="floor.exe",
            need=FLOOR_PROGRAM),
    Subject("probe", "stretch probe (Wine)", True,
            ["wine", PROBE_PROGRAM, "Z:" + BACKDROP.replace("/", "\\")], True,
            exe="stretch_probe.exe", need=PROBE_PROGRAM),
]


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
    if not any(s.wine for s in subjects):
        return
    for source, program, entry in ((FLOOR_SOURCE, FLOOR_PROGRAM, []),
                                   (PROBE_SOURCE, PROBE_PROGRAM, ["-municode"])):
        if not os.path.exists(program) or os.path.getmtime(program) < os.path.getmtime(source):
            subprocess.run(["i686-w64-mingw32-gcc", "-O2", "-s", "-Wall", "-Wextra", "-Werror",
                            *entry, "-mwindows", "-o", program, source], check=True)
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

    def __init__(self, subject, width, height, log):
        self.subject, self.log = subject, log
        self.proc = self.host = self.x = None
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
            if left <= 0 or not next_drawing(left):
                drawn = sum(r.kind == "drawn" for r in x.reports)
                raise RuntimeError(f"{self.subject.label} did not cover the screen within "
                                   f"{STARTUP_TIMEOUT:.0f} s (window "
                                   f"{'mapped' if t_map else 'not mapped'}, {drawn} drawings)")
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


def run_once(subject, width, height, seconds, quiet, screenshot, log):
    with Run(subject, width, height, log) as run:
        run.start()
        run.wait_for_start_up(quiet)
        run.steady(seconds)
        if screenshot:
            run.screenshot()
        if subject.dismissable:
            run.dismiss()
        return run.result


# --- report ---------------------------------------------------------------------------------
def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=2, unit=""):
    if value is None:
        return "—"
    return f"{value:.{digits}f}{unit}"


def mib(kb):
    return None if kb is None else kb / 1024


def summarise(results):
    """Median of each figure per subject and screen size."""
    out = {}
    for (key, size), runs in results.items():
        figures = {k: median(runs, k) for k in runs[0] if isinstance(runs[0][k], (int, float))}
        figures["runs"] = len(runs)
        figures["helpers"] = runs[0].get("helpers", [])
        out[(key, size)] = figures
    return out


def targets(summary, sizes, scr_bytes):
    """(target, figures, verdict) rows; verdict is PASS, MISS or n/a when a subject is missing."""
    rows = []
    size = sizes[0]
    big = sizes[1] if len(sizes) > 1 else None

    def get(key, at=size):
        return summary.get((key, at))

    def verdict(ok):
        return "n/a" if ok is None else ("PASS" if ok else "MISS")

    def ratio(a, b):
        if a is None or b is None:
            return "—"
        return "∞" if b == 0 and a > 0 else ("1.00" if b == 0 else f"{a / b:.2f}")

    def at(where):
        return f"{where[0]} × {where[1]}"

    def rss_above(name, key, floor_key, floor_name, where, allowance_mib, floor_at=None):
        """RSS of `key` at `where` against `floor_key`'s at `floor_at` (the same size unless
        named), plus `allowance_mib`."""
        floor_at = floor_at or where
        a, b = get(key, where), get(floor_key, floor_at)
        if not a or not b:
            return
        above = (a["rss_kb"] - b["rss_kb"]) / 1024
        plus = f" + {allowance_mib} MiB" if allowance_mib else ""
        own = f"its own at {at(floor_at)}" if floor_key == key else f"{floor_name}'s"
        rows.append((f"{name}: RSS at {at(where)} ≤ {own}{plus}",
                     f"{a['rss_kb'] / 1024:.1f} MiB vs {b['rss_kb'] / 1024:.1f} MiB ({above:+.1f} MiB; peak "
                     f"{(a['rss_peak_kb'] - b['rss_peak_kb']) / 1024:+.1f} MiB)", verdict(above <= allowance_mib)))

    def first_frame(name, key, ref_key, ref_name, factor, where):
        a, b = get(key, where), get(ref_key, where)
        if not a or not b:
            return
        a, b = a.get("frame_ms"), b.get("frame_ms")
        ok = None if a is None or b is None else a <= factor * b
        rows.append((f"{name}: first frame at {at(where)} ≤ {factor} × {ref_name}'s",
                     f"{fmt(a, 0)} ms vs {fmt(b, 0)} ms (×{ratio(a, b)})", verdict(ok)))

    for key, name in (("linux", "Linux"), ("hosted", "Linux in a window")):
        if not get(key):
            rows.append((f"{name} targets", "not measured (program not built)", "n/a"))
            continue
        if get("xclock"):
            for part, what in (("xserver", "X server"), ("program", "program")):
                a, b = get(key)[f"runtime_ms_{part}"], get("xclock")[f"runtime_ms_{part}"]
                rows.append((f"{name}: idle {what} CPU ≤ xclock's",
                             f"{a:.0f} ms vs {b:.0f} ms (×{ratio(a, b)}; /proc stat: "
                             f"{get(key)['cpu_' + part]:.2f} s vs {get('xclock')['cpu_' + part]:.2f} s)",
                             verdict(a <= b)))
        for where in sizes:
            first_frame(name, key, "qtfloor", "the Qt floor", 0.6, where)
            first_frame(name, key, "xclock", "xclock", 0.7, where)
        own = get(key)
        rows.append((f"{name}: RSS at {at(size)} ≤ 8 MiB", f"{own['rss_kb'] / 1024:.1f} MiB",
                     verdict(own["rss_kb"] <= 8 * 1024)))
        if big:
            rss_above(name, key, key, name, big, 1, floor_at=size)
    win, fl = get("windows"), get("floor")
    if win and fl:
        a = win["runtime_ms_program"] + win["runtime_ms_wineserver"]
        b = fl["runtime_ms_program"] + fl["runtime_ms_wineserver"]
        rows.append(("Windows: program + wineserver CPU ≤ 1.1 × floor's",
                     f"{a:.0f} ms vs {b:.0f} ms (×{ratio(a, b)}; /proc stat: "
                     f"{win['cpu_program'] + win['cpu_wineserver']:.2f} s vs "
                     f"{fl['cpu_program'] + fl['cpu_wineserver']:.2f} s)", verdict(a <= 1.1 * b)))
        for where in sizes:
            rss_above("Windows", "windows", "floor", "the Wine floor", where, 2)
    else:
        rows.append(("Windows targets", "not measured (program not built)", "n/a"))
    for key, name in (("linux", "Linux"), ("windows", "Windows")):
        s = get(key)
        if s:
            gone, gone_exit = s.get("gone_ms"), s.get("exit_ms")
            ok = None if gone is None else gone < 50
            rows.append((f"{name}: dismissal < 50 ms", f"window gone {fmt(gone, 1)} ms, exit {fmt(gone_exit, 1)} ms",
                         verdict(ok)))
    if scr_bytes is not None:
        rows.append(("tavolune.scr < 500 KB", f"{scr_bytes:,} bytes ({scr_bytes / 1000:.0f} kB)", verdict(scr_bytes < 500_000)))
    return rows


def markdown(summary, results, sizes, scr_bytes, meta):
    main_size = sizes[0]
    lines = [f"Measured {meta['date']} on {meta['machine']}: Xvfb {main_size[0]} × {main_size[1]} × 24, one fresh "
             f"X server per run, {meta['runs']} runs per subject, {meta['seconds']:.0f} s steady window "
             f"after start-up; medians. Command: `{meta['command']}` ({meta['wall']:.0f} s in all).", ""]
    head = ("| subject | program CPU s | X server CPU s | wineserver CPU s | Wine helpers CPU s | "
            "wake-ups/s: program / X / wineserver | drawn px/s | peak RSS MiB | RSS MiB | "
            "mapped ms | first frame ms | window gone ms | exit ms |")
    lines += [head, "|" + "---|" * (head.count("|") - 1)]
    for subject in SUBJECTS:
        s = summary.get((subject.key, main_size))
        if not s:
            lines.append(f"| {subject.label} | not built |" + " |" * 12)
            continue
        wake = f"{s['wakeups_program']:.1f} / {s['wakeups_xserver']:.1f}" + (
            f" / {s['wakeups_wineserver']:.1f}" if subject.wine else "")
        lines.append("| " + " | ".join([
            subject.label, fmt(s["cpu_program"]), fmt(s["cpu_xserver"]),
            fmt(s["cpu_wineserver"]) if subject.wine else "—",
            fmt(s["cpu_helpers"]) if subject.wine else "—",
            wake, f"{s['drawn_px_per_s']:,.0f}", fmt(mib(s["rss_peak_kb"]), 1), fmt(mib(s["rss_kb"]), 1),
            fmt(s.get("map_ms"), 0), fmt(s.get("frame_ms"), 0),
            fmt(s.get("gone_ms"), 1), fmt(s.get("exit_ms"), 1)]) + " |")
    lines.append("")
    if scr_bytes is not None:
        lines.append(f"`tavolune.scr`: {scr_bytes:,} bytes.")
        lines.append("")
    if len(sizes) > 1:
        big = sizes[1]
        lines += [f"By screen size ({big[0]} × {big[1]}: {meta['runs']} runs each, "
                  f"{meta['seconds_4k']:.0f} s steady window; CPU as exact run time per minute):", "",
                  f"| subject | first frame ms at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"peak RSS MiB at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"RSS MiB at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"program CPU ms/min at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"X server CPU ms/min at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} |",
                  "|---|---|---|---|---|---|---|---|---|---|---|"]
        for subject in SUBJECTS:
            a, b = summary.get((subject.key, main_size)), summary.get((subject.key, big))
            if not a or not b:
                continue
            per_min = lambda s, k: s[k] * 60 / s["steady_s"]  # noqa: E731
            lines.append("| " + " | ".join([
                subject.label, fmt(a.get("frame_ms"), 0), fmt(b.get("frame_ms"), 0),
                fmt(mib(a["rss_peak_kb"]), 1), fmt(mib(b["rss_peak_kb"]), 1),
                fmt(mib(a["rss_kb"]), 1), fmt(mib(b["rss_kb"]), 1),
                fmt(per_min(a, "runtime_ms_program"), 1), fmt(per_min(b, "runtime_ms_program"), 1),
                fmt(per_min(a, "runtime_ms_xserver"), 1), fmt(per_min(b, "runtime_ms_xserver"), 1)]) + " |")
        lines.append("")
        for floor_key, floor_name, keys in (("qtfloor", "the Qt floor",
                                             ("linux", "hosted", "qttext", "xprobe")),
                                            ("floor", "the Wine floor", ("windows", "probe"))):
            floor = (summary.get((floor_key, main_size)), summary.get((floor_key, big)))
            if not all(floor):
                continue
            above = []
            for key in keys:
                a, b = summary.get((key, main_size)), summary.get((key, big))
                if a and b:
                    label = next(s.label for s in SUBJECTS if s.key == key)
                    above.append(f"{label} {mib(a['rss_kb'] - floor[0]['rss_kb']):+.1f} MiB at "
                                 f"{main_size[0]}×{main_size[1]} and {mib(b['rss_kb'] - floor[1]['rss_kb']):+.1f} MiB "
                                 f"at {big[0]}×{big[1]} (peak {mib(a['rss_peak_kb'] - floor[0]['rss_peak_kb']):+.1f} / "
                                 f"{mib(b['rss_peak_kb'] - floor[1]['rss_peak_kb']):+.1f} MiB)")
            if above:
                lines += [f"RSS above {floor_name}: " + "; ".join(above) + ".", ""]
    lines += where_the_rest_goes(summary, main_size)
    lines += ["| target | measured | verdict |", "|---|---|---|"]
    for name, figures, verdict in targets(summary, sizes, scr_bytes):
        lines.append(f"| {name} | {figures} | {verdict} |")
    lines.append("")
    if any(k == "probe" for k, _ in summary):
        lines += ["The stretch probe (`bench/stretch_probe.c`) paints the other way: no back buffer, "
                  "each paint stretches the 640 × 480 backdrop onto the damaged area only.", ""]
    helpers = sorted({h for (k, _), s in summary.items() for h in s.get("helpers", [])})
    if helpers:
        lines.append("Wine helpers counted apart from the program: " + ", ".join(helpers) + ".")
        lines.append("")
    return "\n".join(lines)


def where_the_rest_goes(summary, size):
    """The Linux program's start-up taken apart by the subjects that differ by one part each."""
    floor, text, ours, probe = (summary.get((k, size)) for k in ("qtfloor", "qttext", "linux", "xprobe"))
    if not (floor and text and ours):
        return []
    figures = ("frame_ms", "start_cpu_ms_program", "start_cpu_ms_xserver", "rss_kb")

    def row(name, how, a, b=None):
        cells = []
        for key in figures:
            va, vb = a.get(key), (b.get(key) if b else 0)
            if va is None or vb is None:
                cells.append("—")
                continue
            value = va - vb
            cells.append(f"{'+' if b else ''}{value / 1024:.1f}" if key == "rss_kb" else
                         f"{'+' if b else ''}{value:.1f}")
        return f"| {name} | {how} | " + " | ".join(cells) + " |"

    lines = [f"Where the Linux program's start-up goes at {size[0]} × {size[1]} (medians; a part is "
             "the difference between two subjects that differ by it):", "",
             "| part | measured as | first frame ms | program CPU ms | X server CPU ms | RSS MiB |",
             "|---|---|---|---|---|---|",
             row("Qt's own start and a full-screen window", "the Qt floor", floor),
             row("fonts and the two text lines", "Qt floor + text − Qt floor", text, floor),
             row("the picture, the settings, the rest of the saver", "tavolune − Qt floor + text",
                 ours, text),
             row("all of it", "tavolune", ours)]
    if probe:
        lines.append(row("a saver without a toolkit", "the no-toolkit probe", probe))
    return lines + [""]


def chart(summary, sizes, path):
    """A bar chart, one panel per figure, drawn with ImageMagick primitives."""
    size = sizes[0]
    # (title, figure, scale, screen size, which subjects: None all, True Wine's, False the others)
    panels = [("program CPU in the steady window (ms)", "runtime_ms_program", 1, size, None),
              ("X server CPU in the steady window (ms)", "runtime_ms_xserver", 1, size, None),
              ("wineserver CPU in the steady window (ms)", "runtime_ms_wineserver", 1, size, True),
              ("window gone after key (ms)", "gone_ms", 1, size, None),
              ("first frame after exec (ms), Linux", "frame_ms", 1, size, False),
              ("first frame after exec (ms), Wine", "frame_ms", 1, size, True),
              (f"RSS at the end of the steady window (MiB), {size[0]}x{size[1]}", "rss_kb", 1 / 1024, size, None)]
    panels += [(f"RSS at the end of the steady window (MiB), {big[0]}x{big[1]}", "rss_kb", 1 / 1024, big, None)
               for big in sizes[1:]]
    colours = {"linux": "#3b7dd8", "hosted": "#6f9fe0", "qtfloor": "#8a96c8", "qttext": "#a9b3d8", "xprobe": "#7fb0a0",
               "xclock": "#9aa5b1",
               "windows": "#d8843b", "floor": "#b1a59a", "probe": "#8fb37a"}
    present = [s for s in SUBJECTS if (s.key, size) in summary]
    rows = max(len([s for s in present if wine is None or s.wine == wine]) for *_, wine in panels)
    pw, ph, left, bar_h, gap = 600, 40 + 30 * rows, 230, 20, 10
    cols = 2
    width, height = pw * cols + 20, 60 + ((len(panels) + 1) // cols) * (ph + 20)
    mvg = ["font-size 13", "fill '#222222'",
           f"text 20,30 'Tavolune benchmark, {size[0]}x{size[1]} unless named: medians (shorter is cheaper)'"]
    for i, (title, key, scale, where, wine) in enumerate(panels):
        ox, oy = 10 + (i % cols) * pw, 50 + (i // cols) * (ph + 20)
        mvg += ["fill '#f4f4f4'", f"rectangle {ox},{oy} {ox + pw - 10},{oy + ph}",
                "fill '#222222'", f"text {ox + 8},{oy + 18} '{title}'"]
        values = [(s, summary.get((s.key, where), {}).get(key))
                  for s in present if wine is None or s.wine == wine]
        top = max([v * scale for _, v in values if v is not None] + [1e-9])
        for j, (s, v) in enumerate(values):
            y = oy + 30 + j * (bar_h + gap // 2)
            mvg += ["fill '#222222'", f"text {ox + 8},{y + 15} '{s.label}'"]
            if v is None:
                mvg.append(f"text {ox + left},{y + 15} '—'")
                continue
            length = int((pw - left - 90) * (v * scale) / top)
            mvg += [f"fill '{colours[s.key]}'", f"rectangle {ox + left},{y} {ox + left + max(length, 1)},{y + bar_h}",
                    "fill '#222222'", f"text {ox + left + max(length, 1) + 6},{y + 15} '{v * scale:.2f}'"]
    # The primitives go in as one argument: ImageMagick's default policy refuses "@file".
    primitives = "\n".join(mvg).replace("—", "-")
    for font in (["-font", "DejaVu-Sans"], []):  # the default font when DejaVu is missing
        done = subprocess.run(["convert", "-size", f"{width}x{height}", "xc:white", *font,
                               "-draw", primitives, path], stderr=subprocess.DEVNULL, check=False)
        if done.returncode == 0:
            return
    raise RuntimeError("convert could not draw the chart")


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
    parser.add_argument("--subjects", default=",".join(s.key for s in SUBJECTS))
    parser.add_argument("--command", default="bench/run.sh")
    parser.add_argument("--report-only", action="store_true",
                        help="rewrite latest.md and latest.png from latest.json, running nothing")
    args = parser.parse_args()
    if args.report_only:
        return report_from_json()

    started = time.monotonic()
    wanted = [s for s in SUBJECTS if s.key in args.subjects.split(",")]
    os.makedirs(RESULTS, exist_ok=True)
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

    sizes = [(1920, 1080)] + ([] if args.no_4k else [(3840, 2160)])
    seconds_4k = args.seconds_4k if args.seconds_4k is not None else min(args.seconds, 20.0)
    results = {}
    plan = [(s, sizes[0], args.seconds, i) for i in range(args.runs) for s in available]
    if len(sizes) > 1:
        plan += [(s, sizes[1], seconds_4k, i) for i in range(args.runs) for s in available]
    for subject, size, seconds, i in plan:
        print(f"{subject.label} at {size[0]}x{size[1]}, run {i + 1}...", flush=True)
        try:
            r = run_once(subject, size[0], size[1], seconds, args.quiet, screenshot=(i == 0), log=log)
        except (RuntimeError, HarnessError, OSError) as error:
            print(f"  failed: {error}", flush=True)
            continue
        results.setdefault((subject.key, size), []).append(r)
        print("  " + ", ".join(f"{k}={v:.3f}" if isinstance(v, float) else f"{k}={v}"
                               for k, v in r.items() if k not in ("subject", "width", "height")), flush=True)

    meta = {"date": time.strftime("%Y-%m-%d %H:%M UTC", time.gmtime()),
            "machine": f"{os.cpu_count()} CPUs, Linux {os.uname().release}",
            "runs": args.runs, "seconds": args.seconds, "seconds_4k": seconds_4k,
            "command": args.command, "wall": time.monotonic() - started, "sizes": sizes,
            "scr_bytes": os.path.getsize(WINDOWS_PROGRAM) if os.path.exists(WINDOWS_PROGRAM) else None}
    with open(os.path.join(RESULTS, "latest.json"), "w") as f:
        json.dump({"meta": meta, "runs": {f"{k}@{w}x{h}": v for (k, (w, h)), v in results.items()}}, f, indent=1)
    return report(results, meta)


def report(results, meta):
    """Writes latest.md and latest.png, prints the table; 1 when a target is missed."""
    sizes = [tuple(s) for s in meta["sizes"]]
    summary = summarise(results)
    text = markdown(summary, results, sizes, meta["scr_bytes"], meta)
    with open(os.path.join(RESULTS, "latest.md"), "w") as f:
        f.write(text)
    if summary:
        chart(summary, sizes, os.path.join(RESULTS, "latest.png"))
    print()
    print(text)
    print(f"written: {os.path.relpath(RESULTS, REPO)}/latest.md, latest.png, latest.json")
    rows = targets(summary, sizes, meta["scr_bytes"])
    return 0 if all(v != "MISS" for _, _, v in rows) else 1


def report_from_json():
    with open(os.path.join(RESULTS, "latest.json")) as f:
        saved = json.load(f)
    results = {}
    for name, runs in saved["runs"].items():
        key, size = name.split("@")
        width, height = (int(v) for v in size.split("x"))
        results[(key, (width, height))] = runs
    meta = saved["meta"]
    meta.setdefault("sizes", sorted({size for _, size in results}, key=lambda s: s[0] * s[1]))
    meta.setdefault("scr_bytes", os.path.getsize(WINDOWS_PROGRAM) if os.path.exists(WINDOWS_PROGRAM) else None)
    return report(results, meta)


if __name__ == "__main__":
    sys.exit(main())
