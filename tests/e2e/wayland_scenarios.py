#!/usr/bin/env python3
"""The saver in Wayland sessions, end to end: one table of scenarios, each run on the compositors
it names (headless sway, KWin and GNOME Shell: support.sway, support.kwin, support.gnome) through
their adapters (support.desktops), in a session of its own, and in one of three ways: natively, as the
desktop starts programs (WAYLAND_DISPLAY and DISPLAY set, the program choosing: on sway and KWin its
Wayland client's layer-shell overlays, on GNOME its X client under Xwayland, which hides the pointer
at rest), under Xwayland alone (DISPLAY set, WAYLAND_DISPLAY not), or as the compositor's client
alone (no DISPLAY; on GNOME its full-screen toplevels). A test is <compositor>.<way>.<scenario>;
what a compositor does not allow any client, its adapter says (`cannot`): that test is skipped
with the reason.

- the picture and the countdown on the primary output, black on every other; a key ends it (on
  sway also above its panel and above an overlay surface already there, the one holding the
  keyboard);
- presses at a resting pointer: three leave it up, the fourth ends it; moves: the fourth ends it,
  on one output and across outputs (under Xwayland on KWin the fifth: the adapter says); where the
  compositor adds outputs while it runs (sway), one added after the third is covered and the saver
  still up; an output added while it runs is covered;
- started when idle: swayidle on sway and KWin, tavolune-idle on GNOME Shell, and again after the
  next idle period;
- the compositor gone, it ends at once with one line and status 1;
- at scale 2 (sway, KWin) and 1.5 (KWin) it shows what an output of the same pixels at scale 1
  shows: the text as high and as sharp; away from the text the picture is the whole one stretched;
- a name of Chinese, Hebrew and Arabic words is drawn, each word whole, in visual order;
- WAYLAND_DISPLAY naming a dead socket, or one that hangs up at once, and no DISPLAY: one line and
  status 1 (no compositor needed).
- without its Wayland client module: under the session's Xwayland where DISPLAY names it, else
  one line and status 1.

Run:  wayland_scenarios.py --program build/linux/tavolune --backdrop assets/backdrop.bmp
          --idle-launcher build/linux/tavolune-idle
          --kwin-input build/linux/tests/input/tavolune_kwin_input
          --virtual-pointer build/linux/tests/input/tavolune_virtual_pointer --out DIR NAME...
      (--list prints the names)
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
from collections import namedtuple

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support.backends import NativeLinux  # noqa: E402
from support.base import PATIENCE, Failure, HarnessError, Skipped, check, wait_until  # noqa: E402
from support.compositor import handled_all_sent  # noqa: E402
from support.desktops import ADAPTERS  # noqa: E402
from support.pixels import (Image, check_same_text, check_saver_in, countdown_band,  # noqa: E402
                            dark_everywhere, extent, is_gold, name_in_greeting, words_in_order)
from support.processes import alive  # noqa: E402
from support.sessions import arguments, run_each  # noqa: E402
from support.sway import BAR_RGB, DESKTOP_RGB  # noqa: E402
from support.watch import Watcher  # noqa: E402


class Run:
    """What a scenario holds: its compositor's adapter and the way the saver meets it, the
    programs' paths, where screenshots go; `desktop` and `program` (the saver's copy the session's
    user reaches) once a session is on."""

    def __init__(self, options, name, adapter, way):
        self.options, self.name, self.adapter = options, name, adapter
        # "xwayland": under Xwayland, as an X client with no compositor named to it; "native": as
        # the desktop starts programs, both named, the program choosing; "wayland_only": the
        # compositor's client (KWin: a layer-shell overlay; GNOME: a full-screen toplevel) with no
        # X display named.
        self.way = way
        self.native = way != "xwayland"
        self.program_file = os.path.abspath(options.program)
        self.backdrop = os.path.abspath(options.backdrop)
        self.shots = self.sessions = 0
        self.desktop = self.program = None

    def session(self, **options):
        """A new session of the scenario's compositor (the adapter's options: `outputs`, a count
        or sizes, and the compositor's own), its logs in a folder of its own."""
        self.sessions += 1
        log_dir = os.path.join(self.options.out, "logs", f"{self.name}.{self.sessions}")
        os.makedirs(log_dir, exist_ok=True)
        return self.adapter.session(self.way, log_dir, **options)

    def on(self, desktop):
        """The scenario's steps go to `desktop` from now on."""
        self.desktop = desktop
        self.on_x = not self.native  # whether the saver's windows are X windows (known once up)
        self.program = self.reachable(self.program_file)
        return self

    def reachable(self, path):
        """A copy of `path` in the session's work folder, which the session user can reach
        wherever the build tree is."""
        return self.desktop.install(path)

    def save(self, image, what):
        self.shots += 1
        os.makedirs(self.options.out, exist_ok=True)
        path = os.path.join(self.options.out, f"wayland.{self.name}.{self.shots}.{what}.png")
        image.save_png(path)
        print(f"screenshot: {path}")
        return path

    def x_env(self):
        """The environment of the test's own X connections to the session's Xwayland."""
        env = self.desktop.env
        if "XAUTHORITY" in env:
            os.environ["XAUTHORITY"] = env["XAUTHORITY"]
        return env["DISPLAY"]

    def start_saver(self, argv=None):
        env = {"xwayland": X_ONLY, "native": {}, "wayland_only": {"DISPLAY": None}}[self.way]
        process = self.desktop.run(argv or [self.program, "/S"], env=env, label="tavolune")
        image = self.wait_saver_up(process)
        return process, image

    def wait_saver_up(self, process):
        """The saver's picture and countdown on the primary output, black on the others, once the
        screen shows them; returns the primary output's screenshot."""
        outputs = self.desktop.outputs()
        primary = next(o for o in outputs if o.primary)

        panel_shows = []

        def painted():
            if not process.running():
                raise Failure(f"the saver ended at once: {process.stderr()[-2000:]}")
            image = self.desktop.screenshot(primary.name)
            gold = extent(image, is_gold)
            # The picture spans most of the output (a panel's gold icon does not), and no pixel of
            # a panel shows.
            if not countdown_band(image) or not gold or gold[2] - gold[0] < image.width // 2:
                return None
            panel = self.adapter.panel_rgb
            panel_shows[:] = [panel and colour_count(image, panel) > 0]
            return None if panel_shows[0] else image
        try:
            image = wait_until("the saver's picture and countdown on the primary output", painted,
                               interval=0.2)
        except HarnessError as error:
            self.save(self.desktop.screenshot(), "not-up")
            if panel_shows and panel_shows[0]:
                raise Failure(f"the panel shows through on {primary.name}")
            raise Failure(f"{error}; the program's stderr: {process.stderr()[-2000:]}")
        self.save(image, f"primary-{primary.name}")
        check_saver_in(image, (0, 0, image.width, image.height),
                       Image.from_file(self.backdrop), f"output {primary.name}")
        for other in outputs:
            if other.primary:
                continue

            def black():
                shot = self.desktop.screenshot(other.name)
                return shot if dark_everywhere(shot) else None
            try:
                shot = wait_until(f"black over output {other.name}", black, interval=0.2)
            except HarnessError as error:
                self.save(self.desktop.screenshot(other.name), f"not-black-{other.name}")
                raise Failure(str(error))
            self.save(shot, f"black-{other.name}")
        if not self.native:
            self.wait_for_windows()
        elif self.way == "native":
            self.on_x = bool(saver_windows(self.x_env()))
        return image

    def wait_for_windows(self):
        display = self.x_env()
        wait_until("the saver's X windows", lambda: saver_windows(display))

    def expect_up(self, process, why):
        """After a round trip through the saver's event loop the program has handled everything
        sent to it before; had that ended it, it would be ending."""
        if not self.on_x:
            self.wayland_handled(process, why)
            check(process.running(), f"the saver ended {why}; stderr: {process.stderr()[-2000:]}")
            return
        windows = saver_windows(self.x_env())
        check(windows, f"the saver's windows vanished {why}")
        with Watcher(self.x_env()) as x:
            try:
                x.round_trip(windows[0])
            except HarnessError:
                pass  # the checks say what happened
        check(process.running(), f"the saver ended {why}; stderr: {process.stderr()[-2000:]}")

    def expect_ended(self, process, why):
        try:
            code = process.wait(PATIENCE)
        except HarnessError:
            raise Failure(f"the saver still runs {why}")
        check(code == 0, f"exit code {code} {why}; stderr: {process.stderr()[-2000:]}")

    def wayland_handled(self, process, why):
        """The compositor's client has handled every event the compositor sent it: a round trip
        to the compositor puts what it had queued on the saver's connection, and the saver has
        read all of it and waits."""
        self.desktop.outputs()
        wait_until(f"the saver to handle what came {why}",
                   lambda: not process.running() or handled_all_sent(process.pid))

    def pointer_to(self, x, y, over_x_window=True):
        """Moves the pointer and, over an X window, waits until the X server has it there: the X
        events it makes are queued for the saver before anything the test sends the saver
        afterwards. (Xwayland learns where the pointer is only over its own windows.) A Wayland
        client has it queued in the order sent."""
        self.desktop.move_pointer(x, y)
        if not over_x_window or not self.on_x:
            return
        with Watcher(self.x_env()) as client:
            wait_until(f"the pointer at {x},{y} on Xwayland",
                       lambda: client.query_pointer()[1:3] == (x, y))

    def press(self):
        """A left click, each half seen by the X server before the next."""
        if not self.on_x:
            self.desktop.press("left")
            return
        code = self.desktop.button_code("left")
        with Watcher(self.x_env()) as client:
            for down in (True, False):
                self.desktop.button(code, down)
                wait_until("the button " + ("down" if down else "up") + " on Xwayland",
                           lambda: bool(client.query_pointer()[3] & BUTTON1_MASK) == down)


