"""What the fault tests share: where the programs are, private settings and lock folders for each
run, the settings file and the Wine registry seen from outside the program, and libfaketime.

The display, input, screenshots and the pointer come from the end-to-end harness
(tests/e2e/harness.py), imported from here.
"""

import datetime
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))
import harness  # noqa: E402,F401

from harness import PATIENCE, Display, HarnessError, wait_until  # noqa: E402,F401

WINDOW = "^Tavolune$"


def linux_program():
    return os.environ.get("TAVOLUNE_PROGRAM", os.path.join(REPO, "build", "linux", "tavolune"))


def wine_program():  # the Wine adapter of tests/e2e/wine_scenarios.py runs it
    return os.environ.get("TAVOLUNE_SCR", os.path.join(REPO, "build", "windows", "tavolune.scr"))


# ---------------------------------------------------------------------------------------------
# Linux: a private home with the settings file and the lock

def linux_env(home):
    runtime = os.path.join(home, "runtime")
    os.makedirs(runtime, mode=0o700, exist_ok=True)
    return {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, "config"),
            "XDG_RUNTIME_DIR": runtime, "LC_ALL": "C.UTF-8"}


def settings_file(home):
    return os.path.join(home, "config", "tavolune", "settings.ini")


def write_linux_settings(home, data):
    """Puts `data` (bytes) where the program reads its settings."""
    path = settings_file(home)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def escape_value(text):
    """The file's escaping of a value (str or bytes), written independently of the program's."""
    raw = text.encode() if isinstance(text, str) else text
    named = {0x5C: b"\\\\", 0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}
    out = bytearray()
    for i, byte in enumerate(raw):
        if byte in named:
            out += named[byte]
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\x%02X" % byte
        elif byte == 0x20 and (i == 0 or i == len(raw) - 1):
            out += b"\\s"
        else:
            out.append(byte)
    return bytes(out)


def write_linux_name(home, name):
    return write_linux_settings(home, b"[UserName]\nUserName=" + escape_value(name) + b"\n")


def read_linux_name(home):
    """The stored name's bytes (escapes undone), or None when the file or the entry is missing."""
    try:
        with open(settings_file(home), "rb") as f:
            lines = f.read().split(b"\n")
    except FileNotFoundError:
        return None
    section = None
    for line in lines:
        text = line.rstrip(b"\r").strip(b" \t")
        if text.startswith(b"[") and b"]" in text:
            section = text[1:text.index(b"]")].strip()
        elif section == b"UserName" and b"=" in text:
            key, _, value = text.partition(b"=")
            if key.strip() == b"UserName":
                return unescape(value.strip(b" \t"))
    return None


def unescape(value):
    out, i = bytearray(), 0
    simple = {ord("\\"): b"\\", ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("s"): b" ",
              ord("="): b"=", ord("]"): b"]"}
    while i < len(value):
        if value[i] == ord("\\") and i + 1 < len(value):
            n = value[i + 1]
            if n in simple:
                out += simple[n]
                i += 2
                continue
            if n == ord("x") and re.fullmatch(rb"[0-9A-Fa-f]{2}", value[i + 2:i + 4]):
                out.append(int(value[i + 2:i + 4], 16))
                i += 4
                continue
        out.append(value[i])
        i += 1
    return bytes(out)


def fresh_home(test):
    """A private folder for one test, removed at its end (made traversable for a dropped user)."""
    home = tempfile.mkdtemp(prefix="tavolune-rel-")
    os.chmod(home, 0o755)
    test.addCleanup(subprocess.run, ["rm", "-rf", home], check=False)
    return home


def read_text(image, box):
    """The text Tesseract reads in `box` of a screenshot, as one line of words ('' without it)."""
    import shutil
    if not shutil.which("tesseract"):
        return ""
    left, top, right, bottom = box
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "box.png")
        image.save_png(os.path.join(tmp, "full.png"))
        subprocess.run(["convert", os.path.join(tmp, "full.png"), "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage", "-colorspace", "gray",
                        "-resize", "200%", png], check=True)
        out = harness.tesseract(png, psm=6)
    return " ".join(out.split())


