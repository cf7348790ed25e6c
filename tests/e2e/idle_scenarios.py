#!/usr/bin/env python3
"""tavolune-idle, the idle launcher, on every desktop of the tests, each scenario in a session of
its own as a user the test makes: an X11 session (support.x11_session: Xvfb and a session bus),
also with the X11 saver daemon running, headless sway, KWin and GNOME Shell (support.sway,
support.kwin, support.gnome). The saver is a stand-in that notes each start and waits (given with
--saver), so that the scenarios say what the launcher does whichever saver it runs; on X11 the real
`tavolune /S` beside the launcher runs once too.

- started when idle, after the idle time and again after the next idle period (the user back in
  between); a second launcher finds the first on the bus, ends, and leaves the names alone;
- none while a program holds org.freedesktop.ScreenSaver.Inhibit, one a whole idle time after its
  UnInhibit and after a holder left the bus without it; GetActive and GetActiveTime say the
  saver runs, at both paths; a cookie is only its holder's to give back; SimulateUserActivity
  makes the idle time count anew; where another program owns the name the launcher leaves it there
  (X11);
- X11: none while XScreenSaverSuspend holds; where xscreensaver runs the launcher steps aside,
  leaving the server's timer as it was;
- sway and KWin: none while a Wayland idle inhibitor holds;
- GNOME Shell: none while a stand-in org.gnome.SessionManager reports the idle flag;
- its command line: --help, --version, a usage line and status 2 for anything else, status 1
  where the session offers no idle source or no saver is there.

Run:  idle_scenarios.py --launcher build/linux/tavolune-idle --program build/linux/tavolune
          --inhibitor build/linux/tests/input/tavolune_idle_inhibitor
          --kwin-input build/linux/tests/input/tavolune_kwin_input --out DIR NAME...
          (--list prints the names)
"""

import os
import re
import signal
import subprocess
import sys
import time
import types

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support.backends import NativeLinux  # noqa: E402
from support.base import (PATIENCE, Failure, HarnessError, Skipped, check,  # noqa: E402
                          project_version, wait_until)
from support.compositor import SYSTEM_PYTHON, BusAgent, LineClient  # noqa: E402
from support.desktops import ADAPTERS  # noqa: E402
from support.processes import alive  # noqa: E402
from support.sessions import arguments, run_each  # noqa: E402
from support.x11_session import X11Session  # noqa: E402

# The launcher's idle time in every scenario, in seconds.
IDLE = 2
SCREEN_SAVER = "org.freedesktop.ScreenSaver"
PATHS = ("/org/freedesktop/ScreenSaver", "/ScreenSaver")
# The stand-in saver: notes its pid, then waits to be ended.
STAND_IN = '#!/bin/sh\necho $$ >> "$HOME/saver-starts"\nexec sleep 86400\n'
HELD = "idle, but an inhibitor holds"


