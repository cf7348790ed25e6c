"""KWin headless for the tests: `kwin_wayland --virtual` with Xwayland under `dbus-run-session`, as
a session user of its own (see support.compositor for the interface).

- Debian's kwin_wayland carries a file capability (cap_sys_resource) that a container's bounding
  set may refuse ("Operation not permitted" at exec): a copy of the binary runs without it. The
  copy keeps the name kwin_wayland, as KWin loads its own Qt platform only into a program of
  that name.
- Input: `kwin_input` (tests/input/kwin_input.c), one org_kde_kwin_fake_input device for the whole
  session, allowed by KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. It also reads the outputs, and the
  primary one from kde_output_order_v1.
- Screenshots: org.kde.KWin.ScreenShot2 over D-Bus, which KWin grants only to an executable that a
  desktop file names with X-KDE-DBUS-Restricted-Interfaces: the bus agent runs on a copy of Python
  named in such a file in the user's applications (indexed by kbuildsycoca5 before KWin starts);
  KWin reads the first file naming the executable, and Python's own menu entry names the
  system's.
- `scale` scales every output (`--scale`): its rectangle is in layout pixels (at a fractional
  scale the mode divided by the whole scale wl_output announces, which KWin rounds up: not the
  layout's), its screenshot in its own pixels.
- The pointer starts at the centre of the layout. The first event of the fake input device is
  lost: a warm-up is sent first."""

import os
import shutil
import subprocess

from support.base import HarnessError, check, wait_until
from support.compositor import (SYSTEM_PYTHON, Compositor, LineClient, Output, button_code,
                                key_code)
from support.pixels import Image

KWIN = "/usr/bin/kwin_wayland"


def kwin_input_program():
    path = os.environ.get("TAVOLUNE_KWIN_INPUT")
    if not path or not os.path.exists(path):
        raise HarnessError("TAVOLUNE_KWIN_INPUT names no kwin_input program (the build makes it)")
    return path


