"""The user a desktop session of the tests runs as: compositors and the X11 saver daemon refuse
root, and a session bus lets in only its owner. As root, a user made for the test (a unique name, a
home in the test's work folder, its own runtime folder of mode 700, a password when asked for),
removed with whatever of it still runs; otherwise the user running the test, with a home and
runtime folder of the test's own and no password the test knows."""

import os
import pwd
import re
import subprocess

from support.base import HarnessError
from support.processes import alive, kill_all

USER_PREFIX = "tvtest"


def remove_stale_users():
    """Users that a test run made and could not remove (it was killed): their names carry the pid
    of that run, which is gone."""
    for entry in pwd.getpwall():
        found = re.fullmatch(re.escape(USER_PREFIX) + r"(\d+)", entry.pw_name)
        if found and not alive(int(found.group(1))):
            subprocess.run(["userdel", entry.pw_name], capture_output=True)


class SessionUser:
    """With `password`, the user made as root gets a password of its own (`password`, lower case:
    PAM refused upper case once), for a dialog that asks for it; otherwise `password` is None."""

    def __init__(self, work_dir, password=False):
        self.work_dir = work_dir
        self.home = os.path.join(work_dir, "home")
        self.runtime_dir = os.path.join(work_dir, "runtime")
        self.wants_password = password
        self.password = None
        self.name = None
        self.uid, self.gid = os.getuid(), os.getgid()

    def __enter__(self):
        os.makedirs(self.home, exist_ok=True)
        os.makedirs(self.runtime_dir, exist_ok=True)
        if os.getuid() == 0:
            remove_stale_users()
            self.name = f"{USER_PREFIX}{os.getpid()}"
            made = subprocess.run(["useradd", "--home-dir", self.home, "--no-create-home",
                                   "--shell", "/bin/sh", "--user-group", self.name],
                                  capture_output=True, text=True)
            if made.returncode != 0:
                raise HarnessError(f"useradd {self.name} failed: {made.stderr.strip()}")
            entry = pwd.getpwnam(self.name)
            self.uid, self.gid = entry.pw_uid, entry.pw_gid
            if self.wants_password:
                password = "saver-test-" + os.urandom(4).hex()
                given = subprocess.run(["chpasswd"], input=f"{self.name}:{password}\n",
                                       capture_output=True, text=True)
                if given.returncode != 0:
                    self.__exit__()
                    raise HarnessError(f"chpasswd {self.name} failed: {given.stderr.strip()}")
                self.password = password
            # The work folder is root's: the user must reach its home and runtime folder in it.
            os.chmod(self.work_dir, 0o755)
            for folder in (self.home, self.runtime_dir):
                os.chown(folder, self.uid, self.gid)
        os.chmod(self.home, 0o700)
        os.chmod(self.runtime_dir, 0o700)
        return self

    def __exit__(self, *exc):
        if not self.name:
            return
        # Whatever of the user's still runs goes first: userdel refuses else.
        kill_all(self.processes())
        removed = subprocess.run(["userdel", self.name], capture_output=True, text=True)
        if removed.returncode != 0:
            print(f"could not remove the test user {self.name}: {removed.stderr.strip()}")

    def processes(self, as_itself_too=False):
        """The pids of every process the user runs. None when the test runs as itself, as it does
        not know them apart from its own, unless `as_itself_too`: then every process of the
        test's user."""
        if not self.name and not as_itself_too:
            return []
        found = []
        for entry in os.listdir("/proc"):
            if entry.isdigit():
                try:
                    if os.stat(f"/proc/{entry}").st_uid == self.uid:
                        found.append(int(entry))
                except FileNotFoundError:
                    pass
        return found

    def give(self, path):
        """Makes `path` the user's."""
        if self.name:
            os.chown(path, self.uid, self.gid)

    def make_file(self, path, text, mode=0o644):
        """`path` with `text`, the user's, and so are the folders made for it in its home."""
        os.makedirs(os.path.dirname(path), exist_ok=True)
        folder = os.path.dirname(path)
        while self.name and folder.startswith(self.home) and folder != self.home:
            self.give(folder)
            folder = os.path.dirname(folder)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        self.give(path)

    def base_env(self):
        return {"HOME": self.home, "XDG_RUNTIME_DIR": self.runtime_dir, "LC_ALL": "C.UTF-8",
                "PATH": "/usr/local/bin:/usr/bin:/bin", "USER": self.name or "",
                "XDG_CONFIG_HOME": os.path.join(self.home, ".config"),
                "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
                "XDG_DATA_HOME": os.path.join(self.home, ".local", "share")}

    def argv(self, argv, env):
        """`argv` run as the user with exactly the environment `env` (su and sudo keep too much)."""
        clean = ["env", "-i", *[f"{k}={v}" for k, v in env.items()], *argv]
        if not self.name:
            return clean
        return ["setpriv", f"--reuid={self.uid}", f"--regid={self.gid}", "--init-groups",
                "--", *clean]
