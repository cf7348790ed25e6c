#!/usr/bin/env python3
"""Makes the Windows release folder from a built tavolune.scr:

    tavolune-VERSION-setup.exe   the setup program (NSIS)
    tavolune-VERSION.msi         the Windows Installer package, for deployment (wixl)
    tavolune-VERSION-windows.zip tavolune.scr, README.txt and LICENSE.txt (Windows line endings)
    SHA256SUMS                   the three files' SHA-256, as sha256sum -c reads them

    make_release.py --scr FILE --icon FILE --welcome-bitmap FILE --nsi FILE --wxs FILE --readme FILE
                    --license FILE --news FILE --version X.Y --version-quad X.Y.0.0
                    --publisher TEXT --copyright TEXT --source-dir DIR --stage DIR --out DIR
                    [--makensis PROGRAM] [--wixl PROGRAM] [--osslsigncode PROGRAM]

The setup program's "What's new" page is the NEWS file's section of this version, and its licence
page the LICENSE file: one source for each.
    make_release.py sign FILE    signs FILE in place (what the setup program's uninstaller
                                 gets as makensis writes it)

The same source gives the same bytes: the files' dates are SOURCE_DATE_EPOCH when it is set,
else the time of the source's last commit; the zip's entries have a fixed order and attributes;
the linker and makensis write no build time of their own; wixl runs with its clock at that time
(faketime), and the package's code is derived from the version and the file it installs.

Code signing, when TAVOLUNE_SIGNING_PKCS12 names a PKCS#12 file (certificate and key): the .scr
(in the setup program and in the zip alike), the uninstaller and the setup program are signed
with osslsigncode, SHA-256. TAVOLUNE_SIGNING_PASSWORD is the file's password, if it has one;
TAVOLUNE_SIGNING_TIMESTAMP_URL, if set, an RFC 3161 time-stamping server. Without a certificate
nothing is signed, and the release says so in one line.
"""

import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

PKCS12 = "TAVOLUNE_SIGNING_PKCS12"
PASSWORD = "TAVOLUNE_SIGNING_PASSWORD"
TIMESTAMP_URL = "TAVOLUNE_SIGNING_TIMESTAMP_URL"
# 2000-01-01 00:00:00 UTC, for a source that has neither SOURCE_DATE_EPOCH nor a git history.
FALLBACK_EPOCH = 946684800
# The namespace of the MSI's codes derived from a version (uuid5): never to change, or two builds of
# one version would be two products.
MSI_NAMESPACE = uuid.UUID("9d3c54a2-7f0e-4c8b-a1d6-2b5e8f3c7a90")
# The MSI's UpgradeCode, one for every version of the product: the MSI's major upgrades find the
# versions before by it, and the setup program finds an MSI installation by it. Never to change.
UPGRADE_CODE = "{6F3A2C1E-4B7D-4E0A-9C2B-3D5E7F9A1B2C}"


class ReleaseError(Exception):
    pass


def source_epoch(source_dir):
    """The time every file of the release carries, and where it came from."""
    if os.environ.get("SOURCE_DATE_EPOCH"):
        try:
            return int(os.environ["SOURCE_DATE_EPOCH"]), "SOURCE_DATE_EPOCH"
        except ValueError:
            raise ReleaseError(f"SOURCE_DATE_EPOCH={os.environ['SOURCE_DATE_EPOCH']!r} is no "
                               f"number of seconds")
    try:
        out = subprocess.run(["git", "-C", source_dir, "log", "-1", "--format=%ct"],
                             capture_output=True, text=True, check=True).stdout.strip()
        return int(out), "the last commit"
    except (OSError, subprocess.CalledProcessError, ValueError):
        return FALLBACK_EPOCH, "no SOURCE_DATE_EPOCH and no git history: 2000-01-01"


def signing():
    """The signing configuration from the environment, or None when no certificate is set."""
    pkcs12 = os.environ.get(PKCS12)
    if not pkcs12:
        return None
    if not os.path.isfile(pkcs12):
        raise ReleaseError(f"{PKCS12}={pkcs12}: no such file")
    return {"pkcs12": os.path.abspath(pkcs12), "password": os.environ.get(PASSWORD),
            "timestamp_url": os.environ.get(TIMESTAMP_URL)}


