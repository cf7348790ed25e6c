"""Running end-to-end scenarios: a `Scenario` is a user's session with the program, run through a
backend adapter (support.backends) on virtual displays of its own; `Session` is what a scenario
holds while it runs (its backend, where its screenshots go, and the steps every scenario takes:
start the saver and see it up, see it still up, see it gone); `run_named` runs a table of them."""

import argparse
import os
import re
import shutil
import tempfile
import time
import traceback

from support.base import PATIENCE, SKIPPED, Failure, HarnessError, Skipped, check, wait_until
from support.display import Display
from support.pixels import countdown_band


class Session:
    """One scenario's backend and displays, and what it looks for on them."""

    def __init__(self, backend, out_dir, name):
        self.backend, self.out_dir, self.name = backend, out_dir, name
        self.shots = 0

    def save(self, image, what):
        self.shots += 1
        path = os.path.join(self.out_dir, f"{self.name}.{self.shots}.{what}.png")
        image.save_png(path)
        return path

    def start_saver(self, display, args=("/S",), label="saver", clock=None):
        """Starts the saver and waits until its window is mapped, painted and settled, with the
        keyboard focus; returns the process (its window in `process.window`) and the screenshot."""
        process = self.backend.start(display, list(args), label, clock=clock)
        try:
            window = self.saver_window(display)
            process.window = window

            def painted():
                image = display.screenshot(window=window)
                return image if countdown_band(image) else None

            image = wait_until("the saver's first paint", painted, interval=0.05)
            self.wait_for_keys(display)
        except HarnessError as error:
            raise Failure(f"{error}; {diagnosis(display, process, self.backend.window_name)}")
        return process, image

    def saver_window(self, display):
        """The saver's own window once it is mapped: on a display of several monitors the
        program's covers carry its name too, and the saver's window is the one over the primary
        monitor."""
        name = self.backend.window_name
        first = display.wait_for_window(name)
        primary = next((m for m in display.initial_monitors if m.primary), None)
        if primary is None:
            return first

        def over_primary():
            for window in display.visible_windows(name):
                left, top, width, height = display.window_geometry(window)
                if (left, top, left + width, top + height) == primary.box:
                    return window
            return None
        return wait_until("the saver's window over the primary monitor", over_primary)

    def wait_for_keys(self, display):
        """Waits until keys pressed next go to one of the program's windows: the saver's, or a
        cover's with the pointer over it when the focus follows the pointer (the saver's window
        holds the keyboard then)."""
        name = self.backend.window_name
        with display.watcher() as x:
            wait_until("the keyboard focus in the saver's windows",
                       lambda: any(x.focus_within(w) for w in display.visible_windows(name)))

    def expect_up(self, display, process, why):
        # After a round trip the program has handled everything sent to it before; had that ended
        # it, its window would be gone by then.
        window = getattr(process, "window", None) or next(
            iter(display.visible_windows(self.backend.window_name)), None)
        try:
            if window is not None:
                display.round_trip(window)
        except HarnessError:
            pass  # the checks say what happened
        check(process.running(), f"the program ended {why}; stderr: {process.stderr()!r}")
        check(display.visible_windows(self.backend.window_name), f"its window vanished {why}")

    def expect_ended(self, display, process, why, timeout=PATIENCE):
        try:
            code = process.wait(timeout)
        except HarnessError:
            raise Failure(f"the program still runs {why}")
        check(code == 0, f"exit code {code} {why}; stderr: {process.stderr()!r}")
        check(not display.visible_windows(self.backend.window_name), f"a window stays {why}")
        return code


def diagnosis(display, process, window_name):
    """What a failed wait for a window named `window_name` (a regular expression) saw: the
    program's state and the display's windows of that name."""
    state = "running" if process.running() else f"ended with {process.popen.returncode}"
    search = display.run(["xdotool", "search", "--name", window_name], check=False).split()
    tree = display.run(["xwininfo", "-root", "-tree"], check=False)
    quoted = re.compile('"' + window_name.removeprefix("^").removesuffix("$") + '"')
    lines = [line.strip() for line in tree.splitlines() if quoted.search(line)]
    wm = display.wm_process
    if wm is not None:
        wm_state = "running" if wm.poll() is None else f"ended with {wm.returncode}"
        status = open(f"/proc/{wm.pid}/stat").read().split()[2] if wm.poll() is None else "-"
        state += f"; openbox {wm_state} (state {status})"
    return (f"the program is {state} on {display.name}, stderr {process.stderr()!r}; "
            f"xdotool finds {search}; windows: {lines}")