BUTTON1_MASK = 1 << 8
# The environment of a program run under Xwayland: no compositor named.
X_ONLY = {"WAYLAND_DISPLAY": None}


def check_pointer_hidden_at_rest(run):
    """GNOME draws the pointer into its screenshots on request: at rest over the saver, as soon as
    the saver shows, there is none. (mutter sends a Wayland surface its first enter, the one moment
    a client may hide the pointer, only with the pointer's first event or some seconds later: the
    compositor's own client cannot pass this, and is not asked to.)"""
    if not run.adapter.pointer_in_screenshots or run.way == "wayland_only":
        return
    primary = next(o for o in run.desktop.outputs() if o.primary)
    x, y = run.desktop.pointer
    box = (max(x - 8, 0), max(y - 8, 0), min(x + 40, primary.rect[2]), min(y + 40, primary.rect[3]))
    with_pointer = run.desktop.screenshot(primary.name, cursor=True)
    bare = run.desktop.screenshot(primary.name)
    shown = sum(1 for py in range(box[1], box[3]) for px in range(box[0], box[2])
                if with_pointer.pixel(px, py) != bare.pixel(px, py))
    if shown:
        run.save(with_pointer, "pointer-at-rest")
        raise Failure(f"the pointer shows at rest over the saver ({shown} pixels of it)")


