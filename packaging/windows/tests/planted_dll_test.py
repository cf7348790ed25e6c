#!/usr/bin/env python3
"""No DLL planted beside a program of the release runs, unless the system's own DLLs pull it in
before the program's first instruction. Under Wine, in a fresh 32-bit prefix, with Wine told to
prefer a DLL it finds on the search path to its own (NAME=n,b), as Windows loads a DLL from the
program's folder first. The table:

- the zip's tavolune.scr in a downloads folder, as the saver (/S) and as the Settings dialog (/c);
- the setup program in a downloads folder, run silently (/S);
- the uninstaller as Programs and Features runs it, which NSIS copies into a temporary folder of
  its own (and a folder of that name made first by someone else is not taken: it is planted).

For each, the DLLs to plant are every one the program loads from the system folder when nothing
is planted; all are planted at once, and a run that loads some from the planted folder is run
again without those, until none loads. What did load must be loaded as well beside a probe
program that imports the same system DLLs as the program and runs no code (import_probe.cpp): those
are pulled in by Wine's own DLLs as they load (Wine's user32 imports version.dll and loads
imm32.dll; on Windows, user32 imports no version.dll and imm32.dll is a KnownDLL), and the table
says so. Anything else fails the test. The planted DLL is first shown to leave its file when it is
loaded, so that its absence means it was not loaded.

    planted_dll_test.py --release DIR --version X.Y --dll PLANTED_DLL --probe-scr EXE
                        --probe-nsis EXE --objdump PROGRAM --run-command-line EXE --work DIR
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import zipfile

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
sys.path.insert(0, os.path.join(here, "..", "..", "..", "tests"))
from release_tests import fresh_prefix, ok  # noqa: E402
from support.backends import Wine  # noqa: E402
from support.base import check, run_main, wait_until  # noqa: E402
from support.display import Display  # noqa: E402
from support.wine import run_quietly, windows_path  # noqa: E402

DOWNLOADS = r"C:\users\Public\Downloads"
CONTROL = r"C:\users\Public\Documents\control"
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolune"
INSTALL_FOLDER = r"C:\Program Files\Tavolune"
INSTALLED_UNINSTALLER = INSTALL_FOLDER + r"\uninstall.exe"
MARKER = "planted-dll-ran"
# Wine itself: a program cannot start without these, and Wine loads them before anything else.
NEVER_PLANTED = {"ntdll.dll", "kernel32.dll", "kernelbase.dll", "win32u.dll"}
# The KnownDLLs of Windows 10 and 11 (HKLM\System\CurrentControlSet\Control\Session Manager\
# KnownDLLs): Windows loads these from the system folder, whatever lies beside a program. Wine, told
# NAME=n,b, takes them from beside the program too: one of these loaded there is Wine's doing.
KNOWN_DLLS = {"advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll",
              "difxapi.dll", "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll",
              "kernel32.dll", "msctf.dll", "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll",
              "oleaut32.dll", "psapi.dll", "rpcrt4.dll", "sechost.dll", "setupapi.dll",
              "shcore.dll", "shell32.dll", "shlwapi.dll", "user32.dll", "wldap32.dll", "ws2_32.dll"}
# What a program of the release may import: KnownDLLs, and the common controls, which their
# manifest takes from the side-by-side store.
IMPORTABLE = KNOWN_DLLS | {"comctl32.dll"}


def imports(objdump, path):
    """The DLLs a PE file imports, in lower case."""
    out = subprocess.run([objdump, "-p", path], capture_output=True, text=True, check=True).stdout
    return {name.lower() for name in re.findall(r"DLL Name: (\S+)", out)}


def program_lines(stderr, programs):
    """The lines of WINEDEBUG=+pid,+loaddll from the processes that run `programs` (file names)."""
    lines = stderr.splitlines()
    pattern = "|".join(re.escape(p) for p in programs)
    pids = {line.split(":", 1)[0] for line in lines
            if re.search(rf'Loaded L"[^"]*\\\\(?:{pattern})"', line, re.I)}
    return "\n".join(line for line in lines if line.split(":", 1)[0] in pids)


def loaded(stderr, folder):
    """The DLLs that WINEDEBUG=+loaddll says were loaded from `folder`, in lower case."""
    found = set()
    for path in re.findall(r'Loaded L"([^"]*)"', stderr):
        path = path.replace("\\\\", "\\")
        parent, _, name = path.rpartition("\\")
        if parent.lower() == folder.lower() and name.lower().endswith(".dll"):
            found.add(name.lower())
    return found


def system_dlls(stderr, imported):
    """The DLLs loaded from the system folder, but Wine's core and the program's own imports."""
    return loaded(stderr, r"C:\windows\system32") - NEVER_PLANTED - imported


class Machine:
    def __init__(self, prefix, display, args, scr):
        self.prefix, self.display, self.args, self.scr = prefix, display, args, scr
        self.env = {**prefix.env(display.name), "WINEDEBUG": "+pid,+loaddll"}
        self.runner = windows_path(os.path.abspath(args.run_command_line))

    def unix(self, path):
        return self.prefix.unix_path(path)

    def run_command_line(self, command):
        code, out, errors = run_quietly(["wine", self.runner, command],
                                        self.prefix.env(self.display.name), timeout=300)
        match = re.search(r"^exit code (\d+)\r?$", out, re.M)
        check(match is not None, f"{command} could not be run: {out}{errors}")
        self.prefix.wait_for_programs()
        return int(match.group(1))

    def installed(self):
        code, _, _ = run_quietly(["wine", "reg", "query", UNINSTALL_KEY, "/v", "DisplayName"],
                                 self.prefix.env(), timeout=120)
        return code == 0

    def install(self):
        setup = windows_path(os.path.join(self.args.release, f"tavolune-{self.args.version}-setup.exe"))
        code = self.run_command_line(f'"{setup}" /S')
        check(code == 0, f"the setup program ended with {code}")

    def run(self, place, env, planted):
        """Runs the program of `place` until it shows its window (then closes it), ends, or loads
        a DLL planted beside it (then everything in the prefix is ended); the lines of Wine's
        +loaddll of its processes."""
        display = self.display
        process = display.start(["wine", place.folder + "\\" + place.program, *place.arguments],
                                env, "program")

        def state():
            lines = program_lines(process.stderr(), place.watched)
            if loaded(lines, place.planted_folder) & planted:
                return "loaded a planted DLL"
            if place.window and display.visible_windows(Wine.window_name):
                return "window"
            if not process.running() and not self.prefix.programs():
                return "ended"
        reached = wait_until(f"{place.name} to show its window, end or load a planted DLL", state,
                             timeout=120)
        if reached == "window":
            display.close_window(display.visible_windows(Wine.window_name)[0])
            wait_until(f"{place.name} to end", lambda: not process.running())
            self.prefix.wait_for_programs()
        elif reached != "ended":
            process.stop()
            self.prefix.stop()
        return program_lines(process.stderr(), place.watched)


class Place:
    """A program of the release in a folder, and how it is run there."""
    window = False
    arguments = ()

    def __init__(self, name, folder, program, probe):
        self.name, self.folder, self.program, self.probe = name, folder, program, probe
        # The programs whose loads count, and where the DLLs are planted.
        self.watched, self.planted_folder = (program,), folder

    def prepare(self, machine):
        """Puts the program into its folder; that folder as the prefix's file system has it."""
        raise NotImplementedError

    def before_run(self, machine):
        pass

    def after_run(self, machine):
        pass


