"""Wayland compositors for the tests: `Sway`, a headless sway run as a user of the test's own (sway
refuses root) with a runtime folder of its own, and the interface every compositor of the tests
offers, so that the same scenarios run on each:

    with Sway(work_dir, log_dir, bar=True) as session:
        session.env                      the environment of a program run in the session
        session.outputs()                [Output(name, rect, primary)], rect = (x, y, w, h)
        session.screenshot(output=None)  an Image of one output or of the whole layout
        session.key("a")                 a key pressed and released
        session.move_pointer(x, y)       layout pixels
        session.press(button=1)
        session.add_output(w, h, x, y)   the new output's name, once it stands there
        session.run(argv, label=None)    a Process of the session's user
        session.install(program)         a copy the session's user may run, on its PATH
        session.programs(name)           the pids of the session user's programs called `name`

Nothing waits for a fixed time: each step waits for the state it made (an output placed, an input
event received by the compositor, a socket present).
"""

import json
import os
import pwd
import re
import select
import shutil
import subprocess
import tempfile
from collections import namedtuple

from support.base import PATIENCE, HarnessError, wait_until
from support.display import remove_stale_x_sockets
from support.pixels import Image
from support.processes import Process, alive, command_name, kill_all

Output = namedtuple("Output", "name rect primary")

USER_PREFIX = "tavolune-wl-"
# The panel's colour, and the desktop's where nothing is drawn (sway's own background).
BAR_COLOUR = "#20a020"
BAR_RGB = (0x20, 0xa0, 0x20)
DESKTOP_RGB = (63, 63, 63)


def _remove_stale_users():
    """Users a killed run made: their names carry the pid of that run, which is gone."""
    for entry in pwd.getpwall():
        found = re.fullmatch(re.escape(USER_PREFIX) + r"(\d+)", entry.pw_name)
        if found and not alive(int(found.group(1))):
            subprocess.run(["userdel", entry.pw_name], capture_output=True)


class SessionUser:
    """Who runs the compositor and the programs in it: as root, a user made for the test and
    removed afterwards, with `home` as its home; otherwise the user running the test."""

    def __init__(self, home):
        self.home = home
        self.name = None
        self.uid, self.gid = os.getuid(), os.getgid()

    def __enter__(self):
        os.makedirs(self.home, exist_ok=True)
        if os.getuid() == 0:
            _remove_stale_users()
            self.name = f"{USER_PREFIX}{os.getpid()}"
            made = subprocess.run(["useradd", "--home-dir", self.home, "--no-create-home",
                                   "--shell", "/bin/sh", "--user-group", self.name],
                                  capture_output=True, text=True)
            if made.returncode != 0:
                raise HarnessError(f"useradd failed: {made.stderr.strip()}")
            entry = pwd.getpwnam(self.name)
            self.uid, self.gid = entry.pw_uid, entry.pw_gid
        self.give(self.home)
        os.chmod(self.home, 0o700)
        return self

    def __exit__(self, *exc):
        if self.name:
            kill_all([int(p) for p in os.listdir("/proc") if p.isdigit() and self._owns(int(p))])
            removed = subprocess.run(["userdel", self.name], capture_output=True, text=True)
            if removed.returncode != 0:
                print(f"could not remove the test user {self.name}: {removed.stderr.strip()}")

    def _owns(self, pid):
        try:
            return os.stat(f"/proc/{pid}").st_uid == self.uid
        except FileNotFoundError:
            return False

    def give(self, path):
        if self.name:
            os.chown(path, self.uid, self.gid)

    def argv(self, argv, env):
        """`argv` run as the user with exactly the environment `env`."""
        clean = ["env", "-i", *[f"{k}={v}" for k, v in env.items()], *argv]
        if not self.name:
            return clean
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups", "--",
                *clean]


