#!/usr/bin/env python3
"""A DLL planted beside a copy of tavolune.scr does not run: the zip's tavolune.scr in a downloads
folder, a usp10.dll beside it that leaves a file when it is loaded, and Wine told to prefer a DLL
it finds on the search path to its own (usp10=n,b), as Windows loads a DLL from the program's
folder first. The saver, started there, must draw its lines with the system folder's Uniscribe.
The planted DLL is first shown to leave its file when it is loaded, so that its absence means it
was not loaded.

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
from support.base import check, run_main, wait_until  # noqa: E402
from support.display import Display  # noqa: E402
from support.wine import run_quietly  # noqa: E402

DOWNLOADS = r"C:\users\Public\Downloads\tavolune"
CONTROL = r"C:\users\Public\Documents\control"
MARKER = "planted-dll-ran"


def plant(prefix, folder, dll, files=()):
    path = prefix.unix_path(folder)
    os.makedirs(path, exist_ok=True)
    shutil.copyfile(dll, os.path.join(path, "usp10.dll"))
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
        env["WINEDLLOVERRIDES"] += ";usp10=n,b"
        control = plant(prefix, CONTROL, args.dll)
        # The fixture works: loaded by its path, it leaves its file.
        run_quietly(["wine", "rundll32", CONTROL + r"\usp10.dll,DllMain"], env)
        check(os.path.exists(os.path.join(control, MARKER)),
              "the planted DLL leaves no file when it is loaded: the test would prove nothing")
        ok("the planted DLL, when it is loaded, leaves its file")
        # Wine shows a session's programs where its first one ran (here: no display): a new one.
        prefix.flush()

        downloads = plant(prefix, DOWNLOADS, args.dll, [("tavolune.scr", scr)])
        with Display(1024, 768, log_dir=args.work) as display:
            saver = display.start(["wine", DOWNLOADS + r"\tavolune.scr", "/S"],
                                  {**env, "WINEDEBUG": "+loaddll", "DISPLAY": display.name},
                                  "saver")
            display.wait_for_window("^Tavolune$")

            # The saver loads Uniscribe when it lays out its first line.
            def uniscribe_loaded():
                return re.findall(r'Loaded L"([^"]*usp10\.dll)"', saver.stderr(), re.I)
            loaded = wait_until("the saver to load Uniscribe", uniscribe_loaded)
            check(all(p.lower() == r"c:\\windows\\system32\\usp10.dll" for p in loaded),
                  f"the saver loaded {loaded}, not the system folder's usp10.dll")
            check(not os.path.exists(os.path.join(downloads, MARKER)),
                  "the DLL planted beside tavolune.scr ran")
            display.key("space")
            wait_until("the saver to end on a key", lambda: not saver.running())
        ok(f"the saver beside a planted usp10.dll loads {loaded[0]} and not the planted one")
    return 0


if __name__ == "__main__":
    run_main(main)
