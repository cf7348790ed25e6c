#!/usr/bin/env python3
"""A long run of the real saver: samples its memory, file descriptors and X resources at the start
and then every `--every` seconds for `--minutes`, and says whether they stayed flat.

    python3 tests/reliability/soak.py linux --minutes 30
    python3 tests/reliability/soak.py wine --minutes 10

The Linux program runs with its wall clock sped up (libfaketime, --clock-rate, default 720: a day
every two minutes, so the countdown changes and is redrawn many times); timers keep real time.
Not a unit test and not run by CI: it takes as long as it is asked to.
"""

import argparse
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from support.backends import NativeLinux, Wine  # noqa: E402
from support.base import PATIENCE, REPO  # noqa: E402
from support.display import Display  # noqa: E402
from support.linux import faketime_env  # noqa: E402
from support.processes import memory_kb  # noqa: E402
from support.wine import prefix_processes  # noqa: E402


def linux_program():
    return os.environ.get("TAVOLUNE_PROGRAM", os.path.join(REPO, "build", "linux", "tavolune"))


def wine_program():
    return os.environ.get("TAVOLUNE_SCR", os.path.join(REPO, "build", "windows", "tavolune.scr"))


def fd_count(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return -1


def x_resources(display, pid):
    """The X resources the program's client holds (xrestop), else the window count of the tree."""
    if shutil.which("xrestop"):
        out = display.run(["xrestop", "-display", display.name, "-b", "-m", "1"], check=False)
        # One block per client, opened by "<n> - <name> ( PID: <pid> ):"; the PID is often unknown.
        for block in re.split(r"^(?=\d+ - )", out, flags=re.M):
            header = block.split("\n", 1)[0]
            if f"PID: {pid} " in header or "tavolune" in header.lower():
                fields = dict(re.findall(r"^\s+([a-zA-Z][a-zA-Z ]*?)\s*:\s*(\S+)", block, re.M))
                return {k: fields.get(k, "?") for k in ("windows", "pixmaps", "GCs", "fonts", "cursors",
                                                        "pictures", "pixmap bytes", "total bytes")}
        # No block names the program (Wine's clients often give no name or PID): all clients summed.
        totals = {}
        for key, value in re.findall(r"^\s+(windows|pixmaps|GCs|pixmap bytes|total bytes)\s*:\s*~?(\d+)", out, re.M):
            totals[f"all clients {key}"] = totals.get(f"all clients {key}", 0) + int(value)
        if totals:
            return totals
    tree = display.run(["xwininfo", "-root", "-tree"], check=False)
    return {"windows in tree": len(re.findall(r"^\s+0x", tree, re.M))}


def wine_pids(prefix):
    """Processes of the Wine prefix: the saver (tavolune.scr) and wineserver."""
    pids = {}
    for pid, _, command in prefix_processes(prefix):
        if "tavolune.scr" in command.lower():
            pids.setdefault("tavolune.scr", pid)
        elif "wineserver" in command:
            pids.setdefault("wineserver", pid)
    return pids


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build", choices=["linux", "wine"])
    parser.add_argument("--minutes", type=float, default=30)
    parser.add_argument("--every", type=float, default=60, help="seconds between samples")
    parser.add_argument("--clock-rate", type=float, default=720, help="Linux: wall-clock speed-up")
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="tavolune-soak-")
    with Display(log_dir=home) as display:
        if args.build == "linux":
            backend = NativeLinux(linux_program(), None, home)
            backend.set_name("Soak Tester")
            saver = backend.start(display, ["/S"], "soak",
                                  extra_env=faketime_env(f"+0 x{args.clock_rate:g}"))
            pid = saver.pid
            procs = lambda: {"tavolune": pid}  # noqa: E731
        else:
            backend = Wine(wine_program(), None, home, registry_fault=None,
                           wine_root=os.path.join(tempfile.gettempdir(), f"tavolune-rel-wine-{os.getuid()}"))
            backend.set_name("Soak Tester")
            saver = backend.start(display, ["/S"], "soak")
            procs = lambda: wine_pids(backend.prefix)  # noqa: E731
        # Sampled from the settled first picture on.
        display.screenshot(window=display.wait_for_window(backend.window_name))
        samples = []
        started = time.monotonic()
        while True:
            elapsed = time.monotonic() - started
            now = {"minute": round(elapsed / 60, 1)}
            for name, p in procs().items():
                now[f"{name} RSS KiB"] = memory_kb(p)[1]
                now[f"{name} fds"] = fd_count(p)
            main_pid = pid if args.build == "linux" else procs().get("tavolune.scr", 0)
            now.update({f"X {k}": v for k, v in x_resources(display, main_pid).items()})
            samples.append(now)
            print("  ".join(f"{k}={v}" for k, v in now.items()), flush=True)
            if not saver.running():
                print("the saver ended during the soak:", saver.stderr())
                return 1
            if elapsed >= args.minutes * 60:
                break
            time.sleep(min(args.every, max(0.0, args.minutes * 60 - elapsed)))
        display.screenshot(os.path.join(home, "end.png"))
        display.key("space")
        saver.wait(PATIENCE)
        for process in backend.processes:
            process.stop()
        first, last = samples[0], samples[-1]
        print(f"\nstart -> end after {last['minute']} min (screenshot {home}/end.png):")
        for key in first:
            if key != "minute":
                print(f"  {key}: {first[key]} -> {last.get(key)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
