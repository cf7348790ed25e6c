"""GNOME Shell headless for the tests: `gnome-shell --headless --wayland --virtual-monitor WxH`
under `dbus-run-session`, as a session user of its own (see support.compositor for the interface).

- GNOME Shell asks logind on the system bus when /run/systemd/seats exists: with no system bus
  running it fails to start, so the session gets a bus of its own as its "system" bus
  (DBUS_SYSTEM_BUS_ADDRESS), where no one answers.
- It starts in the overview: OverviewActive is turned off over D-Bus. The top-left corner opens
  the overview again, so the pointer is kept out of it.
- Screenshots: org.gnome.Shell.Screenshot, which GNOME Shell answers only to a caller that owns
  one of the names of its screenshot tools: the bus agent owns org.gnome.Screenshot.
- Input: mutter's RemoteDesktop API, one session for the whole run. Without a screen cast stream
  there are relative pointer motions only: the pointer is pushed to the bottom-right corner, where
  it stops, and moved from there. The first event of its pointer and of its keyboard is lost: a
  warm-up of each is sent first.
- The start-up banner ("Screen Lock disabled") is marked as shown before the shell starts.
- Its Xwayland needs the XAUTHORITY file named by its -auth argument.
- Outputs: org.gnome.Mutter.DisplayConfig's logical monitors."""

import os

from support.base import HarnessError, check, wait_until
from support.compositor import Compositor, Output, button_code, key_code
from support.pixels import Image
from support.processes import Process

REMOTE_DESKTOP = "org.gnome.Mutter.RemoteDesktop"
SESSION = "org.gnome.Mutter.RemoteDesktop.Session"