def saver_windows(display):
    """The saver's mapped X windows on the Xwayland `display`."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", NativeLinux.window_name],
                         env=dict(os.environ, DISPLAY=display), capture_output=True,
                         text=True).stdout
    return [int(w) for w in out.split()]


# ---------------------------------------------------------------------------------------------
# Scenarios in the session the runner opens (`run.desktop`)

def picture_and_key(run):
    process, _ = run.start_saver()
    run.desktop.key("Escape")
    run.expect_ended(process, "after a key")


def presses(run):
    outputs = run.desktop.outputs()
    primary = next(o for o in outputs if o.primary)
    left, top, width, height = primary.rect
    # Off the text, where the pointer rests before the saver starts.
    run.pointer_to(left + width // 5, top + height // 5, over_x_window=False)
    process, _ = run.start_saver()
    check_pointer_hidden_at_rest(run)
    for n in range(3):
        run.press()
        run.expect_up(process, f"after press {n + 1}")
    still_up_when_an_output_comes(run, process)
    run.press()
    run.expect_ended(process, "after the fourth press")


def still_up_when_an_output_comes(run, process):
    """Where the compositor adds outputs while it runs: one added, its cover shown, and the saver
    still up after the input sent before (see still_up_after_an_output_came)."""
    if run.adapter.can_add_output:
        right = max(o.rect[0] + o.rect[2] for o in run.desktop.outputs())
        still_up_after_an_output_came(run.desktop, process, run, right)


def moves(run):
    """The pointer rests where it last moved over no X window, as over a Wayland window: Xwayland
    does not know that place; each adapter says which move ends the saver (moves_that_end). The
    compositor's own client counts four on every desktop."""
    outputs = run.desktop.outputs()
    primary = next(o for o in outputs if o.primary)
    left, top, width, height = primary.rect
    run.pointer_to(left + width // 5, top + height // 5, over_x_window=False)
    process, _ = run.start_saver()
    moves_that_end = run.adapter.moves_that_end(run.on_x)
    check_pointer_hidden_at_rest(run)
    # Across every output when there are several: the last moves go to the others.
    spots = [(left + width // 4, top + height // 4), (left + width // 3, top + height // 3)]
    for o in outputs:
        if not o.primary:
            spots.append((o.rect[0] + o.rect[2] // 2, o.rect[1] + o.rect[3] // 2))
    while len(spots) < moves_that_end:
        spots.append((left + width // 2 + 40 * len(spots), top + height // 4))
    for n, (x, y) in enumerate(spots[:moves_that_end - 1]):
        run.pointer_to(x, y)
        run.expect_up(process, f"after move {n + 1}")
    still_up_when_an_output_comes(run, process)
    run.pointer_to(*spots[moves_that_end - 1])
    run.expect_ended(process, f"after move {moves_that_end}")


def started_when_idle(run):
    """The desktop's idle launcher starts the saver once idle, a key ends it, and the next idle
    period starts it again."""
    if run.adapter.idle_launcher == "tavolune-idle":
        launcher = run.reachable(run.options.idle_launcher)
        # Its saver is the program beside it, as installed.
        check(os.path.dirname(launcher) == os.path.dirname(run.program), "programs apart")
        # The session is idle from the start: a watch added while idle fires at once.
        launcher_process = run.desktop.run([launcher, "2"], env=X_ONLY,
                                           label="tavolune-idle")
        what = "tavolune-idle"
    else:
        saver = f"{run.program} /S" if run.native else f"env -u WAYLAND_DISPLAY {run.program} /S"
        launcher_process = run.desktop.run(["swayidle", "-w", "timeout", "1", saver],
                                           label="swayidle")
        what = "swayidle"
    for period in (1, 2):
        saver = wait_until(f"the saver started by {what} (idle period {period})",
                           lambda: savers_of(run.desktop), interval=0.2)
        check(len(saver) == 1, f"{len(saver)} savers running in idle period {period}")
        check(launcher_process.running(), f"{what} ended: {launcher_process.stderr()[-2000:]}")

        class Running:
            pid = saver[0]

            def running(self):
                return alive(self.pid)

            def stderr(self):
                return ""
        run.wait_saver_up(Running())
        run.desktop.key("Escape")
        wait_until("the idle-started saver to end", lambda: not alive(saver[0]))


def scaled_shows_what_unscaled_shows(run):
    """KWin with one output of 1920x1080 pixels, unscaled, at scale 2 (960x540 of the layout's
    pixels) and at scale 1.5 (1280x720, through wp_fractional_scale_v1): the saver, natively, draws
    at the output's own pixels, so its text stands as high, where it stood, and as sharp."""
    shots = {}
    for scale in (1, 2, 1.5):
        with run.session(width=round(1920 / scale), height=round(1080 / scale), scale=scale) as kwin:
            run.on(kwin)
            process, image = run.start_saver()
            check((image.width, image.height) == (1920, 1080),
                  f"the output at scale {scale} has {image.width}x{image.height} pixels")
            shots[scale] = image
            kwin.key("Escape")
            run.expect_ended(process, "after a key")
    for scale in (2, 1.5):
        check_same_text(shots[1], shots[scale], f"KWin at scale 1 and at scale {scale}")


def savers_of(desktop):
    found = []
    for pid in desktop.user.processes():
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                argv = f.read().split(b"\0")
        except FileNotFoundError:
            continue
        if os.path.basename(argv[0]) == b"tavolune" and b"/S" in argv and alive(pid):
            found.append(pid)
    return found


# ---------------------------------------------------------------------------------------------
# What the outputs show

def box_of(output):
    return (0, 0, output.rect[2], output.rect[3])


def colour_count(image, rgb, step=4):
    return sum(1 for y in range(0, image.height, step) for x in range(0, image.width, step)
               if image.pixel(x, y) == rgb)


def is_coloured(r, g, b):
    """A saturated colour: neither the saver's black and grey nor the desktop's grey."""
    return max(r, g, b) - min(r, g, b) > 60


def coloured_box(image):
    """The box (left, top, right, bottom) of the saturated pixels of `image`."""
    xs, ys = [], []
    for y in range(0, image.height, 2):
        for x in range(0, image.width, 2):
            if is_coloured(*image.pixel(x, y)):
                xs.append(x)
                ys.append(y)
    check(xs, "nothing coloured to cover")
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def wait_for_saver_on(session, output, s, what):
    """Screenshots `output` until it shows the saver whole: the picture stretched to it, the
    countdown centred, and no pixel of the panel; returns that screenshot."""
    last = []

    def shown():
        image = session.screenshot(output.name)
        try:
            check_saver_in(image, box_of(output), Image.from_file(s.backdrop), f"{what} on {output.name}")
            check(colour_count(image, BAR_RGB) == 0, f"the panel shows through on {output.name}")
        except Failure as failure:
            last[:] = [failure]
            return None
        return image

    try:
        return wait_until(f"the saver drawn on {output.name}", shown, interval=0.1)
    except HarnessError as error:
        raise Failure(f"{error}; last seen: {last[0] if last else 'nothing'}")


def wait_for_black(session, name):
    """`name` covered black (a new output's cover can take seconds to reach a headless capture)."""
    try:
        return wait_until(f"{name} covered black", lambda: (lambda image: image if dark_everywhere(image)
                                                            else None)(session.screenshot(name)),
                          interval=0.1)
    except HarnessError as error:
        raise Failure(str(error)) from error


def start_in(session, s):
    program = session.install(s.program_file, "tavolune")
    return session.run([program, "/S"], label="tavolune")


def wait_desktop_back(session, output):
    """The saver's surfaces gone from `output`: the desktop shows again."""
    wait_until(f"the desktop back on {output.name}",
               lambda: colour_count(session.screenshot(output.name), DESKTOP_RGB) > 0)


def still_up_after_an_output_came(session, saver, s, x):
    """Adds an output right of the others and waits for its cover. The compositor sends the new
    output to the saver after every input event sent before: once the cover shows, the saver has
    seen them all, and must still be up."""
    name = session.add_output(640, 480, x, 0)

    def covered_or_ended():
        if not saver.running():
            return "ended"
        image = session.screenshot(name)
        return image if dark_everywhere(image) else None

    try:
        seen = wait_until(f"{name} covered black", covered_or_ended, interval=0.1)
    except HarnessError as error:
        raise Failure(str(error)) from error
    check(seen != "ended", f"the saver ended before {name} came: {saver.stderr()[-1000:]!r}")
    s.save(seen, f"{name}-added-covered")
    return name


# ---------------------------------------------------------------------------------------------
# Scenarios in sessions of their own (sway's panel, its outputs as the scenario sets them)

def above_the_panel_a_key_ends_it(s):
    with s.session(bar=True) as session:
        [output] = session.outputs()
        s.save(wait_until("the panel", lambda: (lambda image: image if colour_count(
            image, BAR_RGB) > 0 else None)(session.screenshot())), "panel-before")
        saver = start_in(session, s)
        s.save(wait_for_saver_on(session, output, s, "one output"), "above-the-panel")
        session.key("a")
        s.expect_ended(saver, "after a key")
        wait_desktop_back(session, output)


def a_key_ends_it_above_an_overlay_holding_the_keyboard(s):
    with s.session() as session:
        [output] = session.outputs()
        # The wlroots example: a coloured square in the middle of the overlay layer that takes the
        # keyboard (its colour changes as it runs).
        session.run(["/usr/lib/wlroots/layer-shell", "-l", "overlay", "-k", "exclusive"], label="overlay")
        centre = (output.rect[2] // 2, output.rect[3] // 2)
        wait_until("the overlay's square", lambda: is_coloured(*session.screenshot(
            output.name).pixel(*centre)), interval=0.1)
        before = session.screenshot(output.name)
        s.save(before, "overlay-before")
        square = coloured_box(before)
        saver = start_in(session, s)
        wait_for_saver_on(session, output, s, "above the overlay")
        # Where the square was, the saver shows its black and its grey text only.
        try:
            image = wait_until("the square covered", lambda: (lambda image: image if not any(
                is_coloured(*image.pixel(x, y)) for y in range(square[1], square[3], 4)
                for x in range(square[0], square[2], 4)) else None)(
                    session.screenshot(output.name)), interval=0.1)
        except HarnessError as error:
            s.save(session.screenshot(output.name), "overlay-above-the-saver")
            raise Failure(f"the overlay's square {square} stays above the saver") from error
        s.save(image, "above-the-overlay")
        session.key("a")
        s.expect_ended(saver, "after a key")


def an_output_added_while_it_runs_is_covered(s):
    with s.session(bar=True) as session:
        [output] = session.outputs()
        saver = start_in(session, s)
        wait_for_saver_on(session, output, s, "one output")
        name = session.add_output(800, 600, output.rect[2], 0)
        wait_for_black(session, name)
        s.save(session.screenshot(), "output-added")
        # The first output keeps the saver, whole.
        wait_for_saver_on(session, output, s, "the first output, after another came")
        saver.signal(signal.SIGTERM)
        s.expect_ended(saver, "after SIGTERM")
        wait_desktop_back(session, output)


def stretch_misses(image, picture, rows, step=2, slack=2):
    """The pixels of `image` (in `rows`, every `step`-th) that no stretch of the whole `picture` to
    `image`'s size gives: each must lie between the darkest and the brightest of the four picture
    pixels around the point it samples, as a bilinear filter (the saver's pixman, a compositor's
    GL) and a nearest one (a compositor's pixman) both give."""
    scale_x, scale_y = picture.width / image.width, picture.height / image.height
    misses = []
    for y in rows[::step]:
        v = max((y + 0.5) * scale_y - 0.5, 0)
        y0 = min(int(v), picture.height - 1)
        y1 = min(y0 + 1, picture.height - 1)
        for x in range(0, image.width, step):
            u = max((x + 0.5) * scale_x - 0.5, 0)
            x0 = min(int(u), picture.width - 1)
            x1 = min(x0 + 1, picture.width - 1)
            around = (picture.pixel(x0, y0), picture.pixel(x1, y0), picture.pixel(x0, y1),
                      picture.pixel(x1, y1))
            shown = image.pixel(x, y)
            for c in range(3):
                if not min(p[c] for p in around) - slack <= shown[c] <= max(p[c] for p in around) + slack:
                    misses.append((x, y, shown, around))
                    break
    return misses


def the_picture_is_the_whole_stretch(s):
    """Away from the text every pixel of the saver's output is one a smooth stretch of the whole
    picture gives it (whether the saver stretches it or has the compositor scale it)."""
    with s.session() as session:
        [output] = session.outputs()
        saver = start_in(session, s)
        image = wait_for_saver_on(session, output, s, "one output")
        text = countdown_band(image, box_of(output))
        # The text and a margin for its antialiasing; the greeting's line above it too.
        line = text[3] - text[1]
        rows = [y for y in range(image.height) if not text[1] - 2 * line - 12 <= y < text[3] + 12]
        misses = stretch_misses(image, Image.from_file(s.backdrop), rows)
        check(not misses, f"{len(misses)} pixels no stretch of the picture gives, first "
                          f"(x, y, shown, the picture's around it) {misses[:1]}")
        session.key("a")
        s.expect_ended(saver, "after a key")


def scale_two_shows_what_scale_one_shows(s):
    """The same 1920x1080 output at scale 1 and at scale 2: the saver draws at the output's own
    pixels, so its text stands as high, where it stood, and as sharp (no 2x2 blocks of a picture
    drawn at half the size and scaled up)."""
    shots = {}
    for scale in (1, 2):
        with s.session(outputs=((1920, 1080, scale),)) as session:
            [output] = session.outputs()
            session.move_pointer(10, 10)
            saver = start_in(session, s)

            def shown():
                image = session.screenshot(output.name)
                try:
                    check_saver_in(image, (0, 0, image.width, image.height),
                                   Image.from_file(s.backdrop), f"scale {scale}")
                except Failure:
                    return None
                return image
            try:
                image = wait_until(f"the saver at scale {scale}", shown, interval=0.1)
            except HarnessError as error:
                s.save(session.screenshot(output.name), f"scale-{scale}-not-up")
                raise Failure(f"{error}; it says: {saver.stderr()[-1000:]!r}") from error
            check((image.width, image.height) == (1920, 1080),
                  f"the output at scale {scale} has {image.width}x{image.height} pixels")
            shots[scale] = image
            s.save(image, f"scale-{scale}")
            session.key("a")
            s.expect_ended(saver, "after a key")
    check_same_text(shots[1], shots[2], "scale 1 and scale 2")


def a_name_in_three_scripts_drawn_in_order(s):
    """A name of a Chinese, a Hebrew and an Arabic word: each drawn from a font that has it, and in
    the visual order of a left-to-right line, the right-to-left run of the last two reversed
    ("Welcome 你好 مرحبا שלום."). Each word drawn alone, in a greeting of its own, is found whole
    in the line, and where it must stand."""
    chinese, hebrew, arabic = "\u4f60\u597d", "\u05e9\u05dc\u05d5\u05dd", "\u0645\u0631\u062d\u0628\u0627"
    with s.session() as session:
        [output] = session.outputs()

        def greeting(name, what):
            session.set_name(name)
            saver = start_in(session, s)
            image = wait_for_saver_on(session, output, s, f"greeting {what}")
            s.save(image, what)
            session.key("a")
            s.expect_ended(saver, "after a key")
            return image
        line = greeting(f"{chinese} {hebrew} {arabic}", "three-scripts")
        countdown = countdown_band(line, box_of(output))
        height = countdown[3] - countdown[1]
        box = (0, max(countdown[1] - 3 * height, 0), output.rect[2], countdown[1] - 2)
        words = [(word, name_in_greeting(greeting(word, what), box))
                 for word, what in ((chinese, "chinese-alone"), (arabic, "arabic-alone"),
                                    (hebrew, "hebrew-alone"))]
        words_in_order(line, box, words)


# ---------------------------------------------------------------------------------------------
# A WAYLAND_DISPLAY that names no compositor, and no DISPLAY: no session needed

def run_alone(s, wayland_display, runtime_dir, with_runtime_dir=True):
    """The saver with only `wayland_display` to go to (and no XDG_RUNTIME_DIR unless
    `with_runtime_dir`); (status, stderr)."""
    home = os.path.join(runtime_dir, "home")
    os.makedirs(home, exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_CONFIG_HOME": os.path.join(home, ".config"), "WAYLAND_DISPLAY": wayland_display}
    if with_runtime_dir:
        env["XDG_RUNTIME_DIR"] = runtime_dir
    try:
        done = subprocess.run([s.program_file, "/S"], env=env, capture_output=True, text=True,
                              timeout=PATIENCE)
    except subprocess.TimeoutExpired as error:
        raise Failure(f"the saver still runs with WAYLAND_DISPLAY={wayland_display}") from error
    return done.returncode, done.stderr


def check_one_line(status, stderr, what):
    lines = stderr.splitlines()
    check(status == 1 and len(lines) == 1 and "WAYLAND_DISPLAY" in lines[0],
          f"with {what}: status {status} and {len(lines)} lines (one, naming WAYLAND_DISPLAY, "
          f"and status 1 expected): {stderr[-2000:]!r}")
    print(f"with {what}: {lines[0]}")


def a_dead_wayland_display_says_one_line(s):
    runtime_dir = tempfile.mkdtemp(prefix="tavolune-dead-wayland-")
    try:
        # A socket whose listener is gone: the file is there, no one answers.
        path = os.path.join(runtime_dir, "wayland-dead")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.close()
        check_one_line(*run_alone(s, "wayland-dead", runtime_dir), "a dead socket")
        check_one_line(*run_alone(s, "wayland-none", runtime_dir), "no socket at all")
        # A socket name is looked for in XDG_RUNTIME_DIR: without one, still one line.
        check_one_line(*run_alone(s, "wayland-dead", runtime_dir, with_runtime_dir=False),
                       "a socket name and no XDG_RUNTIME_DIR")
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)


def a_refusing_wayland_display_says_one_line(s):
    runtime_dir = tempfile.mkdtemp(prefix="tavolune-refusing-wayland-")
    path = os.path.join(runtime_dir, "wayland-refusing")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    stop = threading.Event()

    def hang_up():
        # Takes every connection and ends it at once, as a compositor that refuses clients does.
        listener.settimeout(0.2)
        while not stop.is_set():
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            connection.close()
    thread = threading.Thread(target=hang_up, daemon=True)
    thread.start()
    try:
        check_one_line(*run_alone(s, path, runtime_dir), "a socket that hangs up")
    finally:
        stop.set()
        thread.join()
        listener.close()
        shutil.rmtree(runtime_dir, ignore_errors=True)


def without_its_wayland_client_the_x11_one_or_one_line(s):
    """The program alone, its Wayland client module neither beside it nor installed: with no
    DISPLAY, one line naming WAYLAND_DISPLAY and status 1; with DISPLAY naming the session's
    Xwayland, the saver shows there, and a key ends it."""
    with s.session() as session:
        [output] = session.outputs()
        folder = os.path.join(session.work_dir, "alone")
        os.makedirs(folder, mode=0o755, exist_ok=True)
        program = os.path.join(folder, "tavolune")
        shutil.copyfile(s.program_file, program)
        os.chmod(program, 0o755)
        alone = session.run([program, "/S"], label="alone", env={"DISPLAY": None})
        check_one_line(alone.wait(PATIENCE), alone.stderr(), "no Wayland client module")
        xwayland = session.display_of_its_programs()
        check(xwayland, "sway gives its programs no DISPLAY")
        saver = session.run([program, "/S"], label="alone-on-xwayland", env={"DISPLAY": xwayland})
        s.save(wait_for_saver_on(session, output, s, "under Xwayland"), "xwayland")
        session.key("a")
        s.expect_ended(saver, "after a key")


def the_compositor_gone_ends_it(s):
    """The compositor ends while the saver runs: the saver ends too, at once, as a failure that
    says why in one line."""
    with s.session() as session:
        [output] = session.outputs()
        saver = start_in(session, s)
        wait_for_saver_on(session, output, s, "one output")
        compositors = session.programs("sway")
        check(compositors, "no sway process to end")
        for pid in compositors:
            os.kill(pid, signal.SIGKILL)
        try:
            wait_until("the saver to end with its compositor", lambda: not saver.running())
        except HarnessError as error:
            raise Failure(f"{error}; it says: {saver.stderr()[-1000:]!r}") from error
        code = saver.wait(PATIENCE)
        lines = saver.stderr().splitlines()
        check(code == 1 and len(lines) == 1,
              f"status {code} and {len(lines)} lines (1 and one expected): {saver.stderr()[-1000:]!r}")


# ---------------------------------------------------------------------------------------------
# The table: <compositor>.<way>.<scenario>

# scenario(run); `outputs`: the session the runner opens (None: the scenario opens its own).
Case = namedtuple("Case", "compositor way scenario outputs")
SCENARIOS = {}


def add(compositor, way, name, scenario, outputs=1):
    SCENARIOS[f"{compositor}.{way}.{name}"] = Case(compositor, way, scenario, outputs)


for scenario, name in (
        (above_the_panel_a_key_ends_it, "above_the_panel_a_key_ends_it"),
        (a_key_ends_it_above_an_overlay_holding_the_keyboard,
         "a_key_ends_it_above_an_exclusive_overlay"),
        (an_output_added_while_it_runs_is_covered, "an_output_added_is_covered"),
        (the_compositor_gone_ends_it, "the_compositor_gone_ends_it"),
        (the_picture_is_the_whole_stretch, "picture_is_the_whole_stretch"),
        (scale_two_shows_what_scale_one_shows, "scale_2_shows_what_scale_1_shows"),
        (a_name_in_three_scripts_drawn_in_order, "a_name_in_three_scripts_in_order"),
        (without_its_wayland_client_the_x11_one_or_one_line, "without_its_wayland_client_module")):
    add("sway", "native", name, scenario, outputs=None)
add("no_compositor", "native", "dead_wayland_display_one_line",
    a_dead_wayland_display_says_one_line, outputs=None)
add("no_compositor", "native", "refusing_wayland_display_one_line",
    a_refusing_wayland_display_says_one_line, outputs=None)
for desktop in ("sway", "kwin", "gnome"):
    for outputs in (1, 2):
        suffix = "" if outputs == 1 else ".two_outputs"
        add(desktop, "native", f"picture_and_key{suffix}", picture_and_key, outputs)
    add(desktop, "native", "presses", presses)
    add(desktop, "native", "moves", moves)
    # The compositor's own client where no X display is named (on GNOME: the full-screen toplevels,
    # which no compositor lets hide the pointer before its first event).
    add(desktop, "wayland_only", "presses", presses)
    add(desktop, "wayland_only", "moves", moves)
    for outputs in (1, 2):
        suffix = "" if outputs == 1 else ".two_outputs"
        add(desktop, "xwayland", f"picture_and_key{suffix}", picture_and_key, outputs)
for desktop in ("sway", "kwin"):
    add(desktop, "native", "moves.two_outputs", moves, 2)
add("sway", "native", "started_when_idle", started_when_idle)
for desktop in ("kwin", "gnome"):
    # sway's virtual pointer is for its native scenarios: under Xwayland its outputs and keys.
    add(desktop, "xwayland", "moves", moves)
    add(desktop, "xwayland", "presses", presses)
    add(desktop, "xwayland", "started_when_idle", started_when_idle)
add("kwin", "xwayland", "moves.two_outputs", moves, 2)
add("kwin", "native", "scaled_shows_what_unscaled_shows", scaled_shows_what_unscaled_shows, None)


def run_case(options, name):
    case = SCENARIOS[name]
    adapter = ADAPTERS[case.compositor]
    scenario_name = name.split(".", 2)[2]
    if scenario_name in adapter.cannot:
        raise Skipped(f"{case.compositor} cannot: {adapter.cannot[scenario_name]}")
    run = Run(options, name, adapter(options), case.way)
    if case.outputs is None:
        case.scenario(run)
        return
    with run.session(outputs=case.outputs) as desktop:
        case.scenario(run.on(desktop))


def main():
    parser = arguments(__doc__.splitlines()[0], "tavolune-wayland")
    parser.add_argument("--idle-launcher")
    parser.add_argument("--kwin-input")
    parser.add_argument("--virtual-pointer")
    options = parser.parse_args()
    if options.list:
        print("\n".join(SCENARIOS))
        return 0
    os.makedirs(options.out, exist_ok=True)
    return run_each(options.names or list(SCENARIOS), lambda name: run_case(options, name))


if __name__ == "__main__":
    sys.exit(main())