class Run:
    """A scenario's desktop, the launcher's copy and its stand-in saver, and the steps the
    scenarios share."""

    def __init__(self, desktop, options):
        self.desktop, self.options = desktop, options
        self.launcher = desktop.install(options.launcher, "tavolune-idle")
        self.saver = os.path.join(os.path.dirname(self.launcher), "stand-in-saver")
        with open(self.saver, "w") as f:
            f.write(STAND_IN)
        os.chmod(self.saver, 0o755)
        self.starts_file = os.path.join(desktop.user.home, "saver-starts")
        self.clients = []

    def close(self):
        for client in self.clients:
            client.close()

    def launch(self, stand_in=True):
        """The launcher with the idle time IDLE, once it watches the session (and has answered
        for the bus name or left it to its owner)."""
        argv = [self.launcher] + (["--saver", self.saver] if stand_in else []) + [str(IDLE)]
        process = self.desktop.run(argv, label="tavolune-idle")

        def ready():
            if not process.running():
                raise Failure(f"the launcher ended: {process.stderr()[-2000:]}")
            text = process.stderr()
            return "idle source:" in text and ("answering " + SCREEN_SAVER in text
                                               or "is another program's" in text)
        wait_until("the launcher to watch the session", ready, interval=0.05)
        return process

    def starts(self):
        try:
            with open(self.starts_file) as f:
                return [int(line) for line in f.read().split()]
        except FileNotFoundError:
            return []

    def wait_for_start(self, count, why):
        """The pid of saver number `count`, once it started; no other started with it."""
        started = wait_until(f"saver start {count} ({why})",
                             lambda: (lambda s: s if len(s) >= count else None)(self.starts()),
                             interval=0.05)
        check(len(started) == count, f"{len(started)} savers started, not {count} ({why})")
        return started[-1]

    def end_saver(self, pid):
        os.kill(pid, signal.SIGTERM)
        wait_until("the saver to end", lambda: not alive(pid))

    def user_back(self):
        """The user touches a key (or the pointer, on X11): their idle time starts anew."""
        if isinstance(self.desktop, X11Session):
            self.desktop.user_input()
        else:
            self.desktop.key("Shift_L")

    def bus_client(self, label):
        """Another program on the session bus, as the session user."""
        desktop = self.desktop
        if isinstance(desktop, X11Session):
            client = desktop.bus_client(label)
        else:
            client = BusAgent(desktop.user, desktop.env, desktop.bus_address,
                              os.path.join(desktop.log_dir, f"{label}.log"), desktop.agent_python)
            self.clients.append(client)
        return client

    def helper(self, argv, what):
        """A line-answering helper program of the session, as its user."""
        client = LineClient(self.desktop.user.argv(argv, self.desktop.env),
                            os.path.join(self.desktop.log_dir, f"{what.replace(' ', '-')}.log"),
                            what)
        self.clients.append(client)
        return client

    def owner(self, name):
        return self.desktop.agent.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetNameOwner", "s", name)[0]

    def no_saver_for(self, idle_times, why):
        """No saver starts for `idle_times` idle times. A bound, not a wait for a state: nothing
        says that a report did not come. It can miss a fault on a machine too busy to run the
        launcher, never fail one that works."""
        deadline = time.monotonic() + idle_times * IDLE
        while time.monotonic() < deadline:
            check(not self.starts(), f"a saver started {why}")
            time.sleep(0.1)


def wait_log(process, text, count=1):
    wait_until(f"the launcher to say {text!r}" + (f" {count} times" if count > 1 else ""),
               lambda: process.stderr().count(text) >= count, interval=0.05)


def screen_saver_call(client, method, path=PATHS[0], signature="", *args):
    return client.call(SCREEN_SAVER, path, SCREEN_SAVER, method, signature, *args)


# ---------------------------------------------------------------------------------------------
# Scenarios: each takes a Run

def started_when_idle(run):
    launcher = run.launch()
    owner = run.owner(SCREEN_SAVER)
    # A second launcher in the same session finds the first and leaves.
    second = run.desktop.run([run.launcher, "--saver", run.saver, str(IDLE)],
                             label="second-launcher")
    check(second.wait(PATIENCE) == 0, f"the second launcher failed: {second.stderr()[-2000:]}")
    check("another launcher runs" in second.stderr(),
          f"the second launcher did not say why it left: {second.stderr()[-2000:]}")
    check(run.owner(SCREEN_SAVER) == owner, "the second launcher took the name")
    for period in (1, 2):
        pid = run.wait_for_start(period, f"idle period {period}")
        check(launcher.running(), f"the launcher ended: {launcher.stderr()[-2000:]}")
        run.end_saver(pid)
        run.user_back()