class GnomeShell(Compositor):
    label = "gnome"

    def __init__(self, width=1280, height=800, monitors=1, log_dir=None):
        super().__init__(log_dir)
        self.size, self.monitor_count = (width, height), monitors
        self.system_bus = None
        self.remote = None
        self.pointer = None

    def prepare(self):
        # Without a display manager the shell greets a session it has not greeted before with a
        # banner ("Screen Lock disabled"), some time after its start, unless this mark of the
        # banner already shown is there: a banner that came late stood above the saver.
        self.user.make_file(os.path.join(self.user.home, ".local", "share", "gnome-shell",
                                         "lock-warning-shown"), "")
        address = f"unix:path={os.path.join(self.user.runtime_dir, 'system-bus')}"
        # A bus that starts no service: every name the shell asks for there is simply absent.
        config = os.path.join(self.user.home, "system-bus.conf")
        self.user.make_file(config, (
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n'
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n'
            f"<busconfig><type>system</type><listen>{address}</listen>"
            "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
            "<allow own=\"*\"/><allow eavesdrop=\"true\"/></policy></busconfig>\n"))
        self.system_bus = Process(self.user.argv(
            ["dbus-daemon", f"--config-file={config}", "--nofork"],
            self.user.base_env()), None, self.log_dir, "gnome-system-bus")
        wait_until("the stand-in system bus", lambda: os.path.exists(
            os.path.join(self.user.runtime_dir, "system-bus")), interval=0.05)
        self.system_bus_address = address

    def session_env(self):
        # No accessibility bridge: its bus and registry, started on demand, can hold the shell's
        # start-up for the length of a D-Bus timeout on a busy machine.
        return dict(super().session_env(), DBUS_SYSTEM_BUS_ADDRESS=self.system_bus_address,
                    XDG_SESSION_TYPE="wayland", GSETTINGS_BACKEND="memory", NO_AT_BRIDGE="1",
                    GTK_A11Y="none")

    def command(self):
        width, height = self.size
        monitors = []
        for _ in range(self.monitor_count):
            monitors += ["--virtual-monitor", f"{width}x{height}"]
        return ["gnome-shell", "--headless", "--wayland", "--wayland-display", self.socket,
                *monitors]

    def started(self):
        self.env["DBUS_SYSTEM_BUS_ADDRESS"] = self.system_bus_address
        wait_until("GNOME Shell on its bus", self._shell_answers, interval=0.1)
        check(self.agent.request(op="own", name="org.gnome.Screenshot"),
              "the bus agent could not own org.gnome.Screenshot")
        path = self.agent.call(REMOTE_DESKTOP, "/org/gnome/Mutter/RemoteDesktop", REMOTE_DESKTOP,
                               "CreateSession")[0]
        self.remote = path
        self.agent.call(REMOTE_DESKTOP, path, SESSION, "Start")
        # The warm-up: the first event of the session's pointer, and of its keyboard, goes nowhere.
        self._relative(0, 0)
        self.key("Shift_L")
        self._park()
        # The shell opens the overview once its start-up is done, which may come after the bus
        # answers: it is turned off until it stays off.
        wait_until("the overview to close", self._overview_closed, interval=0.2)
        # No banner should come (see prepare); should one stand there all the same, the pointer
        # moves until it has gone (it stays while the user is idle), so that the scenarios start
        # on a bare desktop.
        wait_until("the start-up banner to leave", self._no_banner, interval=0.3)

    def _no_banner(self):
        # The overview may open late, after a first check found it closed: it is closed again.
        if not self._overview_closed():
            return False
        x, y = self.pointer
        self.move_pointer(x - 1 if x % 2 else x + 1, y)
        primary = next(o for o in self.outputs() if o.primary)
        image = self.screenshot(primary.name)
        # The banner stands at the top centre, below the top bar; bare, that is the background.
        bare = image.pixel(image.width // 2, 60) == image.pixel(image.width // 2, image.height // 2)
        return bare and not self._overview_active()

    def _overview_closed(self):
        if self._overview_active():
            self.agent.call("org.gnome.Shell", "/org/gnome/Shell",
                            "org.freedesktop.DBus.Properties", "Set", "ssv", "org.gnome.Shell",
                            "OverviewActive", _variant_false())
            return False
        return True

    def _shell_answers(self):
        try:
            self._overview_active()
            return True
        except HarnessError:
            return False

    def _overview_active(self):
        return self.agent.call("org.gnome.Shell", "/org/gnome/Shell",
                               "org.freedesktop.DBus.Properties", "Get", "ss", "org.gnome.Shell",
                               "OverviewActive")[0]

    def __exit__(self, *exc):
        super().__exit__(*exc)
        if self.system_bus is not None:
            self.system_bus.stop()

    # -- outputs and pictures

    def outputs(self):
        state = self.agent.call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                                "org.gnome.Mutter.DisplayConfig", "GetCurrentState")
        serial, monitors, logical = state[0], state[1], state[2]
        modes = {}
        for (connector, _vendor, _product, _serial), monitor_modes, _props in monitors:
            for mode in monitor_modes:
                if mode[6].get("is-current"):
                    modes[connector] = (mode[1], mode[2])
        found = []
        for x, y, scale, _transform, primary, assigned, _props in logical:
            connector = assigned[0][0]
            width, height = modes[connector]
            found.append(Output(connector, (x, y, int(width / scale), int(height / scale)),
                                bool(primary)))
        return found

    def screenshot(self, output=None, cursor=False):
        """The layout or one output; with `cursor` the pointer drawn in, as the user sees it."""
        path = os.path.join(self.user.runtime_dir, "screenshot.png")
        if output is None or cursor:
            answer = self.agent.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                     "org.gnome.Shell.Screenshot", "Screenshot", "bbs",
                                     cursor, False, path)
            check(answer[0], f"GNOME Shell took no screenshot: {answer}")
            image = Image.from_file(path)
            os.remove(path)
            if output is None:
                return image
            rect = next((o.rect for o in self.outputs() if o.name == output), None)
            if rect is None:
                raise HarnessError(f"no output {output!r}")
            return image.crop((rect[0], rect[1], rect[0] + rect[2], rect[1] + rect[3]))
        else:
            rect = next((o.rect for o in self.outputs() if o.name == output), None)
            if rect is None:
                raise HarnessError(f"no output {output!r}")
            answer = self.agent.call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                                     "org.gnome.Shell.Screenshot", "ScreenshotArea", "iiiibs",
                                     *rect, False, path)
        check(answer[0], f"GNOME Shell took no screenshot: {answer}")
        image = Image.from_file(path)
        os.remove(path)
        return image

    # -- input

    def _relative(self, dx, dy):
        self.agent.call(REMOTE_DESKTOP, self.remote, SESSION, "NotifyPointerMotionRelative",
                        "dd", float(dx), float(dy))

    def _park(self):
        """The pointer pushed into the bottom-right corner of the layout, where it stops."""
        right = max(o.rect[0] + o.rect[2] for o in self.outputs())
        bottom = max(o.rect[1] + o.rect[3] for o in self.outputs())
        self._relative(right * 2, bottom * 2)
        self.pointer = (right - 1, bottom - 1)

    def move_pointer(self, x, y):
        if (x, y) == (0, 0):
            raise HarnessError("the top-left corner opens the overview")
        px, py = self.pointer
        self._relative(x - px, y - py)
        self.pointer = (x, y)

    def key(self, name):
        code = key_code(name)
        for state in (True, False):
            self.agent.call(REMOTE_DESKTOP, self.remote, SESSION, "NotifyKeyboardKeycode", "ub",
                            code, state)

    def button(self, code, down):
        self.agent.call(REMOTE_DESKTOP, self.remote, SESSION, "NotifyPointerButton", "ib", code,
                        down)

    def press(self, button="left"):
        for down in (True, False):
            self.button(button_code(button), down)


def _variant_false():
    # The agent builds a GVariant from (signature, args): a "v" argument needs a GVariant, which
    # JSON cannot carry; the agent turns a {"variant": sig, "value": v} into one.
    return {"variant": "b", "value": False}
