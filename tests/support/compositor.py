"""What the headless desktops of the tests share (support.kwin, support.gnome): a context manager
that starts a compositor under `dbus-run-session` as a session user of its own and offers

    env                 WAYLAND_DISPLAY, XDG_RUNTIME_DIR, DISPLAY (its Xwayland) and the rest a
                        program of the session needs
    outputs()           [Output(name, rectangle (left, top, width, height), primary)]
    screenshot(output)  the whole layout, or one output by name, as a support.pixels.Image
    key(name)           a key pressed and released ("Escape", "a", "space", "Return")
    move_pointer(x, y)  the pointer to x, y in layout coordinates
    press(button)       a button pressed and released ("left", "right", "middle")
    add_output(w, h, x, y)
    run(argv, env=...)  a program of the session, as its user: a support.processes.Process
    install(program)    a copy of a program that the session's user may run: its path
    set_name(name)      the user name the saver greets
    programs(name)      the pids of the session user's running programs called `name`

The session's D-Bus is reached through support.bus_agent, run as the session user."""

import json
import os
import re
import shutil
import subprocess
import tempfile
from collections import namedtuple

from support.base import PATIENCE, HarnessError, wait_until
from support.display import remove_stale_x_sockets
from support.processes import Process, alive, command_name
from support.session_user import SessionUser

# The saver's Wayland client, a module the saver finds beside itself in a build tree.
WAYLAND_MODULE = "tavolune-wayland-client.so"

Output = namedtuple("Output", "name rect primary")

# Linux input event codes (linux/input-event-codes.h) of the keys and buttons the tests use.
KEY_CODES = {"Escape": 1, "Return": 28, "a": 30, "space": 57, "Shift_L": 42}
BUTTON_CODES = {"left": 0x110, "right": 0x111, "middle": 0x112}
# The system Python, which has GObject introspection (a test may run under another one).
SYSTEM_PYTHON = "/usr/bin/python3"
AGENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bus_agent.py")


# The system calls a program sleeps in while it waits for its next event (x86-64 and arm64
# numbers: poll, ppoll, epoll_wait, epoll_pwait, pselect6).
WAITING_CALLS = {"7", "271", "232", "281", "270", "73", "22", "21"}


def handled_all_sent(pid):
    """Whether program `pid` has read everything its sockets hold and waits for more: then it has
    handled every event a compositor sent it before (a compositor's input included). A Wayland
    client has no other way to tell the test that it has."""

    def waiting():
        try:
            with open(f"/proc/{pid}/syscall") as f:
                return f.read().split()[0] in WAITING_CALLS
        except (FileNotFoundError, IndexError, PermissionError):
            return False

    def sockets():
        found = set()
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                try:
                    target = os.readlink(f"/proc/{pid}/fd/{fd}")
                except FileNotFoundError:
                    continue
                if target.startswith("socket:["):
                    found.add(target[8:-1])
        except FileNotFoundError:
            pass
        return found

    if not waiting():
        return False
    mine = sockets()
    listing = subprocess.run(["ss", "-x", "-H", "-a"], capture_output=True, text=True).stdout
    for line in listing.splitlines():
        fields = line.split()
        if len(fields) >= 6 and fields[5] in mine and fields[2] != "0":
            return False
    return waiting()


def key_code(name):
    if name not in KEY_CODES:
        raise HarnessError(f"no key code known for {name!r}")
    return KEY_CODES[name]


def button_code(button):
    if button in (1, 2, 3):
        button = ("left", "middle", "right")[button - 1]
    if button not in BUTTON_CODES:
        raise HarnessError(f"no button code known for {button!r}")
    return BUTTON_CODES[button]


