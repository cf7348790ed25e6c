#!/usr/bin/env python3
"""The saver in a Wayland session, end to end, each scenario in a compositor of its own (headless
sway here, support.sway; another compositor of the support.compositor interface whose pointer
moves anywhere would run the same scenarios):

- the picture and the countdown on the first output, black on every other, above the panel and
  above an overlay surface already there; a key ends it, also while that overlay holds the keyboard
  (where the compositor allows it: see NOT_ON);
- presses at a resting pointer: three leave it up, the fourth ends it; moves: the fourth ends it,
  on one output and across outputs; an output added while it runs is covered;
- swayidle starts it after the idle time, and again after the next.

Run:  wayland_scenarios.py --program build/linux/tavolune --backdrop assets/backdrop.bmp
          --virtual-pointer build/linux/tests/wayland/tavolune_virtual_pointer --out DIR NAME...
      (--list prints the names)
"""

import os
import signal
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support.base import PATIENCE, Failure, HarnessError, check, wait_until  # noqa: E402
from support.pixels import Image, check_saver_in, countdown_band  # noqa: E402
from support.sessions import arguments, run_each  # noqa: E402
from support.sway import BAR_RGB, DESKTOP_RGB, Sway  # noqa: E402

COMPOSITORS = {"sway": Sway}


class Scenario:
    def __init__(self, args, name):
        self.program = os.path.abspath(args.program)
        self.backdrop = os.path.abspath(args.backdrop)
        self.virtual_pointer = os.path.abspath(args.virtual_pointer)
        self.out_dir = args.out
        self.name = name
        self.compositor = COMPOSITORS[args.compositor]
        self.prefix = args.compositor
        self.shots = 0

    def session(self, **options):
        # Natively: an Xwayland only when an X client comes, as in a desktop session.
        return self.compositor(log_dir=self.out_dir, virtual_pointer=self.virtual_pointer,
                               xwayland="enable", **options)

    def save(self, image, what):
        self.shots += 1
        path = os.path.join(self.out_dir, f"wayland.{self.prefix}.{self.name}.{self.shots}.{what}.png")
        image.save_png(path)
        print(f"screenshot: {path}")
        return path


# ---------------------------------------------------------------------------------------------
# What the outputs show

def box_of(output):
    return (0, 0, output.rect[2], output.rect[3])


def colour_count(image, rgb, step=4):
    return sum(1 for y in range(0, image.height, step) for x in range(0, image.width, step)
               if image.pixel(x, y) == rgb)


def all_black(image, step=4):
    """Every sampled pixel dark: a cover, with nothing of the desktop or a panel showing."""
    return all(max(image.pixel(x, y)) < 24 for y in range(0, image.height, step)
               for x in range(0, image.width, step))


def is_coloured(r, g, b):
    """A saturated colour: neither the saver's black and grey nor the desktop's grey."""
    return max(r, g, b) - min(r, g, b) > 60


def coloured_box(image):
    """The box (left, top, right, bottom) of the saturated pixels of `image`."""
    xs, ys = [], []
    for y in range(0, image.height, 2):
        for x in range(0, image.width, 2):
            if is_coloured(*image.pixel(x, y)):
                xs.append(x)
                ys.append(y)
    check(xs, "nothing coloured to cover")
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def wait_for_saver_on(session, output, s, what):
    """Screenshots `output` until it shows the saver whole: the picture stretched to it, the
    countdown centred, and no pixel of the panel; returns that screenshot."""
    last = []

    def shown():
        image = session.screenshot(output.name)
        try:
            check_saver_in(image, box_of(output), Image.from_file(s.backdrop), f"{what} on {output.name}")
            check(colour_count(image, BAR_RGB) == 0, f"the panel shows through on {output.name}")
        except Failure as failure:
            last[:] = [failure]
            return None
        return image

    try:
        return wait_until(f"the saver drawn on {output.name}", shown, interval=0.1)
    except HarnessError as error:
        raise Failure(f"{error}; last seen: {last[0] if last else 'nothing'}")


def wait_for_black(session, name):
    """`name` covered black (a new output's cover can take seconds to reach a headless capture)."""
    try:
        return wait_until(f"{name} covered black", lambda: (lambda image: image if all_black(image)
                                                            else None)(session.screenshot(name)),
                          interval=0.1)
    except HarnessError as error:
        raise Failure(str(error)) from error


def start_saver(session, s):
    program = session.install(s.program, "tavolune")
    return session.run([program, "/S"], label="tavolune")


def wait_ended(saver, what):
    try:
        wait_until(f"the saver to end on {what}", lambda: not saver.running())
    except HarnessError as error:
        raise Failure(f"{error}; it says: {saver.stderr()[-1000:]!r}") from error
    code = saver.wait(PATIENCE)
    check(code == 0, f"the saver ended with status {code}: {saver.stderr()[-1000:]!r}")


