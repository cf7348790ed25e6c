"""Processes: a program started by a test (`Process`, its output kept in files), and
those a test did not start itself but must see end (a daemon's savers), read from /proc."""

import os
import signal
import subprocess

from support.base import PATIENCE, HarnessError, wait_until


class Process:
    """A program started by a test; its standard output and error are kept in two files."""

    def __init__(self, argv, env, log_dir, label):
        self.argv = argv
        self.stdout_path = os.path.join(log_dir, f"{label}.stdout")
        self.stderr_path = os.path.join(log_dir, f"{label}.stderr")
        self._stdout = open(self.stdout_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        self.popen = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                                      stdout=self._stdout, stderr=self._stderr,
                                      start_new_session=True)

    @property
    def pid(self):
        return self.popen.pid

    def running(self):
        return self.popen.poll() is None

    def wait(self, timeout):
        """The exit code; fails when the process is still running after `timeout` seconds."""
        try:
            return self.popen.wait(timeout)
        except subprocess.TimeoutExpired as error:
            raise HarnessError(f"{self.argv} still runs after {timeout} s") from error

    def signal(self, number):
        self.popen.send_signal(number)

    def stdout(self):
        with open(self.stdout_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stderr(self):
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stop(self):
        if self.running():
            try:
                os.killpg(self.popen.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.popen.wait(PATIENCE)  # as long as any state: see Display.close
        self._stdout.close()
        self._stderr.close()


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def session_members(session):
    """The processes of the session `session` (a daemon started in a session of its own, and all
    it started)."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (FileNotFoundError, ProcessLookupError):
            continue
        if int(fields[3]) == session and fields[0] != "Z":
            members.append(int(entry))
    return members


def command_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except FileNotFoundError:
        return None


def kill_all(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    wait_until("the killed processes to go", lambda: not any(alive(p) for p in pids))


def memory_kb(pid):
    """(peak RSS, RSS) of a process in KiB, (None, None) once it is gone."""
    found = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key = line.split(":")[0]
                if key in ("VmHWM", "VmRSS"):
                    found[key] = int(line.split()[1])
    except OSError:
        return None, None
    return found.get("VmHWM"), found.get("VmRSS")
