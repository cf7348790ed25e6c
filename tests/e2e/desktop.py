#!/usr/bin/env python3
"""The saver as Linux desktops start it, end to end, each scenario on virtual displays of its own.

- In a window made for it (XSCREENSAVER_WINDOW), as a saver daemon makes one: the saver draws there,
  sized to it and following it, takes no grab, leaves the pointer to the window, ignores input, ends
  on a signal or when the window goes; a bad variable fails in one line; one saver per window.
- Under the X11 saver daemon, xscreensaver, run as a user of the test's own when the test runs as
  root (the daemon runs no saver as root): the picture and the countdown in the daemon's window, the
  unlock dialog above them, one saver per monitor, and the small preview of its settings program
  (through the script the package installs where the daemon looks for its programs).
- Under the idle launchers xautolock and xss-lock (with a stand-in for logind on a private bus):
  idle time starts the saver, a key ends it, the next idle time starts it again.

The scenarios are rows of the scenario table (scenarios.py, suite "desktop"), run through the Linux
adapter:

Run:  scenarios.py --backend linux --suite desktop --program build/linux/tavolune
      --backdrop assets/backdrop.bmp --out DIR NAME...       (--list prints the names)
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support import settings_file  # noqa: E402
from support.base import PATIENCE, REPO, Failure, HarnessError, check, wait_until  # noqa: E402
from support.linux import faketime_library  # noqa: E402
from support.pixels import (Image, check_saver_in, check_sizes, countdown_band,  # noqa: E402
                            extent, ink_bands, is_gold, nothing_drawn_outside)
from support.processes import alive, command_name, kill_all, session_members  # noqa: E402
from support.session_user import SessionUser  # noqa: E402
from support.sessions import Scenario  # noqa: E402
from support.xwindows import OtherClient  # noqa: E402

SIGNALS = (signal.SIGTERM, signal.SIGINT, signal.SIGHUP)


# ---------------------------------------------------------------------------------------------
# The saver's windows

def windows_of_ours(display, windows):
    """Those of `windows` that the saver made: it names every window after the program (WM_CLASS).
    (A daemon's window carries the pid of the saver it runs, so _NET_WM_PID does not tell.)"""
    return [w for w in windows if '"tavolune"' in display.run(
        ["xprop", "-id", str(w), "WM_CLASS"], check=False).lower()]


def window_pid(display, window):
    out = display.run(["xprop", "-id", str(window), "_NET_WM_PID"], check=False)
    found = re.search(r"= (\d+)", out)
    return int(found.group(1)) if found else None


# ---------------------------------------------------------------------------------------------
# The scenario's work folder (the saver daemon runs as a support.session_user.SessionUser)

class Work:
    """A folder for one scenario that any user may pass through, with the program copied into
    bin/ (the build tree may be private to root). With `as_installed`, bin/tavolune is the script
    the package installs where the saver daemon looks for its programs, running the copy."""

    def __init__(self, program, name, as_installed=False):
        self.path = tempfile.mkdtemp(prefix=f"tavolune-{name}-")
        os.chmod(self.path, 0o755)
        self.bin = os.path.join(self.path, "bin")
        os.makedirs(self.bin)
        os.chmod(self.bin, 0o755)
        # The copy keeps the program's name.
        folder = os.path.join(self.path, "program") if as_installed else self.bin
        os.makedirs(folder, exist_ok=True)
        os.chmod(folder, 0o755)
        self.program = os.path.join(folder, "tavolune")
        shutil.copy(program, self.program)
        os.chmod(self.program, 0o755)
        if as_installed:
            with open(os.path.join(REPO, "linux", "xscreensaver-program.sh")) as f:
                script = f.read().replace("@PROGRAM@", self.program)
            with open(os.path.join(self.bin, "tavolune"), "w") as f:
                f.write(script)
            os.chmod(os.path.join(self.bin, "tavolune"), 0o755)

    def close(self):
        shutil.rmtree(self.path, ignore_errors=True)


# ---------------------------------------------------------------------------------------------
# The X11 saver daemon

class SaverDaemon:
    """xscreensaver on `display` as `user`, with a settings file that runs only our saver (found on
    PATH as `tavolune`, as a user would name it) and never blanks on its own."""

    def __init__(self, display, user, work, lock=False):
        self.display, self.user, self.work = display, user, work
        self.lock = lock
        self.log_path = os.path.join(work.path, "xscreensaver.log")
        self.process = None
        self.launched = 0
        self.env = {"DISPLAY": display.name, "HOME": user.home, "LC_ALL": "C.UTF-8",
                    "XDG_RUNTIME_DIR": user.runtime_dir,
                    "PATH": f"{work.bin}:/usr/local/bin:/usr/bin:/bin"}

    def set_name(self, name):
        folder = os.path.join(self.user.home, ".config", "tavolune")
        settings_file.write_name(os.path.join(folder, "settings.ini"), name)
        for path in (os.path.dirname(folder), folder, os.path.join(folder, "settings.ini")):
            self.user.give(path)

    def __enter__(self):
        settings = os.path.join(self.user.home, ".xscreensaver")
        with open(settings, "w") as f:
            f.write("timeout: 8:00:00\ncycle: 8:00:00\n"
                    f"lock: {'True' if self.lock else 'False'}\nlockTimeout: 0:00:00\n"
                    "mode: one\nselected: 0\nfade: False\nunfade: False\nsplash: False\n"
                    "dpmsEnabled: False\n"
                    "programs: tavolune /S \\n\\\n\n")
        self.user.give(settings)
        log = open(self.log_path, "wb")
        self.process = subprocess.Popen(
            self.user.argv(["xscreensaver", "--verbose", "--no-splash"], self.env),
            stdin=subprocess.DEVNULL, stdout=log, stderr=log, start_new_session=True)
        log.close()
        try:
            wait_until("the saver daemon to answer", lambda: self.command("-time", check=False) == 0,
                       interval=0.1)
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.process is None:
            return
        if self.process.poll() is None:
            self.process.terminate()  # it ends its helpers and their savers itself
            try:
                self.process.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                pass
        kill_all(session_members(self.process.pid) + [self.process.pid])
        self.process.wait(PATIENCE)
        self.process = None

    def command(self, option, check=True):
        result = subprocess.run(self.user.argv(["xscreensaver-command", option], self.env),
                                capture_output=True, text=True, timeout=PATIENCE)
        if check and result.returncode != 0:
            raise Failure(f"xscreensaver-command {option} failed: {result.stderr.strip()}")
        return result.returncode

    def log(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def savers(self):
        """(pid, window) of each saver the daemon has started so far, in order."""
        return [(int(pid), int(window, 16)) for pid, window in re.findall(
            r'forked "tavolune /S" in pid (\d+) on window (0x[0-9a-fA-F]+)', self.log())]

    def activate(self, monitors=1):
        """Blanks the screen now; returns the savers it started, one per monitor, once each has
        drawn, and the moment from which the daemon takes keys."""
        before = len(self.savers())
        self.command("-activate")
        started = wait_until(f"{monitors} saver(s) to start",
                             lambda: (lambda s: s if len(s) >= before + monitors else None)(
                                 self.savers()[before:]), interval=0.1)
        check(len(started) == monitors, f"the daemon started {started} on {monitors} monitor(s)")
        # The daemon ignores input for up to two seconds after it blanks: from the second after
        # next of its clock on (`ignore_activity_before = now + 2`, whole seconds). The time it
        # blanked is in the root window's _SCREENSAVER_STATUS, the second of three numbers.
        status = self.display.run(["xprop", "-root", "_SCREENSAVER_STATUS"])
        found = re.search(r"= \d+, (\d+),", status)
        check(found, f"no blanking time in {status.strip()!r}")
        return started, int(found.group(1)) + 2

    def abnormal_exits(self):
        return re.findall(r".*exited abnormally.*", self.log())


def wait_for_keys_taken(keys_from):
    """The daemon takes keys once its clock reaches `keys_from` (its whole seconds)."""
    wait_until("the daemon to take keys", lambda: time.time() >= keys_from, interval=0.05)


def wait_for_saver(display, boxes, backdrop, what, accept=lambda heights: True):
    """Screenshots until each of `boxes` shows the saver, the picture stretched to it and the
    countdown centred (a paint may be on its way, or a resize not yet followed), and `accept` takes
    the countdowns' ink heights; returns that screenshot and the heights."""
    reference = Image.from_file(backdrop)
    last = []

    def shown():
        image = display.screenshot()
        try:
            heights = [check_saver_in(image, box, reference, f"{what} {box}") for box in boxes]
        except Failure as failure:
            last[:] = [failure]
            return None
        return (image, heights) if accept(heights) else None

    try:
        return wait_until(f"the saver drawn in {what}", shown, interval=0.1)
    except HarnessError as error:
        raise Failure(f"{error}; last seen: {last[0] if last else 'the sizes not yet followed'}")


def saver_windows_inside(connection, daemon_windows):
    """For each daemon window, the mapped child windows in it (the savers')."""
    return {w: [c for c in connection.children(w) if connection.viewable(c)] for w in daemon_windows}


# ---------------------------------------------------------------------------------------------
# Scenarios

def start_hosted(s, display, window, label, value=None):
    """Starts the saver as a saver daemon does, in `window` (named as a daemon writes it:
    hexadecimal, upper-case digits), or with XSCREENSAVER_WINDOW set to `value`."""
    value = f"0x{window:X}" if value is None else value
    return s.backend.start(display, ["/S"], label, {"XSCREENSAVER_WINDOW": value})


def in_a_window_made_for_it(s, display):
    with OtherClient(display.name) as x:
        box = (100, 60, 100 + 800, 60 + 600)
        host = x.make_window(box[0], box[1], 800, 600, invisible_pointer=True)
        before = set(x.viewable_top_levels())
        saver = start_hosted(s, display, host, "hosted")
        image, [large] = wait_for_saver(display, [box], s.backend.backdrop, "the 800x600 window")
        s.save(image, "in-800x600")
        nothing_drawn_outside(image, [box])
        inside = [c for c in x.children(host) if x.viewable(c)]
        check(len(inside) == 1 and window_pid(display, inside[0]) == saver.pid,
              f"the saver's window is not the one child of the window made for it: {inside}")
        check(set(x.viewable_top_levels()) == before, "the saver mapped a window of its own")
        check(windows_of_ours(display, inside), "the saver's window is not named after it")
        # It leaves the keyboard and the pointer free, and the pointer as the window has it.
        check(x.input_is_free(), "the saver holds a grab")
        x.move_pointer(500, 400)
        check(not display.pointer_shows(), "the pointer shows over the saver, not the window's own")
        x.move_pointer(1010, 740)
        check(display.pointer_shows(), "the pointer is hidden outside the saver")
        # Input is the window owner's business: none of it ends the saver. The resize that comes
        # after it reaches the saver later than any of it would: once the saver has followed the
        # resize, it has seen whatever of the input came its way.
        for spot in ((300, 300), (600, 200), (700, 500), (200, 600), (500, 400)):
            display.move(*spot)
        display.click(1)
        display.key("shift", "a", "Escape")
        x.resize(host, 400, 300)
        small_box = (box[0], box[1], box[0] + 400, box[1] + 300)

        def followed(heights):
            check(saver.running(), f"input ended the saver: {saver.stderr()!r}")
            return heights[0] < large * 0.95

        image, [small] = wait_for_saver(display, [small_box], s.backend.backdrop, "the window made 400x300",
                                        accept=followed)
        s.save(image, "in-400x300")
        check_sizes([large, small], [20, 16])
        nothing_drawn_outside(image, [small_box])

        lock = s.backend.home.runtime_dir
        check(any(n.startswith("tavolune-window-") for n in os.listdir(lock)),
              f"no lock of the saver's window in {os.listdir(lock)}")
        x.destroy(host)
        code = saver.wait(PATIENCE)
        check(code == 0, f"exit code {code} when its window went; stderr: {saver.stderr()!r}")
        check(os.listdir(lock) == [], f"the window's lock stays behind: {os.listdir(lock)}")


def one_saver_per_window_and_signals(s, display):
    with OtherClient(display.name) as x:
        left, right = (0, 0, 500, 400), (512, 0, 1012, 400)
        first_window = x.make_window(0, 0, 500, 400)
        second_window = x.make_window(512, 0, 500, 400)
        first = start_hosted(s, display, first_window, "first")
        wait_for_saver(display, [left], s.backend.backdrop, "the first window")
        # The same window again: ends at once, as a second saver does, and the first runs on.
        again = start_hosted(s, display, first_window, "again")
        check(again.wait(PATIENCE) == 0, f"a second saver for one window: {again.stderr()!r}")
        check(first.running(), "the first saver ended when a second started for its window")
        # Another window: both run, each drawing its own.
        second = start_hosted(s, display, second_window, "second")
        image, _ = wait_for_saver(display, [left, right], s.backend.backdrop, "both windows")
        s.save(image, "two-windows")
        # These windows show the pointer, so it shows over the savers too.
        x.move_pointer(250, 300)
        check(display.pointer_shows(), "the saver hides the pointer its window shows")
        for process, number in ((first, signal.SIGTERM), (second, signal.SIGHUP)):
            process.signal(number)
            code = process.wait(PATIENCE)
            check(code == 0, f"exit code {code} after {number.name}; stderr: {process.stderr()!r}")
        third = start_hosted(s, display, second_window, "third")
        wait_for_saver(display, [right], s.backend.backdrop, "the second window")
        third.signal(signal.SIGINT)
        check(third.wait(PATIENCE) == 0, f"after SIGINT: {third.stderr()!r}")
        check(x.exists(first_window) and x.exists(second_window), "a saver destroyed its window")
        check(os.listdir(s.backend.home.runtime_dir) == [], "a window's lock stays behind")


def bad_window_variable_fails_in_one_line(s, display):
    with OtherClient(display.name) as x:
        gone = x.make_window(0, 0, 10, 10)
        x.destroy(gone)
        before = set(x.viewable_top_levels())
        cases = {
            "": "XSCREENSAVER_WINDOW is set but empty",
            "screen": 'XSCREENSAVER_WINDOW is "screen", which is not an X window id',
            f"0x{gone:X}": f"there is no window {gone:#x} on the display {display.name}",
        }
        for value, says in cases.items():
            process = start_hosted(s, display, None, f"bad{len(value)}", value)
            code = process.wait(PATIENCE)
            lines = process.stderr().splitlines()
            check(code != 0, f"XSCREENSAVER_WINDOW={value!r}: exit code 0")
            check(len(lines) == 1 and says in lines[0] and lines[0].startswith("tavolune: "),
                  f"XSCREENSAVER_WINDOW={value!r}: standard error {lines}")
        image = display.screenshot()
        nothing_drawn_outside(image, [])
        check(set(x.viewable_top_levels()) == before, "a failed start mapped a window")


def daemon_runs_it_in_its_window(s, display):
    with OtherClient(display.name) as x:
        work = Work(s.backend.program, "xscreensaver")
        try:
            with SessionUser(work.path, password=True) as user:
                daemon_window_run(s, display, x, work, user)
        finally:
            work.close()


def daemon_window_run(s, display, x, work, user):
    with SaverDaemon(display, user, work) as daemon:
        daemon.set_name("Ada")
        [(pid, window)], keys_from = daemon.activate()
        screen = (0, 0, display.width, display.height)
        image, _ = wait_for_saver(display, [screen], s.backend.backdrop, "the daemon's window")
        s.save(image, "in-the-daemon-window")
        line = countdown_band(image, screen)
        greeting = [b for b in ink_bands(image) if b[3] <= line[1] and line[1] - b[3] <= line[3] - line[1]]
        check(greeting, "the stored name's greeting is missing above the countdown")
        inside = saver_windows_inside(x, [window])[window]
        check(len(inside) == 1 and window_pid(display, inside[0]) == pid,
              f"the saver {pid} draws in {inside}, not in the daemon's window {window:#x}")
        ours = windows_of_ours(display, x.viewable_top_levels())
        check(not ours, f"the saver mapped windows of its own: {ours}")

        wait_for_keys_taken(keys_from)
        pressed = time.monotonic()
        display.key("shift")
        wait_until("the saver to end after the key", lambda: not alive(pid), timeout=PATIENCE)
        print(f"the saver ended {time.monotonic() - pressed:.2f} s after the key")
        ours = [p for p in session_members(daemon.process.pid) if command_name(p) == "tavolune"]
        check(not ours, f"processes of ours still run after the key: {ours}")
        check(not daemon.abnormal_exits(), f"the daemon logs {daemon.abnormal_exits()}")
        check(len(daemon.savers()) == 1, f"the daemon started {daemon.savers()}")


def daemon_unlock_dialog_above_it(s, display):
    with OtherClient(display.name) as x:
        work = Work(s.backend.program, "xscreensaver-lock")
        try:
            with SessionUser(work.path, password=True) as user, SaverDaemon(display, user, work, lock=True) as daemon:
                screen = (0, 0, display.width, display.height)
                [(pid, window)], keys_from = daemon.activate()
                wait_for_saver(display, [screen], s.backend.backdrop, "the daemon's window")
                before = set(x.viewable_top_levels())
                wait_for_keys_taken(keys_from)
                display.key("shift")

                def dialog():
                    new = [w for w in set(x.viewable_top_levels()) - before
                           if "xscreensaver" in display.run(["xprop", "-id", str(w), "WM_CLASS"],
                                                            check=False).lower()]
                    return new or None

                try:
                    [dialog_window] = wait_until("the unlock dialog", dialog, timeout=PATIENCE,
                                                 interval=0.1)
                except HarnessError:
                    said = [line for line in daemon.log().splitlines() if "auth" in line]
                    raise Failure(f"no unlock dialog; the daemon says {said[-6:]}")
                left, top, width, height = display.window_geometry(dialog_window)
                box = (left, top, left + width, top + height)

                def covered(image):
                    # Drawn, and the saver's picture no longer shows through it.
                    part = image.crop(box)
                    return (extent(part, lambda r, g, b: max(r, g, b) > 60)
                            and part.count(is_gold) < part.width * part.height // 50)

                # The dialog animates as long as it is up, so the screen never settles: each
                # picture is taken as it is (in one request, at one instant).
                try:
                    image = wait_until("the dialog to cover its place", lambda: (
                        lambda i: i if covered(i) else None)(display.screenshot(settle=False)),
                        interval=0.1)
                except HarnessError:
                    s.save(display.screenshot(settle=False), "unlock-dialog")
                    raise Failure("the saver's picture shows through the dialog, or the dialog "
                                  "is not drawn")
                s.save(image, "unlock-dialog")
                # The dialog stands above the saver, which draws on around it.
                check(alive(pid), "the saver ended when the dialog came")
                outside = [b for b in ((0, 0, box[0], display.height),
                                       (box[2], 0, display.width, display.height)) if b[2] > b[0]]
                check(any(extent(image.crop(b), is_gold) for b in outside),
                      "the saver's picture is gone around the dialog")
                if user.password:
                    display.run(["xdotool", "type", "--delay", "30", user.password])
                    display.key("Return")
                    wait_until("the saver to end on unlocking", lambda: not alive(pid),
                               timeout=PATIENCE)
                check(not daemon.abnormal_exits(), f"the daemon logs {daemon.abnormal_exits()}")
        finally:
            work.close()


def daemon_two_monitors(s, display):
    with OtherClient(display.name) as x:
        display.run(["xrandr", "--setmonitor", "A", "1024/270x768/203+0+0", "screen"])
        display.run(["xrandr", "--setmonitor", "B", "800/211x600/159+1024+0", "none"])
        work = Work(s.backend.program, "xscreensaver-two")
        try:
            with SessionUser(work.path, password=True) as user, SaverDaemon(display, user, work) as daemon:
                monitors = [(0, 0, 1024, 768), (1024, 0, 1824, 600)]
                started, keys_from = daemon.activate(monitors=2)
                image, heights = wait_for_saver(display, monitors, s.backend.backdrop, "the monitors")
                s.save(image, "two-monitors")
                check_sizes(heights, [24, 20])
                windows = saver_windows_inside(x, [w for _, w in started])
                for pid, window in started:
                    check(len(windows[window]) == 1 and window_pid(display, windows[window][0]) == pid,
                          f"saver {pid} does not draw in its daemon window {window:#x}: {windows}")
                # Both run: none ended and was started again.
                check(all(alive(pid) for pid, _ in started), "a saver ended on its own")
                check(daemon.savers() == started, f"the daemon started {daemon.savers()}")
                check(not daemon.abnormal_exits(), f"the daemon logs {daemon.abnormal_exits()}")
                wait_for_keys_taken(keys_from)
                display.key("shift")
                for pid, _ in started:
                    wait_until(f"saver {pid} to end after the key", lambda: not alive(pid),
                               timeout=PATIENCE)
        finally:
            work.close()


def started_then_ended_by_a_key(s, display, what):
    """Waits for a saver of its own window that `what` starts, and ends it with a key."""
    window = display.wait_for_window(s.backend.window_name)
    pid = window_pid(display, window)
    check(pid, f"the saver's window {window} has no process id")
    wait_until("the saver's first paint", lambda: countdown_band(display.screenshot()),
               interval=0.1)
    display.key("shift")
    wait_until(f"the saver {what} started to end on a key", lambda: not alive(pid),
               timeout=PATIENCE)
    wait_until("its window to go",
               lambda: window not in display.visible_windows(s.backend.window_name))


def settings_preview_shows_it_small(s, display):
    with OtherClient(display.name) as x:
        work = Work(s.backend.program, "xscreensaver-settings", as_installed=True)
        try:
            with SessionUser(work.path, password=True) as user, SaverDaemon(display, user, work) as daemon:
                # The settings program shows the saver its settings file selects (ours, the only
                # one) in a preview pane: a small window of its own, named to the saver in
                # XSCREENSAVER_WINDOW and, once more, after --window-id.
                log_path = os.path.join(work.path, "xscreensaver-settings.log")
                with open(log_path, "wb") as log:
                    settings = subprocess.Popen(
                        user.argv(["xscreensaver-settings"], daemon.env), stdin=subprocess.DEVNULL,
                        stdout=log, stderr=log, start_new_session=True)
                try:
                    def saver_window():
                        found = [w for t in x.viewable_top_levels() for w in all_below(x, t)
                                 if x.viewable(w) and windows_of_ours(display, [w])]
                        return found or None

                    try:
                        [window] = wait_until("the saver in the preview pane", saver_window,
                                              interval=0.2)
                    except HarnessError:
                        s.save(display.screenshot(), "no-preview")
                        with open(log_path, errors="replace") as f:
                            raise Failure(f"no saver in the preview pane; the settings program "
                                          f"says: {f.read()[-2000:]!r}")
                    left, top, width, height = display.window_geometry(window)
                    box = (left, top, left + width, top + height)
                    check(height <= 500, f"the preview pane is {width}x{height}, not small")
                    image, [small] = wait_for_saver(display, [box], s.backend.backdrop, "the preview pane")
                    s.save(image, "settings-preview")
                    pid = window_pid(display, window)
                    # The same saver at full size, for the ratio of the text sizes.
                    [(full_pid, _)], _ = daemon.activate()
                    screen = (0, 0, display.width, display.height)
                    _, [full] = wait_for_saver(display, [screen], s.backend.backdrop, "the daemon's window")
                    check_sizes([full, small], [24, 16])
                    check(alive(pid) and alive(full_pid), "a saver ended")
                finally:
                    kill_all(session_members(settings.pid) + [settings.pid])
                    settings.wait(PATIENCE)
                # The pane went with the settings program: its saver went with it.
                wait_until("the preview's saver to end with its window", lambda: not alive(pid),
                           timeout=PATIENCE)
        finally:
            work.close()


def all_below(x, window):
    """Every window in the tree under `window`."""
    found = []
    for child in x.children(window):
        found.append(child)
        found.extend(all_below(x, child))
    return found


def idle_starts_it_ends_on_a_key_and_starts_again(s, display, what):
    for period in ("the first idle time", "the next idle time"):
        started_then_ended_by_a_key(s, display, f"{what} at {period}")


def under_xautolock(s, display):
    env = s.backend.env()
    # xautolock counts idle minutes (one at least) on its own clock: that clock runs sixty times
    # faster here, so a minute takes a second. The saver it starts keeps the real clock.
    locker = f"env -u LD_PRELOAD -u FAKETIME {s.backend.program} /S"
    library = faketime_library()
    check(library, "libfaketime is not installed")
    display.start(["xautolock", "-time", "1", "-locker", locker, "-noclose"],
                  {**env, "LD_PRELOAD": library, "FAKETIME": "+0 x60"}, "xautolock")
    idle_starts_it_ends_on_a_key_and_starts_again(s, display, "xautolock")


def under_xss_lock(s, display):
    env = s.backend.env()
    bus_folder = os.path.join(s.backend.work_dir, "bus")
    os.makedirs(bus_folder)
    config = os.path.join(bus_folder, "bus.conf")
    socket = os.path.join(bus_folder, "socket")
    with open(config, "w") as f:
        f.write(BUS_CONFIG.format(socket=socket))
    display.start(["dbus-daemon", "--config-file", config, "--nofork"], {}, "dbus")
    wait_until("the private bus", lambda: os.path.exists(socket))
    bus = {"DBUS_SYSTEM_BUS_ADDRESS": f"unix:path={socket}"}
    standin = display.start([python_with_gi(), os.path.join(HERE, "logind_standin.py")], bus,
                            "logind")
    wait_until("the stand-in logind on the bus", lambda: "ready" in standin.stdout())
    display.run(["xset", "s", "1", "0"])  # one second of idle time starts the X screen saver
    display.start(["xss-lock", "--verbose", "--", s.backend.program, "/S"], {**env, **bus},
                  "xss-lock")
    wait_until("xss-lock to find its session", lambda: "SetIdleHint" in standin.stdout() or
               "GetSessionByPID" in standin.stdout())
    idle_starts_it_ends_on_a_key_and_starts_again(s, display, "xss-lock")
    # A session lock (loginctl lock-session) starts it too, with idle time out of the way.
    display.run(["xset", "s", "off"])
    standin.signal(signal.SIGUSR1)
    started_then_ended_by_a_key(s, display, "xss-lock on a session lock")


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""


def python_with_gi():
    """A Python that has GObject introspection (the stand-in's D-Bus): Debian's, if this one lacks it."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import gi"], capture_output=True).returncode == 0:
            return candidate
    raise Failure("no Python with the gi module (Debian: python3-gi) for the stand-in logind")


def scenarios():
    """The rows of the scenario table's desktop suite: the Linux program as desktops start it."""
    rows = (
        ("in_a_window_made_for_it", in_a_window_made_for_it, (1024, 768)),
        ("one_saver_per_window_and_signals", one_saver_per_window_and_signals, (1024, 768)),
        ("bad_window_variable_fails_in_one_line", bad_window_variable_fails_in_one_line,
         (1024, 768)),
        ("xscreensaver_runs_it_in_its_window", daemon_runs_it_in_its_window, (1024, 768)),
        ("xscreensaver_unlock_dialog_above_it", daemon_unlock_dialog_above_it, (1024, 768)),
        # The scenario splits the screen into the daemon's two monitors itself.
        ("xscreensaver_two_monitors", daemon_two_monitors, (1824, 768)),
        ("xscreensaver_settings_preview", settings_preview_shows_it_small, (1024, 768)),
        ("xautolock_idle_starts_it", under_xautolock, (1024, 768)),
        ("xss_lock_idle_starts_it", under_xss_lock, (1024, 768)),
    )
    return [Scenario(name, run, screens=(screen,), backends=("linux",), suite="desktop")
            for name, run, screen in rows]
