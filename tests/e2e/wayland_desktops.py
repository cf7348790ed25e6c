#!/usr/bin/env python3
"""The saver on the Wayland desktops KWin, GNOME Shell and sway, headless, each scenario in a session
of its own (support.kwin, support.gnome, support.sway), under Xwayland (DISPLAY set,
WAYLAND_DISPLAY not):

- the picture and countdown on the primary output, black on every other; a key ends it;
- presses alone at a resting pointer: three leave it up, the fourth ends it;
- moves: three leave it up, the fourth ends it, also across outputs (on KWin the fifth: see
  moves());
- started when idle: swayidle on KWin, tavolune-idle on GNOME Shell, and again after the next idle
  period;
- natively, as the desktop starts programs (both WAYLAND_DISPLAY and DISPLAY set, the program
  choosing: on KWin its Wayland client's layer-shell overlays, on GNOME its X client under
  Xwayland, which hides the pointer at rest): the picture and black on one and two outputs, a key
  ends it, the fourth press or move does, and on GNOME no pointer shows at rest;
- the Wayland client alone (no DISPLAY; on GNOME its full-screen toplevels): the fourth press or
  move ends it;
- KWin at scale 2 and 1.5 shows what KWin unscaled shows on an output of the same pixels.

Run:  wayland_desktops.py --program build/linux/tavolune --backdrop assets/backdrop.bmp
          --idle-launcher build/linux/tavolune-idle --kwin-input build/linux/tests/input/tavolune_kwin_input
          --out DIR NAME...            (--list prints the names)
"""

import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support.backends import NativeLinux  # noqa: E402
from support.base import PATIENCE, Failure, HarnessError, check, wait_until  # noqa: E402
from support.compositor import handled_all_sent  # noqa: E402
from support.gnome import GnomeShell  # noqa: E402
from support.kwin import KWin  # noqa: E402
from support.pixels import (Image, check_same_text, check_saver_in, countdown_band,  # noqa: E402
                            extent, is_gold)
from support.processes import alive  # noqa: E402
from support.sessions import arguments, run_each  # noqa: E402
from support.sway import Sway  # noqa: E402
from support.watch import Watcher  # noqa: E402


class Run:
    """What a scenario holds: the compositor, the programs' paths, where screenshots go."""

    def __init__(self, desktop, options, name, way="xwayland"):
        self.desktop, self.options, self.name = desktop, options, name
        # "xwayland": under Xwayland, as an X client with no compositor named to it; "native": as
        # the desktop starts programs, both named, the program choosing; "wayland_only": the
        # compositor's client (KWin: a layer-shell overlay; GNOME: a full-screen toplevel) with no
        # X display named.
        self.way = way
        self.native = way != "xwayland"
        self.on_x = not self.native  # whether the saver's windows are X windows (known once up)
        self.shots = 0
        self.program = self.reachable(options.program)

    def reachable(self, path):
        """A copy of `path` in the session's work folder, which the session user can reach
        wherever the build tree is."""
        return self.desktop.install(path)

    def save(self, image, what):
        self.shots += 1
        os.makedirs(self.options.out, exist_ok=True)
        image.save_png(os.path.join(self.options.out, f"{self.name}.{self.shots}.{what}.png"))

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

        def painted():
            if not process.running():
                raise Failure(f"the saver ended at once: {process.stderr()[-2000:]}")
            image = self.desktop.screenshot(primary.name)
            gold = extent(image, is_gold)
            # The picture spans most of the output (a panel's gold icon does not).
            if not countdown_band(image) or not gold or gold[2] - gold[0] < image.width // 2:
                return None
            return image
        try:
            image = wait_until("the saver's picture and countdown on the primary output", painted,
                               interval=0.2)
        except HarnessError as error:
            self.save(self.desktop.screenshot(), "not-up")
            raise Failure(f"{error}; the program's stderr: {process.stderr()[-2000:]}")
        self.save(image, f"primary-{primary.name}")
        check_saver_in(image, (0, 0, image.width, image.height),
                       Image.from_file(self.options.backdrop), f"output {primary.name}")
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
        code = self.desktop.button_code("left")
        if not self.on_x:
            for down in (True, False):
                self.desktop.button(code, down)
            return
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
    if not isinstance(run.desktop, GnomeShell) or run.way == "wayland_only":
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


def dark_everywhere(image):
    return all(max(image.pixel(x, y)) < 24 for y in range(0, image.height, 8)
               for x in range(0, image.width, 8))


# ---------------------------------------------------------------------------------------------
# Scenarios: each takes a Run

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
    run.press()
    run.expect_ended(process, "after the fourth press")


