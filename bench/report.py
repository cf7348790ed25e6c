#!/usr/bin/env python3
"""The benchmark's report, made from the saved results alone: the tables and the targets
(results/latest.md) and the bar chart (results/latest.png), from results/latest.json.

    python3 bench/report.py [latest.json]     # exit 1 when a target is missed
"""

import os
import statistics
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import results as saved  # noqa: E402
from subjects import COLD, REPO, SUBJECTS, WAYLAND_LAYOUTS  # noqa: E402

X_SUBJECTS = [s for s in SUBJECTS if not s.wayland]
WAYLAND_SUBJECTS = [s for s in SUBJECTS if s.wayland]


def median(runs, key):
    values = [r[key] for r in runs if r.get(key) is not None]
    return statistics.median(values) if values else None


def fmt(value, digits=2, unit=""):
    if value is None:
        return "—"
    return f"{value:.{digits}f}{unit}"


def mib(kb):
    return None if kb is None else kb / 1024


def summarise(results):
    """Median of each figure per subject and screen size."""
    out = {}
    for (key, size), runs in results.items():
        figures = {k: median(runs, k) for k in runs[0] if isinstance(runs[0][k], (int, float))}
        figures["runs"] = len(runs)
        figures["helpers"] = runs[0].get("helpers", [])
        out[(key, size)] = figures
    return out


def targets(summary, sizes, scr_bytes, attempts=None):
    """(target, figures, verdict) rows; verdict is PASS, MISS or n/a when a subject is missing."""
    rows = []
    size = sizes[0]
    big = (3840, 2160) if (3840, 2160) in sizes[1:] else None

    def get(key, at=size):
        return summary.get((key, at))

    def verdict(ok):
        return "n/a" if ok is None else ("PASS" if ok else "MISS")

    def ratio(a, b):
        if a is None or b is None:
            return "—"
        return "∞" if b == 0 and a > 0 else ("1.00" if b == 0 else f"{a / b:.2f}")

    def at(where):
        return f"{where[0]} × {where[1]}"

    def rss_above(name, key, floor_key, floor_name, where, allowance_mib, floor_at=None):
        """RSS of `key` at `where` against `floor_key`'s at `floor_at` (the same size unless
        named), plus `allowance_mib`."""
        floor_at = floor_at or where
        a, b = get(key, where), get(floor_key, floor_at)
        if not a or not b:
            return
        above = (a["rss_kb"] - b["rss_kb"]) / 1024
        plus = f" + {allowance_mib} MiB" if allowance_mib else ""
        own = f"its own at {at(floor_at)}" if floor_key == key else f"{floor_name}'s"
        rows.append((f"{name}: RSS at {at(where)} ≤ {own}{plus}",
                     f"{a['rss_kb'] / 1024:.1f} MiB vs {b['rss_kb'] / 1024:.1f} MiB ({above:+.1f} MiB; peak "
                     f"{(a['rss_peak_kb'] - b['rss_peak_kb']) / 1024:+.1f} MiB)", verdict(above <= allowance_mib)))

    def first_frame(name, key, ref_key, ref_name, factor, where):
        a, b = get(key, where), get(ref_key, where)
        if not a or not b:
            return
        a, b = a.get("frame_ms"), b.get("frame_ms")
        ok = None if a is None or b is None else a <= factor * b
        rows.append((f"{name}: first frame at {at(where)} ≤ {factor} × {ref_name}'s",
                     f"{fmt(a, 0)} ms vs {fmt(b, 0)} ms (×{ratio(a, b)})", verdict(ok)))

    for key, name in (("linux", "Linux"), ("hosted", "Linux in a window")):
        if not get(key):
            rows.append((f"{name} targets", "not measured (program not built)", "n/a"))
            continue
        if get("xclock"):
            for part, what in (("xserver", "X server"), ("program", "program")):
                a, b = get(key)[f"runtime_ms_{part}"], get("xclock")[f"runtime_ms_{part}"]
                rows.append((f"{name}: idle {what} CPU ≤ xclock's",
                             f"{a:.0f} ms vs {b:.0f} ms (×{ratio(a, b)}; /proc stat: "
                             f"{get(key)['cpu_' + part]:.2f} s vs {get('xclock')['cpu_' + part]:.2f} s)",
                             verdict(a <= b)))
        for where in sizes:
            first_frame(name, key, "qtfloor", "the Qt floor", 0.6, where)
            first_frame(name, key, "xclock", "xclock", 0.7, where)
        own = get(key)
        rows.append((f"{name}: RSS at {at(size)} ≤ 8 MiB", f"{own['rss_kb'] / 1024:.1f} MiB",
                     verdict(own["rss_kb"] <= 8 * 1024)))
        if big:
            rss_above(name, key, key, name, big, 1, floor_at=size)
    win, fl = get("windows"), get("floor")
    if win and fl:
        a = win["runtime_ms_program"] + win["runtime_ms_wineserver"]
        b = fl["runtime_ms_program"] + fl["runtime_ms_wineserver"]
        rows.append(("Windows: program + wineserver CPU ≤ 1.1 × floor's",
                     f"{a:.0f} ms vs {b:.0f} ms (×{ratio(a, b)}; /proc stat: "
                     f"{win['cpu_program'] + win['cpu_wineserver']:.2f} s vs "
                     f"{fl['cpu_program'] + fl['cpu_wineserver']:.2f} s)", verdict(a <= 1.1 * b)))
        for where in sizes:
            first_frame("Windows", "windows", "floor", "the Wine floor", 1.1, where)
        for where in sizes:
            rss_above("Windows", "windows", "floor", "the Wine floor", where, 2)
    else:
        rows.append(("Windows targets", "not measured (program not built)", "n/a"))
    for key, name in (("linux", "Linux"), ("windows", "Windows")):
        s = get(key)
        if s:
            gone, gone_exit = s.get("gone_ms"), s.get("exit_ms")
            ok = None if gone is None else gone < 50
            rows.append((f"{name}: dismissal < 50 ms", f"window gone {fmt(gone, 1)} ms, exit {fmt(gone_exit, 1)} ms",
                         verdict(ok)))
    wine_keys = {s.key for s in SUBJECTS if s.wine}
    tries = [t for name, t in (attempts or {}).items() if name.split("@")[0] in wine_keys]
    if tries:
        started, timed = sum(t[0] for t in tries), sum(t[1] for t in tries)
        rows.append(("Every Wine start maps and is timed", f"{timed} of {started}",
                     verdict(timed == started)))
    if scr_bytes is not None:
        rows.append(("tavolune.scr < 500 KB", f"{scr_bytes:,} bytes ({scr_bytes / 1000:.0f} kB)",
                     verdict(scr_bytes < 500_000)))
    return rows


