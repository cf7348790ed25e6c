#!/usr/bin/env python3
"""Known fault (Linux program): with a 50 MB name in the settings file the saver's window appears
after about 6.5 s and, once up, a key ends it only about 13 s later: the saver does not end on
the first key at once. 5 MB is fine (0.7 s to show, 0.03 s to end).
Run: python3 tests/reliability/pending/test_huge_name_linux.py
"""

import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import reliability as rel  # noqa: E402


class HugeName(rel.Case):

    def test_saver_with_a_50_megabyte_name_ends_on_a_key_at_once(self):
        rel.write_linux_settings(self.home, b"[UserName]\nUserName=" + b"y" * (50 * 1024 * 1024))
        saver = self.start_linux(["/S"], label="saver")
        self.addCleanup(saver.stop)
        self.wait_window(saver, timeout=30)
        time.sleep(2)
        self.display.key("space")
        started = time.monotonic()
        try:
            saver.wait(2)
        except rel.HarnessError:
            saver.wait(60)
            self.fail(f"the saver ended {time.monotonic() - started:.1f} s after the key")


if __name__ == "__main__":
    unittest.main(verbosity=2)
