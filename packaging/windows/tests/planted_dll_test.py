#!/usr/bin/env python3
"""A DLL planted beside a copy of tavolune.scr does not run: the zip's tavolune.scr in a downloads
folder, a DLL beside it under the name of one the program loads, that leaves a file when it is
loaded, and Wine told to prefer a DLL it finds on the search path to its own (NAME=n,b), as
Windows loads a DLL from the program's folder first. For each DLL of the table the program,
started there, must load the system's: Uniscribe (usp10.dll) from the system folder for the
saver's lines, the common controls 6 (comctl32.dll) from the side-by-side store, as the manifest
names them, for the Settings dialog. The planted DLL is first shown to leave its file when it is
loaded, so that its absence means it was not loaded.

    planted_dll_test.py --release DIR --version X.Y --dll PLANTED_DLL --work DIR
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
from release_tests import fresh_prefix, ok  # noqa: E402
from support.backends import Wine  # noqa: E402
from support.base import check, run_main, wait_until  # noqa: E402
from support.display import Display  # noqa: E402
from support.wine import run_quietly  # noqa: E402

DOWNLOADS = r"C:\users\Public\Downloads\{dll}"
# The DLL planted, the program's arguments, what loads the DLL, and where its file must come from.
CASES = [
    ("usp10.dll", "/S", "the saver", r"c:\\windows\\system32\\usp10\.dll"),
    ("comctl32.dll", "/c", "the Settings dialog",
     r"c:\\windows\\winsxs\\x86_microsoft\.windows\.common-controls_6595b64144ccf1df_6\.[^\\]*"
     r"\\comctl32\.dll"),
]
CONTROL = r"C:\users\Public\Documents\control"
MARKER = "planted-dll-ran"


def plant(prefix, folder, dll, name, files=()):
    path = prefix.unix_path(folder)
    os.makedirs(path, exist_ok=True)
    shutil.copyfile(dll, os.path.join(path, name))
    for name, data in files:
        with open(os.path.join(path, name), "wb") as f:
            f.write(data)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("release", "version", "dll", "work"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    os.environ.pop("WINEARCH", None)
    scr = zipfile.ZipFile(os.path.join(args.release, f"tavolune-{args.version}-windows.zip")
                          ).read("tavolune.scr")
    shutil.rmtree(args.work, ignore_errors=True)
    with fresh_prefix(os.path.join(args.work, "prefix"), "win32") as prefix:
        env = prefix.env()
        control = plant(prefix, CONTROL, args.dll, "usp10.dll")
        # The fixture works: loaded by its path, it leaves its file.
        run_quietly(["wine", "rundll32", CONTROL + r"\usp10.dll,DllMain"],
                    {**env, "WINEDLLOVERRIDES": env["WINEDLLOVERRIDES"] + ";usp10=n,b"})
        check(os.path.exists(os.path.join(control, MARKER)),
              "the planted DLL leaves no file when it is loaded: the test would prove nothing")
        ok("the planted DLL, when it is loaded, leaves its file")
        # Wine shows a session's programs where its first one ran (here: no display): a new one.
        prefix.flush()

        with Display(1024, 768, log_dir=args.work) as display:
            for name, argument, what, wanted in CASES:
                folder = DOWNLOADS.format(dll=name)
                downloads = plant(prefix, folder, args.dll, name, [("tavolune.scr", scr)])
                program = display.start(
                    ["wine", folder + r"\tavolune.scr", argument],
                    {**env, "WINEDLLOVERRIDES": env["WINEDLLOVERRIDES"] + f";{name[:-4]}=n,b",
                     "WINEDEBUG": "+loaddll", "DISPLAY": display.name}, name)
                window = display.wait_for_window(Wine.window_name)

                def loaded():
                    return [path.replace("\\\\", "\\") for path in re.findall(
                        rf'Loaded L"([^"]*{re.escape(name)})"', program.stderr(), re.I)]
                paths = wait_until(f"{what} to load {name}", loaded)
                check(all(re.fullmatch(wanted, path, re.I) for path in paths),
                      f"{what} loaded {paths}, not the system's {name}")
                check(not os.path.exists(os.path.join(downloads, MARKER)),
                      f"the {name} planted beside tavolune.scr ran")
                display.close_window(window)
                wait_until(f"{what} to end", lambda: not program.running())
                ok(f"{what} beside a planted {name} loads {paths[0]} and not the planted one")
    return 0


if __name__ == "__main__":
    run_main(main)