def layout_name(layout):
    outputs = dict(WAYLAND_LAYOUTS).get(layout)
    if not outputs:
        return layout
    return f"{len(outputs)} × {outputs[0][0]} × {outputs[0][1]}"


def wayland_targets(summary):
    """(target, figures, verdict) rows of the Wayland subjects; none when neither was measured."""
    if not any(key == "wayland" for key, _ in summary):
        return [("Wayland targets", "not measured (no run of tavolune /S on sway)", "n/a")] if \
            any(key == "wlfloor" for key, _ in summary) else []
    rows = []
    main = WAYLAND_LAYOUTS[0][0]

    def verdict(ok):
        return "n/a" if ok is None else ("PASS" if ok else "MISS")

    for layout, _ in WAYLAND_LAYOUTS:
        ours, floor = summary.get(("wayland", layout)), summary.get(("wlfloor", layout))
        if ours and floor:
            a, b = ours.get("frame_ms"), floor.get("frame_ms")
            ok = None if a is None or b is None else a <= b
            rows.append((f"Wayland: first frame on {layout_name(layout)} ≤ the Wayland floor's",
                         f"{fmt(a, 1)} ms vs {fmt(b, 1)} ms", verdict(ok)))
    for layout, _ in WAYLAND_LAYOUTS:
        ours = summary.get(("wayland", layout))
        if ours:
            rows.append((f"Wayland: RSS on {layout_name(layout)} ≤ 12 MiB",
                         f"{ours['rss_kb'] / 1024:.1f} MiB (once drawn "
                         f"{fmt(mib(ours.get('rss_drawn_kb')), 1)}, peak {ours['rss_peak_kb'] / 1024:.1f})",
                         verdict(ours["rss_kb"] <= 12 * 1024)))
    one = summary.get(("wayland", main))
    for layout, _ in WAYLAND_LAYOUTS[1:]:
        ours = summary.get(("wayland", layout))
        if one and ours:
            above = (ours["rss_kb"] - one["rss_kb"]) / 1024
            rows.append((f"Wayland: RSS on {layout_name(layout)} ≤ on {layout_name(main)} + 1 MiB",
                         f"{ours['rss_kb'] / 1024:.1f} MiB vs {one['rss_kb'] / 1024:.1f} MiB "
                         f"({above:+.1f} MiB)", verdict(above <= 1)))
    return rows


