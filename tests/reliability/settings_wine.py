#!/usr/bin/env python3
"""tavolune.scr under Wine with bad registry values.

Each test has a Wine prefix, wineserver and Xvfb display (with openbox: Windows always has a window
manager) of its own, through the Wine adapter of the end-to-end tests (tests/support/backends.py).
Values go into the registry by `reg import` of a UTF-16 .reg file (the Wine adapter's), as raw
REG_SZ bytes (hex(1)), so any UTF-16 text gets there unchanged.

A UserName of the wrong type (REG_DWORD, REG_QWORD, REG_BINARY, REG_EXPAND_SZ, REG_MULTI_SZ) reads
as no name; a 100 000-character value is shown and the saver still ends on the first key; a key
one may only read is read, and the dialog says why it cannot store a name there. Hard names,
racing starts and endings are the cases of faults.py, run on both builds.
"""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reliability as rel  # noqa: E402
from support.pixels import band_above, countdown_band, read_text  # noqa: E402
from support.backends import Wine  # noqa: E402
from support.registry import USER_NAME_KEY, hex_value, sz_bytes  # noqa: E402
from support.wine import run_quietly  # noqa: E402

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


if __name__ == "__main__":
    unittest.main(verbosity=2)
