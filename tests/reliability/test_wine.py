#!/usr/bin/env python3
"""tavolune.scr under Wine with bad registry values, hard names, racing starts and hard endings.

Each test has a Wine prefix, wineserver and Xvfb display (with openbox: Windows always has a window
manager) of its own, through the Wine adapter of the end-to-end tests (tests/support/backends.py).
Values go into the registry by `reg import` of a UTF-16 .reg file (the Wine adapter's), as raw
REG_SZ bytes (hex(1)), so any UTF-16 text gets there unchanged, unpaired surrogates and control
characters included, and come back by `reg export`.

Settings: a UserName of the wrong type (REG_DWORD, REG_QWORD, REG_BINARY, REG_EXPAND_SZ,
REG_MULTI_SZ) reads as no name; a 100 000-character value is shown and the saver still ends on the
first key. Names: right-to-left text, combining marks, emoji, control characters and an unpaired
surrogate are shown without a crash, and the dialog writes each back unchanged (an unpaired
surrogate as U+FFFD). Single instance: two starts at the same instant, 20 times over, leave
exactly one saver; after the saver is killed hard the next start works at once. Ending: a key,
SIGKILL, SIGTERM, the X client killed and a window manager's close request end it and the pointer
shows again; with the X server gone it ends too.
"""

import os
import signal
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reliability as rel  # noqa: E402
from support.pixels import band_above, countdown_band, read_text  # noqa: E402
from support.backends import Wine  # noqa: E402
from support.registry import (USER_NAME_KEY, exported_value, hex_value, sz_bytes,  # noqa: E402
                              utf16_units)
from support.wine import run_quietly, windows_path  # noqa: E402

WINE_ROOT = os.environ.get("TAVOLUNE_REL_WINE_ROOT",
                           os.path.join(tempfile.gettempdir(), f"tavolune-rel-wine-{os.getuid()}"))


@unittest.skipUnless(os.path.exists(rel.wine_program()), "tavolune.scr is not built")
class WineCase(rel.Case):
    window_manager = True

    def setUp(self):
        super().setUp()
        self.wine = Wine(rel.wine_program(), None, self.home, wine_root=WINE_ROOT,
                         registry_fault=None)

        def stop_wine():
            for process in self.wine.processes:
                process.stop()
        self.addCleanup(stop_wine)

    def import_value(self, value_line):
        self.wine.import_value(value_line)

    def exported_value(self):
        """The UserName value's UTF-16 code units as `reg export` writes them, or None."""
        path = os.path.join(self.home, "out.reg")
        if os.path.exists(path):
            os.unlink(path)
        code, _, _ = self.wine.reg("export", USER_NAME_KEY, windows_path(path), "/y")
        if code != 0:
            return None
        return exported_value(open(path, "rb").read().decode("utf-16"), "UserName")

    def wait_focus(self, window):
        """Waits until the window manager has given `window` the keyboard focus. Under Wine with
        openbox that comes about 0.45 s after the window maps, and a key pressed before it goes
        elsewhere (the Win32 program cannot grab the keyboard as the Linux one does)."""
        self.display.wait_for_focus(window)

    def saver_lines(self):
        saver = self.wine.start(self.display, ["/S"], "saver")
        window = self.wait_window(saver)
        image = self.settled_picture(window, countdown_band, "the first paint")
        self.wait_focus(window)
        self.display.key("shift")
        self.assertEqual(self.wait_gone(saver), 0, saver.stderr())
        self.assertTrue(self.display.pointer_shows(), "the pointer shows again")
        countdown = countdown_band(image)
        return [countdown] + ([band_above(image, countdown)] if band_above(image, countdown) else [])


class WineSettings(WineCase):

    def test_values_of_the_wrong_type_read_as_no_name(self):
        cases = {
            "REG_DWORD": hex_value("UserName", 4, (42).to_bytes(4, "little")),
            "REG_QWORD": hex_value("UserName", 0xB, (42).to_bytes(8, "little")),
            "REG_BINARY": hex_value("UserName", 3, sz_bytes("Ada")),
            "REG_EXPAND_SZ": hex_value("UserName", 2, sz_bytes("%USERNAME%")),
            "REG_MULTI_SZ": hex_value("UserName", 7, sz_bytes("Ada") + sz_bytes("")),
        }
        for what, line in cases.items():
            with self.subTest(what):
                self.import_value(line)
                _, listed, _ = self.wine.reg("query", USER_NAME_KEY, "/v", "UserName")
                self.assertIn(what, listed, "the value has the type meant")
                self.assertEqual(len(self.saver_lines()), 1, f"{what}: only the countdown shows")

    def test_a_100000_character_value(self):
        self.import_value(hex_value("UserName", 1, sz_bytes("Ab" * 50_000)))
        self.assertEqual(len(self.saver_lines()), 2, "the greeting shows")

    def test_a_value_without_its_terminator(self):
        self.import_value(hex_value("UserName", 1, sz_bytes("Ada")[:-2]))
        self.assertEqual(len(self.saver_lines()), 2, "the greeting shows")


    @unittest.skipUnless(os.environ.get("TAVOLUNE_DENY_KEY"), "TAVOLUNE_DENY_KEY names no tool")
    def test_a_key_without_write_access(self):
        self.wine.set_name("Before")
        # Run in the session of the display (Wine keeps no key's access rights over a restart of
        # its server, so the server must not restart from here on).
        code, _, errors = run_quietly(["wine", os.environ["TAVOLUNE_DENY_KEY"], USER_NAME_KEY[5:]],
                                      self.wine.env(self.display.name))
        self.assertEqual(code, 0, f"the key could not be made read-only: {errors}")
        self.assertEqual(len(self.saver_lines()), 2, "a key one may only read is read")
        dialog = self.wine.start(self.display, ["/C"], "dialog")
        window = self.wait_window(dialog)
        self.wait_focus(window)
        self.display.key("End", "exclam", "Return")
        box = self.dialog_message_box(window)
        if box is None:
            self.display.screenshot(rel.artefact(self, "no-message.png"), settle=False)
            self.fail(f"no message box; dialog running={dialog.running()}, stored={self.wine.stored_name()!r}")
        left, top, width, height = self.display.window_geometry(box)
        image = self.display.screenshot(rel.artefact(self, "message.png"), window=box)
        said = read_text(image, (left, top, left + width, top + height))
        self.assertIn("access denied", said.lower(), f"the message names the reason: {said!r}")
        self.assertTrue(dialog.running(), "the dialog stays open")
        self.display.key("Return")  # the message box's OK
        rel.wait_until("the message box to close",
                       lambda: self.display.visible_windows(rel.WINDOW) == [window])
        self.wait_focus(window)
        self.display.key("Tab", "Tab", "space")  # Cancel
        self.assertEqual(self.wait_gone(dialog), 0)
        self.assertEqual(self.wine.stored_name(), "Before", "the stored name is still there")