def wayland_tables(summary, meta):
    """The Wayland subjects per output layout; nothing when the file has none."""
    if not summary:
        return []
    lines = ["On headless sway (one sway per run, pixman renderer; medians; the first frame from "
             "the client's own protocol log, see README.md):", "",
             "| subject | outputs | runs | committed ms | first frame ms | surfaces drawn | "
             "RSS once drawn MiB | "
             "RSS MiB | peak RSS MiB | program CPU ms/min | sway CPU ms/min | wake-ups/s: "
             "program / sway |", "|---|---|---|---|---|---|---|---|---|---|---|---|"]
    for subject in WAYLAND_SUBJECTS:
        for layout, _ in WAYLAND_LAYOUTS:
            s = summary.get((subject.key, layout))
            if not s:
                continue
            per_min = lambda k: s[k] * 60 / s["steady_s"]  # noqa: E731
            lines.append("| " + " | ".join([
                subject.label, layout_name(layout), str(s["runs"]), fmt(s.get("commit_ms"), 1),
                fmt(s.get("frame_ms"), 1),
                fmt(s.get("surfaces"), 0), fmt(mib(s.get("rss_drawn_kb")), 1),
                fmt(mib(s["rss_kb"]), 1), fmt(mib(s["rss_peak_kb"]), 1),
                fmt(per_min("runtime_ms_program"), 1), fmt(per_min("runtime_ms_compositor"), 1),
                f"{s['wakeups_program']:.1f} / {s['wakeups_compositor']:.1f}"]) + " |")
    return lines + [""]