def moves(run):
    """The pointer rests where it last moved over no X window, as over a Wayland window: Xwayland
    does not know that place. GNOME tells it as the saver's window appears, and the fourth move
    ends the saver; KWin tells it only with the pointer's next movement, which the saver must take
    for the resting place, so there the fifth does. The compositor's own client counts four on
    every desktop."""
    outputs = run.desktop.outputs()
    primary = next(o for o in outputs if o.primary)
    left, top, width, height = primary.rect
    run.pointer_to(left + width // 5, top + height // 5, over_x_window=False)
    process, _ = run.start_saver()
    moves_that_end = 5 if isinstance(run.desktop, KWin) and run.on_x else 4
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
    run.pointer_to(*spots[moves_that_end - 1])
    run.expect_ended(process, f"after move {moves_that_end}")


def started_when_idle(run):
    """The desktop's idle launcher starts the saver once idle, a key ends it, and the next idle
    period starts it again."""
    if isinstance(run.desktop, GnomeShell):
        launcher = run.reachable(run.options.idle_launcher)
        # Its saver is the program beside it, as installed.
        check(os.path.dirname(launcher) == os.path.dirname(run.program), "programs apart")
        # The session is idle from the start: a watch added while idle fires at once.
        launcher_process = run.desktop.run([launcher, "2"], env=X_ONLY,
                                           label="tavolune-idle")
        what = "tavolune-idle"
    else:
        launcher_process = run.desktop.run(
            ["swayidle", "-w", "timeout", "1", f"env -u WAYLAND_DISPLAY {run.program} /S"],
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


def scaled_shows_what_unscaled_shows(options, name):
    """KWin with one output of 1920x1080 pixels, unscaled, at scale 2 (960x540 of the layout's
    pixels) and at scale 1.5 (1280x720, through wp_fractional_scale_v1): the saver, natively, draws
    at the output's own pixels, so its text stands as high, where it stood, and as sharp."""
    shots = {}
    for scale in (1, 2, 1.5):
        log_dir = os.path.join(options.out, "logs", f"{name}.{scale}")
        os.makedirs(log_dir, exist_ok=True)
        with KWin(width=round(1920 / scale), height=round(1080 / scale), scale=scale,
                  log_dir=log_dir) as kwin:
            run = Run(kwin, options, f"{name}.scale-{scale}", way="native")
            process, image = run.start_saver()
            check((image.width, image.height) == (1920, 1080),
                  f"the output at scale {scale} has {image.width}x{image.height} pixels")
            shots[scale] = image
            kwin.key("Escape")
            run.expect_ended(process, "after a key")
    for scale in (2, 1.5):
        check_same_text(shots[1], shots[scale], f"KWin at scale 1 and at scale {scale}")


# Scenarios that start their own sessions: each takes the options and its name.
OWN_SESSIONS = {"kwin.native.scaled_shows_what_unscaled_shows": scaled_shows_what_unscaled_shows}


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


DESKTOPS = {
    "kwin": lambda outputs, log: KWin(outputs=outputs, log_dir=log),
    "gnome": lambda outputs, log: GnomeShell(monitors=outputs, log_dir=log),
    "sway": lambda outputs, log: Sway(outputs=((1280, 800), (800, 600))[:outputs], log_dir=log),
}

SCENARIOS = {}
for desktop in ("kwin", "gnome"):
    for outputs in (1, 2):
        suffix = "" if outputs == 1 else ".two_outputs"
        SCENARIOS[f"{desktop}.xwayland.picture_and_key{suffix}"] = (desktop, outputs,
                                                                    picture_and_key)
        if desktop != "gnome" or outputs == 1:
            SCENARIOS[f"{desktop}.xwayland.moves{suffix}"] = (desktop, outputs, moves)
    SCENARIOS[f"{desktop}.xwayland.presses"] = (desktop, 1, presses)
    SCENARIOS[f"{desktop}.started_when_idle"] = (desktop, 1, started_when_idle)
    for outputs in (1, 2):
        suffix = "" if outputs == 1 else ".two_outputs"
        SCENARIOS[f"{desktop}.native.picture_and_key{suffix}"] = (desktop, outputs,
                                                                  picture_and_key, "native")
    SCENARIOS[f"{desktop}.native.presses"] = (desktop, 1, presses, "native")
    SCENARIOS[f"{desktop}.native.moves"] = (desktop, 1, moves, "native")
    # The compositor's own client where no X display is named (on GNOME: the full-screen toplevels,
    # which no compositor lets hide the pointer before its first event).
    SCENARIOS[f"{desktop}.wayland_only.presses"] = (desktop, 1, presses, "wayland_only")
    SCENARIOS[f"{desktop}.wayland_only.moves"] = (desktop, 1, moves, "wayland_only")
SCENARIOS["kwin.native.moves.two_outputs"] = ("kwin", 2, moves, "native")
# sway's pointer is for the native scenarios (wayland_scenarios.py): here its outputs and keys.
SCENARIOS["sway.xwayland.picture_and_key"] = ("sway", 1, picture_and_key)
SCENARIOS["sway.xwayland.picture_and_key.two_outputs"] = ("sway", 2, picture_and_key)


def main():
    parser = arguments(__doc__.splitlines()[0], "tavolune-wayland-desktops")
    parser.add_argument("--idle-launcher")
    parser.add_argument("--kwin-input")
    options = parser.parse_args()
    if options.list:
        print("\n".join([*SCENARIOS, *OWN_SESSIONS]))
        return 0
    if options.kwin_input:
        os.environ["TAVOLUNE_KWIN_INPUT"] = os.path.abspath(options.kwin_input)

    def run_one(name):
        if name in OWN_SESSIONS:
            OWN_SESSIONS[name](options, name)
            return
        desktop_name, outputs, scenario, *way = SCENARIOS[name]
        log_dir = os.path.join(options.out, "logs", name)
        os.makedirs(log_dir, exist_ok=True)
        with DESKTOPS[desktop_name](outputs, log_dir) as desktop:
            scenario(Run(desktop, options, name, way=way[0] if way else "xwayland"))
    return run_each(options.names or [*SCENARIOS, *OWN_SESSIONS], run_one)


if __name__ == "__main__":
    sys.exit(main())
