#!/usr/bin/env python3
"""The saver in a Wayland session, end to end, each scenario in a compositor of its own (headless
sway here, support.sway; another compositor of the support.compositor interface whose pointer
moves anywhere would run the same scenarios):

- the picture and the countdown on the first output, black on every other, above the panel and
  above an overlay surface already there; a key ends it, also while that overlay holds the keyboard
  (where the compositor allows it: see NOT_ON);
- presses at a resting pointer: three leave it up, the fourth ends it; moves: the fourth ends it,
  on one output and across outputs; an output added while it runs is covered;
- swayidle starts it after the idle time, and again after the next;
- the compositor gone, it ends at once with one line and status 1;
- on an output at scale 2 it shows what an output of the same pixels at scale 1 shows: the text as
  high and as sharp;
- a name of Chinese, Hebrew and Arabic words is drawn, each word whole, in visual order;
- WAYLAND_DISPLAY naming a dead socket, or one that hangs up at once, and no DISPLAY: one line and
  status 1 (no compositor needed).

Run:  wayland_scenarios.py --program build/linux/tavolune --backdrop assets/backdrop.bmp
          --virtual-pointer build/linux/tests/input/tavolune_virtual_pointer --out DIR NAME...
      (--list prints the names)
"""

import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
from support.base import PATIENCE, Failure, HarnessError, check, wait_until  # noqa: E402
from support.pixels import (Image, check_same_text, check_saver_in, countdown_band,  # noqa: E402
                            name_in_greeting, words_in_order)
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


def stretch_misses(image, picture, rows, step=2, slack=2):
    """The pixels of `image` (in `rows`, every `step`-th) that no stretch of the whole `picture` to
    `image`'s size gives: each must lie between the darkest and the brightest of the four picture
    pixels around the point it samples, as a bilinear filter (the saver's pixman, a compositor's
    GL) and a nearest one (a compositor's pixman) both give."""
    scale_x, scale_y = picture.width / image.width, picture.height / image.height
    misses = []
    for y in rows[::step]:
        v = max((y + 0.5) * scale_y - 0.5, 0)
        y0 = min(int(v), picture.height - 1)
        y1 = min(y0 + 1, picture.height - 1)
        for x in range(0, image.width, step):
            u = max((x + 0.5) * scale_x - 0.5, 0)
            x0 = min(int(u), picture.width - 1)
            x1 = min(x0 + 1, picture.width - 1)
            around = (picture.pixel(x0, y0), picture.pixel(x1, y0), picture.pixel(x0, y1),
                      picture.pixel(x1, y1))
            shown = image.pixel(x, y)
            for c in range(3):
                if not min(p[c] for p in around) - slack <= shown[c] <= max(p[c] for p in around) + slack:
                    misses.append((x, y, shown, around))
                    break
    return misses


def the_picture_is_the_whole_stretch(s):
    """Away from the text every pixel of the saver's output is one a smooth stretch of the whole
    picture gives it (whether the saver stretches it or has the compositor scale it)."""
    with s.session() as session:
        [output] = session.outputs()
        saver = start_saver(session, s)
        image = wait_for_saver_on(session, output, s, "one output")
        text = countdown_band(image, box_of(output))
        # The text and a margin for its antialiasing; the greeting's line above it too.
        line = text[3] - text[1]
        rows = [y for y in range(image.height) if not text[1] - 2 * line - 12 <= y < text[3] + 12]
        misses = stretch_misses(image, Image.from_file(s.backdrop), rows)
        check(not misses, f"{len(misses)} pixels no stretch of the picture gives, first "
                          f"(x, y, shown, the picture's around it) {misses[:1]}")
        session.key("a")
        wait_ended(saver, "a key")


def scale_two_shows_what_scale_one_shows(s):
    """The same 1920x1080 output at scale 1 and at scale 2: the saver draws at the output's own
    pixels, so its text stands as high, where it stood, and as sharp (no 2x2 blocks of a picture
    drawn at half the size and scaled up)."""
    shots = {}
    for scale in (1, 2):
        with s.session(outputs=((1920, 1080, scale),)) as session:
            [output] = session.outputs()
            session.move_pointer(10, 10)
            saver = start_saver(session, s)

            def shown():
                image = session.screenshot(output.name)
                try:
                    check_saver_in(image, (0, 0, image.width, image.height),
                                   Image.from_file(s.backdrop), f"scale {scale}")
                except Failure:
                    return None
                return image
            try:
                image = wait_until(f"the saver at scale {scale}", shown, interval=0.1)
            except HarnessError as error:
                s.save(session.screenshot(output.name), f"scale-{scale}-not-up")
                raise Failure(f"{error}; it says: {saver.stderr()[-1000:]!r}") from error
            check((image.width, image.height) == (1920, 1080),
                  f"the output at scale {scale} has {image.width}x{image.height} pixels")
            shots[scale] = image
            s.save(image, f"scale-{scale}")
            session.key("a")
            wait_ended(saver, "a key")
    check_same_text(shots[1], shots[2], "scale 1 and scale 2")