class KWin(Compositor):
    label = "kwin"

    def __init__(self, width=1280, height=800, outputs=1, log_dir=None, scale=1):
        super().__init__(log_dir)
        self.size, self.output_count = (width, height), outputs
        self.scale = scale
        self.input = None

    def prepare(self):
        bin_dir = os.path.join(self.work_dir, "bin")
        os.makedirs(bin_dir)
        os.chmod(bin_dir, 0o755)
        self.binary = os.path.join(bin_dir, "kwin_wayland")
        shutil.copyfile(KWIN, self.binary)  # a copy has no file capability
        os.chmod(self.binary, 0o755)
        self.input_program = os.path.join(bin_dir, "kwin_input")
        shutil.copyfile(kwin_input_program(), self.input_program)
        os.chmod(self.input_program, 0o755)
        # The agent runs on a copy of Python of its own name: KWin grants the first desktop file
        # whose Exec is the caller's executable, and Python's own menu entry names the system one.
        python = os.path.join(bin_dir, "tavolune-bus-agent")
        shutil.copyfile(os.path.realpath(SYSTEM_PYTHON), python)
        os.chmod(python, 0o755)
        self.agent_python = python
        self.user.make_file(
            os.path.join(self.user.home, ".local", "share", "applications",
                         "tavolune-test-agent.desktop"),
            "[Desktop Entry]\nType=Application\nName=Tavolune test agent\n"
            f"Exec={python}\nNoDisplay=true\n"
            "X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2\n")
        # The index of desktop files is made before KWin starts: one that KWin made itself
        # before (it makes one when it finds none) may leave the agent unauthorised.
        indexed = subprocess.run(self.user.argv(["kbuildsycoca5", "--noincremental"],
                                                self.session_env()),
                                 capture_output=True, text=True)
        check(indexed.returncode == 0, f"kbuildsycoca5 failed: {indexed.stderr[-2000:]}")

    def session_env(self):
        return dict(super().session_env(), KWIN_COMPOSE="O2", LIBGL_ALWAYS_SOFTWARE="1",
                    KWIN_WAYLAND_NO_PERMISSION_CHECKS="1", XDG_SESSION_TYPE="wayland")

    def command(self):
        width, height = self.size
        return [self.binary, "--virtual", "--width", str(width), "--height", str(height),
                "--output-count", str(self.output_count), "--scale", str(self.scale),
                "--xwayland", "--socket", self.socket,
                "--no-lockscreen", "--no-global-shortcuts", "--no-kactivities"]

    def started(self):
        self.input = LineClient(self.user.argv([self.input_program], self.env),
                                os.path.join(self.log_dir, "kwin-input.log"), "kwin_input")
        check(self.input.read_line() == "ready", "kwin_input did not start")
        wait_until("KWin's outputs", lambda: len(self.outputs()) == self.output_count)
        # The warm-up: KWin drops the first event of a fake input device. The pointer starts at
        # the layout's centre, and is sent there.
        outputs = self.outputs()
        right = max(o.rect[0] + o.rect[2] for o in outputs)
        bottom = max(o.rect[1] + o.rect[3] for o in outputs)
        self.move_pointer(right // 2, bottom // 2)

    def __exit__(self, *exc):
        if self.input is not None:
            self.input.close()
        super().__exit__(*exc)

    def command_input(self, line):
        """Sends one command to kwin_input; the lines it printed before its "ok"."""
        self.input.send(line)
        lines = []
        while True:
            answer = self.input.read_line()
            if answer == "ok":
                return lines
            if answer.startswith("error"):
                raise HarnessError(f"kwin_input: {answer}")
            lines.append(answer)

    def outputs(self):
        found, primary = [], None
        for line in self.command_input("outputs"):
            fields = line.split()
            if fields[0] == "output":
                found.append((fields[1], tuple(int(v) for v in fields[2:6])))
            elif fields[0] == "primary":
                primary = fields[1]
        # Without an order announced, the first output is the primary one.
        primary = primary if primary != "-" else (found[0][0] if found else None)
        return [Output(name, rect, name == primary) for name, rect in found]

    def screenshot(self, output=None):
        """The layout or one output, in the output's own (device) pixels."""
        if output is None:
            # KWin 5.27 refuses CaptureWorkspace where it grants CaptureScreen: the layout is
            # put together from its outputs.
            return layout_picture([(o.rect, self.screenshot(o.name)) for o in self.outputs()])
        raw = os.path.join(self.user.runtime_dir, "capture.raw")
        reply = self.agent.request(op="capture", dest="org.kde.KWin",
                                   path="/org/kde/KWin/ScreenShot2",
                                   iface="org.kde.KWin.ScreenShot2", method="CaptureScreen",
                                   signature="sa{sv}",
                                   args=[output, {"native-resolution": {"variant": "b",
                                                                        "value": True}}],
                                   file=raw)[0]
        with open(raw, "rb") as f:
            data = f.read()
        os.remove(raw)
        return image_from_qimage(data, reply)

    def key(self, name):
        code = key_code(name)
        self.command_input(f"key {code} 1")
        self.command_input(f"key {code} 0")

    def move_pointer(self, x, y):
        self.command_input(f"move {x} {y}")

    def button(self, code, down):
        self.command_input(f"button {code} {1 if down else 0}")

    def press(self, button="left"):
        for down in (True, False):
            self.button(button_code(button), down)


def layout_picture(parts):
    """One picture of the layout from (rect, Image) of each output; black where none is."""
    left = min(r[0] for r, _ in parts)
    top = min(r[1] for r, _ in parts)
    width = max(r[0] + r[2] for r, _ in parts) - left
    height = max(r[1] + r[3] for r, _ in parts) - top
    rgb = bytearray(width * height * 3)
    for (x, y, w, h), image in parts:
        w, h = min(w, image.width), min(h, image.height)
        for row in range(h):
            start = ((y - top + row) * width + x - left) * 3
            rgb[start:start + w * 3] = image.rgb[row * image.width * 3:(row * image.width + w) * 3]
    return Image(width, height, bytes(rgb))


def image_from_qimage(data, reply):
    """The Image of raw QImage bytes as ScreenShot2 writes them: 32-bit ARGB or RGB formats, one
    word a pixel (blue first in memory)."""
    width, height, stride = int(reply["width"]), int(reply["height"]), int(reply["stride"])
    if int(reply["format"]) not in (4, 5, 6):  # Format_RGB32, ARGB32, ARGB32_Premultiplied
        raise HarnessError(f"a screenshot in QImage format {reply['format']}, not 32-bit RGB")
    if len(data) < stride * height:
        raise HarnessError(f"a short screenshot: {len(data)} bytes for {width} x {height}")
    rows = []
    for y in range(height):
        row = data[y * stride:y * stride + width * 4]
        rgb = bytearray(width * 3)
        rgb[0::3], rgb[1::3], rgb[2::3] = row[2::4], row[1::4], row[0::4]
        rows.append(bytes(rgb))
    return Image(width, height, b"".join(rows))
