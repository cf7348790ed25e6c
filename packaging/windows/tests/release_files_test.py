#!/usr/bin/env python3
"""The release folder as a user downloads it: the setup program, the MSI, the zip and SHA256SUMS
and nothing else; the sums are right; the zip holds tavolune.scr (the program as built, when
nothing is signed), a README.txt and the LICENSE as LICENSE.txt, with Windows line endings, all
dated the source's commit; the MSI installs that same tavolune.scr, as this version, under the
one UpgradeCode of every version.

    release_files_test.py --release DIR --version X.Y --scr tavolune.scr --source-dir DIR
"""

import argparse
import hashlib
import os
import subprocess
import sys
import tempfile
import time
import zipfile

# The UpgradeCode of every version of the MSI: a new one would make the next version install beside
# the old one instead of replacing it.
UPGRADE_CODE = "{6F3A2C1E-4B7D-4E0A-9C2B-3D5E7F9A1B2C}"


def msi_problems(msi, version, built):
    """What is wrong with the MSI: its properties and the file it installs."""
    found = []
    result = subprocess.run(["msiinfo", "export", msi, "Property"], capture_output=True, text=True)
    if result.returncode != 0:
        return [f"msiinfo cannot read {msi}: {result.stderr.strip()}"]
    properties = dict(line.split("\t", 1) for line in result.stdout.splitlines()[3:] if "\t" in line)
    wanted = {"ProductName": "Tavolune", "UpgradeCode": UPGRADE_CODE, "ALLUSERS": "1",
              "ProductVersion": ".".join((version.split(".") + ["0", "0"])[:3])}
    for name, value in wanted.items():
        if properties.get(name) != value:
            found.append(f"the MSI's {name} is {properties.get(name)!r}, not {value!r}")
    with tempfile.TemporaryDirectory() as folder:
        result = subprocess.run(["msiextract", "-C", folder, msi], capture_output=True, text=True)
        installed = [os.path.join(d, n) for d, _, names in os.walk(folder) for n in names]
        if result.returncode != 0 or len(installed) != 1 or not installed[0].endswith("/tavolune.scr"):
            return found + [f"the MSI holds {installed}, not tavolune.scr: {result.stderr.strip()}"]
        if not os.environ.get("TAVOLUNE_SIGNING_PKCS12") and open(installed[0], "rb").read() != built:
            found.append("the MSI's tavolune.scr is not the program as built")
    return found


def windows_text_problems(name, data):
    found = []
    if not data.endswith(b"\r\n") or data.count(b"\n") != data.count(b"\r\n"):
        found.append(f"{name} has line ends other than CR LF")
    if data.count(b"\r") != data.count(b"\r\n"):
        found.append(f"{name} has a CR that ends no line")
    if not data.isascii():
        found.append(f"{name} is not plain ASCII")
    return found


def problems(release, version, scr, source_dir):
    found = []
    setup_name = f"tavolune-{version}-setup.exe"
    zip_name = f"tavolune-{version}-windows.zip"
    msi_name = f"tavolune-{version}.msi"
    names = sorted(os.listdir(release))
    if names != sorted([setup_name, msi_name, zip_name, "SHA256SUMS"]):
        return [f"the release folder holds {names}, not {setup_name}, {msi_name}, {zip_name} and "
                f"SHA256SUMS"]

    with open(os.path.join(release, "SHA256SUMS"), "rb") as f:
        sums = f.read()
    if b"\r" in sums:
        found.append("SHA256SUMS has CR characters: sha256sum -c would not read the names")
    listed = {}
    for line in sums.decode("ascii").splitlines():
        digest, _, name = line.partition("  ")
        listed[name] = digest
    for name in (setup_name, msi_name, zip_name):
        with open(os.path.join(release, name), "rb") as f:
            actual = hashlib.sha256(f.read()).hexdigest()
        if listed.get(name) != actual:
            found.append(f"SHA256SUMS gives {listed.get(name)} for {name}, which is {actual}")
    if sorted(listed) != sorted([setup_name, msi_name, zip_name]):
        found.append(f"SHA256SUMS lists {sorted(listed)}")

    archive = zipfile.ZipFile(os.path.join(release, zip_name))
    entries = archive.infolist()
    if [e.filename for e in entries] != ["tavolune.scr", "README.txt", "LICENSE.txt"]:
        return found + [f"the zip holds {[e.filename for e in entries]}, not tavolune.scr, "
                        f"README.txt and LICENSE.txt"]
    with open(scr, "rb") as f:
        built = f.read()
    found += msi_problems(os.path.join(release, msi_name), version, built)

    licence = archive.read("LICENSE.txt")
    found += windows_text_problems("LICENSE.txt", licence)
    with open(os.path.join(source_dir, "LICENSE"), "rb") as f:
        source_licence = f.read()
    if licence.replace(b"\r\n", b"\n") != source_licence.replace(b"\r\n", b"\n"):
        found.append("the zip's LICENSE.txt is not the LICENSE of the source")
    # A signed release holds the program with its signature: the signing test checks that one.
    if not os.environ.get("TAVOLUNE_SIGNING_PKCS12") and archive.read("tavolune.scr") != built:
        found.append(f"the zip's tavolune.scr is not {scr}")

    readme = archive.read("README.txt")
    found += windows_text_problems("README.txt", readme)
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
        print(f"ok   {args.release}: setup program, MSI, zip of tavolune.scr, README.txt and "
              f"LICENSE.txt (CR LF), SHA256SUMS")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
