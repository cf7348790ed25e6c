#!/usr/bin/env python3
"""The end-to-end scenarios of scenarios.py, run against tavolune.scr under Wine.

Each scenario runs through the Wine adapter (tests/support/backends.py) with a Wine prefix,
wineserver and Xvfb display of its own. The scenarios are those of scenarios.py that apply to this
backend; what differs by design, the adapter says.

Run:  wine_scenarios.py --program build/windows/tavolune.scr --backdrop assets/backdrop.bmp
      --registry-fault build/windows/tests/win32/tavolune_registry_fault.exe
      --display-change build/windows/tests/win32/tavolune_display_change.exe
      --accessible-names build/windows/tests/win32/tavolune_accessible_names.exe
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
from support.sessions import arguments, run_named, table_for  # noqa: E402


# Every scenario runs once, with a window manager (the adapter says why). The saver takes its keys
# and mouse events alike either way.
SCENARIOS = table_for(common.SCENARIOS, Wine)


def main():
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--registry-fault")
    parser.add_argument("--display-change")
    parser.add_argument("--accessible-names")
    parser.add_argument("--wine-root",
                        default=os.path.join(tempfile.gettempdir(), f"tavolune-wine-e2e-{os.getuid()}"))
    args = parser.parse_args()
    if args.list:
        print("\n".join(SCENARIOS))
        return 0
    backend = functools.partial(Wine, wine_root=os.path.abspath(args.wine_root),
                                registry_fault=os.path.abspath(args.registry_fault),
                                display_change=os.path.abspath(args.display_change),
                                accessible_names=os.path.abspath(args.accessible_names))
    return run_named(SCENARIOS, args.names, backend, args.program, args.backdrop, args.out)


if __name__ == "__main__":
    sys.exit(main())
