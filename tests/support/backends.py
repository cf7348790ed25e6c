"""The backend adapters: how the end-to-end scenarios (tests/e2e/scenarios.py) and the fault cases
(tests/reliability/faults.py) start each build of the program and set up, read and break its
settings, outside the program. A scenario is written once against this interface; what differs
between the builds by design, the adapter says, and a scenario that applies to some builds only
names them (`Scenario(..., backends=(...))`, by `name`).

An adapter is a class built as `Adapter(program, backdrop, work_dir)` for each scenario (`work_dir`:
a folder of the scenario's own, removed when it ends; extra arguments through functools.partial),
listed in the BACKENDS of the table scripts that run it. The runner (support.sessions) gives the
scenario its displays and, when the scenario ends, stops `processes` in their order. Every
adapter offers:

    name, window_name            the adapter's name in the tables; a regular expression matching
                                 the name of the program's windows
    command(args)                the command line that starts the program with `args`
    env()                        the environment the program runs in (its settings, its lock)
    start(display, args, label, extra_env=None, clock=None)
                                 starts the program on `display` (None: with no display at all)
                                 with `extra_env` added; returns its support.processes.Process
    set_name(name), stored_name(), clear_name()
                                 the user-name setting, set up, read back and removed outside the
                                 program; set_name also takes the setting's raw form (bytes of the
                                 Linux settings file, UTF-16 code units of the registry value)
    raw_stored_name()            the stored name in that raw form, or None
    written_back(raw, typed)     what raw_stored_name() must give once the dialog has read `raw`
                                 into its field and the user typed `typed` at its end and stored it
    always_window_manager        whether the build runs only under a window manager (as Windows
                                 always has one): its scenarios run once, with openbox
    make_settings_unwritable()   so that the next write of a setting fails
    use_wide_dialog_font()       so that programs started next have WIDE_DIALOG_FONT as the system's
                                 dialog font, set as a user of that system sets it
    can_restore_settings         whether make_settings_writable() undoes that while a program runs
                                 (and settings_place_untouched() tells the refused write left no
                                 trace)
    can_set_clock                whether start(..., clock="YYYY-MM-DD hh:mm:ss") sets the run's
                                 clock, which then stands at that local time, and
                                 set_clock("YYYY-MM-DD hh:mm:ss") moves it while the program runs
    dialog_centres_frame         whether the dialog's window frame, not its client area, is what
                                 stands in the middle of the screen
    access_key_alone_on_a_button whether a control's access key without Alt acts while the focus
                                 is on a button (the Windows dialog manager's way)
    runs_without_display         whether the program is started with no display at all too
    answers_on_command_line      whether the program answers "--help" and "--version" on standard
                                 output and a start that asks for nothing with a line on standard
                                 error and status 2 (else it is silent and ends with 0)
    assistive_technology(display)
                                 what a screen reader is told of the program's windows on
                                 `display`: a context manager that says what the program must be
                                 started with and lists a window's controls as the reader has
                                 them (support.accessibility)
    warm_up(display)             whatever the first start of a session waits for, done untimed
    announce_monitor_change()    whatever the window system needs, after the X server's monitors
                                 changed, before it tells the program
    processes                    every process started, stopped when the scenario ends
    backdrop                     the picture the saver must show

`NativeLinux` runs the Linux program; `Wine` runs tavolune.scr under Wine, each scenario with a
Wine prefix (a cheap copy of one prefix made once per test run), wineserver and Xvfb display of
its own, so scenarios run in parallel without sharing a registry or the single-instance mutex.
"""

import os
import re
import shutil
import subprocess

from support.accessibility import AtSpi, Oleacc
from support.base import Failure, check
from support.linux import LinuxHome, faketime_env, faketime_library
from support.processes import Process
from support.registry import (USER_NAME_KEY, exported_value, hex_value, sz_bytes, user_name_file,
                              utf16_units)
from support.wine import (COMMAND_PATIENCE, WineServer, clone_prefix, run_quietly, template_prefix,
                          windows_path, wine_env)

# The user nobody, who runs the program where a case needs permissions to stop it.
NOBODY = 65534
# The Linux program's settings dialog, a module beside the program in a build tree.
DIALOG_MODULE = "tavolune-settings-dialog.so"

