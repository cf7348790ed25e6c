#!/usr/bin/env python3
"""Upgrades and uninstalls while Tavolune runs, under Wine, in a fresh 32-bit prefix on a display
of its own, with an older release (0.3, its tavolune.scr marked so that it differs) made here:

- a table of {the saver running (/S), the Settings dialog open (/c)} x {a silent upgrade to this
  release, the quiet uninstall run as a deployment tool runs it}: each passes only when the exit
  code is 0, the running Tavolune has ended, and the file is this release's (or gone, with the
  uninstaller, its folder, the Start-menu entry and the Programs and Features key, the moment the
  command returns);
- a table of the files the setup program replaces (the saver, the uninstaller, the licence), each
  held open by another program: the upgrade fails with exit code 2 and leaves every file of the
  old version and its registered version as they were; held, the saver fails the uninstall too
  (exit code 2, all kept), and the uninstall succeeds once it is free; a first install over a
  tavolune.scr copied by hand and held open fails (2) and leaves nothing of its own;
- the setup program run by hand while the Settings dialog is open: it asks, writes nothing while
  it asks, and installs once the user has closed the dialog and chosen Retry;
- a downgrade: refused (exit code 1638) unless /ALLOWDOWNGRADE is given.

    upgrade_test.py --release DIR --version X.Y --work DIR --run-command-line EXE --hold-file EXE
                    -- MAKE_RELEASE_COMMAND...
MAKE_RELEASE_COMMAND: make_release.py and its arguments but --stage and --out.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests"))
from support.backends import Wine  # noqa: E402
from support.base import check, run_main, wait_until  # noqa: E402
from support.display import Display  # noqa: E402
from release_tests import fresh_prefix, ok  # noqa: E402
from support.wine import run_quietly, windows_path  # noqa: E402

OLD_VERSION = "0.3"
SAVER = r"C:\windows\system32\tavolune.scr"
INSTALL_FOLDER = r"C:\Program Files\Tavolune"
UNINSTALLER = INSTALL_FOLDER + r"\uninstall.exe"
LICENSE = INSTALL_FOLDER + r"\LICENSE.txt"
SHORTCUT = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavolune Settings.lnk"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolune"
# NSIS's exit code of a run that failed, and the setup program's for a newer version installed.
FAILED = 2
NEWER_INSTALLED = 1638
# Programs and Features shows the version in the MSI's form, X.Y.Z.
OLD_DISPLAY_VERSION = OLD_VERSION + ".0"


def make_old_release(command, work):
    """The release of version 0.3: tavolune.scr with bytes appended (Windows ignores them), so that
    which file is installed shows, and its version resource saying 0.3.0.0, as Windows Installer
    reads it to compare the installed file with the one it brings; its setup program."""
    scr = os.path.join(work, "old", "tavolune.scr")
    os.makedirs(os.path.dirname(scr), exist_ok=True)
    index = command.index("--scr")
    with open(command[index + 1], "rb") as f:
        data = bytearray(f.read())
    # VS_FIXEDFILEINFO: its signature, the structure's version, then the file's and the product's
    # version, each as two DWORDs (major << 16 | minor, build << 16 | revision).
    at = data.find(struct.pack("<I", 0xFEEF04BD))
    check(at >= 0 and data.find(struct.pack("<I", 0xFEEF04BD), at + 1) < 0,
          "tavolune.scr has not one version resource to mark as 0.3")
    major, minor = (int(n) for n in OLD_VERSION.split("."))
    struct.pack_into("<4I", data, at + 8, major << 16 | minor, 0, major << 16 | minor, 0)
    with open(scr, "wb") as f:
        f.write(data + b"\0Tavolune 0.3, as the upgrade test makes it\0")
    news = os.path.join(work, "old", "NEWS.md")
    with open(news, "w") as f:
        f.write(f"# Release notes\n\n## {OLD_VERSION}\n\n- The version before this one.\n")
    out = os.path.join(work, "old", "release")
    argv = (command[:index + 1] + [scr] + command[index + 2:]
            + ["--version", OLD_VERSION, "--version-quad", OLD_VERSION + ".0.0", "--news", news,
               "--stage", out + ".stage", "--out", out])
    result = subprocess.run(argv, capture_output=True, text=True)
    check(result.returncode == 0, f"the old release could not be made: {result.stdout}{result.stderr}")
    return os.path.join(out, f"tavolune-{OLD_VERSION}-setup.exe"), open(scr, "rb").read()


class Machine:
    """The prefix, its display and what runs there."""

    def __init__(self, prefix, display, run_command_line, hold_file):
        self.prefix, self.display = prefix, display
        self.command_line_runner, self.hold_file = run_command_line, hold_file
        self.env = prefix.env(display.name)

    def run(self, argv):
        return run_quietly(["wine", *argv], self.env, timeout=120)

    def query(self, name):
        """A value of the Programs and Features key, None when there is none (or no key)."""
        code, out, _ = self.run(["reg", "query", UNINSTALL_KEY, "/v", name])
        if code != 0:
            return None
        match = re.search(rf"^    {re.escape(name)}    REG_SZ    (.*)$", out.replace("\r", ""), re.M)
        return match.group(1) if match else None

    def exists(self, path):
        return os.path.exists(self.prefix.unix_path(path))

    def saver_bytes(self):
        return self.read(SAVER)

    def saver_bytes_while_installing(self):
        """The saver's bytes, or None in the moment the setup program has moved the old file
        aside and not yet the new one in."""
        try:
            return self.read(SAVER)
        except FileNotFoundError:
            return None

    def read(self, path):
        with open(self.prefix.unix_path(path), "rb") as f:
            return f.read()

    def run_command_line(self, command):
        """`command` run as a deployment tool runs it; its whole exit code."""
        code, out, errors = self.run([self.command_line_runner, command])
        match = re.search(r"^exit code (\d+)\r?$", out, re.M)
        check(match is not None, f"{command} could not be run: {out}{errors}")
        return int(match.group(1))

    def setup(self, setup, *arguments):
        return self.run_command_line(" ".join([f'"{windows_path(setup)}"', "/S", *arguments]))

    def quiet_uninstall(self):
        """The registered QuietUninstallString, run as a deployment tool runs it; its exit code."""
        command = self.query("QuietUninstallString")
        check(command is not None, "no QuietUninstallString to run")
        return self.run_command_line(command)

    def start(self, arguments, label):
        """The installed saver with `arguments`, once its window shows."""
        process = self.display.start(["wine", SAVER, *arguments], self.env, label)
        self.display.wait_for_window(Wine.window_name)
        return process

    def hold(self, path):
        """A program that holds `path` open, once it does."""
        process = self.display.start(["wine", self.hold_file, path], self.env, "hold")
        wait_until(f"{path} to be held open", lambda: "holding" in process.stdout()
                   or not process.running())
        check(process.running(), f"the holder could not open {path}: {process.stderr()}")
        return process

    def clean(self):
        """Nothing of Tavolune installed."""
        if self.query("DisplayVersion") is not None:
            code = self.quiet_uninstall()
            check(code == 0, f"the uninstall between the cases ended with {code}")
        check(not self.exists(SAVER), "tavolune.scr stays after the uninstall between the cases")


def check_removed(machine, what):
    """Nothing the setup program added, checked the moment the uninstall returned: files first."""
    left = [p for p in (SAVER, UNINSTALLER, LICENSE, INSTALL_FOLDER, SHORTCUT) if machine.exists(p)]
    check(not left, f"{what}: right after the uninstall returned, {left} are still there")
    check(machine.query("DisplayName") is None,
          f"{what}: right after the uninstall returned, the Programs and Features key is there")


def running_cases(machine, old_setup, setup, new_scr):
    """The table: what runs × what the deployment does."""
    running = [("the saver running", ["/S"]), ("the Settings dialog open", ["/c"])]
    for state, arguments in running:
        for action in ("silent upgrade", "silent uninstall"):
            what = f"{action} with {state}"
            machine.clean()
            check(machine.setup(old_setup) == 0, f"{what}: the old setup failed")
            program = machine.start(arguments, "tavolune")
            if action == "silent upgrade":
                code = machine.setup(setup)
                check(code == 0, f"{what}: the setup ended with {code}")
                check(machine.saver_bytes() == new_scr,
                      f"{what}: exit code 0, but {SAVER} is still the old file")
                version = machine.query("DisplayVersion")
                check(version is not None and version != OLD_DISPLAY_VERSION,
                      f"{what}: Programs and Features shows version {version}")
                check(not machine.exists(SAVER + ".new"), f"{what}: tavolune.scr.new is left")
            else:
                code = machine.quiet_uninstall()
                check(code == 0, f"{what}: the uninstall ended with {code}")
                check_removed(machine, what)
            wait_until("the running Tavolune to end", lambda: not program.running())
            program.stop()
            ok(what)


def interactive_dialog_case(machine, old_setup, setup, old_scr, new_scr):
    """The setup program run by hand while the Settings dialog is open: it asks to have the dialog
    closed, above every window, and writes nothing while it asks; once the user has closed the
    dialog, Retry installs."""
    display = machine.display
    machine.clean()
    check(machine.setup(old_setup) == 0, "the old setup failed")
    dialog = machine.start(["/c"], "tavolune")
    dialog_window = display.wait_for_window(Wine.window_name)
    installer = display.start(["wine", setup], machine.env, "setup")
    window = display.wait_for_window("^Tavolune Setup$", timeout=60)

    def page_turned(before):
        return lambda: (lambda image: image if image.rgb != before.rgb else None)(display.screenshot())

    # Welcome, What's new, the licence (Next), the components (Install): Enter takes each.
    page = display.screenshot()
    for _ in range(4):
        display.wait_for_focus(window)
        display.key("Return")
        page = wait_until("the next page", page_turned(page))
    boxes = wait_until("the setup program to ask", lambda: [
        w for w in display.visible_windows("^Tavolune Setup$") if w != window])
    check(machine.saver_bytes() == old_scr, "the setup program wrote the file while it asked")
    display.close_window(dialog_window)
    wait_until("the dialog to end", lambda: not dialog.running())
    display.wait_for_focus(boxes[0])
    display.key("Return")  # Retry
    wait_until("the file to be replaced",
               lambda: machine.saver_bytes_while_installing() == new_scr, timeout=60)
    wait_until("Programs and Features to show the new version",
               lambda: machine.query("DisplayVersion") not in (None, OLD_DISPLAY_VERSION))
    installer.stop()
    ok("the setup program run by hand asks to close the open dialog, and Retry installs")


def held_file_cases(machine, old_setup, setup, old_scr):
    """A file that cannot be replaced or removed fails the run and changes nothing."""
    for held in (SAVER, UNINSTALLER, LICENSE):
        what = f"an upgrade with {held} held open"
        machine.clean()
        check(machine.setup(old_setup) == 0, "the old setup failed")
        before = {path: machine.read(path) for path in (SAVER, UNINSTALLER, LICENSE)}
        holder = machine.hold(held)
        code = machine.setup(setup)
        check(code == FAILED, f"{what}: exit code {code}, not {FAILED}")
        changed = [path for path, data in before.items() if machine.read(path) != data]
        check(not changed, f"{what}: {changed} changed")
        left = [path + end for path in before for end in (".new", ".old") if machine.exists(path + end)]
        check(not left, f"{what}: {left} are left")
        check(machine.query("DisplayVersion") == OLD_DISPLAY_VERSION,
              f"{what}: Programs and Features shows {machine.query('DisplayVersion')}")
        ok(f"{what} fails with exit code 2 and leaves the old version as it was")
        if held == SAVER:
            code = machine.quiet_uninstall()
            check(code == FAILED, f"uninstall of a file held open: exit code {code}, not {FAILED}")
            check(machine.exists(SAVER) and machine.exists(UNINSTALLER) and machine.query("DisplayName"),
                  "uninstall of a file held open: the file, the uninstaller or the key is gone")
            ok("an uninstall of a file held open fails with exit code 2 and keeps the uninstaller")
        holder.stop()
        wait_until("the holder to end",
                   lambda: not any("hold" in p for p in machine.prefix.programs()))
    code = machine.quiet_uninstall()
    check(code == 0, f"the uninstall once the file is free ended with {code}")
    check_removed(machine, "the uninstall once the file is free")
    ok("once the file is free, the uninstall removes it all")

    # A first install where a tavolune.scr copied by hand (as the zip's README.txt says) is held
    # open: nothing of the setup program is left, the copy is as it was.
    with open(machine.prefix.unix_path(SAVER), "wb") as f:
        f.write(old_scr)
    holder = machine.hold(SAVER)
    code = machine.setup(setup)
    check(code == FAILED, f"a first install over a held copy: exit code {code}, not {FAILED}")
    check(machine.saver_bytes() == old_scr, "a first install over a held copy changed the copy")
    left = [p for p in (UNINSTALLER, LICENSE, INSTALL_FOLDER, SHORTCUT, SAVER + ".new")
            if machine.exists(p)]
    check(not left and machine.query("DisplayName") is None,
          f"a first install over a held copy left {left} (and the key: {machine.query('DisplayName')})")
    ok("a first install over a held copy fails with exit code 2 and leaves nothing of its own")
    holder.stop()
    wait_until("the holder to end", lambda: not any("hold" in p for p in machine.prefix.programs()))
    os.remove(machine.prefix.unix_path(SAVER))


def downgrade_cases(machine, old_setup, setup, old_scr, new_scr):
    machine.clean()
    check(machine.setup(setup) == 0, "the setup failed")
    code = machine.setup(old_setup)
    check(code == NEWER_INSTALLED, f"a downgrade: exit code {code}, not {NEWER_INSTALLED}")
    check(machine.saver_bytes() == new_scr and machine.query("DisplayVersion") != OLD_DISPLAY_VERSION,
          "a refused downgrade changed the installed version")
    ok("a downgrade is refused with exit code 1638")
    code = machine.setup(old_setup, "/ALLOWDOWNGRADE")
    check(code == 0, f"a downgrade with /ALLOWDOWNGRADE: exit code {code}")
    check(machine.saver_bytes() == old_scr and machine.query("DisplayVersion") == OLD_DISPLAY_VERSION,
          "a downgrade with /ALLOWDOWNGRADE did not install the older version")
    ok("a downgrade with /ALLOWDOWNGRADE installs the older version")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("release", "version", "work", "run-command-line", "hold-file"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    os.environ.pop("WINEARCH", None)

    setup = os.path.join(args.release, f"tavolune-{args.version}-setup.exe")
    new_scr = zipfile.ZipFile(os.path.join(args.release, f"tavolune-{args.version}-windows.zip")
                              ).read("tavolune.scr")
    shutil.rmtree(args.work, ignore_errors=True)
    old_setup, old_scr = make_old_release(command, args.work)

    with fresh_prefix(os.path.join(args.work, "prefix"), "win32") as prefix:
        with Display(1024, 768, window_manager=True, log_dir=args.work) as display:
            machine = Machine(prefix, display, windows_path(os.path.abspath(args.run_command_line)),
                              windows_path(os.path.abspath(args.hold_file)))
            running_cases(machine, old_setup, setup, new_scr)
            interactive_dialog_case(machine, old_setup, setup, old_scr, new_scr)
            held_file_cases(machine, old_setup, setup, old_scr)
            downgrade_cases(machine, old_setup, setup, old_scr, new_scr)
    return 0


if __name__ == "__main__":
    run_main(main)
