"""sway headless for the tests: `WLR_BACKENDS=headless sway -c CONFIG` under `dbus-run-session`, as
a session user of its own (sway refuses root; see support.compositor for the interface).

- Outputs: one 1280x800 by default, or `outputs` ((width, height[, scale]), ...) placed left to
  right, each where the config puts it before the session starts; more with `add_output` (`swaymsg
  create_output`). sway names no primary output: the first is the one a client takes for it. A
  scaled output's rectangle is in layout pixels (its mode divided by the scale); its screenshot
  has the mode's pixels.
- A panel at the top of every output with `bar` (sway's own bar, in BAR_RGB); the desktop where
  nothing is drawn is DESKTOP_RGB.
- Xwayland: with `xwayland="force"` sway starts it at once and DISPLAY is it once it answers;
  wlroots looks for a free X display among the first 33 only, so on a machine running that many X
  servers there is none, and the session is skipped. With "enable" sway starts it only when an X
  client comes, and DISPLAY is the one sway gives the programs it starts (empty without one).
- Screenshots with grim; keys with wtype (a new virtual keyboard each time: without a delay
  before the key the client misses it).
- The pointer: a virtual pointer (tests/input/virtual_pointer.c, named by `virtual_pointer` or
  TAVOLUNE_VIRTUAL_POINTER), started at the first move or press; the headless seat has a pointer
  only while it runs."""

import json
import os
import re
import select
import subprocess

from support.base import PATIENCE, HarnessError, Skipped, wait_until
from support.compositor import Compositor, Output
from support.pixels import Image

BAR_COLOUR = "#20a020"
BAR_RGB = (0x20, 0xa0, 0x20)
DESKTOP_RGB = (63, 63, 63)
XWAYLAND_FAILED = "Failed to start Xwayland"


