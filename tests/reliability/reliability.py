"""What the fault cases share: the saver's lines seen and ended, the wait for a program to end,
cases run as a table that reports every failed row, the dialog's message box read, and an oracle
of the countdown. The programs are started through the backend adapters (tests/support/backends.py)
on displays the scenario runner (tests/support/sessions.py) gives each case.
"""

import datetime
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.base import PATIENCE, Failure, HarnessError, check, wait_until  # noqa: E402
from support.pixels import band_above, countdown_band, read_text  # noqa: E402


def wait_ready(display, window):
    """Waits until the saver in `window` has hidden the pointer and keys go to it."""
    wait_until("the pointer to hide", lambda: not display.pointer_shows())
    display.wait_for_focus(window)


def wait_gone(process, what):
    """The exit code of `process` once it has ended. Still running after PATIENCE fails, and the
    process is killed so that what comes next finds no saver holding the lock."""
    try:
        return process.wait(PATIENCE)
    except HarnessError:
        said = process.stderr()
        process.stop()
        raise Failure(f"{what} still runs {PATIENCE:.0f} s later; stderr={said!r}")


def each(cases, run):
    """Runs `run(what, case)` for every item of `cases`, all of them even when some fail; fails
    with what each failed case said."""
    failed = []
    for what, case in cases.items():
        try:
            run(what, case)
            print(f"case passed: {what}")
        except (Failure, HarnessError) as error:
            failed.append(f"{what}: {error}")
            print(f"case failed: {what}: {error}")
    check(not failed, "; ".join(failed))


def text_lines(image):
    """The saver's text lines: [countdown] or [greeting, countdown]; [] before the first paint."""
    countdown = countdown_band(image)
    if countdown is None:
        return []
    greeting = band_above(image, countdown)
    return [greeting, countdown] if greeting else [countdown]


def saver_lines(s, display):
    """Starts the saver, ends it with a key once it is up and sees the pointer again; returns the
    text lines of its settled first picture (a greeting that came with a later paint included)."""
    saver, image = s.start_saver(display)
    wait_ready(display, saver.window)
    display.key("space")
    check(wait_gone(saver, "the saver") == 0, f"the saver failed: {saver.stderr()!r}")
    check(display.pointer_shows(), "the pointer stays hidden after the saver ended")
    return text_lines(image)


def message_box(s, display, dialog_window):
    """The dialog's message box (a second window named like the dialog) once it has the keyboard
    focus, or None when none appears."""
    try:
        box = wait_until("the message box", lambda: [
            w for w in display.visible_windows(s.backend.window_name) if w != dialog_window])[0]
    except HarnessError:
        return None
    display.wait_for_focus(box)
    return box


def message_text(s, display, box):
    """What the message box `box` says, read off its settled screenshot (kept)."""
    left, top, width, height = display.window_geometry(box)
    image = display.screenshot(window=box)
    s.save(image, "message")
    return read_text(image, (left, top, left + width, top + height))


def close_message(s, display, dialog_window):
    """Presses the message box's OK and waits until the dialog alone is left and has handled
    what came before."""
    display.key("Return")
    wait_until("the message box to close",
               lambda: display.visible_windows(s.backend.window_name) == [dialog_window])
    display.round_trip(dialog_window)


def days_remaining(local_wall_clock):
    """The count the saver must show for a local wall-clock time: whole days to 2000-01-01 00:00,
    rounded down (an oracle of its own, in naive datetimes, so time zones play no part)."""
    delta = datetime.datetime(2000, 1, 1) - local_wall_clock
    return delta.days  # timedelta normalises to days (floored) + seconds in [0, 86400)