def a_name_in_three_scripts_drawn_in_order(s):
    """A name of a Chinese, a Hebrew and an Arabic word: each drawn from a font that has it, and in
    the visual order of a left-to-right line, the right-to-left run of the last two reversed
    ("Welcome 你好 مرحبا שלום."). Each word drawn alone, in a greeting of its own, is found whole
    in the line, and where it must stand."""
    chinese, hebrew, arabic = "\u4f60\u597d", "\u05e9\u05dc\u05d5\u05dd", "\u0645\u0631\u062d\u0628\u0627"
    with s.session() as session:
        [output] = session.outputs()

        def greeting(name, what):
            session.set_name(name)
            saver = start_saver(session, s)
            image = wait_for_saver_on(session, output, s, f"greeting {what}")
            s.save(image, what)
            session.key("a")
            wait_ended(saver, "a key")
            return image
        line = greeting(f"{chinese} {hebrew} {arabic}", "three-scripts")
        countdown = countdown_band(line, box_of(output))
        height = countdown[3] - countdown[1]
        box = (0, max(countdown[1] - 3 * height, 0), output.rect[2], countdown[1] - 2)
        words = [(word, name_in_greeting(greeting(word, what), box))
                 for word, what in ((chinese, "chinese-alone"), (arabic, "arabic-alone"),
                                    (hebrew, "hebrew-alone"))]
        words_in_order(line, box, words)


# ---------------------------------------------------------------------------------------------
# A WAYLAND_DISPLAY that names no compositor, and no DISPLAY: no session needed

def run_alone(s, wayland_display, runtime_dir):
    """The saver with only `wayland_display` to go to; (status, stderr)."""
    home = os.path.join(runtime_dir, "home")
    os.makedirs(home, exist_ok=True)
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home,
           "XDG_RUNTIME_DIR": runtime_dir, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
           "WAYLAND_DISPLAY": wayland_display}
    try:
        done = subprocess.run([s.program, "/S"], env=env, capture_output=True, text=True,
                              timeout=PATIENCE)
    except subprocess.TimeoutExpired as error:
        raise Failure(f"the saver still runs with WAYLAND_DISPLAY={wayland_display}") from error
    return done.returncode, done.stderr


def check_one_line(status, stderr, what):
    lines = stderr.splitlines()
    check(status == 1 and len(lines) == 1 and "WAYLAND_DISPLAY" in lines[0],
          f"with {what}: status {status} and {len(lines)} lines (one, naming WAYLAND_DISPLAY, "
          f"and status 1 expected): {stderr[-2000:]!r}")
    print(f"with {what}: {lines[0]}")


def a_dead_wayland_display_says_one_line(s):
    runtime_dir = tempfile.mkdtemp(prefix="tavolune-dead-wayland-")
    try:
        # A socket whose listener is gone: the file is there, no one answers.
        path = os.path.join(runtime_dir, "wayland-dead")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(path)
        listener.close()
        check_one_line(*run_alone(s, "wayland-dead", runtime_dir), "a dead socket")
        check_one_line(*run_alone(s, "wayland-none", runtime_dir), "no socket at all")
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)


def a_refusing_wayland_display_says_one_line(s):
    runtime_dir = tempfile.mkdtemp(prefix="tavolune-refusing-wayland-")
    path = os.path.join(runtime_dir, "wayland-refusing")
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(8)
    stop = threading.Event()

    def hang_up():
        # Takes every connection and ends it at once, as a compositor that refuses clients does.
        listener.settimeout(0.2)
        while not stop.is_set():
            try:
                connection, _ = listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            connection.close()
    thread = threading.Thread(target=hang_up, daemon=True)
    thread.start()
    try:
        check_one_line(*run_alone(s, path, runtime_dir), "a socket that hangs up")
    finally:
        stop.set()
        thread.join()
        listener.close()
        shutil.rmtree(runtime_dir, ignore_errors=True)


def the_compositor_gone_ends_it(s):
    """The compositor ends while the saver runs: the saver ends too, at once, as a failure that
    says why in one line."""
    with s.session() as session:
        [output] = session.outputs()
        saver = start_saver(session, s)
        wait_for_saver_on(session, output, s, "one output")
        compositors = session.programs("sway")
        check(compositors, "no sway process to end")
        for pid in compositors:
            os.kill(pid, signal.SIGKILL)
        try:
            wait_until("the saver to end with its compositor", lambda: not saver.running())
        except HarnessError as error:
            raise Failure(f"{error}; it says: {saver.stderr()[-1000:]!r}") from error
        code = saver.wait(PATIENCE)
        lines = saver.stderr().splitlines()
        check(code == 1 and len(lines) == 1,
              f"status {code} and {len(lines)} lines (1 and one expected): {saver.stderr()[-1000:]!r}")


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
    "the_compositor_gone_ends_it": the_compositor_gone_ends_it,
    "picture_is_the_whole_stretch": the_picture_is_the_whole_stretch,
    "scale_2_shows_what_scale_1_shows": scale_two_shows_what_scale_one_shows,
    "a_name_in_three_scripts_in_order": a_name_in_three_scripts_drawn_in_order,
    "dead_wayland_display_one_line": a_dead_wayland_display_says_one_line,
    "refusing_wayland_display_one_line": a_refusing_wayland_display_says_one_line,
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
