#!/usr/bin/env python3
"""The MSI as a deployment tool uses it, under Wine, in a fresh prefix of the given kind, with an
older MSI (0.3, its tavolune.scr marked so that it differs) made here:

1. `msiexec /i tavolune-0.3.msi /qn` exits 0 and puts that tavolune.scr into the system folder of
   32-bit programs, the "Tavolune Settings" Start-menu entry (the file with /c) and one Programs
   and Features entry;
2. `msiexec /i` of this release's MSI over it exits 0 and replaces it (a major upgrade): this
   release's file, and still one entry, of this version;
3. the older MSI over it is refused with a non-zero exit code and changes nothing;
4. `msiexec /x` of this release's MSI exits 0 and leaves no file, entry or shortcut of it;
5. one installation, whichever installer made it: where the setup program has installed Tavolune,
   `msiexec /i` of either version is refused with 1603, and where the MSI has, the setup program
   of either version is refused with 1638; each leaves the other's file and its one entry (the
   version in the same X.Y.Z form) as they were;
6. an upgrade while the saver runs tells the truth: 0 with this release's file in place, or 3010
   with this release's file set to replace it when Windows next starts.

    msi_test.py --arch win32|win64 --release DIR --version X.Y --work DIR --run-command-line EXE
                -- MAKE_RELEASE_COMMAND...
Exit code 77 (skipped) when this Wine cannot make a prefix of that kind.
"""

import argparse
import os
import re
import shutil
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests"))
from install_test import Layout  # noqa: E402
from prefix_snapshot import PENDING_KEY, decode, pending_renames, read_shortcut, snapshot  # noqa: E402
from support.backends import Wine  # noqa: E402
from support.base import SKIPPED, check, run_main  # noqa: E402
from support.display import Display  # noqa: E402
from release_tests import fresh_prefix, ok  # noqa: E402
from support.wine import run_quietly, windows_path  # noqa: E402
from upgrade_test import OLD_VERSION, make_old_release  # noqa: E402

# Where the Start-menu entry goes: all users' Start menu, as Windows puts a per-machine package's
# ProgramMenuFolder; Wine 8's msiexec puts it into the user's own (seen here), which counts too.
USERS_SHORTCUT = r"C:\users\{user}\AppData\Roaming\Microsoft\Windows\Start Menu\Programs\Tavolune Settings.lnk"


def shortcuts(prefix, layout):
    """The Start-menu entries of the MSI that exist."""
    users = os.listdir(prefix.unix_path(r"C:\users"))
    places = [layout.shortcut] + [USERS_SHORTCUT.format(user=u) for u in users]
    return [p for p in places if os.path.exists(prefix.unix_path(p))]


def msiexec(prefix, display, runner, *arguments):
    """msiexec run as a deployment tool runs it, on `display`; its whole exit code."""
    return run_command_line(prefix, display, runner, " ".join(["msiexec", *arguments]))


def run_command_line(prefix, display, runner, command):
    """`command` run as a deployment tool runs it, on `display`; its whole exit code."""
    code, out, errors = run_quietly(["wine", runner, command], prefix.env(display.name), timeout=300)
    match = re.search(r"^exit code (\d+)\r?$", out, re.M)
    check(match is not None, f"{command} could not be run: {out}{errors}")
    return int(match.group(1))


def entries(prefix):
    """{Programs and Features key: (DisplayName, DisplayVersion)} of the entries named Tavolune."""
    found = {}
    state = snapshot(prefix)
    for key, values in state.keys.items():
        if re.search(r"\\Uninstall\\[^\\]+$", key, re.I):
            name = decode(values.get("DisplayName"))
            if name and name[1] == "Tavolune":
                version = decode(values.get("DisplayVersion"))
                found[key] = version[1] if version else None
    return found


