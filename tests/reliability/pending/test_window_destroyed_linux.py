#!/usr/bin/env python3
"""Known fault (Linux program): when another X client destroys the saver window (XDestroyWindow, as
`xdotool windowclose` does), the program keeps running with no window at all and keeps the
single-instance lock, so every later "/S" ends at once and the saver never shows again until the
orphan is killed. Run: python3 tests/reliability/pending/test_window_destroyed_linux.py
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import reliability as rel  # noqa: E402


class WindowDestroyed(rel.Case):

    def test_saver_ends_when_its_window_is_destroyed(self):
        saver = self.start_linux(["/S"], label="saver")
        self.addCleanup(saver.stop)
        window = self.wait_window(saver)
        time.sleep(0.4)
        self.display.run(["xdotool", "windowclose", str(window)], check=False)
        rel.wait_until("the window to go", lambda: not self.display.visible_windows(rel.WINDOW), timeout=2)
        self.assertTrue(self.display.pointer_shows())
        try:
            saver.wait(2)
        except rel.HarnessError:
            self.fail("the saver still runs 2 s after its window was destroyed")
        again = self.start_linux(["/S"], label="again")
        self.addCleanup(again.stop)
        self.wait_window(again, timeout=3)


if __name__ == "__main__":
    unittest.main(verbosity=2)