def sign(path, config, osslsigncode="osslsigncode"):
    """Signs the PE file at `path` in place (Authenticode, SHA-256)."""
    signed = path + ".signed"
    with tempfile.TemporaryDirectory() as private:
        argv = [osslsigncode, "sign", "-pkcs12", config["pkcs12"], "-h", "sha256",
                "-n", "Tavolune"]
        if config["password"] is not None:
            # Through a file only this user reads, not on a command line that others can list.
            password_file = os.path.join(private, "password")
            fd = os.open(password_file, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
            with os.fdopen(fd, "w") as f:
                f.write(config["password"])
            argv += ["-readpass", password_file]
        if config["timestamp_url"]:
            argv += ["-ts", config["timestamp_url"]]
        argv += ["-in", path, "-out", signed]
        try:
            result = subprocess.run(argv, capture_output=True, text=True)
        except OSError as error:
            raise ReleaseError(f"cannot run {osslsigncode} (Debian: osslsigncode): {error}")
    if result.returncode != 0 or not os.path.isfile(signed):
        if os.path.exists(signed):
            os.remove(signed)
        raise ReleaseError(f"osslsigncode could not sign {path}: "
                           f"{(result.stderr or result.stdout).strip()}")
    os.replace(signed, path)


def readme_text(template, version):
    """README.txt as the zip holds it: the version filled in, CRLF line endings, plain ASCII so
    that every Notepad reads it alike."""
    with open(template, encoding="utf-8") as f:
        text = f.read().replace("@VERSION@", version)
    if not text.isascii():
        raise ReleaseError(f"{template} is not plain ASCII")
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def windows_text(path):
    """A plain-ASCII text file with CRLF line endings, as every Notepad reads it."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    if not text.isascii():
        raise ReleaseError(f"{path} is not plain ASCII")
    return text.replace("\r\n", "\n").replace("\n", "\r\n").encode("ascii")


def whats_new(news, version):
    """The section "## VERSION (DATE)" of the release notes, without its heading, as the setup program's
    "What's new" page shows it (UTF-8 with a byte-order mark, CRLF line endings)."""
    with open(news, encoding="utf-8") as f:
        text = f.read().replace("\r\n", "\n")
    match = re.search(rf"^## {re.escape(version)}(?: \([0-9-]+\))?[ \t]*\n(.*?)(?=^## |\Z)", text,
                      re.M | re.S)
    if not match or not match.group(1).strip():
        raise ReleaseError(f"{news} has no section \"## {version}\"")
    # The page wraps lines itself: an item's indented continuation lines join its first.
    lines = []
    for line in match.group(1).strip().split("\n"):
        if line[:1] in (" ", "\t") and line.strip() and lines and lines[-1]:
            lines[-1] += " " + line.strip()
        else:
            lines.append(line.rstrip())
    return ("\ufeff" + "\r\n".join(lines) + "\r\n").encode("utf-8")


def display_version(version_quad):
    """The version as Programs and Features shows it for both installers: Windows Installer shows
    an MSI's ProductVersion, of three numbers (the fourth is not compared)."""
    return ".".join(version_quad.split(".")[:3])


def make_msi(args, scr, license_text, stage, epoch):
    """The MSI of the release, in `stage`; its path."""
    name = f"tavolune-{args.version}.msi"
    shutil.copyfile(args.icon, os.path.join(stage, "tavolune.ico"))
    # The cabinet inside dates each file by its modification time.
    for path in (scr, license_text):
        os.utime(path, (epoch, epoch))
    # A ProductCode of each version; a package code of each package.
    product_code = uuid.uuid5(MSI_NAMESPACE, f"product {args.version}")
    package_code = uuid.uuid5(MSI_NAMESPACE, f"package {args.version} {sha256(scr)}")
    msi_version = display_version(args.version_quad)
    # -f: the clock stands still at that second (without it, it starts there and runs on, and a
    # step that crosses a second on a busy machine writes another date into the package).
    clock = ["faketime", "-f", time.strftime("%Y-%m-%d %H:%M:%S", time.gmtime(epoch))]
    env = {**os.environ, "TZ": "UTC"}
    steps = [
        [args.wixl, "-D", f"Version={msi_version}", "-D", f"ProductCode={{{product_code}}}",
         "-D", f"UpgradeCode={UPGRADE_CODE}", "-D", f"Publisher={args.publisher}",
         "-D", "Scr=tavolune.scr", "-D", f"License={os.path.basename(license_text)}",
         "-D", "Icon=tavolune.ico", "-o", name, args.wxs],
        # wixl gives every package a random code: this one's is set here.
        ["msibuild", name, "-s", f"Tavolune {args.version}", args.publisher, "Intel;1033",
         f"{{{str(package_code).upper()}}}"],
        # wixl writes no file version: Windows Installer would take tavolune.scr for an
        # unversioned file, and replace or keep it by its dates. The one its resource says.
        ["msibuild", name, "-q",
         f"UPDATE `File` SET `Version` = '{args.version_quad}', `Language` = '1033' "
         f"WHERE `File` = 'tavolune.scr'"],
    ]
    for argv in steps:
        try:
            result = subprocess.run(clock + argv, cwd=stage, capture_output=True, text=True, env=env)
        except OSError as error:
            raise ReleaseError(f"cannot run faketime (Debian: faketime): {error}")
        if result.returncode != 0:
            raise ReleaseError(f"{argv[0]} failed (Debian: wixl, msitools, faketime):\n"
                               f"{result.stdout}{result.stderr}")
    os.remove(os.path.join(stage, "tavolune.ico"))
    path = os.path.join(stage, name)
    os.utime(path, (epoch, epoch))
    return path


def write_zip(path, entries, epoch):
    """A zip of (name, bytes) in the order given, every entry dated `epoch` (UTC), with the
    attributes a Windows archiver gives a plain file."""
    date_time = time.gmtime(max(epoch, 315532800))[:6]  # zip dates start in 1980
    with zipfile.ZipFile(path, "w") as archive:
        for name, data in entries:
            info = zipfile.ZipInfo(name, date_time)
            info.compress_type = zipfile.ZIP_DEFLATED
            info.create_system = 0         # MS-DOS and Windows
            info.external_attr = 0x20      # FILE_ATTRIBUTE_ARCHIVE
            archive.writestr(info, data, compresslevel=9)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 16), b""):
            digest.update(block)
    return digest.hexdigest()