def check_installed(prefix, layout, scr, version, what):
    saver = prefix.unix_path(layout.saver)
    check(os.path.exists(saver) and open(saver, "rb").read() == scr,
          f"{what}: {layout.saver} is not the tavolune.scr of that version")
    if layout.other_system_folder:
        check(not os.path.exists(prefix.unix_path(layout.other_system_folder + r"\tavolune.scr")),
              f"{what}: tavolune.scr is in {layout.other_system_folder}, the 64-bit programs' folder")
    found = entries(prefix)
    check(list(found.values()) == [version],
          f"{what}: Programs and Features shows {found}, not one entry of version {version}")
    found = shortcuts(prefix, layout)
    check(len(found) == 1, f"{what}: the Start-menu entries are {found}, not one")
    target, arguments = read_shortcut(prefix.unix_path(found[0]))
    check(target is not None and target.lower() == layout.saver.lower() and arguments == "/c",
          f"{what}: the Start-menu entry runs {target!r} with {arguments!r}")


def one_installation_cases(prefix, display, runner, layout, old_msi, msi, old_setup, setup,
                           old_scr, new_scr, old_version, new_version):
    """Each installer refuses where the other has installed Tavolune, whichever version either
    is, and leaves that installation as it was."""
    versions = {old_msi: (old_scr, old_version), msi: (new_scr, new_version),
                old_setup: (old_scr, old_version), setup: (new_scr, new_version)}

    def setup_command(path, *arguments):
        return " ".join([f'"{windows_path(path)}"', "/S", *arguments])

    def only_entry(key_pattern, installed, what):
        scr, version = versions[installed]
        check(open(prefix.unix_path(layout.saver), "rb").read() == scr,
              f"{what}: {layout.saver} is no longer the installed version's")
        found = entries(prefix)
        check(len(found) == 1 and re.search(key_pattern, list(found)[0], re.I)
              and list(found.values()) == [version],
              f"{what}: Programs and Features shows {found}, not the one entry of version {version}")

    for installed, other in ((old_setup, msi), (setup, old_msi)):
        what = f"the MSI over the setup program's {versions[installed][1]}"
        code = run_command_line(prefix, display, runner, setup_command(installed))
        check(code == 0, f"{what}: the setup program ended with {code}")
        code = msiexec(prefix, display, runner, "/i", f'"{windows_path(other)}"', "/qn")
        check(code == 1603, f"{what}: msiexec /i ended with {code}, not 1603")
        only_entry(r"\\Uninstall\\Tavolune$", installed, what)
        ok(f"{what} ({versions[other][1]}) is refused with 1603, and the installation stays as it was")
        command = decode(snapshot(prefix).value(layout.uninstall_key, "QuietUninstallString"))
        check(command is not None, f"{what}: the setup program's key has no QuietUninstallString")
        code = run_command_line(prefix, display, runner, command[1])
        check(code == 0 and not entries(prefix), f"{what}: the quiet uninstall ended with {code}, "
              f"leaving {entries(prefix)}")

    for installed, other in ((old_msi, setup), (msi, old_setup)):
        what = f"the setup program over the MSI's {versions[installed][1]}"
        code = msiexec(prefix, display, runner, "/i", f'"{windows_path(installed)}"', "/qn")
        check(code == 0, f"{what}: msiexec /i ended with {code}")
        for arguments in ((), ("/ALLOWDOWNGRADE",)):
            code = run_command_line(prefix, display, runner, setup_command(other, *arguments))
            check(code == 1638, f"{what} {' '.join(arguments)}: exit code {code}, not 1638")
            only_entry(r"\\Uninstall\\\{[0-9A-F-]+\}$", installed, what)
        check(not os.path.exists(prefix.unix_path(layout.uninstaller)),
              f"{what}: the setup program left its uninstaller")
        ok(f"{what} ({versions[other][1]}) is refused with 1638, even with /ALLOWDOWNGRADE, "
           f"and the installation stays as it was")
        code = msiexec(prefix, display, runner, "/x", f'"{windows_path(installed)}"', "/qn")
        check(code == 0 and not entries(prefix),
              f"{what}: msiexec /x ended with {code}, leaving {entries(prefix)}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=("win32", "win64"), required=True)
    for name in ("release", "version", "work", "run-command-line"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    os.environ.pop("WINEARCH", None)
    if args.arch == "win64" and not os.path.exists("/usr/lib/wine/wine64"):
        print("SKIP: Debian's wine64 is not installed, so no 64-bit prefix can be made")
        return SKIPPED

    msi = os.path.join(args.release, f"tavolune-{args.version}.msi")
    new_scr = zipfile.ZipFile(os.path.join(args.release, f"tavolune-{args.version}-windows.zip")
                              ).read("tavolune.scr")
    shutil.rmtree(args.work, ignore_errors=True)
    old_setup, old_scr = make_old_release(command, args.work)
    old_msi = os.path.join(os.path.dirname(old_setup), f"tavolune-{OLD_VERSION}.msi")
    runner = windows_path(os.path.abspath(args.run_command_line))
    new_version = ".".join((args.version.split(".") + ["0", "0"])[:3])
    old_version = OLD_VERSION + ".0"

    layout = Layout(args.arch)
    with fresh_prefix(os.path.join(args.work, "prefix"), args.arch) as prefix, \
            Display(1024, 768, log_dir=args.work) as display:
        code = msiexec(prefix, display, runner, "/i", f'"{windows_path(old_msi)}"', "/qn")
        check(code == 0, f"msiexec /i of the {OLD_VERSION} MSI ended with {code}")
        check_installed(prefix, layout, old_scr, old_version, f"the {OLD_VERSION} MSI")
        ok(f"msiexec /i /qn installs {layout.saver}, the Start-menu entry and one entry")

        code = msiexec(prefix, display, runner, "/i", f'"{windows_path(msi)}"', "/qn")
        check(code == 0,
              f"msiexec /i of the {args.version} MSI over {OLD_VERSION} ended with {code}")
        check_installed(prefix, layout, new_scr, new_version, f"the upgrade to {args.version}")
        ok(f"the {args.version} MSI replaces {OLD_VERSION}: its file, one entry")

        code = msiexec(prefix, display, runner, "/i", f'"{windows_path(old_msi)}"', "/qn")
        check(code != 0, f"the {OLD_VERSION} MSI over {args.version} ended with 0")
        check_installed(prefix, layout, new_scr, new_version, "a refused downgrade")
        ok(f"the {OLD_VERSION} MSI over {args.version} is refused with {code}, nothing changed")

        code = msiexec(prefix, display, runner, "/x", f'"{windows_path(msi)}"', "/qn")
        check(code == 0, f"msiexec /x ended with {code}")
        left = [p for p in [layout.saver] + shortcuts(prefix, layout)
                if os.path.exists(prefix.unix_path(p))]
        check(not left, f"msiexec /x left {left}")
        check(not entries(prefix), f"msiexec /x left the entries {entries(prefix)}")
        ok("msiexec /x /qn removes the file, the Start-menu entry and the entry")

        one_installation_cases(prefix, display, runner, layout, old_msi, msi, old_setup,
                               os.path.join(args.release, f"tavolune-{args.version}-setup.exe"),
                               old_scr, new_scr, old_version, new_version)

        # A saver that runs holds its file: Windows Installer replaces it when Windows next
        # starts, and says so.
        check(msiexec(prefix, display, runner, "/i", f'"{windows_path(old_msi)}"', "/qn") == 0,
              f"msiexec /i of the {OLD_VERSION} MSI ended with an error")
        saver = display.start(["wine", layout.saver, "/S"], prefix.env(display.name), "saver")
        display.wait_for_window(Wine.window_name)
        code = msiexec(prefix, display, runner, "/i", f'"{windows_path(msi)}"', "/qn")
        saver.stop()
        check(code in (0, 3010), f"the upgrade with the saver running ended with {code}")
        if code == 0:
            check(open(prefix.unix_path(layout.saver), "rb").read() == new_scr,
                  "the upgrade with the saver running ended with 0, but the file is the old one")
        else:
            pending = pending_renames(snapshot(prefix).value(PENDING_KEY, "PendingFileRenameOperations"))
            staged = [source for source, target in pending or []
                      if target.lower() == "\\??\\" + layout.saver.lower()]
            check(len(staged) == 1 and open(prefix.unix_path(staged[0][4:]), "rb").read() == new_scr,
                  f"the upgrade with the saver running ended with 3010, but Windows is not set to "
                  f"put this release's file in place: {pending}")
        ok(f"the upgrade with the saver running ends with {code}, and this release's file stays")

    return 0


if __name__ == "__main__":
    run_main(main)