class Sway:
    """A headless sway with one 1280x800 output (more with `outputs`, each (width, height) placed
    left to right), a panel at the top when `bar`, Xwayland as sway starts it."""

    def __init__(self, log_dir, outputs=((1280, 800),), bar=False, virtual_pointer=None):
        self.log_dir = log_dir
        self.initial_outputs = outputs
        self.bar = bar
        self.virtual_pointer = virtual_pointer or os.environ.get("TAVOLUNE_VIRTUAL_POINTER")
        self.folder = None
        self.user = None
        self.process = None
        self.pointer = None
        self._processes = []
        self._display = None

    # --- the session ---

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
        remove_stale_x_sockets()  # sway's Xwayland looks for a free display
        self.folder = tempfile.mkdtemp(prefix="tavolune-sway-")
        os.chmod(self.folder, 0o755)
        self.user = SessionUser(os.path.join(self.folder, "home")).__enter__()
        self.bin = os.path.join(self.folder, "bin")
        os.makedirs(self.bin)
        os.chmod(self.bin, 0o755)
        self.runtime = os.path.join(self.user.home, "runtime")
        os.makedirs(self.runtime)
        self.user.give(self.runtime)
        os.chmod(self.runtime, 0o700)
        config = os.path.join(self.user.home, "config")
        lines = []
        self.initial_rects = []
        x = 0
        for i, (width, height) in enumerate(self.initial_outputs, start=1):
            lines.append(f"output HEADLESS-{i} resolution {width}x{height} position {x} 0")
            self.initial_rects.append((x, 0, width, height))
            x += width
        if self.bar:
            # A panel of the top layer: a green strip along the top of every output.
            lines += ["bar {", "  position top", "  mode dock",
                      "  colors {", f"    background {BAR_COLOUR}", "  }", "}"]
        with open(config, "w") as f:
            f.write("\n".join(lines) + "\n")
        self.user.give(config)
        self.base_env = {"HOME": self.user.home, "XDG_RUNTIME_DIR": self.runtime,
                         "PATH": f"{self.bin}:/usr/local/bin:/usr/bin:/bin", "LC_ALL": "C.UTF-8"}
        sway_env = {**self.base_env, "WLR_BACKENDS": "headless", "WLR_LIBINPUT_NO_DEVICES": "1",
                    "WLR_RENDERER": "pixman",
                    "WLR_HEADLESS_OUTPUTS": str(len(self.initial_outputs))}
        self.process = Process(self.user.argv(["sway", "-c", config], sway_env), None,
                               self.log_dir, "sway")
        socket = wait_until("sway's sockets", self._sockets, timeout=PATIENCE)
        self.wayland_display = socket
        self.base_env["WAYLAND_DISPLAY"] = socket
        # Its outputs are placed once it answers with each of them where the config put it.
        wait_until("sway's outputs where the config puts them",
                   lambda: [o.rect for o in self.outputs()] == self.initial_rects)

    def _sockets(self):
        if not self.process.running():
            raise HarnessError(f"sway ended: {self.process.stderr()[-2000:]}")
        names = os.listdir(self.runtime)
        wayland = [n for n in names if re.fullmatch(r"wayland-\d+", n)]
        ipc = [n for n in names if n.startswith("sway-ipc.")]
        if not (wayland and ipc):
            return None
        self.ipc = os.path.join(self.runtime, ipc[0])
        return wayland[0]

    def close(self):
        if self.pointer:
            try:
                self.pointer.stdin.close()
                self.pointer.wait(PATIENCE)
            except (OSError, subprocess.TimeoutExpired):
                self.pointer.kill()
            self.pointer = None
        for process in self._processes:
            process.stop()
        if self.process:
            self.process.stop()
        if self.user:
            self.user.__exit__(None, None, None)
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)

    @property
    def env(self):
        """For a program run in the session: WAYLAND_DISPLAY, XDG_RUNTIME_DIR and the DISPLAY of
        the session's Xwayland."""
        return {**self.base_env, "DISPLAY": self.x_display()}

    def x_display(self):
        """The DISPLAY of sway's Xwayland, as sway gives it to the programs it starts."""
        if self._display is None:
            dump = os.path.join(self.user.home, "sway-env")
            self.swaymsg("exec", f"env > {dump}.part && mv {dump}.part {dump}")
            text = wait_until("the environment of sway's programs",
                              lambda: os.path.exists(dump) and open(dump).read())
            found = re.search(r"^DISPLAY=(.*)$", text, re.M)
            self._display = found.group(1) if found else ""
        return self._display

    def swaymsg(self, *args, kind=None):
        argv = ["swaymsg", "-s", self.ipc] + (["-t", kind, "-r"] if kind else []) + list(args)
        done = subprocess.run(self.user.argv(argv, self.base_env), capture_output=True, text=True,
                              timeout=PATIENCE)
        if done.returncode != 0:
            raise HarnessError(f"swaymsg {' '.join(args)} failed: {done.stdout} {done.stderr}")
        return done.stdout

    def run(self, argv, label=None, env=None):
        """`argv` started as the session's user, in the session's environment (plus `env`); its
        output goes to LABEL.stderr in the log folder (LABEL: the program's name unless given)."""
        process = Process(self.user.argv(argv, {**self.env, **(env or {})}), None, self.log_dir,
                          label or os.path.basename(argv[0]))
        self._processes.append(process)
        return process

    def install(self, program, name=None):
        """A copy of `program` in a folder on the session's PATH (the build tree may be private to
        root); its path."""
        path = os.path.join(self.bin, name or os.path.basename(program))
        shutil.copy(program, path)
        os.chmod(path, 0o755)
        return path

    def programs(self, name):
        """The pids of the running programs of the session's user whose command is `name`."""
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit() and self.user._owns(int(entry)) and alive(int(entry)) and \
                    command_name(int(entry)) == name:
                found.append(int(entry))
        return found

    def own(self, path):
        """Makes `path` the session user's, for a file a program of the session must write."""
        self.user.give(path)

    # --- outputs and pictures ---

    def outputs(self):
        """The active outputs in sway's order, which is the order it announced them in. sway names
        no primary output: the first is the one a client takes for it."""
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
        done = subprocess.run(self.user.argv(argv, self.base_env), capture_output=True,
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

    # --- input ---

    def key(self, name):
        """Presses and releases the key `name` (an XKB keysym name): a new virtual keyboard, given
        time to be known before the key (without it the client misses the key)."""
        argv = ["wtype", "-s", "1500", "-k", name]
        done = subprocess.run(self.user.argv(argv, self.base_env), capture_output=True, text=True,
                              timeout=PATIENCE)
        if done.returncode != 0:
            raise HarnessError(f"wtype failed: {done.stderr.strip()}")

    def _pointer(self):
        if self.pointer is None:
            if not self.virtual_pointer:
                raise HarnessError("no virtual pointer program (TAVOLUNE_VIRTUAL_POINTER)")
            program = os.path.join(self.folder, "virtual_pointer")
            shutil.copy(self.virtual_pointer, program)
            os.chmod(program, 0o755)
            self.pointer = subprocess.Popen(self.user.argv([program], self.base_env),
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
        self._command(f"press {button}")
