#!/usr/bin/env python3
"""The Linux program with hard names, racing starts and every way a saver can end.

Names: 10 000 characters, right-to-left text, combining marks, emoji, control characters and
invalid UTF-8 in the file are shown without a crash, the saver still ends on the first key, and the
dialog reads each into its field and writes it back unchanged (invalid bytes come back as U+FFFD).

Single instance: two starts at the same instant, 50 times over, leave exactly one saver; after the
running one is killed hard, the next start works at once.

Ending: a key, the fourth mouse move, SIGTERM, SIGINT, SIGHUP, SIGKILL, the window destroyed by
another client, its X client killed, a window manager's close request, and the X server gone: the
program exits and, where the X server survives, the pointer shows again.
"""

import os
import signal
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reliability as rel  # noqa: E402
from support.pixels import band_above, countdown_band  # noqa: E402

NAMES = {
    "10 000 characters": ("Ab" * 5000).encode(),
    "right to left": "مرحبا بالعالم שלום".encode(),
    "combining marks": "Zoe\u0308 e\u0301\u0302\u0303 a\u0328\u0301".encode(),
    "emoji": "😀🎉 👨‍👩‍👧 🏳️‍🌈".encode(),
    "control characters": b"tab\there\x01\x1b[31m\x7fend",
    "invalid UTF-8": b"ab\xff\xc3(\xed\xa0\x80z",
}


def collapse_marks(data):
    mark = "\ufffd".encode()
    while mark * 2 in data:
        data = data.replace(mark * 2, mark)
    return data


class Names(rel.Case):

    def test_hard_names_show_end_and_round_trip(self):
        for what, stored in NAMES.items():
            with self.subTest(what):
                self.linux.write_name(stored)
                saver = self.start_linux(["/S"], label="saver")
                window = self.wait_window(saver)
                image = self.settled_picture(window, countdown_band, "the first paint")
                self.assertIsNotNone(band_above(image, countdown_band(image)), f"{what}: the greeting shows")
                self.wait_ready(window)
                self.display.key("shift")
                self.assertEqual(self.wait_gone(saver), 0, saver.stderr())
                self.assertTrue(self.display.pointer_shows())

                dialog = self.start_linux(["/C"], label="dialog")
                self.display.wait_for_focus(self.wait_window(dialog))
                # One character added at the end shows the text went through the field and back.
                self.display.key("End", "exclam", "Return")
                self.assertEqual(self.wait_gone(dialog), 0, dialog.stderr())
                # Valid text comes back byte for byte; each run of invalid bytes as U+FFFD (how many
                # marks a run gives is the decoder's choice).
                expected = collapse_marks(stored.decode(errors="replace").encode() + b"!")
                self.assertEqual(collapse_marks(self.linux.stored_name()), expected,
                                 f"{what}: written back unchanged")


class SingleInstance(rel.Case):

    def running_savers(self, processes):
        return [p for p in processes if p.running()]

    def test_simultaneous_starts_leave_one_saver(self):
        env = self.linux.env()
        argv = [rel.linux_program(), "/S"]
        for round_number in range(50):
            # Both forked from one small shell so they start within a millisecond of each other.
            both = self.display.start(["sh", "-c", f'"{argv[0]}" /S & "{argv[0]}" /S & wait'], env,
                                      f"pair{round_number}")
            window = self.wait_window(both)
            pids = self.wait_one_left(both)
            self.assertEqual(len(pids), 1, f"round {round_number}: exactly one saver runs ({pids})")
            self.assertEqual(len(self.display.visible_windows(rel.WINDOW)), 1, f"round {round_number}")
            self.wait_ready(window)
            self.display.key("space")
            self.assertEqual(self.wait_gone(both), 0)
            rel.wait_until("the window to go", lambda: window not in self.display.visible_windows(rel.WINDOW))

    def test_start_after_kill_9_works_at_once(self):
        first = self.start_linux(["/S"], label="first")
        self.wait_window(first)
        first.signal(signal.SIGKILL)
        first.wait(2)
        rel.wait_until("the window to go", lambda: not self.display.visible_windows(rel.WINDOW))
        self.assertTrue(self.display.pointer_shows(), "the pointer shows once the saver is gone")
        second = self.start_linux(["/S"], label="second")
        window = self.wait_window(second)
        self.display.round_trip(window)
        self.assertTrue(second.running(), "the new saver stays up")
        self.wait_ready(window)
        self.display.key("space")
        self.assertEqual(self.wait_gone(second), 0)


class EndingCases:

    def check_ends(self, what, end, server_survives=True, exit_codes=None):
        self.linux.write_name("Ada")
        saver = self.start_linux(["/S"], label=what.replace(" ", "_"))
        self.addCleanup(saver.stop)  # a saver left running would hold the lock for the next case
        window = self.wait_window(saver)
        self.wait_ready(window)
        end(saver, window)
        code = self.wait_gone(saver, f"{what}: the saver")
        if exit_codes is not None:
            self.assertIn(code, exit_codes, f"{what}: exit code; stderr={saver.stderr()!r}")
        if server_survives:
            rel.wait_until("the window to go", lambda: not self.display.visible_windows(rel.WINDOW))
            self.assertTrue(self.display.pointer_shows(), f"{what}: the pointer shows again")
            # Nothing is left holding the single-instance lock: the next saver shows.
            again = self.start_linux(["/S"], label="again")
            self.addCleanup(again.stop)
            self.wait_ready(self.wait_window(again))
            self.display.key("space")
            self.assertEqual(self.wait_gone(again), 0)

    def test_every_ending(self):
        d = self.display

        def mouse(saver, window):
            for x in (100, 200, 300):
                d.move(x, 60, window=window)  # each a motion event of its own
            d.move(400, 60)

        endings = {
            "a key": (lambda s, w: d.key("F10"), [0]),
            "the fourth mouse move": (mouse, [0]),
            "SIGTERM": (lambda s, w: s.signal(signal.SIGTERM), [0]),
            "SIGINT": (lambda s, w: s.signal(signal.SIGINT), [0]),
            "SIGHUP": (lambda s, w: s.signal(signal.SIGHUP), [0]),
            "SIGKILL": (lambda s, w: s.signal(signal.SIGKILL), None),
            "window destroyed": (lambda s, w: d.run(["xdotool", "windowclose", str(w)], check=False), None),
            "X client killed": (lambda s, w: d.run(["xdotool", "windowkill", str(w)], check=False), None),
            "close request": (lambda s, w: d.close_window(w), [0]),
        }
        for what, (end, codes) in endings.items():
            with self.subTest(what):
                self.check_ends(what, end, exit_codes=codes)


class Ending(EndingCases, rel.Case):

    def test_x_server_gone(self):
        def kill_server(saver, window):
            self.display.stop_server()
        self.check_ends("X server gone", kill_server, server_survives=False)


class EndingUnderWindowManager(EndingCases, rel.Case):
    window_manager = True


if __name__ == "__main__":
    unittest.main(verbosity=2)