def make_release(args):
    epoch, epoch_source = source_epoch(args.source_dir)
    config = signing()
    if config is None:
        print(f"release: not signed ({PKCS12} names no code-signing certificate)")
    else:
        print(f"release: signing with {config['pkcs12']}"
              + (f", time-stamped by {config['timestamp_url']}" if config["timestamp_url"] else ""))

    setup_name = f"tavolune-{args.version}-setup.exe"
    zip_name = f"tavolune-{args.version}-windows.zip"
    # A release that fails leaves no older one behind that would look like its result.
    shutil.rmtree(args.out, ignore_errors=True)
    shutil.rmtree(args.stage, ignore_errors=True)
    os.makedirs(args.stage)

    # The one tavolune.scr of the release, signed or not: the setup program and the zip hold it.
    scr = os.path.join(args.stage, "tavolune.scr")
    shutil.copyfile(args.scr, scr)
    if config:
        sign(scr, config, args.osslsigncode)

    setup = os.path.join(args.stage, setup_name)
    license_text = os.path.join(args.stage, "LICENSE.txt")
    with open(license_text, "wb") as f:
        f.write(windows_text(args.license))
    news_text = os.path.join(args.stage, "whats-new.txt")
    with open(news_text, "wb") as f:
        f.write(whats_new(args.news, args.version))
    argv = [args.makensis, "-V2", "-WX", "-INPUTCHARSET", "UTF8",
            f"-DVERSION={args.version}", f"-DVERSION_QUAD={args.version_quad}",
            f"-DDISPLAY_VERSION={display_version(args.version_quad)}",
            f"-DUPGRADE_CODE={UPGRADE_CODE}",
            f"-DPUBLISHER={args.publisher}", f"-DCOPYRIGHT={args.copyright}",
            f"-DSCR={scr}", f"-DICON={args.icon}", f"-DWELCOME_BITMAP={args.welcome_bitmap}",
            f"-DLICENSE={license_text}", f"-DWHATS_NEW={news_text}", f"-DOUTFILE={setup}"]
    if config:
        # makensis runs this on the uninstaller it writes; the environment carries the rest.
        argv.append(f'-DSIGN_UNINSTALLER="{sys.executable}" "{os.path.abspath(__file__)}" '
                    f'sign "%1" --osslsigncode "{args.osslsigncode}"')
    # makensis reads its arguments in the locale's character set: UTF-8 whatever the user's is.
    env = {**os.environ, "LC_ALL": "C.UTF-8"}
    try:
        result = subprocess.run(argv + [args.nsi], capture_output=True, text=True, env=env)
    except OSError as error:
        raise ReleaseError(f"cannot run {args.makensis} (Debian: nsis): {error}")
    if result.returncode != 0:
        raise ReleaseError(f"makensis failed:\n{result.stdout}{result.stderr}")
    if config:
        sign(setup, config, args.osslsigncode)
    os.utime(setup, (epoch, epoch))

    msi = make_msi(args, scr, license_text, args.stage, epoch)
    msi_name = os.path.basename(msi)
    if config:
        sign(msi, config, args.osslsigncode)
        os.utime(msi, (epoch, epoch))

    with open(scr, "rb") as f:
        scr_bytes = f.read()
    package = os.path.join(args.stage, zip_name)
    write_zip(package, [("tavolune.scr", scr_bytes),
                        ("README.txt", readme_text(args.readme, args.version)),
                        ("LICENSE.txt", windows_text(args.license))], epoch)
    os.utime(package, (epoch, epoch))

    sums = os.path.join(args.stage, "SHA256SUMS")
    with open(sums, "w", newline="\n") as f:
        for name in (setup_name, msi_name, zip_name):
            f.write(f"{sha256(os.path.join(args.stage, name))}  {name}\n")
    os.utime(sums, (epoch, epoch))

    os.makedirs(args.out)
    for name in (setup_name, msi_name, zip_name, "SHA256SUMS"):
        os.replace(os.path.join(args.stage, name), os.path.join(args.out, name))
        size = os.path.getsize(os.path.join(args.out, name))
        print(f"release: {os.path.join(args.out, name)} ({size:,} bytes)")
    print(f"release: dated {time.strftime('%Y-%m-%d %H:%M:%S UTC', time.gmtime(epoch))} "
          f"({epoch_source})")


