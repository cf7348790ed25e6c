#!/usr/bin/env python3
"""The Windows release as a user meets it, under Wine, in a fresh prefix of the given kind:

1. the setup program, run silently, adds exactly the saver in the system folder of 32-bit
   programs, its uninstaller and LICENSE.txt, the "Tavolune Settings" Start-menu entry, the
   Programs and Features key (the version in the MSI's form) and the saver choice, and nothing
   else; the installed file is the zip's;
2. the installed file runs as the program does: "/c" from the Start-menu entry stores a name,
   "/S" greets with it (the end-to-end scenario of tests/e2e);
3. a second silent run over it changes nothing (nothing doubled, nothing left over);
4. the quiet uninstall command, run as a deployment tool runs it, has removed all the setup
   program added the moment it returns (no program of it left running), clears the saver choice
   and keeps the stored name, and leaves nothing behind: no copy of the uninstaller or folder in
   a temporary folder, nothing for Windows to delete when it next starts.
In a 32-bit prefix it also checks that the uninstaller clears the saver choice only when it
names the installed file.

Each step prints what it changed in the prefix (files under drive_c, registry values), Wine's
own doings left out.

    install_test.py --arch win32|win64 --release DIR --version X.Y --backdrop FILE --work DIR
                    --shots DIR --run-command-line EXE
Exit code 77 (skipped) when this Wine cannot make a prefix of that kind.
"""

import argparse
import functools
import os
import re
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests"))
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests", "e2e"))
from prefix_snapshot import (PENDING_KEY, changes, decode, describe, pending_renames,  # noqa: E402
                             read_shortcut, snapshot)
from support.base import SKIPPED, Failure, HarnessError, check, run_main  # noqa: E402
from support.wine import windows_path  # noqa: E402
from release_tests import fresh_prefix, ok  # noqa: E402

DESKTOP = r"HKCU\Control Panel\Desktop"
SETTINGS = r"HKCU\Software\Tavolune"


class Layout:
    """Where a 32-bit program's setup puts things on this kind of Windows."""

    def __init__(self, arch):
        wow = arch == "win64"
        # A 32-bit program's system folder: SysWOW64 on 64-bit Windows (File System Redirector).
        self.saver_folder = r"C:\windows\syswow64" if wow else r"C:\windows\system32"
        self.other_system_folder = r"C:\windows\system32" if wow else None
        self.saver = self.saver_folder + r"\tavolune.scr"
        self.install_folder = r"C:\Program Files (x86)\Tavolune" if wow else r"C:\Program Files\Tavolune"
        self.uninstaller = self.install_folder + r"\uninstall.exe"
        self.license = self.install_folder + r"\LICENSE.txt"
        # A 32-bit program's HKLM\Software is the Wow6432Node key on 64-bit Windows.
        software = r"HKLM\Software\Wow6432Node" if wow else r"HKLM\Software"
        self.uninstall_key = software + r"\Microsoft\Windows\CurrentVersion\Uninstall\Tavolune"
        self.shortcut = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Tavolune Settings.lnk"


def actual_case(snapshot, path):
    """`path` as the snapshot spells it (Wine keeps the case a folder was made with)."""
    for name in snapshot.files:
        if name.lower() == path.lower():
            return name
    return path


def signature(found):
    """The changes without their data: (sign, path in lower case, value name or "")."""
    return sorted((sign, path.lower(), value or "") for sign, path, value, _, _ in found)


# The temporary folders a program run as a user or as SYSTEM writes into.
TEMPORARY_FOLDERS = (r"C:\users\{user}\Temp", r"C:\users\{user}\AppData\Local\Temp", r"C:\windows\temp")


def temporary_files(prefix):
    """Every file and folder in the temporary folders, as paths."""
    found = set()
    for user in os.listdir(prefix.unix_path(r"C:\users")):
        for folder in TEMPORARY_FOLDERS:
            root = prefix.unix_path(folder.format(user=user))
            for parent, folders, files in os.walk(root):
                found.update(os.path.relpath(os.path.join(parent, name), root)
                             for name in folders + files)
    return found


def check_changes(found, expected, what):
    """Fails unless `found` (changes) are `expected` (signatures), naming those that differ."""
    got = signature(found)
    unexpected = [c for c in got if c not in expected]
    missing = [c for c in expected if c not in got]
    check(not unexpected and not missing,
          f"{what}: unexpected {unexpected or 'none'}; missing {missing or 'none'}")


def show(title, found):
    print(f"--- {title}: {len(found)} changes")
    for change in found:
        print("  " + describe(change))


def run_setup(prefix, setup):
    code, out, errors = prefix.run(["wine", setup, "/S"])
    check(code == 0, f"the silent setup ended with {code}: {out}{errors}")