class Saver(Place):
    """The zip's tavolune.scr in a downloads folder, until its window shows."""
    window = True

    def __init__(self, argument, what):
        super().__init__(f"tavolune.scr {argument} ({what})", DOWNLOADS + r"\saver", "tavolune.scr",
                         "scr")
        self.arguments = (argument,)

    def prepare(self, machine):
        folder = machine.unix(self.folder)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, self.program), "wb") as f:
            f.write(machine.scr)
        return folder


class Setup(Place):
    """The setup program in a downloads folder, run silently to its end."""
    arguments = ("/S",)

    def __init__(self):
        super().__init__("the setup program /S", DOWNLOADS + r"\setup", "setup.exe", "nsis")

    def prepare(self, machine):
        folder = machine.unix(self.folder)
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(os.path.join(machine.args.release, f"tavolune-{machine.args.version}-setup.exe"),
                        os.path.join(folder, self.program))
        return folder


class Uninstaller(Place):
    """The uninstaller as Programs and Features runs it (here silently): NSIS copies it into a new
    folder in the temporary folder as Un.exe and runs the copy. The folder it would make is made
    first, planted, so that it must take another; what loads beside the copy is what counts."""
    arguments = ("/S",)

    def __init__(self):
        super().__init__("the uninstaller's copy in the temporary folder", None, "uninstall.exe",
                         "nsis")

    def copies(self, machine):
        root = machine.unix(self.temporary)
        return {name for name in os.listdir(root) if re.fullmatch(r"~nsu\w*\.tmp", name, re.I)}

    def prepare(self, machine):
        code, out, _ = run_quietly(["wine", "cmd", "/c", "echo %TEMP%"], machine.prefix.env(),
                                   timeout=120)
        check(code == 0, "cmd could not say the temporary folder")
        self.temporary = out.strip()
        # The folder it takes in a temporary folder without such folders, as after a restart.
        for name in self.copies(machine):
            shutil.rmtree(os.path.join(machine.unix(self.temporary), name))
        machine.install()
        machine.run_command_line(rf'"{INSTALLED_UNINSTALLER}" /S')
        first = self.copies(machine)
        check(len(first) == 1, f"the uninstaller made {first} in {self.temporary}, not one folder")
        self.first = first.pop()
        self.taken = self.temporary + "\\" + self.first
        shutil.rmtree(os.path.join(machine.unix(self.temporary), self.first))
        os.makedirs(machine.unix(self.taken))
        self.folder, self.planted_folder = INSTALL_FOLDER, self.taken
        self.watched = ("uninstall.exe", "Un.exe")
        return machine.unix(self.taken)

    def before_run(self, machine):
        if not machine.installed():
            machine.install()
        self.before = self.copies(machine)

    def after_run(self, machine):
        made = self.copies(machine) - self.before
        check(len(made) <= 1 and self.first not in made,
              f"the uninstaller's copy ran from {made}, not from a folder of its own beside the "
              f"planted {self.first}")


