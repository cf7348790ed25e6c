#!/usr/bin/env python3
"""The end-to-end scenarios of scenarios.py, run against tavolune.scr under Wine.

Each scenario runs through the Wine adapter (tests/support/backends.py) with a Wine prefix,
wineserver and Xvfb display of its own. The scenarios are those of scenarios.py that apply to this
backend; what differs by design, the adapter says.

Run:  wine_scenarios.py --program build/windows/tavolune.scr --backdrop assets/backdrop.bmp
      --registry-fault build/windows/tests/win32/tavolune_registry_fault.exe
      --display-change build/windows/tests/win32/tavolune_display_change.exe
      --wine-root DIR --out DIR NAME...       (--list prints the names)
"""

import functools
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import scenarios as common  # noqa: E402
from support.backends import Wine  # noqa: E402
from support.sessions import Scenario, arguments, run_named  # noqa: E402


def _table():
    # Every scenario runs once, with a window manager: Windows always has one, and without one a
    # managed Wine window stays on the screen two seconds after the program destroyed it (Wine
    # waits for a window manager to report the window mapped before it unmaps it), which a user of
    # Windows never sees. The saver takes its keys and mouse events alike either way: it is only
    # the window that lingers.
    table = {}
    for name, scenario in common.SCENARIOS.items():
        base = name.removesuffix(".openbox")
        if scenario.applies_to(Wine.name) and base not in table:
            table[base] = Scenario(base, scenario.run, scenario.screens, window_manager=True,
                                   monitors=scenario.monitors)
    return table


SCENARIOS = _table()


def main():
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--registry-fault")
    parser.add_argument("--display-change")
    parser.add_argument("--wine-root",
                        default=os.path.join(tempfile.gettempdir(), f"tavolune-wine-e2e-{os.getuid()}"))
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    backend = functools.partial(Wine, wine_root=os.path.abspath(args.wine_root),
                                registry_fault=os.path.abspath(args.registry_fault),
                                display_change=os.path.abspath(args.display_change))
    return run_named(SCENARIOS, args.names, backend, args.program, args.backdrop, args.out)


if __name__ == "__main__":
    sys.exit(main())