def wait_desktop_back(session, output):
    """The saver's surfaces gone from `output`: the desktop shows again."""
    wait_until(f"the desktop back on {output.name}",
               lambda: colour_count(session.screenshot(output.name), DESKTOP_RGB) > 0)


def still_up_after_an_output_came(session, saver, s, x):
    """Adds an output right of the others and waits for its cover. The compositor sends the new
    output to the saver after every input event sent before: once the cover shows, the saver has
    seen them all, and must still be up."""
    name = session.add_output(640, 480, x, 0)

    def covered_or_ended():
        if not saver.running():
            return "ended"
        image = session.screenshot(name)
        return image if all_black(image) else None

    try:
        seen = wait_until(f"{name} covered black", covered_or_ended, interval=0.1)
    except HarnessError as error:
        raise Failure(str(error)) from error
    check(seen != "ended", f"the saver ended before {name} came: {saver.stderr()[-1000:]!r}")
    s.save(seen, f"{name}-added-covered")
    return name


# ---------------------------------------------------------------------------------------------
# Scenarios

def above_the_panel_a_key_ends_it(s):
    with s.session(bar=True) as session:
        [output] = session.outputs()
        s.save(wait_until("the panel", lambda: (lambda image: image if colour_count(
            image, BAR_RGB) > 0 else None)(session.screenshot())), "panel-before")
        saver = start_saver(session, s)
        s.save(wait_for_saver_on(session, output, s, "one output"), "above-the-panel")
        session.key("a")
        wait_ended(saver, "a key")
        wait_desktop_back(session, output)


def two_outputs_picture_on_the_first_black_on_the_other(s):
    with s.session(outputs=((1280, 800), (800, 600)), bar=True) as session:
        first, second = session.outputs()
        check(first.primary, f"{first.name} is not the first output")
        saver = start_saver(session, s)
        wait_for_saver_on(session, first, s, "the first output")
        wait_for_black(session, second.name)
        s.save(session.screenshot(), "two-outputs")
        session.key("Return")
        wait_ended(saver, "a key")