class Scenario:
    """A scenario: `run(session, display)` (with several `screens`, `run(session, displays)`).

    `screens`: the size of each display the scenario runs on (one of 1024 × 768 when not given);
    with `monitors`, one display split into those monitors, as large as they need when `screens`
    does not say. `window_manager`: openbox runs on the display. `backends`: the names of the
    adapters it applies to (None: every one). `suite`: the name its screenshots are filed under
    and its script lists it by (`--suite`); None: the backend's name."""

    def __init__(self, name, run, screens=None, window_manager=False, backends=None, monitors=(),
                 suite=None):
        if screens is None and monitors:
            screens = ((max(m.left + m.width for m in monitors),
                        max(m.top + m.height for m in monitors)),)
        elif screens is None:
            screens = ((1024, 768),)
        self.name, self.run, self.screens, self.window_manager = name, run, screens, window_manager
        self.monitors = tuple(monitors)
        self.backends = backends  # None: every backend
        self.suite = suite

    def applies_to(self, backend_name):
        return self.backends is None or backend_name in self.backends


def table_for(scenarios, backend_class, suite=None):
    """The scenarios of the table `scenarios` (name: Scenario) that apply to the backend and belong
    to `suite`. For a backend that runs only under a window manager each runs once, with openbox,
    under its name without ".openbox"."""
    table = {}
    for name, scenario in scenarios.items():
        if not scenario.applies_to(backend_class.name) or scenario.suite != suite:
            continue
        if not backend_class.always_window_manager:
            table[name] = scenario
            continue
        base = name.removesuffix(".openbox")
        if base not in table:
            table[base] = Scenario(base, scenario.run, scenario.screens, window_manager=True,
                                   backends=scenario.backends, monitors=scenario.monitors,
                                   suite=scenario.suite)
    return table


def run_scenario(scenario, backend_class, program, backdrop, out_dir, keep_failed=False):
    work_dir = tempfile.mkdtemp(prefix=f"tavolune-{scenario.name}-")
    passed = False
    try:
        backend = backend_class(program, backdrop, work_dir)
        session = Session(backend, out_dir, f"{scenario.suite or backend.name}.{scenario.name}")
        displays = []
        try:
            for width, height in scenario.screens:
                display = Display(width, height, scenario.window_manager,
                                  log_dir=os.path.join(work_dir), monitors=scenario.monitors)
                displays.append(display.__enter__())
            if len(displays) == 1:
                scenario.run(session, displays[0])
            else:
                scenario.run(session, displays)
            passed = True
        finally:
            for process in backend.processes:
                process.stop()
            for display in displays:
                display.close()
    finally:
        if passed or not keep_failed:
            shutil.rmtree(work_dir, ignore_errors=True)
        else:
            print(f"logs of the failed run are in {work_dir}")


def run_named(scenarios, names, backend_class, program, backdrop, out_dir, keep_failed=False):
    """Runs the scenarios named (all of `scenarios` when none is), printing PASS or FAIL for each;
    the exit code: 1 when any failed."""
    os.makedirs(out_dir, exist_ok=True)
    status = run_each(names or list(scenarios), lambda name: run_scenario(
        scenarios[name], backend_class, os.path.abspath(program),
        backdrop and os.path.abspath(backdrop), out_dir, keep_failed))
    print(f"screenshots in {out_dir}")
    return status


def run_each(names, run):
    """Calls `run(name)` for each of `names`, printing PASS and the time it took, SKIP and why, or
    FAIL and why; the exit code: 1 when any failed, SKIPPED when all were skipped."""
    failed = skipped = 0
    for name in names:
        started = time.monotonic()
        try:
            run(name)
            print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
        except Skipped as reason:
            skipped += 1
            print(f"SKIP {name}: {reason}")
        except (Failure, HarnessError) as error:
            failed += 1
            print(f"FAIL {name}: {error}")
            traceback.print_exc()
    if failed:
        return 1
    return SKIPPED if names and skipped == len(names) else 0


def arguments(description, out_folder="tavolune-e2e"):
    """The command line of a scenario script: --program, --backdrop, --out (screenshots), --list
    (print the names) and the names of the scenarios to run; a script adds its own."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--program")
    parser.add_argument("--backdrop")
    parser.add_argument("--out", default=os.path.join(tempfile.gettempdir(), out_folder))
    parser.add_argument("--list", action="store_true")
    parser.add_argument("names", nargs="*")
    return parser
