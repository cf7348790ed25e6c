#!/usr/bin/env python3
"""The end-to-end scenarios of scenarios.py, run against tavolune.scr under Wine.

`Wine` is a backend adapter with the interface scenarios.py documents; each scenario gets its own
Wine prefix (a cheap copy of one prefix made once per test run), its own wineserver and its own
Xvfb display, so scenarios run in parallel without sharing a registry or the single-instance
mutex. Where a scenario of the common table relies on what only the Linux build does (its
settings file, the pointer resting unseen when a window appears), a Wine version of it stands
here under the same name.

Windows (and Wine) send one WM_MOUSEMOVE when a window appears under a resting pointer, and the
saver counts it like any other move: the mouse scenarios park the pointer first and plan their
moves around that one.

Run:  wine_scenarios.py --program build/windows/tavolune.scr --backdrop assets/backdrop.bmp
      --registry-fault build/windows/platform/win32/tavolune_registry_fault.exe
      --wine-root DIR --out DIR NAME...       (--list prints the names)
"""

import argparse
import fcntl
import functools
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scenarios as common  # noqa: E402
from harness import HarnessError, Process, wait_until  # noqa: E402
from scenarios import (Failure, Scenario, band_above, check, countdown_band,  # noqa: E402
                       dialog_window, free_spots, run_scenario)

USER_NAME_KEY = r"HKCU\Software\Tavolune\UserName"


# ---------------------------------------------------------------------------------------------
# Wine prefixes

def wine_env(prefix, display=None):
    env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all",
                # No Mono or Gecko installer prompts: the program needs neither.
                "WINEDLLOVERRIDES": "mscoree,mshtml=", "LC_ALL": "C.UTF-8"})
    if display:
        env["DISPLAY"] = display
    return env


def run_quietly(argv, env, timeout=60):
    """Runs a Wine command to its end; (exit code, stdout, stderr). Its output goes through files:
    the Wine services it starts inherit its handles and would hold a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return (code, out.read().decode(errors="replace"), err.read().decode(errors="replace"))


def template_prefix(root):
    """The prefix all scenarios copy, made once (wineboot, with no display) under a lock."""
    path = os.path.join(root, "template")
    done = os.path.join(root, "template.done")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(done):
            shutil.rmtree(path, ignore_errors=True)
            env = wine_env(path)
            _, _, boot_errors = run_quietly(["wineboot", "-i"], env, timeout=300)
            # Waits until the registry is on disk and the server is gone.
            subprocess.run(["wineserver", "-w"], env=env, timeout=120)
            if not os.path.isfile(os.path.join(path, "user.reg")):
                raise HarnessError(f"wineboot made no prefix: {boot_errors}")
            open(done, "w").close()
    return path


def clone_prefix(template, target):
    """A copy that shares the template's files by hard links, except the registry, which the
    clone's wineserver rewrites: those files are copied."""
    subprocess.run(["cp", "-al", template, target], check=True)
    for name in os.listdir(target):
        if name.endswith(".reg"):
            path = os.path.join(target, name)
            data = open(path, "rb").read()
            os.remove(path)
            with open(path, "wb") as f:
                f.write(data)


class WineServer:
    """The clone's wineserver, kept running through the scenario (a volatile registry key lasts as
    long as it does); ended with everything it runs when the scenario stops its processes."""

    def __init__(self, prefix):
        self.env = wine_env(prefix)
        self.start()

    def start(self):
        # Kept a minute after its last client: long enough between the scenario's programs, and
        # a scenario killed before it could stop the server leaves it only that long.
        subprocess.run(["wineserver", "-p60"], env=self.env, check=True, timeout=30)

    def restart(self):
        self.stop()
        self.start()

    def stop(self):
        subprocess.run(["wineserver", "-k"], env=self.env, timeout=30,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["wineserver", "-w"], env=self.env, timeout=30)


# ---------------------------------------------------------------------------------------------
# The adapter

