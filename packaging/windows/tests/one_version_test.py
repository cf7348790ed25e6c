#!/usr/bin/env python3
"""One version, from project() in the top-level CMakeLists.txt, in everything that shows one:
the dialog's "version" text inside tavolune.scr, the setup program's version resource, and no
version written by hand in any other source file. (The .scr's version
resource and manifest: check_resources.sh; Programs and Features: install_test.py; the release's
file names and README.txt: release_files_test.py.)

    one_version_test.py --version X.Y --version-quad X.Y.0.0 --scr FILE --setup FILE
                        --windres WINDRES --source-dir DIR
"""

import argparse
import os
import re
import subprocess
import sys

# Where a version may be written by hand: the one place, and prose about the project.
ONE_PLACE = "CMakeLists.txt"


def sources(root):
    """The source files, as git tracks them (else every file outside build trees)."""
    listed = subprocess.run(["git", "-C", root, "ls-files", "-z"], capture_output=True)
    if listed.returncode == 0:
        return [n for n in listed.stdout.decode().split("\0") if n]
    found = []
    for folder, dirs, names in os.walk(root):
        dirs[:] = [d for d in dirs if d not in (".git", "build")]
        found += [os.path.relpath(os.path.join(folder, n), root) for n in names]
    return found


def hand_written(root, version, quad):
    """Lines outside the one place that write the version themselves."""
    v = re.escape(version)
    patterns = [
        re.compile(rf"version\W{{0,3}}{v}(?![\d.])", re.IGNORECASE),
        re.compile(rf"(?<![\d.]){re.escape(quad)}(?![\d.])"),
        re.compile(r"(?<![\d.])" + r"\s*,\s*".join(quad.split(".")) + r"(?![\d.])"),
    ]
    found = []
    for name in sources(root):
        if name == ONE_PLACE or name.endswith(".md") or name.startswith(("docs/", "bench/results/")):
            continue
        try:
            with open(os.path.join(root, name), "rb") as f:
                data = f.read()
        except OSError:
            continue
        if b"\0" in data:
            continue
        for number, line in enumerate(data.decode("utf-8", "replace").splitlines(), 1):
            # The AppStream releases are the history, made from NEWS.md (scripts/news.py checks).
            if re.match(r'\s*<release version="[^"]*" date="', line):
                continue
            if any(p.search(line) for p in patterns):
                found.append(f"{name}:{number}: {line.strip()}")
    return found


def resource_script(windres, program):
    return subprocess.run([windres, "-i", program, "-O", "rc"], capture_output=True, text=True,
                          check=True).stdout


def problems(args):
    found = []
    with open(args.scr, "rb") as f:
        scr = f.read()
    dialog_text = f"Tavolune Screen Saver, version {args.version}".encode() + b"\0"
    if dialog_text not in scr:
        found.append(f"{args.scr} holds no dialog text {dialog_text[:-1].decode()!r}")

    rc = resource_script(args.windres, args.setup)
    numbers = args.version_quad.replace(".", ", ")
    for want in (f" FILEVERSION {numbers}", f" PRODUCTVERSION {numbers}",
                 f'VALUE "FileVersion", "{args.version_quad}"',
                 f'VALUE "ProductVersion", "{args.version_quad}"',
                 f'VALUE "FileDescription", "Tavolune {args.version} Setup"'):
        if want not in rc.splitlines() and not any(line.strip() == want.strip() for line in rc.splitlines()):
            found.append(f"{args.setup}: no {want.strip()!r} in its version resource")

    for line in hand_written(args.source_dir, args.version, args.version_quad):
        found.append(f"a version written by hand, not taken from {ONE_PLACE}: {line}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("version", "version-quad", "scr", "setup", "windres", "source-dir"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    found = problems(args)
    for problem in found:
        print(f"FAIL {problem}")
    if not found:
        print(f"ok   version {args.version} ({args.version_quad}) in the dialog and the setup "
              f"program, and written nowhere but {ONE_PLACE}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