def markdown(summary, results, sizes, scr_bytes, meta, wayland=None):
    if wayland and not summary:
        # A run of the Wayland subjects alone: no X tables, no X targets.
        return "\n".join(
            [f"Measured {meta['date']} on {meta['machine']}: {meta['runs']} runs per subject "
             f"({meta.get('runs_4k', meta['runs'])} on 3840 × 2160), {meta['seconds']:.0f} s steady "
             f"window ({meta['seconds_4k']:.0f} s on 3840 × 2160); medians. Command: "
             f"`{meta['command']}` ({meta['wall']:.0f} s in all).", ""]
            + wayland_tables(wayland, meta)
            + ["| target | measured | verdict |", "|---|---|---|"]
            + [f"| {name} | {figures} | {verdict} |" for name, figures, verdict
               in wayland_targets(wayland)] + [""])
    main_size = sizes[0]
    lines = [f"Measured {meta['date']} on {meta['machine']}: Xvfb {main_size[0]} × {main_size[1]} × 24, one fresh "
             f"X server per run, {meta['runs']} runs per subject, {meta['seconds']:.0f} s steady window "
             f"after start-up; medians. Command: `{meta['command']}` ({meta['wall']:.0f} s in all).", ""]
    head = ("| subject | program CPU s | X server CPU s | wineserver CPU s | Wine helpers CPU s | "
            "wake-ups/s: program / X / wineserver | drawn px/s | peak RSS MiB | RSS MiB | "
            "mapped ms | first frame ms | window gone ms | exit ms |")
    lines += [head, "|" + "---|" * (head.count("|") - 1)]
    for subject in X_SUBJECTS:
        s = summary.get((subject.key, main_size))
        if not s:
            lines.append(f"| {subject.label} | not built |" + " |" * 12)
            continue
        wake = f"{s['wakeups_program']:.1f} / {s['wakeups_xserver']:.1f}" + (
            f" / {s['wakeups_wineserver']:.1f}" if subject.wine else "")
        lines.append("| " + " | ".join([
            subject.label, fmt(s["cpu_program"]), fmt(s["cpu_xserver"]),
            fmt(s["cpu_wineserver"]) if subject.wine else "—",
            fmt(s["cpu_helpers"]) if subject.wine else "—",
            wake, f"{s['drawn_px_per_s']:,.0f}", fmt(mib(s["rss_peak_kb"]), 1), fmt(mib(s["rss_kb"]), 1),
            fmt(s.get("map_ms"), 0), fmt(s.get("frame_ms"), 0),
            fmt(s.get("gone_ms"), 1), fmt(s.get("exit_ms"), 1)]) + " |")
    lines.append("")
    if scr_bytes is not None:
        lines.append(f"`tavolune.scr`: {scr_bytes:,} bytes.")
        lines.append("")
    for big in sizes[1:]:
        four_k = big == (3840, 2160)
        runs = meta.get('runs_4k', meta['runs']) if four_k else meta['runs']
        lines += [f"By screen size ({big[0]} × {big[1]}: {runs} "
                  f"runs each, {meta['seconds_4k'] if four_k else meta['seconds']:.0f} s steady window; "
                  "CPU as exact run time per minute):", "",
                  f"| subject | first frame ms at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"peak RSS MiB at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"RSS MiB at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"program CPU ms/min at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} | "
                  f"X server CPU ms/min at {main_size[0]}×{main_size[1]} | at {big[0]}×{big[1]} |",
                  "|---|---|---|---|---|---|---|---|---|---|---|"]
        for subject in X_SUBJECTS:
            a, b = summary.get((subject.key, main_size)), summary.get((subject.key, big))
            if not a or not b:
                continue
            per_min = lambda s, k: s[k] * 60 / s["steady_s"]  # noqa: E731
            lines.append("| " + " | ".join([
                subject.label, fmt(a.get("frame_ms"), 0), fmt(b.get("frame_ms"), 0),
                fmt(mib(a["rss_peak_kb"]), 1), fmt(mib(b["rss_peak_kb"]), 1),
                fmt(mib(a["rss_kb"]), 1), fmt(mib(b["rss_kb"]), 1),
                fmt(per_min(a, "runtime_ms_program"), 1), fmt(per_min(b, "runtime_ms_program"), 1),
                fmt(per_min(a, "runtime_ms_xserver"), 1), fmt(per_min(b, "runtime_ms_xserver"), 1)]) + " |")
        lines.append("")
        for floor_key, floor_name, keys in (("qtfloor", "the Qt floor",
                                             ("linux", "hosted", "qttext", "xprobe")),
                                            ("floor", "the Wine floor", ("windows", "probe"))):
            floor = (summary.get((floor_key, main_size)), summary.get((floor_key, big)))
            if not all(floor):
                continue
            above = []
            for key in keys:
                a, b = summary.get((key, main_size)), summary.get((key, big))
                if a and b:
                    label = next(s.label for s in SUBJECTS if s.key == key)
                    above.append(f"{label} {mib(a['rss_kb'] - floor[0]['rss_kb']):+.1f} MiB at "
                                 f"{main_size[0]}×{main_size[1]} and {mib(b['rss_kb'] - floor[1]['rss_kb']):+.1f} MiB "
                                 f"at {big[0]}×{big[1]} (peak {mib(a['rss_peak_kb'] - floor[0]['rss_peak_kb']):+.1f} / "
                                 f"{mib(b['rss_peak_kb'] - floor[1]['rss_peak_kb']):+.1f} MiB)")
            if above:
                lines += [f"RSS above {floor_name}: " + "; ".join(above) + ".", ""]
    lines += where_the_rest_goes(summary, main_size)
    lines += wine_starts(summary, sizes)
    lines += stretch_times(meta.get("stretch_timing"))
    lines += wayland_tables(wayland or {}, meta)
    lines += ["| target | measured | verdict |", "|---|---|---|"]
    for name, figures, verdict in (targets(summary, sizes, scr_bytes, meta.get("attempts"))
                                   + wayland_targets(wayland or {})):
        lines.append(f"| {name} | {figures} | {verdict} |")
    lines.append("")
    if any(k == "probe" for k, _ in summary):
        lines += ["The stretch probe (`bench/stretch_probe.c`) paints the other way: no back buffer, "
                  "each paint stretches the 640 × 480 backdrop onto the damaged area only.", ""]
    helpers = sorted({h for (k, _), s in summary.items() for h in s.get("helpers", [])})
    if helpers:
        lines.append("Wine helpers counted apart from the program: " + ", ".join(helpers) + ".")
        lines.append("")
    return "\n".join(lines)


