"""sway headless for the Xwayland scenarios: `WLR_BACKENDS=headless sway -c CONFIG` as a session
user of its own (sway refuses root), with Xwayland started at once (see support.compositor for the
interface). Screenshots with grim, keys with wtype (a virtual keyboard: without a delay the client
misses the key), outputs added with `swaymsg create_output`. There is no pointer here: the headless
seat has one only while a virtual pointer exists."""

import json
import os
import subprocess

from support.base import HarnessError, Skipped, check, wait_until
from support.compositor import Compositor, Output
from support.pixels import Image


class Sway(Compositor):
    label = "sway"

    def __init__(self, outputs=1, log_dir=None):
        super().__init__(log_dir)
        self.output_count = outputs
        self.config = None

    def prepare(self):
        self.config = os.path.join(self.user.home, "sway.config")
        self.user.make_file(self.config, "xwayland force\n"
                            "output HEADLESS-1 resolution 1280x800 position 0 0\n")

    def session_env(self):
        return dict(super().session_env(), WLR_BACKENDS="headless", WLR_LIBINPUT_NO_DEVICES="1",
                    WLR_RENDERER="pixman")

    def command(self):
        # sway names its Wayland socket itself: wayland-N in the runtime folder.
        return ["sway", "-c", self.config]

    def ready(self, address_file):
        if not self.process.running():
            raise HarnessError(f"sway ended: {self.process.stderr()[-3000:]}")
        sockets = [n for n in os.listdir(self.user.runtime_dir)
                   if n.startswith("wayland-") and not n.endswith(".lock")]
        ipc = [n for n in os.listdir(self.user.runtime_dir) if n.startswith("sway-ipc.")]
        if sockets and ipc and os.path.exists(address_file):
            self.socket = sockets[0]
            self.ipc = os.path.join(self.user.runtime_dir, ipc[0])
            return True
        return False

    def started(self):
        self.env["SWAYSOCK"] = self.ipc
        for n in range(2, self.output_count + 1):
            self.swaymsg("create_output")
            self.swaymsg(f"output HEADLESS-{n} resolution 800x600 position {1280 * (n - 1)} 0")
        wait_until("sway's outputs", lambda: len(self.outputs()) == self.output_count)

    def xwayland(self):
        # wlroots looks for a free X display among the first 33 only: on a machine running that
        # many X servers sway starts without Xwayland.
        if "Failed to start Xwayland" in self.process.stderr():
            raise Skipped("sway could not start Xwayland: "
                              + (self.process.stderr().strip().splitlines() or [""])[-1])
        try:
            return super().xwayland()
        except HarnessError:
            if "Failed to start Xwayland" in self.process.stderr():
                raise Skipped("sway could not start Xwayland (no free X display among the "
                                  "first 33)")
            raise

    def swaymsg(self, *args):
        done = subprocess.run(self.user.argv(["swaymsg", *args], self.env), capture_output=True,
                              text=True)
        if done.returncode != 0:
            raise HarnessError(f"swaymsg {args}: {done.stderr.strip() or done.stdout.strip()}")
        return done.stdout

    def outputs(self):
        found = json.loads(self.swaymsg("-t", "get_outputs", "-r"))
        active = [o for o in found if o.get("active")]
        # sway names no primary output; the first one stands for it, as for Xwayland and Qt.
        return [Output(o["name"], (o["rect"]["x"], o["rect"]["y"], o["rect"]["width"],
                                   o["rect"]["height"]), i == 0)
                for i, o in enumerate(active)]

    def screenshot(self, output=None):
        path = os.path.join(self.user.runtime_dir, "grim.ppm")
        args = ["grim", "-t", "ppm"] + (["-o", output] if output else []) + [path]
        done = subprocess.run(self.user.argv(args, self.env), capture_output=True, text=True)
        check(done.returncode == 0, f"grim failed: {done.stderr.strip()}")
        with open(path, "rb") as f:
            image = Image.from_ppm(f.read())
        os.remove(path)
        return image

    def key(self, name):
        done = subprocess.run(self.user.argv(["wtype", "-s", "1500", "-k", name], self.env),
                              capture_output=True, text=True)
        check(done.returncode == 0, f"wtype failed: {done.stderr.strip()}")

    def move_pointer(self, x, y):
        raise HarnessError("the headless sway of these tests has no pointer")

    def press(self, button="left"):
        raise HarnessError("the headless sway of these tests has no pointer")
