#!/usr/bin/env python3
"""The Linux saver's countdown under odd clocks, through libfaketime (wall clock faked, monotonic
clocks real so that the refresh timer keeps its pace): dates before 1970 and after 2038, a clock
moved back and forward by hours while the saver runs, and a local time zone whose daylight-saving
change falls at midnight. The count is read off the screen with Tesseract and compared with an
oracle of its own (whole days from the local wall-clock time to 2000-01-01, rounded down). The
program's clock stands at the time the test sets until the test moves it, so no check races the
clock; after each move the saver must come to show the new count, which only its one-second
refresh can do.
"""

import datetime
import os
import re
import shutil
import sys
import unittest
from zoneinfo import ZoneInfo

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reliability as rel  # noqa: E402
from support.linux import faketime_env, faketime_library  # noqa: E402
from support.pixels import countdown_band, ocr  # noqa: E402


def shown_count(display, window):
    image = display.screenshot(window=window)
    band = countdown_band(image)
    if band is None:
        return None
    text = ocr(image, band) or ""
    m = re.search(r"There are\s*(-?\s*\d+)\s*Days", text)
    return int(m.group(1).replace(" ", "")) if m else None


@unittest.skipUnless(shutil.which("tesseract") and faketime_library(),
                     "needs tesseract and libfaketime")
class Countdown(rel.Case):

    def run_saver(self, tz, start_wall):
        """Starts the saver in zone `tz` with its clock standing at the local wall-clock time
        `start_wall`; returns the process. The clock is read from a file the test rewrites."""
        self.clock_file = os.path.join(self.home, "clock")
        self.set_clock(start_wall)
        env = {"TZ": tz, **faketime_env(timestamp_file=self.clock_file)}
        saver = self.start_linux(["/S"], env=env, label="saver")
        self.window = self.wait_window(saver)
        return saver

    def set_clock(self, wall):
        """Makes the program's clock stand at the local wall-clock time `wall` (a time the zone
        passes twice reads the same on the wall either way)."""
        with open(self.clock_file + ".new", "w") as f:
            f.write(wall.strftime("%Y-%m-%d %H:%M:%S\n"))
        os.replace(self.clock_file + ".new", self.clock_file)

    def expect_count(self, expected, what=""):
        seen = []

        def matches():
            seen.append(shown_count(self.display, self.window))
            return seen[-1] == expected
        try:
            rel.wait_until(f"the count {expected}", matches, interval=0.2)
        except rel.HarnessError:
            self.display.screenshot(rel.artefact(self, f"count-{expected}.png"), settle=False)
            self.fail(f"{what}: expected {expected}, read {seen[-5:]}")

    def end(self, saver):
        self.display.wait_for_focus(self.window)
        self.display.key("Escape")
        self.assertEqual(self.wait_gone(saver), 0)
        self.assertTrue(self.display.pointer_shows())

    def test_far_dates(self):
        for wall in (datetime.datetime(1965, 6, 15, 12, 0, 0), datetime.datetime(1969, 12, 31, 23, 59, 0),
                     datetime.datetime(2038, 1, 19, 3, 14, 0), datetime.datetime(2040, 6, 15, 12, 0, 0),
                     datetime.datetime(2101, 3, 1, 0, 0, 30)):
            with self.subTest(wall.isoformat()):
                saver = self.run_saver("UTC", wall)
                self.expect_count(rel.days_remaining(wall), what=wall.isoformat())
                self.end(saver)

    def test_clock_moved_back_and_forward_while_running(self):
        start = datetime.datetime(2026, 12, 20, 12, 0, 0)
        saver = self.run_saver("Europe/Berlin", start)
        self.expect_count(rel.days_remaining(start), what="at the start")
        for hours in (-13, +50, -200, +7):
            wall = start + datetime.timedelta(hours=hours)
            self.set_clock(wall)
            self.expect_count(rel.days_remaining(wall), what=f"clock moved {hours:+} h")
        self.end(saver)

    def test_daylight_saving_change_at_midnight(self):
        # Santiago springs forward at 00:00 on 2024-09-08 (to 01:00) and falls back at 00:00 on
        # 2024-04-07 (to 23:00 of the 6th): local midnight itself is skipped or passed twice.
        cases = (("America/Santiago", datetime.datetime(2024, 9, 7, 23, 59, 57)),
                 ("America/Santiago", datetime.datetime(2024, 4, 6, 23, 59, 57)),
                 ("America/Havana", datetime.datetime(2024, 3, 9, 23, 59, 57)))
        for zone, before in cases:
            with self.subTest(f"{zone} {before.isoformat()}"):
                saver = self.run_saver(zone, before)
                self.expect_count(rel.days_remaining(before), what="before midnight")
                # Six seconds on by the zone's rules, from the first of the times it reads so.
                instant = before.replace(tzinfo=ZoneInfo(zone), fold=0).timestamp() + 6
                after = datetime.datetime.fromtimestamp(instant, ZoneInfo(zone)).replace(tzinfo=None)
                self.set_clock(after)
                self.expect_count(rel.days_remaining(after), what=f"after the change ({after})")
                self.assertTrue(saver.running(), saver.stderr())
                self.end(saver)

if __name__ == "__main__":
    unittest.main(verbosity=2)
