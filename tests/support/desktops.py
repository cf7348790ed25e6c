"""The Wayland compositors' adapters for the end-to-end tables (tests/e2e/wayland_scenarios.py,
tests/e2e/idle_scenarios.py): how each starts a session of the tests, and what differs between
them by design, said once here instead of in the scenarios. An adapter is built as
`Adapter(options)` (the table's command line: --virtual-pointer, --kwin-input) and offers:

    name                 the compositor's name in the tables
    session(way, log_dir, outputs=1, ...)
                         a session (a support.compositor context manager); `way` is how the saver
                         meets it ("native", "xwayland", "wayland_only"), `outputs` a count or,
                         where the compositor takes them, sizes
    panel_rgb            the colour of the panel its sessions show, which must never show through
                         the saver (None: no panel)
    can_add_output       whether an output can be added while the session runs
    pointer_in_screenshots
                         whether a screenshot can show the pointer (to see it hidden at rest)
    idle_launcher        what starts the saver when the session is idle: "swayidle" or
                         "tavolune-idle"
    moves_that_end(on_x) the pointer move that ends the saver (under Xwayland when `on_x`)
    cannot               scenario name: why no client can pass it on this compositor (the test
                         is skipped with that reason)
"""

import os

from support.base import HarnessError
from support.gnome import GnomeShell
from support.kwin import KWin
from support.sway import BAR_RGB, Sway

# The outputs of a session of two, left to right.
TWO_OUTPUTS = ((1280, 800), (800, 600))


class SwayAdapter:
    """sway headless. Natively, an Xwayland only when an X client comes, as in a desktop session;
    under Xwayland, one started at once (a machine with no free X display for it skips)."""

    name = "sway"
    # Its sessions have sway's panel, which must not show through the saver; outputs come while
    # it runs; the fourth move ends the saver; swayidle starts it.
    panel_rgb = BAR_RGB
    can_add_output = True
    pointer_in_screenshots = False
    idle_launcher = "swayidle"
    cannot = {
        "a_key_ends_it_above_an_exclusive_overlay":
            "sway 1.7 stacks the surfaces of one layer oldest on top and gives the keyboard to the "
            "oldest that asks for it exclusively; no request of a later client changes either",
    }

    def __init__(self, options):
        pointer = getattr(options, "virtual_pointer", None)
        self.virtual_pointer = pointer and os.path.abspath(pointer)

    def session(self, way, log_dir, outputs=1, bar=True, **options):
        if isinstance(outputs, int):
            outputs = TWO_OUTPUTS[:outputs]
        return Sway(outputs=outputs, log_dir=log_dir, virtual_pointer=self.virtual_pointer,
                    xwayland="force" if way == "xwayland" else "enable", bar=bar, **options)

    @staticmethod
    def moves_that_end(on_x):
        return 4


class KWinAdapter:
    """KWin headless, its input through tests/input/kwin_input.c."""

    name = "kwin"
    panel_rgb = None
    can_add_output = False
    pointer_in_screenshots = False
    idle_launcher = "swayidle"
    cannot = {}

    def __init__(self, options):
        if getattr(options, "kwin_input", None):
            os.environ["TAVOLUNE_KWIN_INPUT"] = os.path.abspath(options.kwin_input)

    def session(self, way, log_dir, outputs=1, **options):
        return KWin(outputs=outputs, log_dir=log_dir, **options)

    @staticmethod
    def moves_that_end(on_x):
        """KWin tells Xwayland where the pointer rests only with the pointer's next movement,
        which the saver must take for the resting place: there the fifth move ends it."""
        return 5 if on_x else 4


class GnomeAdapter:
    """GNOME Shell headless."""

    name = "gnome"
    panel_rgb = None
    can_add_output = False
    # GNOME draws the pointer into its screenshots on request (check_pointer_hidden_at_rest).
    pointer_in_screenshots = True
    idle_launcher = "tavolune-idle"
    cannot = {}

    def __init__(self, options):
        pass

    def session(self, way, log_dir, outputs=1):
        return GnomeShell(monitors=outputs, log_dir=log_dir)

    @staticmethod
    def moves_that_end(on_x):
        """GNOME tells Xwayland where the pointer rests as the saver's window appears."""
        return 4


class NoCompositor:
    """No session at all: the saver pointed at a WAYLAND_DISPLAY where no compositor answers."""

    name = "no_compositor"
    panel_rgb = None
    can_add_output = False
    pointer_in_screenshots = False
    idle_launcher = None
    cannot = {}

    def __init__(self, options):
        pass

    def session(self, way, log_dir, **options):
        raise HarnessError("no compositor here")


ADAPTERS = {a.name: a for a in (SwayAdapter, KWinAdapter, GnomeAdapter, NoCompositor)}
