"""The saved results, results/latest.json: what the measuring writes and the report reads.

{"meta": {...}, "runs": {"<subject key>@<W>x<H>": [one dict of raw figures per run, ...]},
 "wayland": {"<subject key>@<layout>": [...]}}

A Wayland subject's runs are under "wayland", per output layout (subjects.WAYLAND_LAYOUTS: "1920x1080",
"3840x2160", "2x1920x1080"); a file without them has no Wayland figures.

"meta" describes the run and the machine: date, machine, command, runs, seconds, seconds_4k,
runs_4k, sizes (the first the main one), wall (s), scr_bytes (the Windows program's size),
attempts ({"<key>@<W>x<H>": [started, timed]}) and stretch_timing ({"WxH": [median ms, fastest
ms]}). A file from before a field existed lacks it, and the report leaves out what needs it.
"""

import json
import os

RESULTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "results")
LATEST = os.path.join(RESULTS, "latest.json")


def save(runs, meta, path=LATEST, wayland=None):
    """`runs`: {(subject key, (width, height)): [figures of each run]}; `wayland`: {(subject key,
    layout name): [figures of each run]}."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        json.dump({"meta": meta, "runs": {f"{k}@{w}x{h}": v for (k, (w, h)), v in runs.items()},
                   "wayland": {f"{k}@{layout}": v for (k, layout), v in (wayland or {}).items()}},
                  f, indent=1)


def load(path=LATEST):
    """(runs, meta) as `save` took them; sizes as tuples, and derived from the runs when the
    file does not name them."""
    with open(path) as f:
        saved = json.load(f)
    runs = {}
    for name, figures in saved["runs"].items():
        key, size = name.split("@")
        width, height = (int(v) for v in size.split("x"))
        runs[(key, (width, height))] = figures
    meta = saved["meta"]
    meta["sizes"] = [tuple(s) for s in meta.get("sizes") or
                     sorted({size for _, size in runs}, key=lambda s: s[0] * s[1])]
    return runs, meta


def load_wayland(path=LATEST):
    """{(subject key, layout name): [figures of each run]} of the Wayland subjects; empty for a
    file from before they were measured."""
    with open(path) as f:
        saved = json.load(f)
    return {tuple(name.split("@", 1)): figures
            for name, figures in saved.get("wayland", {}).items()}