# A dialog font (face, pixels at 96 dots per inch) in which "Name" is wider than its label's box
# of 30 pixels but fits the 46 pixels left of the text field; the face comes from Debian.
WIDE_DIALOG_FONT = ("DejaVu Sans", 13)


def _one_mark_a_run(data):
    """`data` with each run of U+FFFD marks (UTF-8) made one mark."""
    mark = "\ufffd".encode()
    while mark * 2 in data:
        data = data.replace(mark * 2, mark)
    return data


class NativeLinux:
    """The Linux program: settings in a private XDG_CONFIG_HOME, the lock in a private
    XDG_RUNTIME_DIR, both inside the scenario's work folder."""

    name = "linux"
    window_name = "^Tavolune$"

    def __init__(self, program, backdrop, work_dir):
        self.program, self.backdrop = program, backdrop
        self.work_dir = work_dir
        self.home = LinuxHome(work_dir)
        self.config_home = self.home.config_home
        os.makedirs(self.config_home, exist_ok=True)
        self.home.env()  # the lock's folder, made now
        self.desktop_env = {}
        self.unprivileged = None  # the program's copy that drop_privileges() made
        self.processes = []

    # Linux desktops run with a window manager or without one (a bare X server, a kiosk).
    always_window_manager = False

    def env(self):
        return {**self.home.env(), **self.desktop_env}

    def command(self, args):
        return [self.program, *args]

    def use_wide_dialog_font(self):
        """A KDE desktop's general font, which Qt's own KDE theme reads."""
        face, pixels = WIDE_DIALOG_FONT
        with open(os.path.join(self.config_home, "kdeglobals"), "w") as f:
            f.write(f"[General]\nfont={face},-1,{pixels},5,50,0,0,0,0,0\n")
        self.desktop_env = {"XDG_CURRENT_DESKTOP": "KDE", "KDE_SESSION_VERSION": "5"}

    # The clock can be set for a run (libfaketime; monotonic timers keep real time, so the
    # program's timer ticks while its clock stands).
    can_set_clock = faketime_library() is not None

    def drop_privileges(self):
        """Programs started next run as the user nobody when the tests run as root, whom file
        permissions do not stop, from a copy of the program in the work folder (that user may not
        reach the build tree); the work folder, the private home with it, becomes that user's."""
        if os.geteuid() != 0:
            return
        copy = os.path.join(self.work_dir, "tavolune")
        shutil.copy(self.program, copy)
        os.chmod(copy, 0o755)
        # The settings dialog's module, which the program finds beside itself.
        module = os.path.join(os.path.dirname(self.program), DIALOG_MODULE)
        if os.path.exists(module):
            shutil.copy(module, os.path.join(self.work_dir, DIALOG_MODULE))
        os.chmod(self.work_dir, 0o755)
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", self.work_dir], check=True)
        self.unprivileged = [copy]

    def start(self, display, args, label="tavolune", extra_env=None, clock=None):
        argv = self.command(args)
        if self.unprivileged:
            argv = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--",
                    *self.unprivileged, *args]
        if clock:
            self.set_clock(clock)
            extra_env = {**(extra_env or {}), **faketime_env(timestamp_file=self.clock_file)}
        if display is not None:
            process = display.start(argv, {**self.env(), **(extra_env or {})}, label)
        else:
            env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
            env.update(self.env())
            env.update(extra_env or {})
            process = Process(argv, env, self.work_dir, label)
        self.processes.append(process)
        return process

    @property
    def clock_file(self):
        return os.path.join(self.work_dir, "clock")

    def set_clock(self, clock):
        """Makes the clock of the programs started with one stand at the local time `clock`."""
        with open(self.clock_file + ".new", "w") as f:
            f.write(clock + "\n")
        os.replace(self.clock_file + ".new", self.clock_file)

    def set_name(self, name):
        self.home.write_name(name)

    def stored_name(self):
        """The stored name (escapes undone), or None when none is stored."""
        stored = self.home.stored_name()
        return None if stored is None else stored.decode("utf-8", "replace")

    def raw_stored_name(self):
        """The stored name's bytes, each run of U+FFFD marks made one: how many marks a run of
        invalid bytes gives is the decoder's choice."""
        stored = self.home.stored_name()
        return None if stored is None else _one_mark_a_run(stored)

    def written_back(self, raw, typed):
        """Valid UTF-8 comes back byte for byte; each run of invalid bytes as U+FFFD."""
        return _one_mark_a_run(raw.decode(errors="replace").encode() + typed.encode())

    def clear_name(self):
        if os.path.exists(self.home.settings_file):
            os.remove(self.home.settings_file)

    # The dialog's client area stands in the middle of the screen.
    dialog_centres_frame = False
    # Access keys act with Alt only.
    access_key_alone_on_a_button = False
    runs_without_display = True
    answers_on_command_line = True

    def warm_up(self, display):
        """Nothing to wait for: the first start is as quick as any."""

    def assistive_technology(self, display):
        """AT-SPI, on an accessibility bus of the scenario's own."""
        return AtSpi(os.path.join(self.work_dir, "accessibility"), display.name)

    def announce_monitor_change(self):
        """Nothing: the program follows the X server's RandR monitors as they change."""

    # A settings folder can be put back while the dialog is open.
    can_restore_settings = True

    def settings_place_untouched(self):
        """The file standing where the settings folder should be is still there."""
        return os.path.isfile(self.config_home)

    def make_settings_writable(self):
        os.remove(self.config_home)
        os.makedirs(self.config_home)

    def make_settings_unwritable(self):
        shutil.rmtree(self.config_home)
        with open(self.config_home, "w") as f:
            f.write("a file where the settings folder should be\n")