def plant(folder, dll, names):
    """`names` copies of the planted DLL in `folder`, and no other, and no marker."""
    for name in os.listdir(folder):
        if name.lower().endswith(".dll") or name == MARKER:
            os.remove(os.path.join(folder, name))
    for name in names:
        shutil.copyfile(dll, os.path.join(folder, name))


def overrides(env, names):
    return {**env, "WINEDLLOVERRIDES": ";".join([env["WINEDLLOVERRIDES"]]
                                                + [f"{name[:-4]}=n,b" for name in sorted(names)])}


def run(machine, place, env, planted=frozenset()):
    place.before_run(machine)
    lines = machine.run(place, overrides(env, planted), planted)
    place.after_run(machine)
    return lines


def loaded_when_planted(machine, place, folder, candidates):
    """Plants `candidates` beside the program, runs it again without those it loaded until it
    loads none; the set it loaded."""
    found = set()
    while True:
        plant(folder, machine.args.dll, candidates - found)
        hits = loaded(run(machine, place, machine.env, candidates - found), place.planted_folder)
        # A DLL is mapped before its imports are resolved: one that cannot be stops the program
        # before any DllMain runs, so a planted DLL may load and leave no file.
        check(hits or not os.path.exists(os.path.join(folder, MARKER)),
              f"{place.name}: a planted DLL ran, but Wine names none loaded from {place.folder}")
        if not hits:
            return found
        found |= hits