def run_quiet_uninstall(prefix, layout, runner):
    """Runs the uninstaller as a deployment tool does, with the command it registered, and checks
    at once, with no wait for anything, that it is all gone and nothing of it still runs."""
    command = query(prefix, layout.uninstall_key, "QuietUninstallString")
    check(command is not None, "no QuietUninstallString to run")
    code, out, errors = prefix.run(["wine", runner, command])
    left = [p for p in (layout.saver, layout.uninstaller, layout.license, layout.install_folder,
                        layout.shortcut) if os.path.exists(prefix.unix_path(p))]
    running = prefix.programs()
    check(re.search(r"^exit code 0\r?$", out, re.M),
          f"{command} ended with {out.strip() or code}: {errors}")
    check(not left, f"the quiet uninstall returned with {left} still there")
    check(not running, f"the quiet uninstall returned with {running} still running")
    check(query(prefix, layout.uninstall_key, "DisplayName") is None,
          "the quiet uninstall returned with its Programs and Features key still there")
    prefix.wait_for_programs()


def query(prefix, key, name):
    """A REG_SZ value as reg.exe reads it from the running registry, or None."""
    code, out, _ = prefix.run(["wine", "reg", "query", key, "/v", name])
    if code != 0:
        return None
    for line in out.splitlines():
        match = re.fullmatch(r"    (.+?)    REG_SZ    (.*)", line.rstrip("\r"))
        if match and match.group(1).lower() == name.lower():
            return match.group(2)
    raise Failure(f"reg query {key} /v {name} printed no REG_SZ value: {out!r}")


def set_choice(prefix, value):
    code, _, errors = prefix.run(["wine", "reg", "add", DESKTOP, "/v", "SCRNSAVE.EXE", "/t", "REG_SZ",
                                  "/d", value, "/f"])
    check(code == 0, f"reg add failed: {errors}")


def expected_install(layout, before):
    """The changes a first install must make, and no others."""
    expected = [("+", layout.install_folder + "\\", None), ("+", layout.uninstaller, None),
                ("+", layout.license, None), ("+", layout.shortcut, None), ("+", layout.saver, None),
                ("+", layout.uninstall_key, None)]
    for name in ("DisplayName", "DisplayVersion", "Publisher", "DisplayIcon", "InstallLocation",
                 "UninstallString", "QuietUninstallString", "NoModify", "NoRepair",
                 "EstimatedSize"):
        expected.append(("+", layout.uninstall_key, name))
    for name in ("SCRNSAVE.EXE", "ScreenSaveActive"):
        expected.append(("~" if before.value(DESKTOP, name) is not None else "+", DESKTOP, name))
    return sorted((sign, path.lower(), value or "") for sign, path, value in expected)