def inhibited_over_the_bus(run):
    launcher = run.launch()
    if "is another program's" in launcher.stderr():
        raise Skipped(f"{SCREEN_SAVER} belongs to the desktop here ({run.owner(SCREEN_SAVER)})")
    player = run.bus_client("player")
    cookie = screen_saver_call(player, "Inhibit", PATHS[0], "ss", "film player", "a film")[0]
    wait_log(launcher, HELD)
    check(not run.starts(), "a saver started while a program inhibited it")
    # Only its holder gives a cookie back.
    try:
        screen_saver_call(run.desktop.agent, "UnInhibit", PATHS[1], "u", cookie)
        raise Failure("another client gave back the player's cookie")
    except HarnessError:
        pass
    check(not screen_saver_call(player, "GetActive")[0], "GetActive says a saver runs")
    released = time.monotonic()
    screen_saver_call(player, "UnInhibit", PATHS[1], "u", cookie)
    pid = run.wait_for_start(1, "after UnInhibit")
    check(time.monotonic() - released >= IDLE,
          "the saver started sooner than the idle time after the last inhibitor went")
    for path in PATHS:
        check(screen_saver_call(player, "GetActive", path)[0], f"GetActive at {path} says no saver")
    wait_until("GetActiveTime to count the saver's seconds",
               lambda: screen_saver_call(player, "GetActiveTime", PATHS[1])[0] >= 1)
    run.end_saver(pid)
    wait_until("GetActive to say the saver ended",
               lambda: not screen_saver_call(player, "GetActive")[0])
    run.user_back()

    # A holder that leaves the bus without giving its cookie back.
    leaver = run.bus_client("leaver")
    screen_saver_call(leaver, "Inhibit", PATHS[1], "ss", "browser", "a call")
    wait_log(launcher, HELD, 2)
    check(len(run.starts()) == 1, "a saver started while a program inhibited it")
    left = time.monotonic()
    leaver.close()
    wait_log(launcher, "left the bus: its inhibitors are dropped")
    run.wait_for_start(2, "after the inhibitor's holder left the bus")
    check(time.monotonic() - left >= IDLE,
          "the saver started sooner than the idle time after its holder left")


def simulated_activity_counts_anew(run):
    """SimulateUserActivity is the user back, for the desktop's idle source: the idle time counts
    from the call, not from the user's last key."""
    launcher = run.launch()
    if "is another program's" in launcher.stderr():
        raise Skipped(f"{SCREEN_SAVER} belongs to the desktop here ({run.owner(SCREEN_SAVER)})")
    run.user_back()
    # Half an idle time later (a spacing, not a wait for a state: the check below is a bound
    # that no load can make fail), the call.
    time.sleep(IDLE / 2)
    called = time.monotonic()
    screen_saver_call(run.desktop.agent, "SimulateUserActivity", PATHS[1])
    run.wait_for_start(1, "after SimulateUserActivity")
    check(time.monotonic() - called >= IDLE,
          "the saver started sooner than the idle time after SimulateUserActivity")


def name_owned_elsewhere(run):
    other = run.bus_client("other-screen-saver")
    check(other.request(op="own", name=SCREEN_SAVER), f"the test could not own {SCREEN_SAVER}")
    owner = run.owner(SCREEN_SAVER)
    launcher = run.launch()
    check("is another program's" in launcher.stderr(),
          f"the launcher did not leave the name: {launcher.stderr()[-2000:]}")
    check(run.owner(SCREEN_SAVER) == owner, "the launcher took the name from its owner")
    run.wait_for_start(1, "idle, with the name another's")


def suspended_on_x11(run):
    player = run.helper([SYSTEM_PYTHON, os.path.join(HERE, "x11_suspender.py")], "x11 suspender")
    player.send("suspend")
    check(player.read_line() == "ok", "XScreenSaverSuspend failed")
    before = server_timeout(run.desktop.display)
    launcher = run.launch()
    check(server_timeout(run.desktop.display) == IDLE,
          "the launcher did not set the server's timeout to the idle time")
    run.user_back()

    def server_idle():
        player.send("idle")
        _, ms, state = player.read_line().split()
        return int(ms), int(state)
    # The server's own word: idle for twice its timeout, and its saver still off.
    wait_until("the X server idle for two idle times", lambda: server_idle()[0] >= 2 * IDLE * 1000,
               interval=0.1)
    check(server_idle()[1] == 0, "the X server's saver activated while suspended")
    # SimulateUserActivity is a reset of the server's idle time.
    idle_before = server_idle()[0]
    screen_saver_call(run.desktop.agent, "SimulateUserActivity")
    check(server_idle()[0] < idle_before, "SimulateUserActivity left the server's idle time")
    check(not run.starts(), "a saver started while XScreenSaverSuspend held")
    player.send("resume")
    check(player.read_line() == "ok", "XScreenSaverSuspend(False) failed")
    run.wait_for_start(1, "after the suspension ended")
    check(launcher.running(), "the launcher ended")
    # Ended, it gives the server its own timeout back.
    launcher.signal(signal.SIGTERM)
    check(launcher.wait(PATIENCE) == 0, f"the launcher failed at SIGTERM: {launcher.stderr()}")
    check(server_timeout(run.desktop.display) == before,
          f"the server's timeout is {server_timeout(run.desktop.display)}, not {before} again")


