#!/usr/bin/env python3
"""The release folder as a user downloads it: the setup program, the zip and SHA256SUMS and
nothing else; the sums are right; the zip holds tavolune.scr (the program as built, when nothing
is signed) and a README.txt with Windows line endings, both dated the source's commit.

    release_files_test.py --release DIR --version X.Y --scr tavolune.scr --source-dir DIR
"""

import argparse
import hashlib
import os
import subprocess
import sys
import time
import zipfile


def problems(release, version, scr, source_dir):
    found = []
    setup_name = f"tavolune-{version}-setup.exe"
    zip_name = f"tavolune-{version}-windows.zip"
    names = sorted(os.listdir(release))
    if names != sorted([setup_name, zip_name, "SHA256SUMS"]):
        return [f"the release folder holds {names}, not {setup_name}, {zip_name} and SHA256SUMS"]

    with open(os.path.join(release, "SHA256SUMS"), "rb") as f:
        sums = f.read()
    if b"\r" in sums:
        found.append("SHA256SUMS has CR characters: sha256sum -c would not read the names")
    listed = {}
    for line in sums.decode("ascii").splitlines():
        digest, _, name = line.partition("  ")
        listed[name] = digest
    for name in (setup_name, zip_name):
        with open(os.path.join(release, name), "rb") as f:
            actual = hashlib.sha256(f.read()).hexdigest()
        if listed.get(name) != actual:
            found.append(f"SHA256SUMS gives {listed.get(name)} for {name}, which is {actual}")
    if sorted(listed) != sorted([setup_name, zip_name]):
        found.append(f"SHA256SUMS lists {sorted(listed)}")

    archive = zipfile.ZipFile(os.path.join(release, zip_name))
    entries = archive.infolist()
    if [e.filename for e in entries] != ["tavolune.scr", "README.txt"]:
        return found + [f"the zip holds {[e.filename for e in entries]}, not tavolune.scr and README.txt"]
    with open(scr, "rb") as f:
        built = f.read()
    # A signed release holds the program with its signature: the signing test checks that one.
    if not os.environ.get("TAVOLUNE_SIGNING_PKCS12") and archive.read("tavolune.scr") != built:
        found.append(f"the zip's tavolune.scr is not {scr}")

    readme = archive.read("README.txt")
    if not readme.endswith(b"\r\n") or readme.count(b"\n") != readme.count(b"\r\n"):
        found.append("README.txt has line ends other than CR LF")
    if readme.count(b"\r") != readme.count(b"\r\n"):
        found.append("README.txt has a CR that ends no line")
    if not readme.isascii():
        found.append("README.txt is not plain ASCII")
    text = readme.decode("ascii", "replace")
    for wanted in (f"Tavolune {version}", '"Install"', r"C:\Windows\System32",
                   r"C:\Windows\SysWOW64", "(None)", setup_name):
        if wanted not in text:
            found.append(f"README.txt does not say {wanted!r}")

    commit = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                            capture_output=True, text=True)
    if os.environ.get("SOURCE_DATE_EPOCH"):
        epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    elif commit.returncode == 0:
        epoch = int(commit.stdout)
    else:
        epoch = None
    if epoch is not None:
        wanted = time.gmtime(max(epoch, 315532800))[:6]
        # Zip times count in steps of two seconds.
        wanted = wanted[:5] + (wanted[5] - wanted[5] % 2,)
        for entry in entries:
            if entry.date_time != wanted:
                found.append(f"the zip dates {entry.filename} {entry.date_time}, not the commit's {wanted}")
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("release", "version", "scr", "source-dir"):
        parser.add_argument(f"--{name}", required=True)
    args = parser.parse_args()
    found = problems(args.release, args.version, args.scr, args.source_dir)
    for problem in found:
        print(f"FAIL {problem}")
    if not found:
        print(f"ok   {args.release}: setup program, zip of tavolune.scr and README.txt (CR LF), "
              f"SHA256SUMS")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
