#!/usr/bin/env python3
"""The end-to-end scenarios of scenarios.py, run against tavolune.scr under Wine.

`Wine` is a backend adapter with the interface scenarios.py documents; each scenario gets its own
Wine prefix (a cheap copy of one prefix made once per test run), its own wineserver and its own
Xvfb display, so scenarios run in parallel without sharing a registry or the single-instance
mutex. The scenarios themselves are those of scenarios.py that apply to this backend; what
differs by design, the adapter says.

Run:  wine_scenarios.py --program build/windows/tavolune.scr --backdrop assets/backdrop.bmp
      --registry-fault build/windows/platform/win32/tavolune_registry_fault.exe
      --display-change build/windows/platform/win32/tavolune_display_change.exe
      --wine-root DIR --out DIR NAME...       (--list prints the names)
"""

import argparse
import fcntl
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios as common  # noqa: E402
from harness import HarnessError, Process  # noqa: E402
from scenarios import Failure, Scenario, check, run_named  # noqa: E402

USER_NAME_KEY = r"HKCU\Software\Tavolune\UserName"


# ---------------------------------------------------------------------------------------------
# Registry files: what `reg import` reads, any value put there exactly, whatever its length (a
# value on reg.exe's command line cannot be longer than a command line)

def reg_file(*keys):
    """A .reg file (UTF-16, as regedit writes them) of (key path, [value lines]) pairs."""
    text = "Windows Registry Editor Version 5.00\r\n"
    for key, lines in keys:
        text += f"\r\n[{key}]\r\n" + "".join(line + "\r\n" for line in lines)
    return b"\xff\xfe" + text.encode("utf-16-le")


def hex_value(name, kind_code, data):
    """A value line holding raw bytes of any registry type."""
    return f'"{name}"=hex({kind_code:x}):' + ",".join(f"{b:02x}" for b in data)


def utf16_units(text):
    data = text.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def sz_bytes(text_units):
    """REG_SZ data: UTF-16LE code units (a str, or a list of ints for unpaired surrogates) and a
    terminating null."""
    units = utf16_units(text_units) if isinstance(text_units, str) else text_units
    return b"".join(u.to_bytes(2, "little") for u in units + [0])


def user_name_file(value_line):
    """A .reg file that sets the user-name value by `value_line`."""
    return reg_file(("HKEY_CURRENT_USER\\" + USER_NAME_KEY[5:], [value_line]))


# The prefix stands in for the fonts a Windows system has, so that text in any script can be
# drawn: for Chinese, Uniscribe falls back to SimSun, as on Windows; Wine has no SimSun, and a
# Chinese face installed from Debian takes its name. Wine's Uniscribe knows no fallback face for
# characters beyond the Basic Multilingual Plane (emoji: Windows 8.1 and later use Segoe UI Emoji);
# it reads one from its own key. Arabic needs nothing: Wine falls back to a face with the Arabic
# character set, as Windows does.
#
# Wine takes the monitors from Xinerama, which lists the X server's RandR monitors, instead of
# from RandR's outputs: Xvfb has one output, and the tests split its screen into several monitors.
# Wine reads this value as a session starts.
TEMPLATE_REGISTRY = reg_file(
    (r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes",
     ['"SimSun"="WenQuanYi Micro Hei"']),
    (r"HKEY_CURRENT_USER\Software\Wine\Uniscribe\Fallback", ['"0"="Symbola"']),
    (r"HKEY_CURRENT_USER\Software\Wine\X11 Driver", ['"UseXRandR"="N"']))


# ---------------------------------------------------------------------------------------------
# Wine prefixes

def wine_env(prefix, display=None):
    # The caller's WINEARCH stays out: Wine refuses a prefix of the other kind, and the adapter
    # also runs in prefixes it did not make (a 64-bit one with the program installed).
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WINEARCH")}
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                # No Mono or Gecko installer prompts: the program needs neither.
                "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "C.UTF-8"})
    if display:
        env["DISPLAY"] = display
    return env