def wine_starts(summary, sizes):
    """The Wine subjects' start-ups, warm and cold, and Wine's session start apart: what a cold
    floor takes beyond a warm one."""
    wine = [s for s in SUBJECTS if s.wine and not s.cold]
    if not any((s.key, size) in summary and (s.key + COLD, size) in summary
               for s in wine for size in sizes):
        return []
    lines = ["Wine start-ups, warm (Wine's session up: one wineserver and X server kept for the "
             "warm runs of a size) and cold (everything of the prefix ended before, a fresh X "
             "server); Wine's session start is the cold floor's first frame less the warm one's, "
             "and a subject's own cold start is its cold first frame less that (medians, ms):", "",
             "| subject | screen | mapped warm | first frame warm | mapped cold | first frame cold "
             "| Wine's session start | own start, cold |",
             "|---|---|---|---|---|---|---|---|"]
    for size in sizes:
        floor_warm, floor_cold = summary.get(("floor", size)), summary.get(("floor" + COLD, size))
        session = (floor_cold["frame_ms"] - floor_warm["frame_ms"]
                   if floor_warm and floor_cold and floor_warm.get("frame_ms") is not None
                   and floor_cold.get("frame_ms") is not None else None)
        for s in wine:
            w, c = summary.get((s.key, size), {}), summary.get((s.key + COLD, size), {})
            if not w and not c:
                continue
            own = (c["frame_ms"] - session if session is not None and c.get("frame_ms") is not None
                   else None)
            lines.append(f"| {s.label} | {size[0]}×{size[1]} | {fmt(w.get('map_ms'), 0)} | "
                         f"{fmt(w.get('frame_ms'), 0)} | {fmt(c.get('map_ms'), 0)} | "
                         f"{fmt(c.get('frame_ms'), 0)} | {fmt(session, 0)} | {fmt(own, 0)} |")
    return lines + [""]


def stretch_times(timing):
    """The Windows program's stretch by itself (bench/stretch_timing.cpp) under Wine."""
    if not timing:
        return []
    lines = ["The Windows program's stretch of the backdrop by itself (`bench/stretch_timing.cpp`: "
             "the code of `platform/picture/`, a native Windows program under Wine, no GDI; the "
             "whole screen band by band, 15 times):", "",
             "| screen | median ms | fastest ms |", "|---|---|---|"]
    for size, (median_ms, fastest_ms) in timing.items():
        lines.append(f"| {size.replace('x', '×')} | {median_ms:.1f} | {fastest_ms:.1f} |")
    return lines + [""]


def where_the_rest_goes(summary, size):
    """The Linux program's start-up taken apart by the subjects that differ by one part each."""
    floor, text, ours, probe = (summary.get((k, size)) for k in ("qtfloor", "qttext", "linux", "xprobe"))
    if not (floor and text and ours):
        return []
    figures = ("frame_ms", "start_cpu_ms_program", "start_cpu_ms_xserver", "rss_kb")

    def row(name, how, a, b=None):
        cells = []
        for key in figures:
            va, vb = a.get(key), (b.get(key) if b else 0)
            if va is None or vb is None:
                cells.append("—")
                continue
            value = va - vb
            cells.append(f"{'+' if b else ''}{value / 1024:.1f}" if key == "rss_kb" else
                         f"{'+' if b else ''}{value:.1f}")
        return f"| {name} | {how} | " + " | ".join(cells) + " |"

    lines = [f"Where the Linux program's start-up goes at {size[0]} × {size[1]} (medians; a part is "
             "the difference between two subjects that differ by it):", "",
             "| part | measured as | first frame ms | program CPU ms | X server CPU ms | RSS MiB |",
             "|---|---|---|---|---|---|",
             row("Qt's own start and a full-screen window", "the Qt floor", floor),
             row("fonts and the two text lines", "Qt floor + text − Qt floor", text, floor),
             row("the picture, the settings, the rest of the saver", "tavolune − Qt floor + text",
                 ours, text),
             row("all of it", "tavolune", ours)]
    if probe:
        lines.append(row("a saver without a toolkit", "the no-toolkit probe", probe))
    return lines + [""]