class Probe(Place):
    """The probe program with the imports of `kind` beside the planted DLLs."""

    def __init__(self, kind, program):
        super().__init__(f"the probe with {kind}'s imports", DOWNLOADS + rf"\probe-{kind}",
                         "probe.exe", kind)
        self.file = program

    def prepare(self, machine):
        folder = machine.unix(self.folder)
        os.makedirs(folder, exist_ok=True)
        shutil.copyfile(self.file, os.path.join(folder, self.program))
        return folder


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("release", "version", "dll", "probe-scr", "probe-nsis", "objdump",
                 "run-command-line", "work"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    os.environ.pop("WINEARCH", None)
    release_zip = os.path.join(args.release, f"tavolune-{args.version}-windows.zip")
    scr = zipfile.ZipFile(release_zip).read("tavolune.scr")
    setup = os.path.join(args.release, f"tavolune-{args.version}-setup.exe")
    # The probes import what the programs import: else what loads beside them proves nothing.
    scr_file = os.path.join(args.work, "tavolune.scr")
    os.makedirs(args.work, exist_ok=True)
    with open(scr_file, "wb") as f:
        f.write(scr)
    imported = {}
    for kind, program, probe in (("scr", scr_file, args.probe_scr), ("nsis", setup, args.probe_nsis)):
        imported[kind] = imports(args.objdump, program)
        check(imported[kind] <= IMPORTABLE, f"{program} imports {sorted(imported[kind] - IMPORTABLE)}, "
              f"which are no KnownDLLs: Windows would load them from beside it")
        check(imported[kind] == imports(args.objdump, probe),
              f"{probe} imports {sorted(imports(args.objdump, probe))}, {program} "
              f"{sorted(imported[kind])}")
    shutil.rmtree(os.path.join(args.work, "prefix"), ignore_errors=True)

    with fresh_prefix(os.path.join(args.work, "prefix"), "win32") as prefix:
        env = prefix.env()
        control = prefix.unix_path(CONTROL)
        os.makedirs(control)
        plant(control, args.dll, ["usp10.dll"])
        # The fixture works: loaded by its path, it leaves its file.
        run_quietly(["wine", "rundll32", CONTROL + r"\usp10.dll,DllMain"], overrides(env, {"usp10.dll"}))
        check(os.path.exists(os.path.join(control, MARKER)),
              "the planted DLL leaves no file when it is loaded: the test would prove nothing")
        ok("the planted DLL, when it is loaded, leaves its file")
        # Wine shows a session's programs where its first one ran (here: no display): a new one.
        prefix.flush()

        with Display(1024, 768, log_dir=args.work) as display:
            machine = Machine(prefix, display, args, scr)
            places = [Saver("/S", "the saver"), Saver("/c", "the Settings dialog"), Setup(),
                      Uninstaller()]
            probes = {"scr": Probe("scr", args.probe_scr), "nsis": Probe("nsis", args.probe_nsis)}
            wine_own = {}
            for place in places:
                folder = place.prepare(machine)
                plant(folder, args.dll, [])
                candidates = system_dlls(run(machine, place, machine.env), imported[place.probe])
                check(candidates, f"{place.name}: Wine names no DLL it loaded")
                print(f"     planted beside {place.name}: {', '.join(sorted(candidates))}", flush=True)
                found = loaded_when_planted(machine, place, folder, candidates)
                probe = probes[place.probe]
                pulled_in = loaded_when_planted(machine, probe, probe.prepare(machine), candidates)
                wine_own.setdefault(place.probe, set()).update(pulled_in)
                own = found - pulled_in - KNOWN_DLLS
                check(not own, f"{place.name} loads {sorted(own)} from {place.planted_folder}: no KnownDLLs, "
                      f"and Wine's own DLLs do not pull them in beside {probe.name}")
                said = []
                if found & pulled_in:
                    said.append(f"{', '.join(sorted(found & pulled_in))}, which Wine's own DLLs pull "
                                f"in as they load (beside {probe.name} too)")
                if found - pulled_in:
                    said.append(f"{', '.join(sorted(found - pulled_in))}, KnownDLLs that Windows "
                                f"never takes from beside a program")
                ok(f"{place.name}: of {len(candidates)} DLLs planted beside it, "
                   + (f"only {'; and '.join(said)} load" if found else "none loads"))
            for probe in wine_own:
                print(f"     Wine's, beside {probes[probe].name}: {', '.join(sorted(wine_own[probe]))}")
    return 0


if __name__ == "__main__":
    run_main(main)
