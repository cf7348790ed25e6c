#!/usr/bin/env python3
"""The programs with hard names, racing starts and every way a saver can end, each case written once
over the backend adapters (tests/support/backends.py) and run on every build it applies to, on a
virtual display of its own.

Names: long text, right-to-left text, combining marks, emoji, control characters and text the
settings store cannot hold as it is (invalid UTF-8 in the Linux file, an unpaired surrogate in the
registry) are shown without a crash, the saver still ends on the first key, and the dialog reads
each into its field and writes it back unchanged but for what the store cannot hold.

Single instance: two starts at the same instant, many times over, leave exactly one saver; after
the running one is killed hard, the next start works at once.

Ending: a key, the fourth mouse move, signals, the window destroyed by another client, its X
client killed, a window manager's close request, and the X server gone: the program exits and,
where the X server survives, the pointer shows again and the next saver starts.

Each build's own cases are suites of the same table: the Linux program's settings file
(settings_linux.py) and clock (clock_linux.py), the Windows program's registry values
(settings_wine.py).

Run:  faults.py --backend linux --program build/linux/tavolune [--suite SUITE] NAME...
      faults.py --backend wine --program build/windows/tavolune.scr --wine-root DIR NAME...
      (--list prints the names)
"""

import functools
import os
import shlex
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import clock_linux  # noqa: E402
import settings_linux  # noqa: E402
import settings_wine  # noqa: E402
from reliability import each, saver_lines, wait_gone, wait_ready  # noqa: E402
from support.backends import NativeLinux, Wine  # noqa: E402
from support.base import PATIENCE, check, wait_until  # noqa: E402
from support.sessions import Scenario, arguments, run_named, table_for  # noqa: E402

BACKENDS = {"linux": NativeLinux, "wine": Wine}

# Names as each store holds them: bytes of the Linux settings file, UTF-16 code units of the
# registry value (a str, or a list of units where one is an unpaired surrogate). The longest
# names the stores take are the settings cases' concern.
HARD_NAMES = {
    "linux": {
        "10 000 characters": ("Ab" * 5000).encode(),
        "right to left": "مرحبا بالعالم שלום".encode(),
        "combining marks": "Zoe\u0308 e\u0301\u0302\u0303 a\u0328\u0301".encode(),
        "emoji": "😀🎉 👨‍👩‍👧 🏳️‍🌈".encode(),
        "control characters": b"tab\there\x01\x1b[31m\x7fend",
        "invalid UTF-8": b"ab\xff\xc3(\xed\xa0\x80z",
    },
    "wine": {
        "right to left": "مرحبا بالعالم שלום",
        "combining marks": "Zoe\u0308 e\u0301\u0302\u0303",
        "emoji": "😀🎉 👨‍👩‍👧",
        "control characters": "tab\there\x01\x1b[31mend",
        "unpaired surrogate": [ord("a"), 0xD800, ord("z")],
    },
}

# Rounds of racing starts: a start under Wine takes several times as long as a native one.
RACING_ROUNDS = {"linux": 50, "wine": 20}


# ---------------------------------------------------------------------------------------------
# Names

def hard_names_show_end_and_round_trip(s, display):
    def case(what, raw):
        s.backend.set_name(raw)
        check(len(saver_lines(s, display)) == 2, "no greeting shows")

        dialog = s.backend.start(display, ["/C"], "dialog")
        display.wait_for_focus(display.wait_for_window(s.backend.window_name))
        # One character added at the end shows the text went through the field and back.
        display.key("End", "exclam", "Return")
        check(wait_gone(dialog, "the dialog") == 0, f"the dialog failed: {dialog.stderr()!r}")
        stored, expected = s.backend.raw_stored_name(), s.backend.written_back(raw, "!")
        check(stored == expected, f"written back as {stored!r}, not {expected!r}")

    each(HARD_NAMES[s.backend.name], case)


# ---------------------------------------------------------------------------------------------
# One instance

def wait_one_left(pair):
    """The programs still running of the two that the shell `pair` started at once, as soon as
    one of them has ended: the one that lost ends of itself, and a second saver running on would
    never let this be."""
    return wait_until("one of the two to end", lambda: (lambda p: p if len(p) <= 1 else None)(
        subprocess.run(["pgrep", "-P", str(pair.pid)], capture_output=True, text=True).stdout.split()))


def simultaneous_starts_leave_one_saver(s, display):
    name = s.backend.window_name
    command = shlex.join(s.backend.command(["/S"]))
    for round_number in range(RACING_ROUNDS[s.backend.name]):
        # Both forked from one small shell so they start within a millisecond of each other.
        pair = display.start(["sh", "-c", f"{command} & {command} & wait"], s.backend.env(),
                             f"pair{round_number}")
        s.backend.processes.insert(0, pair)
        window = display.wait_for_window(name)
        running = wait_one_left(pair)
        check(len(running) == 1, f"round {round_number}: savers {running} run, not one")
        windows = display.visible_windows(name)
        check(len(windows) == 1, f"round {round_number}: windows {windows} show, not one")
        wait_ready(display, window)
        display.key("shift")
        check(wait_gone(pair, "the saver") == 0, f"round {round_number}: {pair.stderr()!r}")
        wait_until("the window to go", lambda: window not in display.visible_windows(name))


