#!/usr/bin/env python3
"""The release folder as a user downloads it: the setup program, the MSI, the zip and SHA256SUMS
and nothing else; the sums are right; the zip holds tavolune.scr (the program as built, when
nothing is signed), a README.txt and the LICENSE as LICENSE.txt, with Windows line endings, all
dated the source's commit; the MSI installs that same tavolune.scr, as this version, with its file
version in the File table (so that Windows Installer compares versions, not dates), and the zip's
LICENSE.txt into Program Files\\Tavolune, under the one UpgradeCode of every version, and refuses
to install where the setup program has installed Tavolune.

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


def table(msi, name):
    """The rows of one of the MSI's tables, as lists of strings; None when it cannot be read."""
    result = subprocess.run(["msiinfo", "export", msi, name], capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return [line.split("\t") for line in result.stdout.splitlines()[3:]]


def msi_problems(msi, version, built, licence):
    """What is wrong with the MSI: its properties and the files it installs."""
    found = []
    rows = table(msi, "Property")
    if rows is None:
        return [f"msiinfo cannot read {msi}"]
    properties = {row[0]: row[1] for row in rows if len(row) == 2}
    wanted = {"ProductName": "Tavolune", "UpgradeCode": UPGRADE_CODE, "ALLUSERS": "1",
              "ProductVersion": ".".join((version.split(".") + ["0", "0"])[:3])}
    for name, value in wanted.items():
        if properties.get(name) != value:
            found.append(f"the MSI's {name} is {properties.get(name)!r}, not {value!r}")
    # The File table: (File, Component_, FileName, FileSize, Version, Language, Attributes, Sequence).
    files = {row[0]: row for row in table(msi, "File") or []}
    quad = ".".join((version.split(".") + ["0", "0", "0"])[:4])
    scr_row = files.get("tavolune.scr")
    if not scr_row or scr_row[4:6] != [quad, "1033"]:
        found.append(f"the MSI's File table gives tavolune.scr {scr_row and scr_row[4:6]}, "
                     f"not version {quad}, language 1033")
    conditions = {row[0]: row[1] for row in table(msi, "LaunchCondition") or [] if len(row) == 2}
    searches = table(msi, "RegLocator") or []
    if ("Installed OR NOT SETUPINSTALLED" not in conditions
            or not any(row[2] == r"Software\Microsoft\Windows\CurrentVersion\Uninstall\Tavolune"
                       and row[3] == "DisplayVersion" for row in searches)):
        found.append(f"the MSI does not look for the setup program's installation: "
                     f"{conditions}, {searches}")
    with tempfile.TemporaryDirectory() as folder:
        result = subprocess.run(["msiextract", "-C", folder, msi], capture_output=True, text=True)
        installed = sorted(os.path.relpath(os.path.join(d, n), folder)
                           for d, _, names in os.walk(folder) for n in names)
        wanted = ["Program Files/Tavolune/LICENSE.txt", "tavolune.scr"]
        if result.returncode != 0 or installed != wanted:
            return found + [f"the MSI holds {installed}, not {wanted}: {result.stderr.strip()}"]
        if not os.environ.get("TAVOLUNE_SIGNING_PKCS12") and open(
                os.path.join(folder, "tavolune.scr"), "rb").read() != built:
            found.append("the MSI's tavolune.scr is not the program as built")
        if open(os.path.join(folder, wanted[0]), "rb").read() != licence:
            found.append("the MSI's LICENSE.txt is not the zip's")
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
    licence = archive.read("LICENSE.txt")
    found += msi_problems(os.path.join(release, msi_name), version, built, licence)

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
