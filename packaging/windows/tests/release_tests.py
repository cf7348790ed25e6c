"""What the release tests under Wine share: their prefixes, made and ended in this one place
through support.wine, and the line each step prints when it passed."""

import contextlib
import os
import shutil
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests"))
from support.wine import Prefix  # noqa: E402

_started = time.monotonic()


def ok(text):
    print(f"ok   {text} ({time.monotonic() - _started:.0f} s in)", flush=True)


@contextlib.contextmanager
def fresh_prefix(path, arch):
    """A prefix of `arch` made anew at `path`; everything in it is ended when the block ends, and
    the prefix removed when the block passed (kept for a look when it failed)."""
    prefix = Prefix(path, arch)
    prefix.create()
    try:
        yield prefix
    finally:
        prefix.stop()
    shutil.rmtree(prefix.path, ignore_errors=True)
