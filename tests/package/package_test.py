#!/usr/bin/env python3
"""The Debian package, end to end: the source and binary packages built from the tree by
scripts/package.sh and checked by lintian; the binary package's copyright (MIT, the LICENSE's text)
and AppStream metadata (valid, its screenshot one the repository ships) read from it; installed
with dpkg -i, its program run from the installed paths on a virtual display (the package's own
autopkgtest among them), removed with dpkg -r, and none of its files left.

The machine is left as it was found. Installing needs root: without it the test stops after lintian
and says it skipped the rest. A tavolune package the test did not install itself is never touched
(the rest is skipped); one that a killed run of this test left behind is removed first. Runs of the
test on one machine take turns.

Run:  package_test.py --out DIR      (exit status 77: the install was skipped)
"""

import argparse
import glob
import os
import re
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
from xml.etree import ElementTree

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.base import (PATIENCE, REPO, SKIPPED, Failure, HarnessError, check,  # noqa: E402
                          wait_until)
from support.display import Display  # noqa: E402
from support.linux import LinuxHome  # noqa: E402
from support.xwindows import OtherClient  # noqa: E402

TURNS = b"\0tavolune-package-test"  # an abstract socket name: held while bound, no file
INSTALLED_BY = "/run/lock/tavolune-package-test.installed"  # the pid of the run that installed it
AUTOPKGTEST = "debian/tests/saver-ends-on-key"
# The AppStream id, and the name of the menu entry's file: never to change once published.
APPSTREAM_ID = "io.github.tavolune.tavolune"


def run(argv, **kwargs):
    result = subprocess.run(argv, capture_output=True, text=True, **kwargs)
    if result.returncode != 0:
        raise Failure(f"{' '.join(argv)} failed ({result.returncode}): {result.stdout}{result.stderr}")
    return result.stdout


def package_state():
    """dpkg's state of the package tavolune: "not-installed" when dpkg knows nothing of it."""
    result = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", "tavolune"],
                            capture_output=True, text=True)
    return result.stdout.strip() if result.returncode == 0 and result.stdout.strip() else "not-installed"


def dpkg(*arguments):
    """dpkg, waiting its turn while another dpkg or apt holds the package database (an
    installation of many packages, many states in a row)."""
    deadline = time.monotonic() + 15 * PATIENCE
    while True:
        result = subprocess.run(["dpkg", *arguments], capture_output=True, text=True,
                                env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if result.returncode == 0:
            return result.stdout
        busy = "lock" in result.stderr and ("locked" in result.stderr or "lock-frontend" in result.stderr)
        if not busy or time.monotonic() > deadline:
            raise Failure(f"dpkg {' '.join(arguments)} failed: {result.stdout}{result.stderr}")
        time.sleep(0.5)


def take_turn():
    """Waits until no other run of this test installs; the turn lasts while the socket is open."""
    turn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)

    def bound():
        try:
            turn.bind(TURNS)
            return True
        except OSError:
            return False

    # Another run's build, install, run and removal: many states in a row.
    wait_until("another run of the package test to finish", bound, timeout=30 * PATIENCE,
               interval=0.2)
    return turn


def pid_alive(pid):
    return os.path.exists(f"/proc/{pid}")


def build(out):
    """The package and what lintian said of it."""
    # Two compilers, so that the tests running beside this one keep most of the machine. At the
    # same priority as they run: a niced build starves beside any other load (under stress-ng it
    # ran past the test's 15 minutes), and the tests beside it wait for states, not for times.
    result = subprocess.run(["bash", os.path.join(REPO, "scripts", "package.sh"), "--out", out],
                            capture_output=True, text=True,
                            env={**os.environ, "DEB_BUILD_OPTIONS": "parallel=2"})
    print(result.stdout[-4000:], result.stderr[-4000:])
    check(result.returncode == 0, "scripts/package.sh failed")
    debs = [f for f in os.listdir(out) if f.startswith("tavolune_") and f.endswith(".deb")]
    check(len(debs) == 1, f"not one package in {out}: {debs}")
    with open(os.path.join(out, "lintian.txt")) as f:
        report = f.read()
    errors = [line for line in report.splitlines() if line.startswith("E:")]
    check(not errors, f"lintian reports errors: {errors}")
    return os.path.join(out, debs[0])