def artefact(test, name):
    """A path for a screenshot worth keeping: $TAVOLUNE_REL_OUT (default /tmp/tavolune-rel-out)."""
    out = os.environ.get("TAVOLUNE_REL_OUT", os.path.join(tempfile.gettempdir(), "tavolune-rel-out"))
    os.makedirs(out, exist_ok=True)
    return os.path.join(out, f"{test.id().split('.', 1)[-1]}.{name}")


# ---------------------------------------------------------------------------------------------
# Running as an ordinary user when the tests run as root (CI): permissions only stop non-root.

NOBODY = 65534


def as_nobody(argv):
    """`argv` run as the user nobody when we are root, else as is."""
    if os.geteuid() != 0:
        return argv
    return ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", "--", *argv]


def give_to_nobody(path):
    if os.geteuid() == 0:
        subprocess.run(["chown", "-R", f"{NOBODY}:{NOBODY}", path], check=True)


# ---------------------------------------------------------------------------------------------
# libfaketime

FAKETIME_LIB = harness.faketime_library() or "libfaketime.so.1"


def faketime_env(fake_time=None, timestamp_file=None):
    """The environment that fakes the wall clock of a native program: `fake_time` is a libfaketime
    time ("+3600", "@2040-01-01 00:00:00", "+0 x720"); with `timestamp_file` it is read from that
    file on every clock call, so a test can move the clock while the program runs (a local time
    "YYYY-MM-DD hh:mm:ss" there makes the clock stand at it). Monotonic clocks stay real so that
    timers keep their pace."""
    env = {"LD_PRELOAD": FAKETIME_LIB, "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    if timestamp_file:
        env.update({"FAKETIME_TIMESTAMP_FILE": timestamp_file, "FAKETIME_NO_CACHE": "1"})
    else:
        env["FAKETIME"] = fake_time
    return env


def days_remaining(local_wall_clock):
    """The count the saver must show for a local wall-clock time: whole days to 2000-01-01 00:00,
    rounded down (an oracle of its own, in naive datetimes, so time zones play no part)."""
    delta = datetime.datetime(2000, 1, 1) - local_wall_clock
    return delta.days  # timedelta normalises to days (floored) + seconds in [0, 86400)


class Case(unittest.TestCase):
    """A test case with a private home and a virtual display of its own."""

    window_manager = False

    def setUp(self):
        self.home = fresh_home(self)
        self.display = Display(window_manager=self.window_manager, log_dir=self.home)
        self.display.__enter__()
        self.addCleanup(self.display.close)

    def start_linux(self, args, env=None, label="tavolune", argv_wrap=None):
        program = linux_program()
        if argv_wrap:
            # A copy in the test's own folder: the user the program runs as may not be able to
            # reach the build tree (a clone in /root, say).
            copy = os.path.join(self.home, "tavolune")
            if not os.path.exists(copy):
                subprocess.run(["cp", program, copy], check=True)
                os.chmod(copy, 0o755)
            program = copy
        argv = [program, *args]
        if argv_wrap:
            argv = argv_wrap(argv)
        return self.display.start(argv, {**linux_env(self.home), **(env or {})}, label)

    def wait_window(self, process, timeout=PATIENCE):
        try:
            return self.display.wait_for_window(WINDOW, timeout=timeout)
        except HarnessError:
            self.fail(f"no window appeared; running={process.running()} stderr={process.stderr()!r}")

    def wait_gone(self, process, timeout=PATIENCE):
        try:
            return process.wait(timeout)
        except HarnessError:
            self.fail(f"the program still runs {timeout:.0f} s later; stderr={process.stderr()!r}")

    def wait_ready(self, window):
        """Waits until the saver in `window` has hidden the pointer and keys go to it."""
        wait_until("the pointer to hide", lambda: not self.display.pointer_shows())
        self.display.wait_for_focus(window)

    def settled_picture(self, window, test, what):
        """The first settled screenshot (after a round trip with `window`) that passes `test`."""
        return wait_until(what, lambda: (lambda image: image if test(image) else None)(
            self.display.screenshot(window=window)), interval=0.05)

    def dialog_message_box(self, dialog_window, timeout=PATIENCE):
        """The message box's window (a second window named like the dialog), with the keyboard
        focus, or None when none appears."""
        try:
            box = wait_until("the message box", lambda: [
                w for w in self.display.visible_windows(WINDOW) if w != dialog_window], timeout)[0]
        except HarnessError:
            return None
        self.display.wait_for_focus(box)
        return box