class Wine:
    """tavolune.scr under Wine: settings in the prefix's registry, read and written with reg.exe."""

    name = "wine"
    window_name = "^Tavolune$"

    def __init__(self, program, backdrop, work_dir, *, wine_root, registry_fault):
        self.program, self.backdrop, self.work_dir = program, backdrop, work_dir
        self.registry_fault = registry_fault
        self.prefix = os.path.join(work_dir, "prefix")
        clone_prefix(template_prefix(wine_root), self.prefix)
        self.server = WineServer(self.prefix)
        self.display_name = None  # the display of the session's programs, once one ran
        self.refuse_writes = False
        # The harness stops these when the scenario ends; the server goes last, with the rest.
        self.processes = [self.server]

    def env(self, display=None):
        return wine_env(self.prefix, display)

    # libfaketime does not reach a program under Wine, and Wine has no clock of its own to set.
    can_set_clock = False

    def start(self, display, args, label="tavolune", extra_env=None, clock=None):
        if clock is not None:
            raise Failure("the clock of a program under Wine cannot be set")
        argv = ["wine", self.program, *args]
        if display is not None:
            if self.display_name not in (None, display.name):
                # A session shows every program on the display of its first one: a new session.
                check(not any(p.running() for p in self.processes if isinstance(p, Process)),
                      "a program still runs on the other display")
                self.server.restart()
            self.display_name = display.name
            if self.refuse_writes:
                self.refuse_writes = False
                self.make_settings_volatile()
            process = display.start(argv, {**self.env(), **(extra_env or {})}, label)
        else:
            process = Process(argv, {**self.env(), **(extra_env or {})}, self.work_dir, label)
        self.processes.insert(0, process)
        return process

    def reg(self, *args):
        if self.display_name:
            # A program of this scenario has run: reg.exe joins its session and display.
            return run_quietly(["wine", "reg", *args], self.env(self.display_name))
        result = run_quietly(["wine", "reg", *args], self.env())
        # reg.exe gave the session a desktop with no display, where a program started next would
        # show no window: the program gets a new session (the registry is saved in between).
        self.server.restart()
        return result

    def set_name(self, name):
        code, _, errors = self.reg("add", USER_NAME_KEY, "/v", "UserName", "/t", "REG_SZ", "/d",
                                   name, "/f")
        check(code == 0, f"reg add failed: {errors.strip()}")

    def stored_name(self):
        """The REG_SZ value UserName, or None when it is absent."""
        code, output, _ = self.reg("query", USER_NAME_KEY, "/v", "UserName")
        if code != 0:
            return None
        # reg.exe prints "    <name>    <type>    <data>": four spaces apart, the data as stored,
        # spaces at its ends included.
        for line in output.split("\n"):
            match = re.fullmatch(r"    UserName    REG_SZ    (.*)", line.removesuffix("\r"))
            if match:
                return match.group(1)
            if re.fullmatch(r"    UserName    REG_SZ", line.rstrip("\r")):
                return ""
        raise Failure(f"reg query printed no REG_SZ UserName: {output!r}")

    def clear_name(self):
        self.reg("delete", r"HKCU\Software\Tavolune", "/f")

    def make_settings_unwritable(self):
        """The next program started finds HKCU\\Software\\Tavolune volatile, so that the system
        refuses the stable key below it. A volatile key lasts as long as its session, which gets
        its display from the first program run in it: the key is made just before that start."""
        self.refuse_writes = True

    def make_settings_volatile(self):
        code, _, errors = run_quietly(["wine", self.registry_fault, r"Software\Tavolune"],
                                      self.env(self.display_name))
        check(code == 0, f"cannot make the settings unwritable: {errors.strip()}")


# ---------------------------------------------------------------------------------------------
# Scenarios where Wine differs from the Linux build

def park_pointer(display, x, y):
    """Puts the pointer where the saver's window will appear under it; the move this makes goes
    to the root window, before the saver runs."""
    display.move(x, y)
    display.moves_settle()


def appearance_move_counted(s, display, process):
    """Waits for the saver to take the WM_MOUSEMOVE of its appearance; the move is one event."""
    time.sleep(0.3)
    s.expect_up(display, process, "after the move of its appearance")