def server_timeout(display):
    """The X server's screen-saver timeout in seconds, as `xset q` says it."""
    found = re.search(r"timeout:\s+(\d+)", display.run(["xset", "q"]))
    check(found, "xset q tells no timeout")
    return int(found.group(1))


def steps_aside_for_the_x11_saver_daemon(run):
    from desktop import SaverDaemon  # the scenario table's xscreensaver, as the session's user
    desktop = run.desktop
    work = types.SimpleNamespace(path=desktop.work_dir, bin=os.path.dirname(run.launcher))
    with SaverDaemon(desktop.display, desktop.user, work):
        # The daemon keeps the server's own saver off (timeout 0) and watches for input itself:
        # the launcher must leave that so.
        before = desktop.display.run(["xset", "q"])
        launcher = desktop.run([run.launcher, "--saver", run.saver, str(IDLE)], label="launcher")
        check(launcher.wait(PATIENCE) == 0, f"the launcher failed: {launcher.stderr()[-2000:]}")
        check("steps aside" in launcher.stderr(), f"no word of it: {launcher.stderr()[-2000:]}")
        after = desktop.display.run(["xset", "q"])
    timeout = [line for line in before.splitlines() if "timeout:" in line]
    check(timeout == [line for line in after.splitlines() if "timeout:" in line],
          f"the launcher changed the server's timeout: {timeout} then {after}")
    check(not run.starts(), "the launcher started a saver beside the daemon")


def real_saver_on_x11(run):
    """The launcher and the program beside it, as installed: the saver's window comes each idle
    period, a key ends it."""
    if not run.options.program:
        raise Skipped("no saver program given (--program): the build made none")
    desktop = run.desktop
    desktop.install(run.options.program, "tavolune")
    launcher = run.launch(stand_in=False)
    display = desktop.display
    for period in (1, 2):
        window = display.wait_for_window(NativeLinux.window_name)
        check(launcher.running(), f"the launcher ended: {launcher.stderr()[-2000:]}")
        with display.watcher() as x:
            wait_until("the keyboard in the saver's window", lambda: x.focus_within(window))
        display.key("Escape")
        wait_until(f"the saver's window to go (period {period})",
                   lambda: not display.visible_windows(NativeLinux.window_name))
        run.user_back()


def wayland_idle_inhibitor(run):
    inhibitor = run.helper([run.desktop.install(run.options.inhibitor, "idle_inhibitor")],
                           "idle inhibitor")
    check(inhibitor.read_line() == "inhibiting", "the idle inhibitor did not start")
    run.launch()
    run.no_saver_for(3, "while a Wayland idle inhibitor held")
    inhibitor.send("release")
    check(inhibitor.read_line() == "released", "the idle inhibitor was not released")
    run.wait_for_start(1, "after the Wayland idle inhibitor went")


def session_manager_idle_flag(run):
    standin = run.helper([SYSTEM_PYTHON, os.path.join(HERE, "session_manager_standin.py"),
                          run.desktop.bus_address], "session manager")
    check(standin.read_line() == "ready", "the stand-in session manager did not start")
    standin.send("flags 8")
    check(standin.read_line() == "ok", "the stand-in did not set its flag")
    launcher = run.launch()
    wait_log(launcher, "the session manager's idle flag is set")
    run.no_saver_for(3, "while the session manager's idle flag was set")
    released = time.monotonic()
    standin.send("flags 0")
    check(standin.read_line() == "ok", "the stand-in did not clear its flag")
    wait_log(launcher, "the session manager's idle flag is cleared")
    run.wait_for_start(1, "after the idle flag was cleared")
    check(time.monotonic() - released >= IDLE,
          "the saver started sooner than the idle time after the flag was cleared")