def a_key_ends_it_above_an_overlay_holding_the_keyboard(s):
    with s.session() as session:
        [output] = session.outputs()
        # The wlroots example: a coloured square in the middle of the overlay layer that takes the
        # keyboard (its colour changes as it runs).
        session.run(["/usr/lib/wlroots/layer-shell", "-l", "overlay", "-k", "exclusive"], label="overlay")
        centre = (output.rect[2] // 2, output.rect[3] // 2)
        wait_until("the overlay's square", lambda: is_coloured(*session.screenshot(
            output.name).pixel(*centre)), interval=0.1)
        before = session.screenshot(output.name)
        s.save(before, "overlay-before")
        square = coloured_box(before)
        saver = start_saver(session, s)
        wait_for_saver_on(session, output, s, "above the overlay")
        # Where the square was, the saver shows its black and its grey text only.
        try:
            image = wait_until("the square covered", lambda: (lambda image: image if not any(
                is_coloured(*image.pixel(x, y)) for y in range(square[1], square[3], 4)
                for x in range(square[0], square[2], 4)) else None)(
                    session.screenshot(output.name)), interval=0.1)
        except HarnessError as error:
            s.save(session.screenshot(output.name), "overlay-above-the-saver")
            raise Failure(f"the overlay's square {square} stays above the saver") from error
        s.save(image, "above-the-overlay")
        session.key("a")
        wait_ended(saver, "a key")


def presses_three_leave_it_up_the_fourth_ends_it(s):
    with s.session(bar=True) as session:
        [output] = session.outputs()
        session.move_pointer(100, 100)  # at rest away from the text lines
        saver = start_saver(session, s)
        wait_for_saver_on(session, output, s, "one output")
        for _ in range(3):
            session.press(1)
        still_up_after_an_output_came(session, saver, s, output.rect[2])
        session.press(1)
        wait_ended(saver, "the fourth press")


def moves_the_fourth_ends_it(s):
    with s.session() as session:
        [output] = session.outputs()
        session.move_pointer(100, 100)
        saver = start_saver(session, s)
        wait_for_saver_on(session, output, s, "one output")
        for x in (200, 300, 400):
            session.move_pointer(x, 100)
        still_up_after_an_output_came(session, saver, s, output.rect[2])
        session.move_pointer(500, 100)
        wait_ended(saver, "the fourth move")


def moves_across_outputs_the_fourth_ends_it(s):
    with s.session(outputs=((1280, 800), (800, 600))) as session:
        first, second = session.outputs()
        session.move_pointer(100, 100)
        saver = start_saver(session, s)
        wait_for_saver_on(session, first, s, "the first output")
        wait_for_black(session, second.name)
        for x, y in ((1400, 100), (200, 200), (1500, 300)):
            session.move_pointer(x, y)
        still_up_after_an_output_came(session, saver, s, 2080)
        session.move_pointer(300, 300)
        wait_ended(saver, "the fourth move")


def an_output_added_while_it_runs_is_covered(s):
    with s.session(bar=True) as session:
        [output] = session.outputs()
        saver = start_saver(session, s)
        wait_for_saver_on(session, output, s, "one output")
        name = session.add_output(800, 600, output.rect[2], 0)
        wait_for_black(session, name)
        s.save(session.screenshot(), "output-added")
        # The first output keeps the saver, whole.
        wait_for_saver_on(session, output, s, "the first output, after another came")
        saver.signal(signal.SIGTERM)
        wait_ended(saver, "SIGTERM")
        wait_desktop_back(session, output)


def the_picture_is_the_whole_stretch(s):
    """Away from the text every pixel of the saver's output is the one a smooth stretch of the
    whole picture gives it."""
    tool = os.environ.get("TAVOLUNE_STRETCH_PICTURE")
    check(tool and os.path.exists(tool),
          "TAVOLUNE_STRETCH_PICTURE names no program that stretches the picture")
    with s.session() as session:
        [output] = session.outputs()
        saver = start_saver(session, s)
        image = wait_for_saver_on(session, output, s, "one output")
        width, height = output.rect[2], output.rect[3]
        reference_path = os.path.join(s.out_dir, f"wayland.{s.name}.reference.ppm")
        # Qt paints the picture on the Wayland surfaces (the X server stretches it only on X11).
        subprocess.run([tool, "--by-qt", s.backdrop, str(width), str(height), reference_path],
                       check=True)
        with open(reference_path, "rb") as f:
            reference = Image.from_ppm(f.read())
        text = countdown_band(image, box_of(output))
        # The text and a margin for its antialiasing.
        skipped = range(text[1] - 12, text[3] + 12)
        differing = [(x, y, image.pixel(x, y), reference.pixel(x, y))
                     for y in range(height) if y not in skipped for x in range(width)
                     if image.pixel(x, y) != reference.pixel(x, y)]
        check(not differing, f"{len(differing)} pixels differ from the whole stretch, first "
                             f"(x, y, shown, stretched) {differing[:1]}")
        session.key("a")
        wait_ended(saver, "a key")


def swayidle_starts_it_after_each_idle_time(s):
    with s.session() as session:
        [output] = session.outputs()
        program = session.install(s.program, "tavolune")
        session.run(["swayidle", "-w", "timeout", "1", f"{program} /S"], label="swayidle")
        seen = set()
        for period in ("the first idle time", "the next idle time"):
            def new_saver():
                fresh = [p for p in session.programs("tavolune") if p not in seen]
                return fresh[0] if fresh else None
            try:
                pid = wait_until(f"a saver at {period}", new_saver)
            except HarnessError as error:
                raise Failure(str(error)) from error
            seen.add(pid)
            s.save(wait_for_saver_on(session, output, s, f"at {period}"), "idle")
            session.key("a")
            wait_until(f"the saver of {period} to end on a key",
                       lambda: pid not in session.programs("tavolune"))


SCENARIOS = {
    "above_the_panel_a_key_ends_it": above_the_panel_a_key_ends_it,
    "two_outputs": two_outputs_picture_on_the_first_black_on_the_other,
    "a_key_ends_it_above_an_exclusive_overlay": a_key_ends_it_above_an_overlay_holding_the_keyboard,
    "presses_the_fourth_ends_it": presses_three_leave_it_up_the_fourth_ends_it,
    "moves_the_fourth_ends_it": moves_the_fourth_ends_it,
    "moves_across_outputs": moves_across_outputs_the_fourth_ends_it,
    "an_output_added_is_covered": an_output_added_while_it_runs_is_covered,
    "swayidle_starts_it": swayidle_starts_it_after_each_idle_time,
    "picture_is_the_whole_stretch": the_picture_is_the_whole_stretch,
}


# What a compositor does not allow any client, so that the scenario cannot pass there: left out of
# its --list (and so of CTest), runnable by name to see it.
NOT_ON = {
    "sway": {
        "a_key_ends_it_above_an_exclusive_overlay":
            "sway 1.7 stacks the surfaces of one layer oldest on top and gives the keyboard to the "
            "oldest that asks for it exclusively; no request of a later client changes either",
    },
}


def main():
    parser = arguments(__doc__.splitlines()[0], "tavolune-wayland")
    parser.add_argument("--virtual-pointer")
    parser.add_argument("--compositor", default="sway", choices=sorted(COMPOSITORS))
    args = parser.parse_args()
    left_out = NOT_ON.get(args.compositor, {})
    if args.list:
        print("\n".join(name for name in SCENARIOS if name not in left_out))
        return 0
    for name in args.names:
        if name in left_out:
            print(f"NOTE {name} cannot pass on {args.compositor}: {left_out[name]}")
    os.makedirs(args.out, exist_ok=True)
    return run_each(args.names or list(SCENARIOS),
                    lambda name: SCENARIOS[name](Scenario(args, name)))


if __name__ == "__main__":
    sys.exit(main())
