"""What the fault tests share: where the programs are, a private home for each test, the user
nobody for the permission cases, an oracle of the countdown, and `Case`, a test with a home and a
display of its own.

The display, the private Linux home with its settings file, the Wine world and the pictures'
measures come from the test world's support package (tests/support/), imported from here.
"""

import datetime
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support.base import PATIENCE, REPO, HarnessError, wait_until  # noqa: E402,F401
from support.display import Display  # noqa: E402
from support.linux import LinuxHome  # noqa: E402

WINDOW = "^Tavolune$"


def linux_program():
    return os.environ.get("TAVOLUNE_PROGRAM", os.path.join(REPO, "build", "linux", "tavolune"))


def wine_program():  # the Wine adapter (support.backends) runs it
    return os.environ.get("TAVOLUNE_SCR", os.path.join(REPO, "build", "windows", "tavolune.scr"))


def fresh_home(test):
    """A private folder for one test, removed at its end (made traversable for a dropped user)."""
    home = tempfile.mkdtemp(prefix="tavolune-rel-")
    os.chmod(home, 0o755)
    test.addCleanup(subprocess.run, ["rm", "-rf", home], check=False)
    return home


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
        self.linux = LinuxHome(self.home)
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
        return self.display.start(argv, {**self.linux.env(), **(env or {})}, label)

    def wait_window(self, process, timeout=PATIENCE):
        try:
            return self.display.wait_for_window(WINDOW, timeout=timeout)
        except HarnessError:
            self.fail(f"no window appeared; running={process.running()} stderr={process.stderr()!r}")

    def wait_gone(self, process, what="the program", timeout=PATIENCE):
        """The exit code of `process` once it has ended. Still running after `timeout` fails the
        test, and the process is killed so that the next case finds no saver holding the lock."""
        try:
            return process.wait(timeout)
        except HarnessError:
            said = process.stderr()
            process.stop()
            self.fail(f"{what} still runs {timeout:.0f} s later; stderr={said!r}")

    def wait_one_left(self, pair):
        """The programs still running of the two that the shell `pair` started at once, as soon as
        one of them has ended: the one that lost ends of itself, and a second saver running on
        would never let this be."""
        return wait_until("one of the two to end", lambda: (lambda p: p if len(p) <= 1 else None)(
            subprocess.run(["pgrep", "-P", str(pair.pid)], capture_output=True, text=True).stdout.split()))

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