class LineClient:
    """A helper program run as the session user that answers one line per request."""

    def __init__(self, argv, log_path, what):
        self.what = what
        self.log = open(log_path, "wb")
        self.popen = subprocess.Popen(argv, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                      stderr=self.log, text=True, bufsize=1,
                                      start_new_session=True)

    def read_line(self):
        # The helper answers every request; one that does not has ended, which ends the read.
        line = self.popen.stdout.readline()
        if not line:
            raise HarnessError(f"{self.what} ended (exit {self.popen.wait(PATIENCE)}); "
                               f"see {self.log.name}")
        return line.rstrip("\n")

    def send(self, line):
        try:
            self.popen.stdin.write(line + "\n")
            self.popen.stdin.flush()
        except BrokenPipeError as error:
            raise HarnessError(f"{self.what} ended; see {self.log.name}") from error

    def close(self):
        if self.popen.poll() is None:
            self.popen.stdin.close()
            try:
                self.popen.wait(PATIENCE)
            except subprocess.TimeoutExpired:
                self.popen.kill()
                self.popen.wait(PATIENCE)
        self.log.close()


class BusAgent(LineClient):
    def __init__(self, user, env, address, log_path, python=SYSTEM_PYTHON):
        super().__init__(user.argv([python, AGENT, address], env), log_path,
                         "the session's bus agent")
        first = json.loads(self.read_line())
        if not first.get("ready"):
            raise HarnessError(f"the bus agent did not start: {first}")

    def request(self, **request):
        self.send(json.dumps(request))
        answer = json.loads(self.read_line())
        if "error" in answer:
            raise HarnessError(f"D-Bus {request.get('method') or request['op']}: "
                               f"{answer['error']}")
        return answer["result"]

    def call(self, dest, path, iface, method, signature="", *args):
        return self.request(op="call", dest=dest, path=path, iface=iface, method=method,
                            signature=signature, args=list(args))