def mouse_fourth_move_ends(s, display):
    # The appearance under the resting pointer is the first move; two more leave the saver up,
    # the third ends it.
    park_pointer(display, display.width // 10, display.height // 10)
    process, image = s.start_saver(display)
    appearance_move_counted(s, display, process)
    spots = free_spots(image, [countdown_band(image)], 3)
    for x, y in spots[:2]:
        display.move(x, y)
        display.moves_settle()
    s.expect_up(display, process, "after the appearance move and two mouse moves")
    display.move(*spots[2])
    s.expect_ended(display, process, "after the fourth move (the appearance one included)")


def presses_count_double_click_included(s, display):
    # The appearance move and a double click (two presses: the window takes no double clicks)
    # are three events; a right-button press is the fourth.
    park_pointer(display, display.width // 10, display.height // 10)
    process, _ = s.start_saver(display)
    appearance_move_counted(s, display, process)
    display.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
    s.expect_up(display, process, "after the appearance move and a double click")
    display.click(3)
    s.expect_ended(display, process, "after the fourth mouse event, a right-button press")


def moves_over_text_do_not_count(s, display):
    # The pointer rests on the middle of the screen, where the countdown appears: the appearance
    # move falls on the text and does not count either.
    s.backend.set_name("Ada Test")
    park_pointer(display, display.width // 2, display.height // 2)
    process, image = s.start_saver(display)
    countdown = countdown_band(image)
    greeting = band_above(image, countdown)
    check(greeting, "no greeting above the countdown")
    check(countdown[0] < display.width // 2 < countdown[2]
          and countdown[1] - 4 <= display.height // 2 <= countdown[3] + 4,
          f"the countdown {countdown} does not cover the screen's middle, where the pointer rests")
    for band in (countdown, greeting):
        y = (band[1] + band[3]) // 2
        for i in range(8):
            display.move(band[0] + 4 + i * (band[2] - band[0] - 8) // 8, y)
            display.moves_settle()
    s.expect_up(display, process, "after the appearance move and 16 moves over the text lines")
    spots = free_spots(image, [countdown, greeting], 4)
    for x, y in spots[:3]:
        display.move(x, y)
        display.moves_settle()
    s.expect_up(display, process, "after three moves off the text")
    display.move(*spots[3])
    s.expect_ended(display, process, "after the fourth move off the text")


def dialog_enter_stores_name_and_greets(s, display):
    check(s.backend.stored_name() is None, "a name is stored before the test")
    process, window = dialog_window(s, display)
    left, top, width, height = display.window_geometry(window)
    # 2880 x 1848 twips at 96 dots per inch.
    check((width, height) == (192, 123), f"the dialog's client area is {width}x{height}")
    check("_NET_WM_STATE_SKIP_TASKBAR" in display.window_states(window), "the dialog is in the task bar")
    # The window, frame included, is centred: the client area stands lower by about half the
    # height of the caption.
    middle_left, middle_top = (display.width - width) / 2, (display.height - height) / 2
    check(abs(left - middle_left) <= 2 and 0 <= top - middle_top <= 20,
          f"the dialog's client area at {left},{top} ({width}x{height}) is not where a centred "
          f"window's is")
    s.save(display.screenshot(), "dialog")
    display.type("Ada Test")
    display.key("Return")
    s.expect_ended(display, process, "after Enter in the dialog")
    check(s.backend.stored_name() == "Ada Test", f"stored {s.backend.stored_name()!r}")
    common.greeting_above_countdown(s, display)


def dialog_endings(s, display):
    # (how the dialog ends, keys after typing a name, whether the name is stored)
    cases = [
        ("Enter", ["Return"], True),
        ("Alt+O", ["alt+o"], True),
        ("Tab Tab Space on Cancel", ["Tab", "Tab", "space"], False),
        ("Tab Space on OK", ["Tab", "space"], True),
        ("Tab, then O on the OK button", ["Tab", "o"], True),
        ("Tab, Enter on the focused OK button, then the close button",
         ["Tab", "Return", "-", "alt+F4"], False),
        ("Escape, then the close button", ["Escape", "-", "alt+F4"], False),
        ("the close button", ["alt+F4"], False),
    ]
    for what, keys, stores in cases:
        s.backend.clear_name()
        process, _ = dialog_window(s, display)
        display.type("Bo Kim")
        for key in keys:
            if key == "-":
                s.expect_up(display, process, f"after {what}")
            else:
                display.key(key)
        s.expect_ended(display, process, f"after {what}")
        stored = s.backend.stored_name()
        check(stored == ("Bo Kim" if stores else None), f"{what} stored {stored!r}")


def dialog_write_failure_keeps_it_open(s, display):
    s.backend.make_settings_unwritable()
    process, window = dialog_window(s, display)
    display.type("Ada Test")
    display.key("Return")
    wait_until("the message box", lambda: len(display.visible_windows(s.backend.window_name)) >= 2,
               timeout=5)
    time.sleep(0.3)
    s.save(display.screenshot(), "message")
    check(process.running(), "the dialog ended although nothing was stored")
    display.key("Return")  # the message box's OK
    wait_until("the message box to close",
               lambda: len(display.visible_windows(s.backend.window_name)) == 1, timeout=5)
    s.expect_up(display, process, "after the message box")
    display.key("Tab", "Tab", "space")  # the focus is back in the name field: Cancel
    s.expect_ended(display, process, "after Cancel")
    check(s.backend.stored_name() is None, f"stored {s.backend.stored_name()!r} after a refusal")


def other_arguments_end_at_once(s, display):
    # Only "/S" and "/C" (either case) do anything; the screen-saver launcher's others end it.
    # The session's first program waits for Wine's services to start: it is not timed.
    s.backend.start(display, ["/warm-up"], "warm-up").wait(30)
    for args in ([], ["/p", "123"], ["/c:123"], ["/S1"], ["x"], ["/s", "extra"], ["S"]):
        started = time.monotonic()
        process = s.backend.start(display, args, "other")
        code = process.wait(5)
        elapsed = time.monotonic() - started
        check(code == 0 and elapsed < 2.5, f"{args}: exit {code} after {elapsed:.2f} s")
        check(not display.visible_windows(s.backend.window_name), f"{args} showed a window")


def steady_ticks_draw_nothing(s, display):
    # Ticks whose texts are unchanged repaint nothing. The program's clock is the real one here,
    # so the watch keeps clear of local midnight, when the count changes.
    now = time.localtime()
    seconds_to_midnight = 86400 - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec)
    if seconds_to_midnight < 15:
        time.sleep(seconds_to_midnight + 1)
    process, _ = s.start_saver(display)
    watch = display.watch_drawing(process.window)
    watch.collect(0.5)  # the end of the first paint
    drawn = watch.collect(2.5)
    watch.close()
    check(not drawn, f"{len(drawn)} rectangles drawn during ticks that changed nothing: {drawn[:5]}")
    s.expect_up(display, process, "after a few ticks")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")


def windows_out_of_the_task_bar(s, display):
    # Under a window manager: the saver full screen and above the rest, neither window in the
    # task bar (Wine says so to the window manager for owned windows).
    process, _ = s.start_saver(display)
    window = display.wait_for_window(s.backend.window_name)
    states = display.window_states(window)
    for state in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"):
        check(state in states, f"the saver window lacks {state}: {states.strip()}")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")
    process, window = dialog_window(s, display)
    states = display.window_states(window)
    check("_NET_WM_STATE_SKIP_TASKBAR" in states, f"the dialog is in the task bar: {states.strip()}")
    display.key("alt+F4")
    s.expect_ended(display, process, "after the dialog's close button")


WINE_ONLY = {f.__name__: f for f in (
    mouse_fourth_move_ends, presses_count_double_click_included, moves_over_text_do_not_count,
    dialog_enter_stores_name_and_greets, dialog_endings, dialog_write_failure_keeps_it_open,
    other_arguments_end_at_once, steady_ticks_draw_nothing)}
# POSIX signals, Qt's platforms and a missing or lost X display are the Linux program's
# concerns, not a Windows one's; the clock of a run cannot be set under Wine.
# Another X client destroying the X window under a Wine window ends the whole Wine process on
# an X error, before the program could do anything: no Windows program meets that.
LINUX_ONLY = {"signals_end_cleanly", "signals_end_the_dialog_without_storing",
              "no_display_fails_in_one_line", "lost_display_ends_the_program",
              "offscreen_platform_runs_without_x", "countdown_ticks_over_at_midnight",
              "destroyed_window_ends_the_program"}


def _table():
    # Every scenario runs once, with a window manager: Windows always has one, and without one a
    # managed Wine window takes two seconds to go away (Wine waits for a window manager to
    # withdraw it), which a user of Windows never sees.
    table = {}
    for name, scenario in common.SCENARIOS.items():
        base = name.removesuffix(".openbox")
        if base in LINUX_ONLY or base in table:
            continue
        run = WINE_ONLY.get(base, scenario.run)
        table[base] = Scenario(base, run, scenario.screens, window_manager=True)
    table["windows_out_of_the_task_bar"] = Scenario(
        "windows_out_of_the_task_bar", windows_out_of_the_task_bar, window_manager=True)
    return table


SCENARIOS = _table()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program")
    parser.add_argument("--backdrop")
    parser.add_argument("--registry-fault")
    parser.add_argument("--wine-root",
                        default=os.path.join(tempfile.gettempdir(), f"tavolune-wine-e2e-{os.getuid()}"))
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), "tavolune-e2e"))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("names", nargs="*")
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    os.makedirs(args.out, exist_ok=True)
    failed = 0
    for name in args.names or list(SCENARIOS):
        scenario = SCENARIOS[name]
        backend = functools.partial(Wine, wine_root=os.path.abspath(args.wine_root),
                                    registry_fault=os.path.abspath(args.registry_fault))
        started = time.monotonic()
        try:
            run_scenario(scenario, backend, os.path.abspath(args.program),
                         os.path.abspath(args.backdrop), args.out)
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        except (Failure, HarnessError) as error:
            failed += 1
            print(f"FAIL {name}: {error}")
            traceback.print_exc()
    print(f"screenshots in {args.out}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