def run_quietly(argv, env, timeout=60):
    """Runs a Wine command to its end; (exit code, stdout, stderr). Its output goes through files:
    the Wine services it starts inherit its handles and would hold a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return (code, out.read().decode(errors="replace"), err.read().decode(errors="replace"))


def prefix_architecture(prefix):
    """The architecture a prefix was made for ("win32", "win64"), None when it has no registry."""
    try:
        with open(os.path.join(prefix, "system.reg"), errors="replace") as f:
            for line in f:
                if line.startswith("#arch="):
                    return line.strip()[len("#arch="):]
    except FileNotFoundError:
        return None
    return "unknown"


def template_prefix(root):
    """The 32-bit prefix all scenarios copy, made once (wineboot, with no display) under a lock;
    one made for another architecture is made again."""
    path = os.path.join(root, "template")
    done = os.path.join(root, "template.done")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        registry_done = os.path.join(root, "template.registry")
        if not os.path.exists(done) or prefix_architecture(path) != "win32":
            shutil.rmtree(path, ignore_errors=True)
            for marker in (done, registry_done):
                if os.path.exists(marker):
                    os.remove(marker)
            # 32-bit, whichever Wine packages the machine has: with Debian's wine64 installed, a
            # prefix made without WINEARCH would be a 64-bit one.
            env = {**wine_env(path), "WINEARCH": "win32"}
            _, _, boot_errors = run_quietly(["wineboot", "-i"], env, timeout=300)
            # Waits until the registry is on disk and the server is gone.
            subprocess.run(["wineserver", "-w"], env=env, timeout=120)
            if not os.path.isfile(os.path.join(path, "user.reg")):
                raise HarnessError(f"wineboot made no prefix: {boot_errors}")
            if prefix_architecture(path) != "win32":
                raise HarnessError(f"wineboot made a {prefix_architecture(path)} prefix, not win32")
            open(done, "w").close()
        if not os.path.exists(registry_done):
            env = wine_env(path)
            values = os.path.join(root, "template.reg")
            with open(values, "wb") as f:
                f.write(TEMPLATE_REGISTRY)
            code, _, errors = run_quietly(["wine", "reg", "import", windows_path(values)], env)
            subprocess.run(["wineserver", "-w"], env=env, timeout=120)
            if code != 0:
                raise HarnessError(
                    f"the template's registry values could not be set: {errors.strip()}")
            open(registry_done, "w").close()
    return path


def windows_path(path):
    """An absolute path of this machine as Wine's programs name it."""
    return "Z:" + path.replace("/", "\\")


def clone_prefix(template, target):
    """A copy that shares the template's files by hard links, except the registry, which the
    clone's wineserver rewrites: those files are copied."""
    subprocess.run(["cp", "-al", template, target], check=True)
    for name in os.listdir(target):
        if name.endswith(".reg"):
            path = os.path.join(target, name)
            data = open(path, "rb").read()
            os.remove(path)
            with open(path, "wb") as f:
                f.write(data)


class WineServer:
    """The clone's wineserver, kept running through the scenario (a volatile registry key lasts as
    long as it does); ended with everything it runs when the scenario stops its processes."""

    def __init__(self, prefix):
        self.env = wine_env(prefix)
        self.start()

    def start(self):
        # Kept a minute after its last client: long enough between the scenario's programs, and
        # a scenario killed before it could stop the server leaves it only that long.
        subprocess.run(["wineserver", "-p60"], env=self.env, check=True, timeout=30)

    def restart(self):
        self.stop()
        self.start()

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=30)


# ---------------------------------------------------------------------------------------------
# The adapter

