"""An X11 desktop session for the tests: an Xvfb display (support.display) and a session bus of its
own, both used by a session user of the test's own (support.session_user), with the interface the
Wayland test desktops offer (support.compositor) where an X session has the same:

    env                 DISPLAY, DBUS_SESSION_BUS_ADDRESS and the rest a program of the session needs
    agent               the session's bus agent (support.bus_agent), as the session user
    run(argv)           a program of the session, as its user: a support.processes.Process
    install(program)    a copy of a program that the session's user may run: its path
    user_input()        the user moves the pointer (the X server counts them as the user back)
    bus_client(label)   another connection to the session bus, as another program of the session"""

import os
import subprocess
import tempfile

from support.base import wait_until
from support.compositor import SYSTEM_PYTHON, BusAgent
from support.display import Display
from support.processes import Process
from support.session_user import SessionUser


class X11Session:
    label = "x11"

    def __init__(self, width=1024, height=768, log_dir=None, password=False):
        self.work_dir = tempfile.mkdtemp(prefix="tavolune-x11-")
        self.log_dir = log_dir or self.work_dir
        self.user = SessionUser(self.work_dir, password=password)
        self.display = Display(width, height, log_dir=self.log_dir)
        self.size = (width, height)
        self.started_programs = []
        self.agents = []
        self.bus = None
        self.agent = None
        self.env = {}
        self._moves = 0

    def __enter__(self):
        self.user.__enter__()
        try:
            self.display.__enter__()
            socket = os.path.join(self.user.runtime_dir, "bus")
            self.bus_address = f"unix:path={socket}"
            self.bus = Process(self.user.argv(
                ["dbus-daemon", "--session", "--nofork", f"--address={self.bus_address}"],
                self.user.base_env()), None, self.log_dir, "x11-session-bus")
            wait_until("the session bus", lambda: os.path.exists(socket), interval=0.05)
            self.env = dict(self.user.base_env(), DISPLAY=self.display.name,
                            DBUS_SESSION_BUS_ADDRESS=self.bus_address, XDG_SESSION_TYPE="x11")
            self.agent = self.bus_client("agent")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        try:
            for program in self.started_programs:
                program.stop()
            for agent in self.agents:
                agent.close()
            if self.bus is not None:
                self.bus.stop()
            self.display.close()
        finally:
            self.user.__exit__()
        subprocess.run(["rm", "-rf", self.work_dir])

    def bus_client(self, label):
        agent = BusAgent(self.user, self.env, self.bus_address,
                         os.path.join(self.log_dir, f"x11-{label}-{len(self.agents)}.log"),
                         SYSTEM_PYTHON)
        self.agents.append(agent)
        return agent

    def run(self, argv, label=None, env=None):
        label = label or os.path.basename(argv[0])
        process = Process(self.user.argv(argv, dict(self.env, **(env or {}))), None, self.log_dir,
                          f"x11-{label}-{len(self.started_programs)}")
        self.started_programs.append(process)
        return process

    def install(self, program, name=None):
        folder = os.path.join(self.work_dir, "programs")
        os.makedirs(folder, mode=0o755, exist_ok=True)
        path = os.path.join(folder, name or os.path.basename(program))
        subprocess.run(["cp", program, path], check=True)
        os.chmod(path, 0o755)
        return path

    def user_input(self):
        # A move to a new place each time: a move to where the pointer is is no input.
        self._moves += 1
        self.display.run(["xdotool", "mousemove", str(10 + self._moves % 2), "10"])