def check_source_package(out):
    """The source package holds the autopkgtest that exercise_installed_program runs."""
    dsc = [f for f in os.listdir(out) if f.startswith("tavolune_") and f.endswith(".dsc")]
    check(len(dsc) == 1, f"not one source package in {out}: {dsc}")
    tarball = [f for f in os.listdir(out) if f.startswith("tavolune_") and f.endswith(".tar.xz")]
    check(len(tarball) == 1, f"not one source tarball in {out}: {tarball}")
    names = run(["tar", "-tJf", os.path.join(out, tarball[0])]).split()
    for wanted in ("debian/tests/control", AUTOPKGTEST, "NEWS.md", "LICENSE"):
        check(any(n.endswith("/" + wanted) for n in names), f"the source package lacks {wanted}")


def words(text):
    return text.split()


def check_copyright_and_metainfo(deb):
    """What the package says of its licence and to software centres, read from the package."""
    with tempfile.TemporaryDirectory() as root:
        run(["dpkg-deb", "-x", deb, root])
        with open(os.path.join(root, "usr/share/doc/tavolune/copyright")) as f:
            copyright = f.read()
        with open(os.path.join(REPO, "LICENSE")) as f:
            licence = f.read()
        permission = licence[licence.index("Permission is hereby granted"):]
        check("\nLicense: Expat\n" in copyright and "Copyright: 2026 The Tavolune authors" in copyright,
              f"the package's copyright names no MIT (Expat) licence of the authors:\n{copyright}")
        check(" ".join(words(permission)) in " ".join(w for w in words(copyright) if w != "."),
              "the package's licence text is not the LICENSE's")

        metainfo = os.path.join(root, f"usr/share/metainfo/{APPSTREAM_ID}.metainfo.xml")
        check(os.path.exists(metainfo), "the package has no AppStream metadata")
        # Not a warning, nor a pedantic note, and nothing lowered.
        valid = subprocess.run(["appstreamcli", "validate", "--no-net", "--pedantic", metainfo],
                               capture_output=True, text=True)
        check(valid.returncode == 0 and re.search(r"^(E|W|I|P):", valid.stdout, re.M) is None,
              f"appstreamcli finds fault with the metadata:\n{valid.stdout}{valid.stderr}")
        component = ElementTree.parse(metainfo).getroot()
        check(component.findtext("id") == APPSTREAM_ID, f"the metadata's id is {component.findtext('id')}")
        desktop = os.path.join(root, f"usr/share/applications/{APPSTREAM_ID}.desktop")
        check(os.path.exists(desktop) and [item.text for item in component.iter("launchable")]
              == [f"{APPSTREAM_ID}.desktop"], "the menu entry's file is not named as the metadata's id")
        # The releases are NEWS.md's, newest first, as the changelog's.
        versions = [r.get("version") for r in component.iter("release")]
        changelog = subprocess.run(["dpkg-parsechangelog", "-l",
                                    os.path.join(REPO, "debian", "changelog"), "--all",
                                    "-S", "Version"], capture_output=True, text=True).stdout.split()
        check(versions and versions == changelog,
              f"the metadata lists releases {versions}, the changelog {changelog}")
        check([b.text for b in component.iter("binary")] == ["tavolune"],
              "the metadata does not provide the binary tavolune")
        images = list(component.iter("image"))
        check(images, "the metadata shows no screenshot")
        for image in images:
            # At the address where the project publishes the repository: a file it ships.
            path = urllib.parse.urlparse(image.text.strip()).path.lstrip("/")
            shipped = os.path.join(REPO, path)
            check(os.path.isfile(shipped), f"the screenshot {image.text} is no file of the repository")
            with open(shipped, "rb") as f:
                header = f.read(24)
            check(header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is not a PNG")
            size = struct.unpack(">II", header[16:24])
            check(size == (int(image.get("width")), int(image.get("height"))),
                  f"{path} is {size}, the metadata says {image.get('width')} x {image.get('height')}")


def check_relations(deb):
    """The libraries the saver and the dialog link come with the package, Qt's Wayland platform
    no longer (the saver has a Wayland client of its own, the dialog runs on X11 where Qt lacks
    it), and swayidle is recommended."""
    depends = run(["dpkg-deb", "-f", deb, "Depends"])
    recommends = run(["dpkg-deb", "-f", deb, "Recommends"])
    needed = {name.split()[0] for part in depends.split(",") for name in part.split("|")}
    for package in ("libwayland-client0", "libxcb1", "libxcb-render0", "libharfbuzz0b",
                    "libfontconfig1", "libfreetype6", "libfribidi0", "libpixman-1-0",
                    "libqt6widgets6"):
        check(package in needed, f"the package does not depend on {package}: {depends.strip()}")
    check("qt6-wayland" not in needed, f"the package depends on qt6-wayland: {depends.strip()}")
    check("swayidle" in recommends, f"the package does not recommend swayidle: {recommends!r}")


def contents(deb):
    """The paths the package installs: (files and links, folders)."""
    names = run(["dpkg-deb", "-c", deb]).splitlines()
    files, folders = [], []
    for line in names:
        kind, path = line[0], line.split(None, 5)[5].split(" -> ")[0]
        path = path[1:] if path.startswith(".") else path
        if path in ("", "/"):
            continue
        (folders if kind == "d" else files).append(path.rstrip("/"))
    return files, folders


def exercise_installed_program():
    """The installed program, as a user meets it: the saver from /usr/bin on a display of its own,
    ended by a key; and from where the saver daemon runs it, drawing into a window made for it with
    the arguments the daemon's preview gives."""
    for page in ("tavolune", "tavolune-idle"):
        man = subprocess.run(["man", "-w", page], capture_output=True, text=True)
        check(man.returncode == 0 and f"{page}.1" in man.stdout,
              f"man finds no page {page}: {man.stderr}")
    check_idle_launcher()
    # The saver links no toolkit; only the dialog's module, installed apart, does. Nor does it
    # link the Wayland client's libraries: its module, installed beside the dialog's, does.
    linked = run(["ldd", "/usr/bin/tavolune"])
    check("Qt" not in linked, f"/usr/bin/tavolune links Qt:\n{linked}")
    check("libwayland" not in linked and "libpixman" not in linked,
          f"/usr/bin/tavolune links the Wayland client's libraries:\n{linked}")
    modules = glob.glob("/usr/lib/*/tavolune/tavolune-settings-dialog.so")
    check(modules and "libQt6Widgets" in run(["ldd", modules[0]]),
          f"no settings dialog module on Qt Widgets is installed: {modules}")
    wayland = glob.glob("/usr/lib/*/tavolune/tavolune-wayland-client.so")
    check(wayland and "libwayland-client" in run(["ldd", wayland[0]]),
          f"no Wayland client module on libwayland-client is installed: {wayland}")
    # The package's autopkgtest: the saver from /usr/bin, shown, drawn and ended by a key. Its own
    # waits are three, each of PATIENCE at most, and the display's start.
    autopkgtest = subprocess.run([sys.executable, os.path.join(REPO, AUTOPKGTEST)],
                                 capture_output=True, text=True, timeout=5 * PATIENCE)
    print(autopkgtest.stdout, autopkgtest.stderr)
    check(autopkgtest.returncode == 0 and not autopkgtest.stderr,
          f"the autopkgtest failed ({autopkgtest.returncode})")
    with tempfile.TemporaryDirectory() as home, Display(1024, 768) as display:
        env = LinuxHome(home).env()
        daemons = "/usr/libexec/xscreensaver/tavolune"
        with OtherClient(display.name) as x:
            window = x.make_window(0, 0, 320, 240)
            hosted = display.start([daemons, "/S", "--window-id", f"0x{window:X}"],
                                   {**env, "XSCREENSAVER_WINDOW": f"0x{window:X}"}, "hosted")
            wait_until("the saver in its window", lambda: [c for c in x.children(window)
                                                           if x.viewable(c)])
            x.destroy(window)
            code = hosted.wait(PATIENCE)
            check(code == 0, f"the saver the daemon runs exited with {code}: {hosted.stderr()!r}")
        # Any other arguments still end it at once, there as from /usr/bin, with their one line.
        other = subprocess.run([daemons, "/S", "now"], capture_output=True, text=True,
                               timeout=PATIENCE, env={**os.environ, **env})
        check(other.returncode == 2 and len(other.stderr.splitlines()) == 1
              and '"/S now"' in other.stderr, f"'/S now' from {daemons}: {other}")


def check_idle_launcher():
    """The idle launcher answers on its command line, and its user unit is there, enabled for no
    one: no target of the system's user units wants it."""
    helped = subprocess.run(["/usr/bin/tavolune-idle", "--help"], capture_output=True, text=True,
                            timeout=PATIENCE)
    check(helped.returncode == 0 and "man tavolune-idle" in helped.stdout,
          f"tavolune-idle --help: {helped}")
    check(os.path.exists("/usr/lib/systemd/user/tavolune-idle.service"), "no user unit installed")
    enabled = [os.path.join(folder, name) for folder, _, names in os.walk("/etc/systemd/user")
               for name in names if name == "tavolune-idle.service"]
    check(not enabled, f"the package enabled the launcher's unit: {enabled}")


def install_run_remove(deb):
    files, folders = contents(deb)
    folders_before = {f for f in folders if os.path.isdir(f)}
    with open(INSTALLED_BY, "w") as f:
        f.write(f"{os.getpid()}\n")
    try:
        dpkg("-i", deb)
        check(package_state() == "installed", f"after dpkg -i the package is {package_state()}")
        missing = [f for f in files if not os.path.lexists(f)]
        check(not missing, f"installed, yet missing: {missing}")
        exercise_installed_program()
    finally:
        if package_state() != "not-installed":
            dpkg("-r", "tavolune")
            if package_state() != "not-installed":  # conffiles would keep it known: none are expected
                dpkg("-P", "tavolune")
        os.remove(INSTALLED_BY)
    check(package_state() == "not-installed", f"after dpkg -r the package is {package_state()}")
    left = [f for f in files if os.path.lexists(f)]
    left += [f for f in folders if f not in folders_before and os.path.isdir(f)]
    check(not left, f"dpkg -r left these behind: {left}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="where the package is built")
    args = parser.parse_args()
    os.makedirs(args.out, exist_ok=True)
    try:
        deb = build(args.out)
        check_source_package(args.out)
        check_copyright_and_metainfo(deb)
        check_relations(deb)
        print(f"built and checked: {deb}")
        if os.getuid() != 0:
            print("SKIPPED installing: dpkg -i needs root")
            return SKIPPED
        with take_turn():
            if package_state() != "not-installed":
                left_by = None
                if os.path.exists(INSTALLED_BY):
                    with open(INSTALLED_BY) as f:
                        left_by = int(f.read().strip() or 0)
                if left_by and not pid_alive(left_by):
                    print(f"removing the package a killed run (pid {left_by}) of this test left")
                    dpkg("-r", "tavolune")
                    os.remove(INSTALLED_BY)
                else:
                    print("SKIPPED installing: a tavolune package is installed on this machine "
                          f"({package_state()}); the test leaves it alone")
                    return SKIPPED
            install_run_remove(deb)
        print("PASS installed, run from /usr/bin (its autopkgtest) and the daemon's script, "
              "removed without a trace")
        return 0
    except (Failure, HarnessError) as error:
        print(f"FAIL {error}")
        return 1


if __name__ == "__main__":
    sys.exit(main())