class WineNames(WineCase):

    def test_hard_names_show_end_and_round_trip(self):
        names = {
            "right to left": "مرحبا بالعالم שלום",
            "combining marks": "Zoe\u0308 e\u0301\u0302\u0303",
            "emoji": "😀🎉 👨‍👩‍👧",
            "control characters": "tab\there\x01\x1b[31mend",
            "unpaired surrogate": [ord("a"), 0xD800, ord("z")],
        }
        for what, name in names.items():
            with self.subTest(what):
                self.import_value(hex_value("UserName", 1, sz_bytes(name)))
                self.assertEqual(len(self.saver_lines()), 2, f"{what}: the greeting shows")
                dialog = self.wine.start(self.display, ["/C"], "dialog")
                self.wait_focus(self.wait_window(dialog))
                # One character added at the end shows the text went through the field and back.
                self.display.key("End", "exclam", "Return")
                self.assertEqual(self.wait_gone(dialog), 0)
                if isinstance(name, str):
                    units = utf16_units(name)
                else:
                    units = [0xFFFD if 0xD800 <= u < 0xE000 else u for u in name]
                units.append(ord("!"))
                self.assertEqual(self.exported_value(), units, f"{what}: written back unchanged")


class WineInstance(WineCase):

    def test_simultaneous_starts_leave_one_saver(self):
        scr = rel.wine_program()
        for round_number in range(20):
            both = self.display.start(["sh", "-c", f'wine "{scr}" /S & wine "{scr}" /S & wait'],
                                      self.wine.env(), f"pair{round_number}")
            self.wine.processes.insert(0, both)
            window = self.wait_window(both)
            alive = self.wait_one_left(both)
            self.assertEqual(len(alive), 1, f"round {round_number}: one saver runs ({alive})")
            self.assertEqual(len(self.display.visible_windows(rel.WINDOW)), 1, f"round {round_number}")
            self.wait_focus(window)
            self.display.key("shift")
            self.assertEqual(self.wait_gone(both), 0, f"round {round_number}")

    def test_start_after_kill_9_works_at_once(self):
        first = self.wine.start(self.display, ["/S"], "first")
        self.wait_window(first)
        first.signal(signal.SIGKILL)
        first.wait(rel.PATIENCE)
        rel.wait_until("the window to go", lambda: not self.display.visible_windows(rel.WINDOW))
        self.assertTrue(self.display.pointer_shows())
        second = self.wine.start(self.display, ["/S"], "second")
        window = self.wait_window(second)
        self.wait_focus(window)
        self.display.round_trip(window)
        self.assertTrue(second.running(), "the new saver stays up")
        self.display.key("shift")
        self.assertEqual(self.wait_gone(second), 0)


class WineEnding(WineCase):

    def test_endings(self):
        d = self.display
        endings = {
            "a key": (lambda s, w: d.key("F10"), 0),
            "SIGKILL": (lambda s, w: s.signal(signal.SIGKILL), None),
            "SIGTERM": (lambda s, w: s.signal(signal.SIGTERM), None),
            "X client killed": (lambda s, w: d.run(["xdotool", "windowkill", str(w)], check=False), None),
            "close request": (lambda s, w: d.close_window(w), 0),
        }
        for what, (end, code) in endings.items():
            with self.subTest(what):
                saver = self.wine.start(d, ["/S"], what.replace(" ", "_"))
                window = self.wait_window(saver)
                self.wait_ready(window)
                end(saver, window)
                got = self.wait_gone(saver, f"{what}: the saver")
                if code is not None:
                    self.assertEqual(got, code)
                rel.wait_until("the window to go", lambda: not d.visible_windows(rel.WINDOW))
                self.assertTrue(d.pointer_shows(), f"{what}: the pointer shows again")

    def test_x_server_gone(self):
        saver = self.wine.start(self.display, ["/S"], "saver")
        self.display.round_trip(self.wait_window(saver))  # up and in its event loop
        self.display.stop_server()
        self.wait_gone(saver, "the saver whose X server went")


if __name__ == "__main__":
    unittest.main(verbosity=2)
