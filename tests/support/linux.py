"""The Linux program's private world: a home of the test's own that holds the settings file and
the single-instance lock, so that no other copy running on the machine (a test's, the user's)
makes it end at once as a second instance and the user's own settings are neither read nor
touched; and libfaketime, which sets the wall clock of a run."""

import glob
import os

from support import settings_file


class LinuxHome:
    """A private home at `path`: the settings under `config/` (XDG_CONFIG_HOME), the lock under
    `runtime/` (XDG_RUNTIME_DIR)."""

    def __init__(self, path):
        self.path = path
        self.config_home = os.path.join(path, "config")
        self.runtime_dir = os.path.join(path, "runtime")
        self.settings_file = os.path.join(self.config_home, "tavolune", "settings.ini")

    def env(self):
        """The environment that points the program here (the lock's folder made, private). It
        names a session bus that is not there: with none named, a program that asks for the bus
        on an X display starts one of its own (dbus-launch's autolaunch, where dbus-x11 is
        installed), which then writes its files among the program's and outlives the program."""
        os.makedirs(self.runtime_dir, mode=0o700, exist_ok=True)
        os.chmod(self.runtime_dir, 0o700)
        return {"HOME": self.path, "XDG_CONFIG_HOME": self.config_home,
                "XDG_RUNTIME_DIR": self.runtime_dir, "LC_ALL": "C.UTF-8",
                "DBUS_SESSION_BUS_ADDRESS": "unix:path=" + os.path.join(self.path, "no-session-bus")}

    def write_settings(self, data):
        """Puts `data` (bytes) where the program reads its settings."""
        return settings_file.write(self.settings_file, data)

    def write_name(self, name):
        """A settings file that holds `name` (str or bytes), escaped as the file escapes."""
        return settings_file.write_name(self.settings_file, name)

    def stored_name(self):
        """The stored name's bytes, or None when none is stored."""
        return settings_file.read_name(self.settings_file)


def faketime_library():
    """The path of libfaketime (Debian's faketime package), or None when it is not installed."""
    found = sorted(glob.glob("/usr/lib/*/faketime/libfaketime.so.1"))
    return found[0] if found else None


def faketime_env(fake_time=None, timestamp_file=None):
    """The environment that fakes the wall clock of a native program: `fake_time` is a libfaketime
    time ("+3600", "@2040-01-01 00:00:00", "+0 x720"); with `timestamp_file` it is read from that
    file on every clock call, so a test can move the clock while the program runs (a local time
    "YYYY-MM-DD hh:mm:ss" there makes the clock stand at it). Monotonic clocks stay real so that
    timers keep their pace."""
    env = {"LD_PRELOAD": faketime_library() or "libfaketime.so.1",
           "FAKETIME_DONT_FAKE_MONOTONIC": "1"}
    if timestamp_file:
        env.update({"FAKETIME_TIMESTAMP_FILE": timestamp_file, "FAKETIME_NO_CACHE": "1"})
    else:
        env["FAKETIME"] = fake_time
    return env