class Wine:
    """tavolune.scr under Wine: settings in the prefix's registry, read and written with reg.exe."""

    name = "wine"
    window_name = "^Tavolune$"

    def __init__(self, program, backdrop, work_dir, *, wine_root, registry_fault,
                 display_change=None, prefix=None):
        """`prefix`: a prefix to run in as it is (a program installed there), instead of a copy
        of the template made under `wine_root`."""
        self.program, self.backdrop, self.work_dir = program, backdrop, work_dir
        self.registry_fault = registry_fault
        self.display_change = display_change
        if prefix is None:
            self.prefix = os.path.join(work_dir, "prefix")
            clone_prefix(template_prefix(wine_root), self.prefix)
        else:
            self.prefix = prefix
        self.server = WineServer(self.prefix)
        self.display_name = None  # the display of the session's programs, once one ran
        self.refuse_writes = False
        # The harness stops these when the scenario ends; the server goes last, with the rest.
        self.processes = [self.server]

    def env(self, display=None):
        return wine_env(self.prefix, display)

    # libfaketime does not reach a program under Wine, and Wine has no clock of its own to set.
    can_set_clock = False

    def start(self, display, args, label="tavolune", extra_env=None, clock=None):
        if clock is not None:
            raise Failure("the clock of a program under Wine cannot be set")
        argv = ["wine", self.program, *args]
        if display is not None:
            if self.display_name not in (None, display.name):
                # A session shows every program on the display of its first one: a new session.
                check(not any(p.running() for p in self.processes if isinstance(p, Process)),
                      "a program still runs on the other display")
                self.server.restart()
            self.display_name = display.name
            if self.refuse_writes:
                self.refuse_writes = False
                self.make_settings_volatile()
            process = display.start(argv, {**self.env(), **(extra_env or {})}, label)
        else:
            process = Process(argv, {**self.env(), **(extra_env or {})}, self.work_dir, label)
        self.processes.insert(0, process)
        return process

    def reg(self, *args):
        if self.display_name:
            # A program of this scenario has run: reg.exe joins its session and display.
            return run_quietly(["wine", "reg", *args], self.env(self.display_name))
        result = run_quietly(["wine", "reg", *args], self.env())
        # reg.exe gave the session a desktop with no display, where a program started next would
        # show no window: the program gets a new session (the registry is saved in between).
        self.server.restart()
        return result

    def set_name(self, name):
        self.import_value(hex_value("UserName", 1, sz_bytes(name)))

    def import_value(self, value_line):
        """Sets the user-name value by a value line of a .reg file."""
        path = os.path.join(self.work_dir, "value.reg")
        with open(path, "wb") as f:
            f.write(user_name_file(value_line))
        code, _, errors = self.reg("import", windows_path(path))
        check(code == 0, f"reg import failed: {errors.strip()}")

    def stored_name(self):
        """The REG_SZ value UserName, or None when it is absent."""
        code, output, _ = self.reg("query", USER_NAME_KEY, "/v", "UserName")
        if code != 0:
            return None
        # reg.exe prints "    <name>    <type>    <data>": four spaces apart, the data as stored,
        # spaces at its ends included.
        for line in output.split("\n"):
            match = re.fullmatch(r"    UserName    REG_SZ    (.*)", line.removesuffix("\r"))
            if match:
                return match.group(1)
            if re.fullmatch(r"    UserName    REG_SZ", line.rstrip("\r")):
                return ""
        raise Failure(f"reg query printed no REG_SZ UserName: {output!r}")

    def clear_name(self):
        self.reg("delete", r"HKCU\Software\Tavolune", "/f")

    def use_wide_dialog_font(self):
        """The message font, which dialogs use: a LOGFONTW of the face at that many pixels (a
        negative height: the em), normal weight, the default character set."""
        face, pixels = common.WIDE_DIALOG_FONT
        face = face.encode("utf-16-le").ljust(64, b"\0")
        logfont = (-pixels).to_bytes(4, "little", signed=True) + bytes(12) + (400).to_bytes(4, "little")
        logfont += bytes([0, 0, 0, 1, 0, 0, 0, 0]) + face
        code, _, errors = self.reg("add", r"HKCU\Control Panel\Desktop\WindowMetrics", "/v",
                                   "MessageFont", "/t", "REG_BINARY", "/d", logfont.hex(), "/f")
        check(code == 0, f"reg add failed: {errors.strip()}")

    # The core centres the window's outer size, which here has a real frame and caption.
    dialog_centres_frame = True
    # The dialog manager takes a letter alone as an access key while a button has the focus.
    access_key_alone_on_a_button = True
    # A Windows program always has a display; Wine with none is not a case a user meets.
    runs_without_display = False

    def warm_up(self, display):
        """The session's first program waits for Wine's services to start."""
        self.start(display, ["/warm-up"], "warm-up").wait(30)

    # A volatile key lasts as long as its session: it cannot be put right while the dialog runs.
    can_restore_settings = False

    def make_settings_unwritable(self):
        """The next program started finds HKCU\\Software\\Tavolune volatile, so that the system
        refuses the stable key below it. A volatile key lasts as long as its session, which gets
        its display from the first program run in it: the key is made just before that start."""
        self.refuse_writes = True

    def announce_monitor_change(self):
        """Wine 8 reads the X server's monitors when its session starts and again only when a
        program changes the display settings: it then tells every window, as Windows does when a
        monitor comes or goes. A monitor added or removed on the X server alone reaches no program
        (neither the running ones nor those started later in the session)."""
        check(self.display_name is not None, "no program runs to be told of the change")
        code, _, errors = run_quietly(["wine", self.display_change], self.env(self.display_name))
        check(code == 0, f"the display change could not be announced: {errors.strip()}")

    def make_settings_volatile(self):
        code, _, errors = run_quietly(["wine", self.registry_fault, r"Software\Tavolune"],
                                      self.env(self.display_name))
        check(code == 0, f"cannot make the settings unwritable: {errors.strip()}")


def _table():
    # Every scenario runs once, with a window manager: Windows always has one, and without one a
    # managed Wine window stays on the screen two seconds after the program destroyed it (Wine
    # waits for a window manager to report the window mapped before it unmaps it), which a user of
    # Windows never sees. The saver takes its keys and mouse events alike either way: it is only
    # the window that lingers.
    table = {}
    for name, scenario in common.SCENARIOS.items():
        base = name.removesuffix(".openbox")
        if scenario.applies_to(Wine.name) and base not in table:
            table[base] = Scenario(base, scenario.run, scenario.screens, window_manager=True,
                                   monitors=scenario.monitors)
    return table


SCENARIOS = _table()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program")
    parser.add_argument("--backdrop")
    parser.add_argument("--registry-fault")
    parser.add_argument("--display-change")
    parser.add_argument("--wine-root",
                        default=os.path.join(tempfile.gettempdir(), f"tavolune-wine-e2e-{os.getuid()}"))
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "tavolune-e2e"))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    backend = functools.partial(Wine, wine_root=os.path.abspath(args.wine_root),
                                registry_fault=os.path.abspath(args.registry_fault),
                                display_change=os.path.abspath(args.display_change))
    return run_named(SCENARIOS, args.names, backend, args.program, args.backdrop, args.out)


if __name__ == "__main__":
    sys.exit(main())