def command_line(run):
    """What the launcher says on its command line, and where the session offers no idle source
    (no display, no compositor, no bus)."""
    def launcher(*args, env=None):
        return subprocess.run([run.options.launcher, *args], capture_output=True, text=True,
                              timeout=PATIENCE, env=env or dict(os.environ))
    helped = launcher("--help")
    check(helped.returncode == 0 and helped.stdout.startswith("Usage: tavolune-idle")
          and "man tavolune-idle" in helped.stdout and not helped.stderr, f"--help: {helped}")
    version = launcher("--version")
    check(version.returncode == 0 and version.stdout == f"tavolune-idle {project_version()}\n",
          f"--version: {version}")
    for wrong in (["0"], ["5", "6"], ["--saver"], ["-h"], ["/S"]):
        refused = launcher(*wrong)
        check(refused.returncode == 2 and refused.stderr.startswith("usage: tavolune-idle")
              and len(refused.stderr.splitlines()) == 1 and not refused.stdout,
              f"{wrong}: {refused}")
    nowhere = launcher("--saver", "/bin/true", "5",
                       env={"PATH": "/usr/bin:/bin", "HOME": "/nonexistent",
                            "DBUS_SESSION_BUS_ADDRESS": "unix:path=/nonexistent/bus"})
    check(nowhere.returncode == 1 and "offers no way to learn when it is idle" in nowhere.stderr,
          f"with no idle source: {nowhere}")
    missing = launcher("--saver", "/nonexistent/saver", "5")
    check(missing.returncode == 1 and "no saver to run at /nonexistent/saver" in missing.stderr,
          f"with no saver: {missing}")


class NoDesktop:
    """A scenario that needs no session."""

    def __enter__(self):
        return None

    def __exit__(self, *exc):
        pass


def compositor(name, **options):
    """A session of the compositor `name` through its adapter (support.desktops): the launcher
    meets it natively."""
    return lambda log, command_line: ADAPTERS[name](command_line).session("native", log, **options)


DESKTOPS = {
    "none": lambda log, command_line: NoDesktop(),
    "x11": lambda log, command_line: X11Session(log_dir=log),
    "x11_daemon": lambda log, command_line: X11Session(log_dir=log, password=True),
    # No panel: nothing but the launcher and its helpers in the session.
    "sway": compositor("sway", bar=False),
    "kwin": compositor("kwin"),
    "gnome": compositor("gnome"),
}


SCENARIOS = {
    "command_line": ("none", command_line),
    "x11.started_when_idle": ("x11", started_when_idle),
    "x11.inhibited_over_the_bus": ("x11", inhibited_over_the_bus),
    "x11.name_owned_elsewhere": ("x11", name_owned_elsewhere),
    "x11.suspended": ("x11", suspended_on_x11),
    "x11.real_saver": ("x11", real_saver_on_x11),
    "x11.steps_aside_for_xscreensaver": ("x11_daemon", steps_aside_for_the_x11_saver_daemon),
}
for name in ("sway", "kwin", "gnome"):
    SCENARIOS[f"{name}.started_when_idle"] = (name, started_when_idle)
    SCENARIOS[f"{name}.inhibited_over_the_bus"] = (name, inhibited_over_the_bus)
for name in ("x11", "sway", "kwin", "gnome"):
    SCENARIOS[f"{name}.simulated_activity"] = (name, simulated_activity_counts_anew)
for name in ("sway", "kwin"):
    SCENARIOS[f"{name}.wayland_idle_inhibitor"] = (name, wayland_idle_inhibitor)
SCENARIOS["gnome.session_manager_idle_flag"] = ("gnome", session_manager_idle_flag)


def main():
    parser = arguments(__doc__.splitlines()[0], "tavolune-idle-scenarios")
    parser.add_argument("--launcher")
    parser.add_argument("--inhibitor")
    parser.add_argument("--kwin-input")
    options = parser.parse_args()
    if options.list:
        print("\n".join(SCENARIOS))
        return 0

    def run_one(name):
        desktop_name, scenario = SCENARIOS[name]
        log_dir = os.path.join(options.out, "logs", name)
        os.makedirs(log_dir, exist_ok=True)
        with DESKTOPS[desktop_name](log_dir, options) as desktop:
            if desktop is None:
                return scenario(types.SimpleNamespace(options=options))
            run = Run(desktop, options)
            try:
                scenario(run)
            finally:
                run.close()
    return run_each(options.names or list(SCENARIOS), run_one)


if __name__ == "__main__":
    sys.exit(main())