def chart(summary, sizes, path):
    """A bar chart, one panel per figure, drawn with ImageMagick primitives."""
    size = sizes[0]
    # (title, figure, scale, screen size, which subjects: None all, True Wine's, False the others)
    panels = [("program CPU in the steady window (ms)", "runtime_ms_program", 1, size, None),
              ("X server CPU in the steady window (ms)", "runtime_ms_xserver", 1, size, None),
              ("wineserver CPU in the steady window (ms)", "runtime_ms_wineserver", 1, size, True),
              ("window gone after key (ms)", "gone_ms", 1, size, None),
              ("first frame after exec (ms), Linux", "frame_ms", 1, size, False),
              ("first frame after exec (ms), Wine", "frame_ms", 1, size, True),
              (f"RSS at the end of the steady window (MiB), {size[0]}x{size[1]}", "rss_kb", 1 / 1024, size, None)]
    panels += [(f"RSS at the end of the steady window (MiB), {big[0]}x{big[1]}", "rss_kb", 1 / 1024, big, None)
               for big in sizes[1:]]
    colours = {"linux": "#3b7dd8", "hosted": "#6f9fe0", "qtfloor": "#8a96c8", "qttext": "#a9b3d8", "xprobe": "#7fb0a0",
               "xclock": "#9aa5b1",
               "windows": "#d8843b", "floor": "#b1a59a", "probe": "#8fb37a"}
    colours.update({s.key: colours[s.base] for s in SUBJECTS if s.cold})
    present = [s for s in X_SUBJECTS if (s.key, size) in summary]
    rows = max(len([s for s in present if wine is None or s.wine == wine]) for *_, wine in panels)
    pw, ph, left, bar_h, gap = 600, 40 + 30 * rows, 230, 20, 10
    cols = 2
    width, height = pw * cols + 20, 60 + ((len(panels) + 1) // cols) * (ph + 20)
    mvg = ["font-size 13", "fill '#222222'",
           f"text 20,30 'Tavolune benchmark, {size[0]}x{size[1]} unless named: medians (shorter is cheaper)'"]
    for i, (title, key, scale, where, wine) in enumerate(panels):
        ox, oy = 10 + (i % cols) * pw, 50 + (i // cols) * (ph + 20)
        mvg += ["fill '#f4f4f4'", f"rectangle {ox},{oy} {ox + pw - 10},{oy + ph}",
                "fill '#222222'", f"text {ox + 8},{oy + 18} '{title}'"]
        values = [(s, summary.get((s.key, where), {}).get(key))
                  for s in present if wine is None or s.wine == wine]
        top = max([v * scale for _, v in values if v is not None] + [1e-9])
        for j, (s, v) in enumerate(values):
            y = oy + 30 + j * (bar_h + gap // 2)
            mvg += ["fill '#222222'", f"text {ox + 8},{y + 15} '{s.label}'"]
            if v is None:
                mvg.append(f"text {ox + left},{y + 15} '—'")
                continue
            length = int((pw - left - 90) * (v * scale) / top)
            mvg += [f"fill '{colours[s.key]}'", f"rectangle {ox + left},{y} {ox + left + max(length, 1)},{y + bar_h}",
                    "fill '#222222'", f"text {ox + left + max(length, 1) + 6},{y + 15} '{v * scale:.2f}'"]
    # The primitives go in as one argument: ImageMagick's default policy refuses "@file".
    primitives = "\n".join(mvg).replace("—", "-")
    for font in (["-font", "DejaVu-Sans"], []):  # the default font when DejaVu is missing
        done = subprocess.run(["convert", "-size", f"{width}x{height}", "xc:white", *font,
                               "-draw", primitives, path], stderr=subprocess.DEVNULL, check=False)
        if done.returncode == 0:
            return
    raise RuntimeError("convert could not draw the chart")


def write(path=saved.LATEST):
    """Reads the saved results at `path`, writes latest.md and latest.png beside it, prints the
    tables; 1 when a target is missed."""
    runs, meta = saved.load(path)
    sizes = meta["sizes"]
    summary = summarise(runs)
    wayland = summarise(saved.load_wayland(path))
    text = markdown(summary, runs, sizes, meta.get("scr_bytes"), meta, wayland)
    folder = os.path.dirname(os.path.abspath(path))
    with open(os.path.join(folder, "latest.md"), "w") as f:
        f.write(text)
    if summary:
        chart(summary, sizes, os.path.join(folder, "latest.png"))
    print()
    print(text)
    print(f"written: {os.path.relpath(folder, REPO)}/latest.md, latest.png from latest.json")
    rows = (targets(summary, sizes, meta.get("scr_bytes"), meta.get("attempts"))
            + wayland_targets(wayland))
    return 0 if all(v != "MISS" for _, _, v in rows) else 1


if __name__ == "__main__":
    sys.exit(write(*sys.argv[1:2]))
