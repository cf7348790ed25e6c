"""What every part of the test world shares: the two kinds of failure, and the waits for a state.

Nothing here waits for a fixed time. A wait polls for a state and gives up only after PATIENCE
seconds, far beyond what any state needs on a loaded two-core machine, so that only a program that
never gets there reaches it.
"""

import os
import re
import sys
import time

# The repository: tests/support/ is two folders below it.
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def project_version():
    """The version of the tree, as project() in CMakeLists.txt sets it for every build."""
    with open(os.path.join(REPO, "CMakeLists.txt")) as f:
        found = re.search(r"^project\(Tavolune VERSION ([0-9.]+)", f.read(), re.M)
    if not found:
        raise HarnessError("CMakeLists.txt sets no project version")
    return found.group(1)


class HarnessError(Exception):
    """The test world could not do what it was asked (a display that did not start, a wait that
    timed out)."""


# The exit code of a test that did not run, for want of what it needs (CTest's SKIP_RETURN_CODE).
SKIPPED = 77


class Failure(Exception):
    """The program did not do what a test expects of it."""


class Skipped(Exception):
    """The test world lacks what a case needs (a tool, a right of root's), or the machine cannot
    start it now (not a fault of the program): the case is not run, and says why."""


def check(condition, message):
    if not condition:
        raise Failure(message)


# How long a wait for a state may take before it is a fault: far beyond what any state here needs
# on a loaded two-core machine, so that only a program that never gets there reaches it.
PATIENCE = 20.0
# How long the screen must stay unchanged to count as settled: longer than any pause between the
# parts of one paint (a Wine band, a Qt flush), shorter than a caret's blink.
QUIET = 0.3


def wait_until(what, predicate, timeout=PATIENCE, interval=0.02):
    """Polls `predicate` until it returns a true value, which is returned; fails after `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise HarnessError(f"timed out after {timeout:.1f} s waiting for {what}")
        time.sleep(interval)


def wait_quiet(what, next_change, quiet=QUIET, timeout=PATIENCE):
    """Waits until `quiet` seconds pass with no change. `next_change(seconds)` waits up to that
    long and returns a true value as soon as a change arrives, a false one when none came. Fails
    when changes keep coming for `timeout` seconds."""
    deadline = time.monotonic() + timeout
    quiet_since = time.monotonic()
    while True:
        now = time.monotonic()
        if now - quiet_since >= quiet:
            return
        if now > deadline:
            raise HarnessError(f"{what} kept changing for {timeout:.0f} s")
        if next_change(min(quiet - (now - quiet_since), deadline - now) + 0.001):
            quiet_since = time.monotonic()


def run_main(main):
    """Exits with the status `main()` returns; a Failure, or a HarnessError, ends it with its
    message after FAIL and status 1."""
    try:
        status = main()
    except (Failure, HarnessError) as error:
        print(f"FAIL {error}")
        status = 1
    sys.exit(status)