def main(argv):
    if argv[1:2] == ["sign"]:
        parser = argparse.ArgumentParser(prog="make_release.py sign")
        parser.add_argument("file")
        parser.add_argument("--osslsigncode", default="osslsigncode")
        args = parser.parse_args(argv[2:])
        config = signing()
        if config is None:
            print(f"make_release.py sign: {PKCS12} names no certificate", file=sys.stderr)
            return 1
        try:
            sign(args.file, config, args.osslsigncode)
        except ReleaseError as error:
            print(f"make_release.py sign: {error}", file=sys.stderr)
            return 1
        return 0

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for name in ("scr", "icon", "welcome-bitmap", "nsi", "wxs", "readme", "license", "news", "version",
                 "version-quad", "publisher", "copyright", "source-dir", "stage", "out"):
        parser.add_argument(f"--{name}", required=True)
    parser.add_argument("--makensis", default="makensis")
    parser.add_argument("--wixl", default="wixl")
    parser.add_argument("--osslsigncode", default="osslsigncode")
    args = parser.parse_args(argv[1:])
    # makensis reads paths from the script's folder: every path absolute.
    for name in ("scr", "icon", "welcome_bitmap", "nsi", "wxs", "readme", "license", "news",
                 "source_dir", "stage", "out"):
        setattr(args, name, os.path.abspath(getattr(args, name)))
    try:
        make_release(args)
    except ReleaseError as error:
        print(f"release: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