class Compositor:
    """The common part: the user, the work folder, the bus, Xwayland, programs of the session.
    A compositor sets `socket` and implements `command()`, `started()` and the input."""

    label = "compositor"
    agent_python = SYSTEM_PYTHON  # the Python the bus agent runs on

    def __init__(self, log_dir=None):
        self.work_dir = tempfile.mkdtemp(prefix=f"tavolune-{self.label}-")
        self.log_dir = log_dir or self.work_dir
        self.user = SessionUser(self.work_dir)
        self.socket = f"tavolune-{self.label}-{os.getpid()}"
        self.process = None
        self.agent = None
        self.started_programs = []
        self.bus_address = None
        self.env = {}

    # -- start and stop

    def __enter__(self):
        remove_stale_x_sockets()  # the compositor's Xwayland looks for a free display
        self.user.__enter__()
        try:
            self.prepare()
            self.start()
        except BaseException:
            self.__exit__()
            raise
        return self

    def prepare(self):
        """What the compositor needs before it starts (files in the user's home)."""

    def session_env(self):
        return self.user.base_env()

    def start(self):
        address_file = os.path.join(self.user.runtime_dir, "session-bus")
        # dbus-run-session gives the compositor a bus of its own; the line before it names the
        # bus, so that the test's agent can reach it too.
        script = f'echo "$DBUS_SESSION_BUS_ADDRESS" > {address_file}; exec "$@"'
        argv = ["dbus-run-session", "--", "sh", "-c", script, "sh", *self.command()]
        self.process = Process(self.user.argv(argv, self.session_env()), None, self.log_dir,
                               self.label)
        wait_until(f"{self.label} to start", lambda: self.ready(address_file), interval=0.1)
        with open(address_file) as f:
            self.bus_address = f.read().strip()
        self.env = dict(self.user.base_env(), WAYLAND_DISPLAY=self.socket,
                        DBUS_SESSION_BUS_ADDRESS=self.bus_address,
                        XDG_SESSION_TYPE="wayland")
        self.agent = BusAgent(self.user, self.env, self.bus_address,
                              os.path.join(self.log_dir, f"{self.label}-agent.log"),
                              self.agent_python)
        self.started()
        display, auth = self.xwayland()
        self.env["DISPLAY"] = display
        if auth:
            self.env["XAUTHORITY"] = auth

    def ready(self, address_file):
        if not self.process.running():
            raise HarnessError(f"{self.label} ended: {self.process.stderr()[-3000:]}")
        return (os.path.exists(os.path.join(self.user.runtime_dir, self.socket))
                and os.path.exists(address_file) and os.path.getsize(address_file) > 0)

    def xwayland(self):
        """(DISPLAY, XAUTHORITY or None) of the session's Xwayland, once it answers and admits
        the test's own X connections."""

        def found():
            for pid in self.user.processes():
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        argv = f.read().decode(errors="replace").split("\0")
                except FileNotFoundError:
                    continue
                if os.path.basename(argv[0]) == "Xwayland" and len(argv) > 1 and \
                        re.fullmatch(r":\d+", argv[1]):
                    auth = argv[argv.index("-auth") + 1] if "-auth" in argv else None
                    return argv[1], auth
            return None
        display, auth = wait_until(f"the Xwayland of {self.label}", found, interval=0.1)
        env = dict(self.env, DISPLAY=display, **({"XAUTHORITY": auth} if auth else {}))
        wait_until(f"the Xwayland {display} to answer", lambda: subprocess.run(
            self.user.argv(["xdpyinfo"], env), capture_output=True).returncode == 0,
            interval=0.1)
        if not auth and self.user.name:
            # An Xwayland without an authority file admits its user only: the test, running as
            # root, asks its user to admit root too, for the test's own X connections.
            admitted = subprocess.run(self.user.argv(["xhost", "+si:localuser:root"], env),
                                      capture_output=True, text=True)
            if admitted.returncode != 0:
                raise HarnessError(f"xhost failed on {display}: {admitted.stderr.strip()}")
        return display, auth

    def __exit__(self, *exc):
        try:
            for program in self.started_programs:
                program.stop()
            if self.agent is not None:
                self.agent.close()
            if self.process is not None:
                self.process.stop()
        finally:
            self.user.__exit__()
        # The compositor's own children (Xwayland, its bus) go with the user; as the test's own
        # user they are found through the session the compositor led.
        if self.process is not None and not self.user.name:
            from support.processes import kill_all, session_members
            kill_all(session_members(self.process.pid))
        subprocess.run(["rm", "-rf", self.work_dir])

    # -- the session

    def run(self, argv, label=None, env=None):
        """`argv` as the session's user in the session's environment (plus `env`, where a value
        None takes the variable away); its output goes to the log folder, named after `label`
        (the program's name unless given)."""
        label = label or os.path.basename(argv[0])
        merged = {k: v for k, v in dict(self.env, **(env or {})).items() if v is not None}
        process = Process(self.user.argv(argv, merged), None,
                          self.log_dir, f"{self.label}-{label}-{len(self.started_programs)}")
        self.started_programs.append(process)
        return process

    def install(self, program, name=None):
        """A copy of `program` (named `name` if given) in the work folder, which the session's
        user reaches wherever the build tree is; its path. The saver's Wayland client module, which
        the saver finds beside itself, comes along."""
        folder = os.path.join(self.work_dir, "programs")
        os.makedirs(folder, mode=0o755, exist_ok=True)
        path = os.path.join(folder, name or os.path.basename(program))
        shutil.copyfile(program, path)
        os.chmod(path, 0o755)
        module = os.path.join(os.path.dirname(program), WAYLAND_MODULE)
        if os.path.exists(module):
            shutil.copyfile(module, os.path.join(folder, WAYLAND_MODULE))
        return path

    def set_name(self, name):
        """The user name the saver greets, stored in the session user's settings file."""
        from support import settings_file
        path = os.path.join(self.user.home, ".config", "tavolune", "settings.ini")
        self.user.make_file(path, "")
        settings_file.write_name(path, name)

    def programs(self, name):
        """The pids of the session user's running programs whose command is `name` (as the
        test's own user: every running program of that user called so)."""
        return [pid for pid in self.user.processes(as_itself_too=True)
                if alive(pid) and command_name(pid) == name]

    @staticmethod
    def button_code(button):
        return button_code(button)

    def add_output(self, width, height, x, y):
        raise HarnessError(f"{self.label} headless cannot add an output while it runs")