def start_after_kill_9_works_at_once(s, display):
    name = s.backend.window_name
    first = s.backend.start(display, ["/S"], "first")
    display.wait_for_window(name)
    first.signal(signal.SIGKILL)
    first.wait(PATIENCE)
    wait_until("the window to go", lambda: not display.visible_windows(name))
    check(display.pointer_shows(), "the pointer stays hidden once the killed saver is gone")
    second = s.backend.start(display, ["/S"], "second")
    window = display.wait_for_window(name)
    display.wait_for_focus(window)
    display.round_trip(window)
    check(second.running(), f"the new saver ended: {second.stderr()!r}")
    wait_ready(display, window)
    display.key("shift")
    check(wait_gone(second, "the new saver") == 0, f"the new saver failed: {second.stderr()!r}")


# ---------------------------------------------------------------------------------------------
# Endings

def fourth_mouse_move(display, saver, window):
    for x in (100, 200, 300):
        display.move(x, 60, window=window)  # each a motion event of its own
    display.move(400, 60)


ANY_CODE = None
# What ends the saver, and the exit codes each build may end with after it (ANY_CODE: whatever
# the system's own ending gives). A build an ending does not name does not meet it: Wine passes a
# signal it does not catch on as the end of the process, and another X client destroying the X
# window under a Wine window ends the whole Wine process on an X error, where no Windows program
# is.
ENDINGS = {
    "a key": (lambda d, s, w: d.key("F10"), {"linux": [0], "wine": [0]}),
    "the fourth mouse move": (fourth_mouse_move, {"linux": [0]}),
    "SIGTERM": (lambda d, s, w: s.signal(signal.SIGTERM), {"linux": [0], "wine": ANY_CODE}),
    "SIGINT": (lambda d, s, w: s.signal(signal.SIGINT), {"linux": [0]}),
    "SIGHUP": (lambda d, s, w: s.signal(signal.SIGHUP), {"linux": [0]}),
    "SIGKILL": (lambda d, s, w: s.signal(signal.SIGKILL), {"linux": ANY_CODE, "wine": ANY_CODE}),
    "window destroyed": (lambda d, s, w: d.run(["xdotool", "windowclose", str(w)], check=False),
                         {"linux": ANY_CODE}),
    "X client killed": (lambda d, s, w: d.run(["xdotool", "windowkill", str(w)], check=False),
                        {"linux": ANY_CODE, "wine": ANY_CODE}),
    "close request": (lambda d, s, w: d.close_window(w), {"linux": [0], "wine": [0]}),
}


def saver_ended_by(s, display, end, codes, server_survives=True):
    """Starts the saver, ends it by `end(display, saver, window)` and sees it gone with one of
    `codes`; where the X server survives, sees the pointer shown again and the next saver start,
    nothing left holding the single-instance lock."""
    name = s.backend.window_name
    s.backend.set_name("Ada")
    saver = s.backend.start(display, ["/S"], "saver")
    window = display.wait_for_window(name)
    wait_ready(display, window)
    display.round_trip(window)  # up and in its event loop
    end(display, saver, window)
    code = wait_gone(saver, "the saver")
    if codes is not ANY_CODE:
        check(code in codes, f"exit code {code}, not one of {codes}; stderr={saver.stderr()!r}")
    if not server_survives:
        return
    wait_until("the window to go", lambda: not display.visible_windows(name))
    check(display.pointer_shows(), "the pointer stays hidden")
    again = s.backend.start(display, ["/S"], "again")
    wait_ready(display, display.wait_for_window(name))
    display.key("space")
    check(wait_gone(again, "the next saver") == 0, f"the next saver failed: {again.stderr()!r}")


def every_ending(s, display):
    endings = {what: (end, codes[s.backend.name]) for what, (end, codes) in ENDINGS.items()
               if s.backend.name in codes}
    each(endings, lambda what, ending: saver_ended_by(s, display, *ending))


def x_server_gone(s, display):
    saver_ended_by(s, display, lambda d, saver, w: d.stop_server(), ANY_CODE,
                   server_survives=False)


# The cases of both builds, then each build's own, in suites of their own: the Linux program's
# settings file (settings_linux.py) and clock (clock_linux.py), the Windows program's registry
# values (settings_wine.py).
SCENARIOS = {scenario.name: scenario for scenario in (
    Scenario("hard_names_show_end_and_round_trip", hard_names_show_end_and_round_trip),
    Scenario("simultaneous_starts_leave_one_saver", simultaneous_starts_leave_one_saver),
    Scenario("start_after_kill_9_works_at_once", start_after_kill_9_works_at_once),
    Scenario("every_ending", every_ending),
    Scenario("every_ending.openbox", every_ending, window_manager=True),
    Scenario("x_server_gone", x_server_gone),
    *settings_linux.scenarios(), *clock_linux.scenarios(), *settings_wine.scenarios(),
)}


def main():
    parser = arguments(__doc__.splitlines()[0], "tavolune-faults")
    parser.add_argument("--backend", default="linux", choices=sorted(BACKENDS))
    parser.add_argument("--suite", help="the cases of this suite (settings_reads, settings_writes, "
                                        "clock, WineSettings) instead of those of both builds")
    parser.add_argument("--wine-root",
                        default=os.path.join(tempfile.gettempdir(), f"tavolune-rel-wine-{os.getuid()}"))
    args = parser.parse_args()
    backend = BACKENDS[args.backend]
    table = table_for(SCENARIOS, backend, args.suite)
    if args.list:
        print("\n".join(table))
        return 0
    if backend is Wine:
        backend = functools.partial(Wine, wine_root=os.path.abspath(args.wine_root),
                                    registry_fault=None)
    return run_named(table, args.names, backend, args.program, args.backdrop, args.out)


if __name__ == "__main__":
    sys.exit(main())
