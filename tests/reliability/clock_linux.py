"""The Linux saver's countdown under odd clocks, through libfaketime (wall clock faked, monotonic
clocks real so that the refresh timer keeps its pace): dates before 1970 and after 2038, a clock
moved back and forward by hours while the saver runs, and a local time zone whose daylight-saving
change falls at midnight. The count is read off the screen with Tesseract and compared with an
oracle of its own (whole days from the local wall-clock time to 2000-01-01, rounded down). The
program's clock stands at the time the test sets until the test moves it, so no check races the
clock; after each move the saver must come to show the new count, which only its one-second
refresh can do. The cases are rows of the fault table (faults.py, suite clock).
"""

import datetime
import re
import shutil
from zoneinfo import ZoneInfo

from reliability import days_remaining, each, wait_gone
from support.base import Failure, HarnessError, Skipped, check, wait_until
from support.pixels import countdown_band, ocr
from support.sessions import Scenario

WALL_CLOCK = "%Y-%m-%d %H:%M:%S"


def shown_count(display, window):
    image = display.screenshot(window=window)
    band = countdown_band(image)
    if band is None:
        return None
    text = ocr(image, band) or ""
    m = re.search(r"There are\s*(-?\s*\d+)\s*Days", text)
    return int(m.group(1).replace(" ", "")) if m else None


def run_saver(s, display, tz, start_wall):
    """Starts the saver in zone `tz` with its clock standing at the local wall-clock time
    `start_wall`; returns the process and its window."""
    if not (shutil.which("tesseract") and s.backend.can_set_clock):
        raise Skipped("needs tesseract and libfaketime")
    saver = s.backend.start(display, ["/S"], "saver", {"TZ": tz},
                            clock=start_wall.strftime(WALL_CLOCK))
    return saver, display.wait_for_window(s.backend.window_name)


def set_clock(s, wall):
    """Makes the program's clock stand at the local wall-clock time `wall` (a time the zone
    passes twice reads the same on the wall either way)."""
    s.backend.set_clock(wall.strftime(WALL_CLOCK))


def expect_count(s, display, window, expected, what):
    seen = []

    def matches():
        seen.append(shown_count(display, window))
        return seen[-1] == expected
    try:
        wait_until(f"the count {expected}", matches, interval=0.2)
    except HarnessError:
        s.save(display.screenshot(settle=False), f"count-{expected}")
        raise Failure(f"{what}: expected {expected}, read {seen[-5:]}")


def end(s, display, saver, window):
    display.wait_for_focus(window)
    display.key("Escape")
    check(wait_gone(saver, "the saver") == 0, f"the saver failed: {saver.stderr()!r}")
    check(display.pointer_shows(), "the pointer stays hidden after the saver ended")


def test_far_dates(s, display):
    walls = (datetime.datetime(1965, 6, 15, 12, 0, 0), datetime.datetime(1969, 12, 31, 23, 59, 0),
             datetime.datetime(2038, 1, 19, 3, 14, 0), datetime.datetime(2040, 6, 15, 12, 0, 0),
             datetime.datetime(2101, 3, 1, 0, 0, 30))

    def case(what, wall):
        saver, window = run_saver(s, display, "UTC", wall)
        expect_count(s, display, window, days_remaining(wall), what)
        end(s, display, saver, window)

    each({wall.isoformat(): wall for wall in walls}, case)


def test_clock_moved_back_and_forward_while_running(s, display):
    start = datetime.datetime(2026, 12, 20, 12, 0, 0)
    saver, window = run_saver(s, display, "Europe/Berlin", start)
    expect_count(s, display, window, days_remaining(start), "at the start")
    for hours in (-13, +50, -200, +7):
        wall = start + datetime.timedelta(hours=hours)
        set_clock(s, wall)
        expect_count(s, display, window, days_remaining(wall), f"clock moved {hours:+} h")
    end(s, display, saver, window)


def test_daylight_saving_change_at_midnight(s, display):
    # Santiago springs forward at 00:00 on 2024-09-08 (to 01:00) and falls back at 00:00 on
    # 2024-04-07 (to 23:00 of the 6th): local midnight itself is skipped or passed twice.
    cases = (("America/Santiago", datetime.datetime(2024, 9, 7, 23, 59, 57)),
             ("America/Santiago", datetime.datetime(2024, 4, 6, 23, 59, 57)),
             ("America/Havana", datetime.datetime(2024, 3, 9, 23, 59, 57)))

    def case(what, zone_and_time):
        zone, before = zone_and_time
        saver, window = run_saver(s, display, zone, before)
        expect_count(s, display, window, days_remaining(before), "before midnight")
        # Six seconds on by the zone's rules, from the first of the times it reads so.
        instant = before.replace(tzinfo=ZoneInfo(zone), fold=0).timestamp() + 6
        after = datetime.datetime.fromtimestamp(instant, ZoneInfo(zone)).replace(tzinfo=None)
        set_clock(s, after)
        expect_count(s, display, window, days_remaining(after), f"after the change ({after})")
        check(saver.running(), f"the saver ended: {saver.stderr()!r}")
        end(s, display, saver, window)

    each({f"{zone} {before.isoformat()}": (zone, before) for zone, before in cases}, case)


def scenarios():
    """The rows of the fault table's suite clock."""
    return [Scenario(run.__name__, run, backends=("linux",), suite="clock")
            for run in (test_clock_moved_back_and_forward_while_running,
                        test_daylight_saving_change_at_midnight, test_far_dates)]
