"""The benchmark's subjects: what each runs, and how the measuring and the report name it."""

import os

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
WORK = os.path.join(BENCH, "work")
LINUX_PROGRAM = os.path.join(REPO, "build", "linux", "tavolune")
WINDOWS_PROGRAM = os.path.join(REPO, "build", "windows", "tavolune.scr")
FLOOR_PROGRAM = os.path.join(WORK, "floor.exe")
PROBE_PROGRAM = os.path.join(WORK, "stretch_probe.exe")
QT_FLOOR_BUILD = os.path.join(WORK, "qt-floor")
QT_FLOOR_PROGRAM = os.path.join(QT_FLOOR_BUILD, "qt_floor")
X_PROBE_PROGRAM = os.path.join(WORK, "x_probe")
WAYLAND_FLOOR_BUILD = os.path.join(WORK, "wayland-floor")
WAYLAND_FLOOR_PROGRAM = os.path.join(WAYLAND_FLOOR_BUILD, "wayland_floor")
BACKDROP = os.path.join(REPO, "assets", "backdrop.bmp")


class Subject:
    def __init__(self, key, label, wine, command, dismissable, exe=None, need=None, hosted=False,
                 cold=False, wayland=False):
        self.key, self.label, self.wine = key, label, wine
        self.command, self.dismissable, self.exe, self.need = command, dismissable, exe, need
        # A hosted subject draws into a window the benchmark maps first, as a saver daemon does,
        # named in XSCREENSAVER_WINDOW; it ends on SIGTERM, not on a key.
        self.hosted = hosted
        # A Wine subject runs warm (Wine's session already up: its wineserver, services and
        # desktop process, on an X server kept for the warm runs of a size) or cold (everything
        # of the prefix ended before, a fresh X server: the start pays Wine's session start too).
        self.cold = cold
        # A Wayland subject runs on a headless sway of its own per run instead of an Xvfb.
        self.wayland = wayland
        self.base = key[:-len(COLD)] if cold else key

    def cold_twin(self):
        return Subject(self.key + COLD, self.label + ", cold start", True, self.command,
                       self.dismissable, self.exe, self.need, cold=True)

    def argv(self, width, height):
        return [a.format(w=width, h=height) for a in self.command]


COLD = "-cold"  # the key of a Wine subject's cold-start twin

SUBJECTS = [
    Subject("linux", "tavolune /S", False, [LINUX_PROGRAM, "/S"], True, need=LINUX_PROGRAM),
    Subject("hosted", "tavolune /S in a window", False, [LINUX_PROGRAM, "/S"], False,
            need=LINUX_PROGRAM, hosted=True),
    Subject("qtfloor", "Qt floor", False, [QT_FLOOR_PROGRAM], False, need=QT_FLOOR_PROGRAM),
    Subject("qttext", "Qt floor + text", False, [QT_FLOOR_PROGRAM, "--text"], False,
            need=QT_FLOOR_PROGRAM),
    Subject("xprobe", "no-toolkit probe (Xlib, XRender, Xft)", False, [X_PROBE_PROGRAM, BACKDROP],
            False, need=X_PROBE_PROGRAM),
    Subject("xclock", "xclock -digital", False,
            ["xclock", "-digital", "-update", "1", "-geometry", "{w}x{h}+0+0"], False),
    Subject("windows", "tavolune.scr /S (Wine)", True, ["wine", WINDOWS_PROGRAM, "/S"], True,
            exe="tavolune.scr", need=WINDOWS_PROGRAM),
    Subject("floor", "Wine floor", True, ["wine", FLOOR_PROGRAM], False, exe="floor.exe",
            need=FLOOR_PROGRAM),
    Subject("probe", "stretch probe (Wine)", True,
            ["wine", PROBE_PROGRAM, "Z:" + BACKDROP.replace("/", "\\")], True,
            exe="stretch_probe.exe", need=PROBE_PROGRAM),
]
SUBJECTS += [
    Subject("wayland", "tavolune /S on sway", False, [LINUX_PROGRAM, "/S"], False,
            need=LINUX_PROGRAM, wayland=True),
    Subject("wlfloor", "Wayland floor (layer shell, one full-size buffer)", False,
            [WAYLAND_FLOOR_PROGRAM], False, need=WAYLAND_FLOOR_PROGRAM, wayland=True),
]
# The output layouts of the Wayland subjects: (name, ((width, height), ...)), the first the main one.
WAYLAND_LAYOUTS = [("1920x1080", ((1920, 1080),)), ("3840x2160", ((3840, 2160),)),
                   ("2x1920x1080", ((1920, 1080), (1920, 1080)))]
SUBJECTS += [s.cold_twin() for s in SUBJECTS if s.wine]