def check_installed(prefix, layout, snapshot, version, zip_scr, license_text):
    saver_file = prefix.unix_path(layout.saver)
    check(open(saver_file, "rb").read() == zip_scr,
          f"{layout.saver} is not the tavolune.scr of the zip")
    check(open(prefix.unix_path(layout.license), "rb").read() == license_text,
          f"{layout.license} is not the zip's LICENSE.txt")
    if layout.other_system_folder:
        check(not os.path.exists(prefix.unix_path(layout.other_system_folder + r"\tavolune.scr")),
              f"tavolune.scr is in {layout.other_system_folder}, the 64-bit programs' folder")

    def value(key, name):
        return decode(snapshot.value(key, name))

    check(value(DESKTOP, "SCRNSAVE.EXE") == ("REG_SZ", layout.saver),
          f"SCRNSAVE.EXE is {value(DESKTOP, 'SCRNSAVE.EXE')}, not the installed file as REG_SZ")
    check(value(DESKTOP, "ScreenSaveActive") == ("REG_SZ", "1"),
          f"ScreenSaveActive is {value(DESKTOP, 'ScreenSaveActive')}, not REG_SZ 1")
    key = layout.uninstall_key
    size = sum(os.path.getsize(prefix.unix_path(p))
               for p in (layout.saver, layout.uninstaller, layout.license))
    wanted = {
        "DisplayName": ("REG_SZ", "Tavolune"),
        "DisplayVersion": ("REG_SZ", version),
        "Publisher": ("REG_SZ", "Tavolune"),
        "DisplayIcon": ("REG_SZ", layout.saver + ",0"),
        "InstallLocation": ("REG_SZ", layout.install_folder),
        "UninstallString": ("REG_SZ", f'"{layout.uninstaller}"'),
        "QuietUninstallString": ("REG_SZ", r'"C:\windows\system32\cmd.exe" /d /c '
                                 f'""{layout.uninstaller}" /S _?={layout.install_folder}& if not errorlevel 1 '
                                 f'(del /f /q "{layout.uninstaller}"& rd "{layout.install_folder}")"'),
        "NoModify": ("REG_DWORD", 1),
        "NoRepair": ("REG_DWORD", 1),
        "EstimatedSize": ("REG_DWORD", (size + 1023) // 1024),
    }
    for name, want in wanted.items():
        got = value(key, name)
        # Wine spells the folders it made itself in its own case.
        same = (got == want if want[0] != "REG_SZ" or got is None
                else got[0] == want[0] and got[1].lower() == want[1].lower())
        check(same, f"{key} {name} is {got}, not {want}")
    target, arguments = read_shortcut(prefix.unix_path(layout.shortcut))
    check(target is not None and target.lower() == layout.saver.lower() and arguments == "/c",
          f"the Start-menu entry runs {target!r} with {arguments!r}, not {layout.saver} /c")


def check_runs(prefix, layout, backdrop, work, shots):
    """The installed file as a user starts it: /c stores a name, /S greets with it."""
    import wine_scenarios
    from support.backends import Wine
    from support.sessions import run_scenario
    scenario = wine_scenarios.SCENARIOS["dialog_enter_stores_name_and_greets"]
    os.makedirs(shots, exist_ok=True)
    backend = functools.partial(Wine, wine_root=None, registry_fault=None, prefix=prefix.path)
    # The scenario's session keeps the prefix's server itself, from its first program to its end.
    prefix.wait_for_programs()
    prefix.stop()
    try:
        run_scenario(scenario, backend, layout.saver, backdrop, shots)
    except (Failure, HarnessError) as error:
        raise Failure(f"the installed file does not run as the program does: {error}")
    finally:
        prefix.start_server()


def choice_cases(prefix, layout, setup, zip_scr, runner):
    """The uninstaller clears the saver choice when, and only when, it names the installed file."""
    elsewhere = r"C:\users\Public\Downloads\tavolune.scr"
    cases = [
        ("the installed file in capitals, as Windows XP writes it", layout.saver.upper(), True),
        ("another screen saver", layout.saver_folder + r"\scrnsave.scr", False),
        ("a copy of tavolune.scr in another folder", elsewhere, False),
    ]
    copy = prefix.unix_path(elsewhere)
    os.makedirs(os.path.dirname(copy), exist_ok=True)
    with open(copy, "wb") as f:
        f.write(zip_scr)
    for what, value, cleared in cases:
        run_setup(prefix, setup)
        set_choice(prefix, value)
        run_quiet_uninstall(prefix, layout, runner)
        left = query(prefix, DESKTOP, "SCRNSAVE.EXE")
        if cleared:
            active = query(prefix, DESKTOP, "ScreenSaveActive")
            check(left is None and active == "0",
                  f"choice {what}: the uninstaller left SCRNSAVE.EXE {left!r}, ScreenSaveActive {active!r}")
        else:
            check(left == value, f"choice {what}: the uninstaller changed it to {left!r}")
        ok(f"saver choice {what}: {'cleared' if cleared else 'kept'}")
    prefix.flush()
    os.remove(copy)


def uninstall_by_hand_removing_the_name(prefix, layout, setup, work, shots):
    """A user who runs the uninstaller from Programs and Features (UninstallString, no /S) and
    ticks "Also remove the name": the name goes with the rest."""
    from support.base import PATIENCE, wait_until
    from support.display import Display
    run_setup(prefix, setup)
    code, _, errors = prefix.run(["wine", "reg", "add", SETTINGS + r"\UserName", "/v", "UserName",
                                  "/t", "REG_SZ", "/d", "Ada Test", "/f"])
    check(code == 0, f"reg add failed: {errors}")
    program = query(prefix, layout.uninstall_key, "UninstallString").strip('"')
    prefix.flush()
    with Display(1024, 768, window_manager=True, log_dir=work) as display:
        display.start(["wine", program], prefix.env(display.name), "uninstaller")
        # NSIS puts a blank page caption after the window's name.
        # Its first start in the prefix starts Wine's services first.
        window = display.wait_for_window("^Tavolune Uninstall ?$", timeout=3 * PATIENCE)
        # The first page lists what goes; the list has the keyboard once the window has it.
        wait_until("the uninstaller to take the keyboard",
                   lambda: display.run(["xdotool", "getwindowfocus"], check=False).strip()
                   == str(window))

        def drawn():
            image = display.screenshot()
            white = image.count(lambda r, g, b: (r, g, b) == (255, 255, 255))
            return image if white > 20000 else None  # the page's header and the list
        page = wait_until("the list of what goes to be drawn", drawn)
        display.key("Down", "space")
        wait_until("the name's box to be ticked",
                   lambda: display.screenshot().rgb != page.rgb)
        display.screenshot(save_as=os.path.join(shots, "uninstaller.remove-name.png"))
        display.key("Return")  # Uninstall
        wait_until("the uninstall to end", lambda: query(prefix, layout.uninstall_key,
                                                         "UninstallString") is None,
                   timeout=3 * PATIENCE)

        def closed():
            display.key("Return")  # Close, once the last page enables it
            return not prefix.programs()
        wait_until("the uninstaller to close", closed, interval=0.5)
    after = snapshot(prefix)
    check(not after.has_key(SETTINGS), "the name stays although the user asked to remove it")
    check(not os.path.exists(prefix.unix_path(layout.saver)), "the saver stays")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--arch", choices=("win32", "win64"), required=True)
    parser.add_argument("--release", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--backdrop", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--run-command-line", required=True)
    args = parser.parse_args()
    runner = windows_path(os.path.abspath(args.run_command_line))

    # A WINEARCH of the caller's (win32, say, for prefixes of its own) would stop Wine in a prefix
    # of the other kind: the prefixes here say their kind where they are made.
    os.environ.pop("WINEARCH", None)
    if args.arch == "win64" and not os.path.exists("/usr/lib/wine/wine64"):
        print("SKIP: Debian's wine64 is not installed, so no 64-bit prefix can be made")
        return SKIPPED
    setup = os.path.join(args.release, f"tavolune-{args.version}-setup.exe")
    package = os.path.join(args.release, f"tavolune-{args.version}-windows.zip")
    for path in (setup, package):
        check(os.path.isfile(path), f"{path} is missing: build the release target first")
    zip_scr = zipfile.ZipFile(package).read("tavolune.scr")
    license_text = zipfile.ZipFile(package).read("LICENSE.txt")
    # Programs and Features shows the MSI's form of the version for both installers: X.Y.Z.
    display_version = ".".join((args.version.split(".") + ["0", "0"])[:3])

    layout = Layout(args.arch)
    with fresh_prefix(os.path.join(args.work, "prefix"), args.arch) as prefix:
        fresh = snapshot(prefix)

        run_setup(prefix, setup)
        installed = snapshot(prefix)
        found = changes(fresh, installed)
        show("install", found)
        check_changes(found, expected_install(layout, fresh),
                      "the install is not the saver, its uninstaller, the Start-menu entry, the "
                      "Programs and Features key and the saver choice")
        layout.install_folder = actual_case(installed, layout.install_folder)
        check_installed(prefix, layout, installed, display_version, zip_scr, license_text)
        ok(f"installed {layout.saver}, the zip's tavolune.scr, and registered it")

        check_runs(prefix, layout, args.backdrop, args.work, args.shots)
        check(decode(snapshot(prefix).value(SETTINGS + r"\UserName", "UserName"))
              == ("REG_SZ", "Ada Test"), "the installed file's dialog stored no name")
        ok("the installed file stores a name with /c and greets with it at /S")

        ran = snapshot(prefix)
        run_setup(prefix, setup)
        again = snapshot(prefix)
        found = changes(ran, again)
        show("install over the installed copy", found)
        check(not found, "installing over the installed copy changed the prefix")
        ok("installing again over it changes nothing")

        temporary = temporary_files(prefix)
        run_quiet_uninstall(prefix, layout, runner)
        removed = snapshot(prefix)
        found = changes(again, removed)
        show("uninstall", found)
        left = sorted(temporary_files(prefix) - temporary)
        check(not left, f"the quiet uninstall left {left} in a temporary folder")
        check(removed.value(PENDING_KEY, "PendingFileRenameOperations") is None,
              "the quiet uninstall left files for Windows to delete when it next starts: "
              f"{pending_renames(removed.value(PENDING_KEY, 'PendingFileRenameOperations'))}")
        kept = decode(removed.value(SETTINGS + r"\UserName", "UserName"))
        check(kept == ("REG_SZ", "Ada Test"), f"the stored name is {kept} after the uninstall")
        # All goes but the switch: "(None)" leaves ScreenSaveActive at 0.
        undone = sorted(("~" if value == "ScreenSaveActive" else "-", path, value)
                        for _, path, value in expected_install(layout, fresh))
        check_changes(found, undone, "the uninstall did not undo exactly what the install did")
        check(decode(removed.value(DESKTOP, "ScreenSaveActive")) == ("REG_SZ", "0"),
              "the uninstall did not switch the cleared screen saver off")
        show("from the fresh prefix to the end", changes(fresh, removed))
        ok("the quiet uninstall removes what the setup added, clears the choice, keeps the name")

        if args.arch == "win32":
            choice_cases(prefix, layout, setup, zip_scr, runner)
            uninstall_by_hand_removing_the_name(prefix, layout, setup, args.work, args.shots)
            ok("the uninstaller removes the name too when the user ticks it")
    return 0


if __name__ == "__main__":
    run_main(main)