class Wine:
    """tavolune.scr under Wine: settings in the prefix's registry, read and written with reg.exe."""

    name = "wine"
    window_name = "^Tavolune$"

    def __init__(self, program, backdrop, work_dir, *, wine_root, registry_fault,
                 display_change=None, accessible_names=None, prefix=None):
        """`prefix`: a prefix to run in as it is (a program installed there), instead of a copy
        of the template made under `wine_root`."""
        self.program, self.backdrop, self.work_dir = program, backdrop, work_dir
        self.registry_fault = registry_fault
        self.display_change = display_change
        self.accessible_names = accessible_names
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

    # Windows always has a window manager: without one, a managed Wine window stays on the screen
    # two seconds after the program destroyed it (Wine waits for a window manager to report the
    # window mapped before it unmaps it), which a user of Windows never sees.
    always_window_manager = True

    def env(self, display=None):
        return wine_env(self.prefix, display)

    def command(self, args):
        return ["wine", self.program, *args]

    # libfaketime does not reach a program under Wine, and Wine has no clock of its own to set.
    can_set_clock = False

    def start(self, display, args, label="tavolune", extra_env=None, clock=None):
        if clock is not None:
            raise Failure("the clock of a program under Wine cannot be set")
        argv = self.command(args)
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

    def raw_stored_name(self):
        """The UserName value's UTF-16 code units as `reg export` writes them, or None."""
        path = os.path.join(self.work_dir, "out.reg")
        if os.path.exists(path):
            os.unlink(path)
        code, _, _ = self.reg("export", USER_NAME_KEY, windows_path(path), "/y")
        if code != 0:
            return None
        with open(path, "rb") as f:
            return exported_value(f.read().decode("utf-16"), "UserName")

    def written_back(self, raw, typed):
        """Text comes back unit for unit; an unpaired surrogate as U+FFFD."""
        units = utf16_units(raw) if isinstance(raw, str) else [
            0xFFFD if 0xD800 <= u < 0xE000 else u for u in raw]
        return units + utf16_units(typed)

    def clear_name(self):
        self.reg("delete", r"HKCU\Software\Tavolune", "/f")

    def use_wide_dialog_font(self):
        """The message font, which dialogs use: a LOGFONTW of the face at that many pixels (a
        negative height: the em), normal weight, the default character set."""
        face, pixels = WIDE_DIALOG_FONT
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
    # A program of the GUI subsystem has no console to answer on.
    answers_on_command_line = False

    def warm_up(self, display):
        """The session's first program waits for Wine's services to start."""
        self.start(display, ["/warm-up"], "warm-up").wait(COMMAND_PATIENCE)

    def assistive_technology(self, display):
        """Active Accessibility (Wine's oleacc), asked from a program in the same session."""
        return Oleacc(self.accessible_names, self.env(display.name))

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
