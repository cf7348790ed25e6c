"""What assistive technology (a screen reader) is told of a program's windows, on a display of the
tests; the backend adapters' `assistive_technology(display)` gives one of these, used as a context
manager:

    program_env()              what the program must be started with to tell it
    controls(process, caption) the controls of the program's window of that caption, in the order
                               a screen reader walks them: [{"role": R, "name": N, "reported": W},
                               ...], the roles as AT-SPI names them ("label", "text", "push
                               button"; None where the layer tells none), W what was reported, in
                               words; [] while the window is not to be seen there

`AtSpi`, for the Linux program: an accessibility bus of the test's own (a private session bus with
the AT-SPI bus launcher on it, which starts the accessibility bus and, when first asked, its
registry), the environment that has a Qt program show itself there without a desktop asking for
it, and the whole tree of accessible objects as AT-SPI reports it (`tree`: support/atspi_tree.py,
run with a Python that has pyatspi). Everything it starts runs in one session of processes, all
ended on close.

`Oleacc`, for a Windows program under Wine: Active Accessibility's objects of the window's child
controls (tests/win32/accessible_names.cpp, run in the program's prefix and session)."""

import json
import os
import subprocess
import sys

from support.base import PATIENCE, HarnessError, Skipped, wait_until
from support.processes import Process, kill_all, session_members
from support.wine import run_quietly

HERE = os.path.dirname(os.path.abspath(__file__))
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

SESSION_BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""


def python_with_atspi():
    """A Python that has pyatspi (Debian: python3-pyatspi): this one, or Debian's."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import pyatspi"], capture_output=True).returncode == 0:
            return candidate
    raise Skipped("no Python with pyatspi (Debian: python3-pyatspi)")


class AtSpi:
    """A session bus in `folder` and the accessibility bus launched from it, for programs on the
    X display `display_name`."""

    def __init__(self, folder, display_name):
        self.folder, self.display_name = folder, display_name
        self.socket = os.path.join(folder, "session-bus")
        self.address = "unix:path=" + self.socket
        self.python = None
        self._bus = self._launcher = None

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def base_env(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "AT_SPI_"))}
        env.update({"DISPLAY": self.display_name, "DBUS_SESSION_BUS_ADDRESS": self.address})
        return env

    def _start(self):
        if not os.access(BUS_LAUNCHER, os.X_OK):
            raise Skipped(f"no {BUS_LAUNCHER} (Debian: at-spi2-core)")
        self.python = python_with_atspi()
        os.makedirs(self.folder, exist_ok=True)
        config = os.path.join(self.folder, "session-bus.conf")
        with open(config, "w") as f:
            f.write(SESSION_BUS_CONFIG.format(socket=self.socket))
        # It prints its address once it listens.
        self._bus = Process(["dbus-daemon", f"--config-file={config}", "--nofork",
                             "--print-address=1"], self.base_env(), self.folder, "session-bus")
        wait_until("the private session bus", lambda: "unix:" in self._bus.stdout() or
                   not self._bus.running(), interval=0.05)
        if not self._bus.running():
            raise HarnessError(f"dbus-daemon ended: {self._bus.stderr()}")
        # It starts the accessibility bus at once, rather than when a client first asks; the
        # accessibility bus starts the registry when a client first asks for it.
        self._launcher = Process([BUS_LAUNCHER, "--launch-immediately"], self.base_env(),
                                 self.folder, "at-spi-bus-launcher")
        wait_until("the accessibility bus", self._a11y_address, interval=0.05)

    def _a11y_address(self):
        if not self._launcher.running():
            raise HarnessError(f"at-spi-bus-launcher ended: {self._launcher.stderr()}")
        done = subprocess.run(["dbus-send", "--session", "--print-reply=literal",
                               "--dest=org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                              env=self.base_env(), capture_output=True, text=True,
                              timeout=PATIENCE)
        return done.returncode == 0 and done.stdout.strip().startswith("unix:")

    def program_env(self):
        """What a Qt program needs to show itself on this bus: the session bus, and the bridge on
        whether or not a screen reader asked for it."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address, "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def tree(self, pid):
        """The accessible objects of the application of process `pid` (see atspi_tree.py), [] while
        it is not on the bus."""
        done = subprocess.run([self.python, os.path.join(HERE, "atspi_tree.py"), str(pid)],
                              env=self.base_env(), capture_output=True, text=True,
                              timeout=3 * PATIENCE)
        if done.returncode != 0:
            raise HarnessError(f"atspi_tree.py failed: {done.stderr.strip()}")
        return json.loads(done.stdout)

    def controls(self, process, caption):
        tree = self.tree(process.pid)
        window = next((n for n in tree if len(n["path"]) == 1 and n["name"] == caption), None)
        if window is None:
            return []
        return [{"role": n["role"], "name": n["name"], "reported": f"{n['role']} {n['name']!r}"}
                for n in tree if len(n["path"]) == 2 and n["path"][0] == window["path"][0]]

    def close(self):
        """Ends the buses and all they started (the registry included), and waits until they are
        gone."""
        members = []
        for process in (self._launcher, self._bus):
            if process is not None:
                members += session_members(process.pid)
        kill_all(members)
        for process in (self._launcher, self._bus):
            if process is not None:
                process.stop()
        self._launcher = self._bus = None


def outline(tree):
    """The tree as lines, indented by depth: role, name, description, relations, focus."""
    lines = []
    for node in tree:
        line = "  " * len(node["path"]) + f"{node['role']} name={node['name']!r}"
        if node["description"]:
            line += f" description={node['description']!r}"
        for kind, targets in sorted(node["relations"].items()):
            line += f" {kind.replace(' ', '-')}={targets}"
        if "focused" in node["states"]:
            line += " (focused)"
        lines.append(line)
    return "\n".join(lines)


# Active Accessibility's roles (oleacc.h) by the names AT-SPI gives the same roles.
OLEACC_ROLES = {41: "label", 42: "text", 43: "push button"}
# The role of an object for a window's client area that oleacc knows nothing more of.
ROLE_SYSTEM_CLIENT = 10
# tests/win32/accessible_names.cpp: no shown window has the caption.
NO_SUCH_WINDOW = 3


class Oleacc:
    """The program `probe` (tests/win32/accessible_names.cpp) run with `env`: the prefix and
    display of the program under test, so that it shares its session."""

    def __init__(self, probe, env):
        self.probe, self.env = probe, env

    def __enter__(self):
        if not self.probe or not os.path.exists(self.probe):
            raise HarnessError(f"no program that reads Active Accessibility's objects: {self.probe}")
        return self

    def __exit__(self, *exc):
        pass

    def program_env(self):
        return {}

    def controls(self, process, caption):
        """As the module says; a role oleacc gives only as a client area (ROLE_SYSTEM_CLIENT, no
        more: Wine 8 has no object of its own for static and button controls) is None."""
        code, output, errors = run_quietly(["wine", self.probe, caption], self.env)
        if code == NO_SUCH_WINDOW:
            return []
        if code != 0:
            raise HarnessError(f"{os.path.basename(self.probe)} failed ({code}): {errors.strip()}")
        controls = []
        for line in output.replace("\r\n", "\n").strip().splitlines():
            control = json.loads(line)
            role = control["role"]
            controls.append({
                "role": None if role == ROLE_SYSTEM_CLIENT else OLEACC_ROLES.get(role, f"role {role}"),
                "name": control["name"],
                "reported": f"{control['class']} {control['text']!r}: name {control['name']!r}, "
                            f"role {role} ({control['role_text']})"})
        return controls