class Sway(Compositor):
    label = "sway"

    def __init__(self, outputs=((1280, 800),), bar=False, xwayland="force", virtual_pointer=None,
                 log_dir=None):
        if xwayland not in ("force", "enable"):
            raise HarnessError(f"sway's xwayland is force or enable, not {xwayland!r}")
        super().__init__(log_dir)
        self.initial_outputs = outputs
        self.bar = bar
        self.xwayland_mode = xwayland
        self.virtual_pointer = virtual_pointer or os.environ.get("TAVOLUNE_VIRTUAL_POINTER")
        self.pointer = None
        self.config = None
        self.ipc = None

    # -- start and stop

    def prepare(self):
        lines = [f"xwayland {self.xwayland_mode}"]
        self.initial_rects = []
        x = 0
        for i, (width, height, *scale) in enumerate(self.initial_outputs, start=1):
            factor = scale[0] if scale else 1
            lines.append(f"output HEADLESS-{i} resolution {width}x{height} position {x} 0"
                         f" scale {factor}")
            self.initial_rects.append((x, 0, int(width / factor), int(height / factor)))
            x += int(width / factor)
        if self.bar:
            # A panel of the top layer: a green strip along the top of every output.
            lines += ["bar {", "  position top", "  mode dock",
                      "  colors {", f"    background {BAR_COLOUR}", "  }", "}"]
        self.config = os.path.join(self.user.home, "sway.config")
        self.user.make_file(self.config, "\n".join(lines) + "\n")

    def session_env(self):
        return dict(super().session_env(), WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                    WLR_RENDERER="pixman", WLR_HEADLESS_OUTPUTS=str(len(self.initial_outputs)))

    def command(self):
        # sway names its Wayland socket itself: wayland-N in the runtime folder.
        return ["sway", "-c", self.config]

    def ready(self, address_file):
        if not self.process.running():
            raise HarnessError(f"sway ended: {self.process.stderr()[-3000:]}")
        names = os.listdir(self.user.runtime_dir)
        sockets = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
        ipc = [n for n in names if n.startswith("sway-ipc.")]
        if not (sockets and ipc and os.path.exists(address_file)
                and os.path.getsize(address_file) > 0):
            return False
        self.socket = sockets[0]
        self.ipc = os.path.join(self.user.runtime_dir, ipc[0])
        return True

    def started(self):
        # As sway gives it to the programs it starts (the saver asks for it under Xwayland).
        self.env["SWAYSOCK"] = self.ipc
        # Its outputs are placed once it answers with each of them where the config put it.
        wait_until("sway's outputs where the config puts them",
                   lambda: [o.rect for o in self.outputs()] == self.initial_rects)

    def xwayland(self):
        if self.xwayland_mode == "enable":
            return self.display_of_its_programs(), None
        if XWAYLAND_FAILED in self.process.stderr():
            raise Skipped("sway could not start Xwayland: "
                          + (self.process.stderr().strip().splitlines() or [""])[-1])
        try:
            return super().xwayland()
        except HarnessError:
            if XWAYLAND_FAILED in self.process.stderr():
                raise Skipped("sway could not start Xwayland (no free X display among the "
                              "first 33)")
            raise

    def display_of_its_programs(self):
        """The DISPLAY sway gives the programs it starts."""
        dump = os.path.join(self.user.home, "sway-env")
        self.swaymsg("exec", f"env > {dump}.part && mv {dump}.part {dump}")
        text = wait_until("the environment of sway's programs",
                          lambda: os.path.exists(dump) and open(dump).read())
        found = re.search(r"^DISPLAY=(.*)$", text, re.M)
        return found.group(1) if found else ""

    def __exit__(self, *exc):
        if self.pointer:
            try:
                self.pointer.stdin.close()
                self.pointer.wait(PATIENCE)
            except (OSError, subprocess.TimeoutExpired):
                self.pointer.kill()
            self.pointer = None
        super().__exit__(*exc)

    def swaymsg(self, *args, kind=None):
        argv = ["swaymsg", "-s", self.ipc] + (["-t", kind, "-r"] if kind else []) + list(args)
        done = subprocess.run(self.user.argv(argv, self.env), capture_output=True, text=True,
                              timeout=PATIENCE)
        if done.returncode != 0:
            raise HarnessError(f"swaymsg {' '.join(args)} failed: {done.stdout} {done.stderr}")
        return done.stdout

    # -- outputs and pictures

    def outputs(self):
        """The active outputs in sway's order, which is the order it announced them in."""
        listing = json.loads(self.swaymsg(kind="get_outputs"))
        active = [o for o in listing if o.get("active")]
        return [Output(o["name"], (o["rect"]["x"], o["rect"]["y"], o["rect"]["width"],
                                   o["rect"]["height"]), i == 0)
                for i, o in enumerate(active)]

    def layout_size(self):
        outputs = self.outputs()
        return (max(x + w for _, (x, _, w, _), _ in outputs),
                max(y + h for _, (_, y, _, h), _ in outputs))

    def screenshot(self, output=None):
        """One output's pixels, or the whole layout's."""
        argv = ["grim", "-t", "ppm"] + (["-o", output] if output else []) + ["-"]
        done = subprocess.run(self.user.argv(argv, self.env), capture_output=True,
                              timeout=PATIENCE)
        if done.returncode != 0:
            raise HarnessError(f"grim failed: {done.stderr.decode(errors='replace')}")
        return Image.from_ppm(done.stdout)

    def add_output(self, width, height, x, y):
        """A new headless output of `width` x `height` at `x`, `y`: its name, once it is there."""
        before = {o.name for o in self.outputs()}
        self.swaymsg("create_output")
        name = wait_until("the new output", lambda: next(
            (o.name for o in self.outputs() if o.name not in before), None))
        self.swaymsg(f"output {name} resolution {width}x{height} position {x} {y}")
        wait_until(f"{name} at {x},{y}", lambda: any(
            o.name == name and o.rect == (x, y, width, height) for o in self.outputs()))
        return name

    # -- input

    def key(self, name):
        """Presses and releases the key `name` (an XKB keysym name)."""
        argv = ["wtype", "-s", "1500", "-k", name]
        done = subprocess.run(self.user.argv(argv, self.env), capture_output=True, text=True,
                              timeout=PATIENCE)
        if done.returncode != 0:
            raise HarnessError(f"wtype failed: {done.stderr.strip()}")

    def _pointer(self):
        if self.pointer is None:
            if not self.virtual_pointer:
                raise HarnessError("no virtual pointer program (TAVOLUNE_VIRTUAL_POINTER)")
            program = self.install(self.virtual_pointer, "virtual_pointer")
            self.pointer = subprocess.Popen(self.user.argv([program], self.env),
                                            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                            stderr=subprocess.STDOUT, text=True, bufsize=1)
            self._answer("ready")
        return self.pointer

    def _command(self, line):
        self._pointer().stdin.write(line + "\n")
        self.pointer.stdin.flush()
        self._answer("ok")

    def _answer(self, expected):
        ready, _, _ = select.select([self.pointer.stdout], [], [], PATIENCE)
        if not ready:
            raise HarnessError(f"the virtual pointer did not answer in {PATIENCE:.0f} s")
        answer = self.pointer.stdout.readline().strip()
        if answer != expected:
            raise HarnessError(f"the virtual pointer answered {answer!r}, not {expected!r}")

    def move_pointer(self, x, y):
        """The pointer to `x`, `y` of the layout (whose top-left corner is 0, 0 here)."""
        width, height = self.layout_size()
        self._command(f"move {x} {y} {width} {height}")

    def press(self, button=1):
        """A button pressed and released: 1 (or "left"), 2 ("middle") or 3 ("right")."""
        number = {"left": 1, "middle": 2, "right": 3}.get(button, button)
        self._command(f"press {number}")
