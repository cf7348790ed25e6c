"""Wine for the tests and the benchmark: the environment of a prefix, commands run to their end,
the 32-bit template prefix made once per test run and the cheap copies each test gets, the
prefix's wineserver, and the processes that run in a prefix.

A wineserver ends by itself a few seconds after its last program, and a program that connects
while it shuts down fails ("wine client error:0: recvmsg: Connection reset by peer"). So every
prefix that runs more than one program keeps its server from before its first program to after
its last (`wineserver -p`), and ends it itself (`start_server`, `stop_server`); between programs
no server is ever left to end on its own."""

import fcntl
import os
import re
import shutil
import subprocess
import tempfile

from support.base import PATIENCE, HarnessError, wait_until
from support.registry import reg_file

# No Mono or Gecko installer prompts: no program run here needs either.
NO_INSTALLER_PROMPTS = "mscoree,mshtml="


def wine_env(prefix, display=None, arch=None, dll_overrides=NO_INSTALLER_PROMPTS):
    """The environment of a Wine command in `prefix`, on `display` (none: no display at all).
    The caller's WINEARCH stays out unless `arch` names one: Wine refuses a prefix of the other
    kind, and the tests also run in prefixes they did not make (a 64-bit one with the program
    installed)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "WINEARCH")}
    env.update({"WINEPREFIX": prefix, "WINEDEBUG": "-all", "WINEDLLOVERRIDES": dll_overrides,
                "LC_ALL": "C.UTF-8"})
    if arch:
        env["WINEARCH"] = arch
    if display:
        env["DISPLAY"] = display
    return env


# A Wine command may first start Wine's services, one after the other; making a prefix (wineboot)
# runs a dozen such starts; a server told to end writes the registry to disk before it exits.
COMMAND_PATIENCE = 3 * PATIENCE
BOOT_PATIENCE = 15 * PATIENCE
SERVER_END_PATIENCE = 6 * PATIENCE


def run_quietly(argv, env, timeout=COMMAND_PATIENCE):
    """Runs a Wine command to its end; (exit code, stdout, stderr). Its output goes through files:
    the Wine services it starts inherit its handles and would hold a pipe open."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        code = subprocess.run(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                              timeout=timeout).returncode
        out.seek(0)
        err.seek(0)
        return (code, out.read().decode(errors="replace"), err.read().decode(errors="replace"))


def prefix_architecture(prefix):
    """The architecture a prefix was made for ("win32", "win64"), None when it has no registry."""
    try:
        with open(os.path.join(prefix, "system.reg"), errors="replace") as f:
            for line in f:
                if line.startswith("#arch="):
                    return line.strip()[len("#arch="):]
    except FileNotFoundError:
        return None
    return "unknown"


def start_server(env):
    """Starts the prefix's wineserver to stay until stop_server. A server still running there
    (or still ending) is a fault of whoever left it: this fails rather than share it."""
    # It outlives this call: it keeps no pipe of the test's open.
    code = subprocess.run(["wineserver", "-p"], env=env, timeout=PATIENCE, stdin=subprocess.DEVNULL,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    if code != 0:
        raise HarnessError(f"the wineserver of {env['WINEPREFIX']} did not start (exit {code}): "
                           "one already runs there")


def stop_server(env, timeout=SERVER_END_PATIENCE):
    """Ends the prefix's wineserver and everything it runs, and waits until it is gone (it has
    then written the registry to disk, and let go of the prefix)."""
    subprocess.run(["wineserver", "-k"], env=env, timeout=PATIENCE,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run(["wineserver", "-w"], env=env, timeout=timeout)


def prefix_processes(prefix):
    """(pid, command name, command line) of every process that runs in `prefix` now (its
    environment names it), wineserver and Wine's services included."""
    wanted = f"WINEPREFIX={prefix}".encode()
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                if wanted not in f.read().split(b"\0"):
                    continue
            with open(f"/proc/{pid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:  # ended meanwhile, or not ours to read
            continue
        found.append((int(pid), name, command))
    return found


# The prefix stands in for the fonts a Windows system has, so that text in any script can be
# drawn: for Chinese, Uniscribe falls back to SimSun, as on Windows; Wine has no SimSun, and a
# Chinese face installed from Debian takes its name. Wine's Uniscribe knows no fallback face for
# characters beyond the Basic Multilingual Plane (emoji: Windows 8.1 and later use Segoe UI Emoji);
# it reads one from its own key. Arabic needs nothing: Wine falls back to a face with the Arabic
# character set, as Windows does.
#
# Wine takes the monitors from Xinerama, which lists the X server's RandR monitors, instead of
# from RandR's outputs: Xvfb has one output, and the tests split its screen into several monitors.
# Wine reads this value as a session starts.
TEMPLATE_REGISTRY = reg_file(
    (r"HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes",
     ['"SimSun"="WenQuanYi Micro Hei"']),
    (r"HKEY_CURRENT_USER\Software\Wine\Uniscribe\Fallback", ['"0"="Symbola"']),
    (r"HKEY_CURRENT_USER\Software\Wine\X11 Driver", ['"UseXRandR"="N"']))


def template_prefix(root):
    """The 32-bit prefix all scenarios copy, made once (wineboot, with no display) under a lock;
    one made for another architecture is made again."""
    path = os.path.join(root, "template")
    done = os.path.join(root, "template.done")
    os.makedirs(root, exist_ok=True)
    with open(os.path.join(root, "template.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        registry_done = os.path.join(root, "template.registry")
        if not os.path.exists(done) or prefix_architecture(path) != "win32":
            shutil.rmtree(path, ignore_errors=True)
            for marker in (done, registry_done):
                if os.path.exists(marker):
                    os.remove(marker)
            # 32-bit, whichever Wine packages the machine has: with Debian's wine64 installed, a
            # prefix made without WINEARCH would be a 64-bit one.
            env = wine_env(path, arch="win32")
            _, _, boot_errors = run_quietly(["wineboot", "-i"], env, timeout=BOOT_PATIENCE)
            # Waits until the registry is on disk and the server is gone.
            subprocess.run(["wineserver", "-w"], env=env, timeout=SERVER_END_PATIENCE)
            if not os.path.isfile(os.path.join(path, "user.reg")):
                raise HarnessError(f"wineboot made no prefix: {boot_errors}")
            if prefix_architecture(path) != "win32":
                raise HarnessError(f"wineboot made a {prefix_architecture(path)} prefix, not win32")
            open(done, "w").close()
        if not os.path.exists(registry_done):
            env = wine_env(path)
            values = os.path.join(root, "template.reg")
            with open(values, "wb") as f:
                f.write(TEMPLATE_REGISTRY)
            code, _, errors = run_quietly(["wine", "reg", "import", windows_path(values)], env)
            subprocess.run(["wineserver", "-w"], env=env, timeout=SERVER_END_PATIENCE)
            if code != 0:
                raise HarnessError(
                    f"the template's registry values could not be set: {errors.strip()}")
            open(registry_done, "w").close()
    return path


def windows_path(path):
    """An absolute path of this machine as Wine's programs name it."""
    return "Z:" + path.replace("/", "\\")


def clone_prefix(template, target):
    """A copy that shares the template's files by hard links, except the registry, which the
    clone's wineserver rewrites: those files are copied."""
    subprocess.run(["cp", "-al", template, target], check=True)
    for name in os.listdir(target):
        if name.endswith(".reg"):
            path = os.path.join(target, name)
            data = open(path, "rb").read()
            os.remove(path)
            with open(path, "wb") as f:
                f.write(data)


class WineServer:
    """The clone's wineserver, kept running through the scenario (a volatile registry key lasts as
    long as it does); ended with everything it runs when the scenario stops its processes."""

    def __init__(self, prefix):
        self.env = wine_env(prefix)
        self.start()

    def start(self):
        start_server(self.env)

    def restart(self):
        self.stop()
        self.start()

    def stop(self):
        stop_server(self.env)


# The commands that start a Windows program under Wine, named before it on its command line.
WINE_LOADERS = {"wine", "wine64", "wine-preloader", "wine64-preloader"}

# Wine's own programs, which run beside any program while the wineserver does.
WINE_SERVICES = {"wineserver", "wineserver32", "wineserver64", "services.exe", "winedevice.exe",
                 "explorer.exe", "plugplay.exe", "svchost.exe", "rpcss.exe", "conhost.exe"}


class Prefix:
    """A prefix made afresh for a test (`create`), for the architecture `arch` ("win32",
    "win64"), with no Start-menu entries or icons in the Linux user's home."""

    def __init__(self, path, arch):
        self.path, self.arch = path, arch
        self.drive_c = os.path.join(path, "drive_c")

    def env(self, display=None):
        return wine_env(self.path, display, arch=self.arch,
                        dll_overrides=NO_INSTALLER_PROMPTS + ";winemenubuilder.exe=d")

    def create(self):
        """Makes the prefix anew (wineboot), waits until it is on disk, and starts the server that
        the test's programs share until stop()."""
        shutil.rmtree(self.path, ignore_errors=True)
        os.makedirs(os.path.dirname(self.path), exist_ok=True)
        code, _, errors = self.run(["wineboot", "-i"], timeout=BOOT_PATIENCE)
        self.wait_for_programs()
        stop_server(self.env())
        if not os.path.isfile(os.path.join(self.path, "user.reg")):
            raise RuntimeError(f"wineboot made no {self.arch} prefix (exit {code}): {errors}")
        self.start_server()

    def run(self, argv, timeout=COMMAND_PATIENCE):
        """Runs a command in the prefix without a display; (exit code, stdout, stderr)."""
        return run_quietly(argv, self.env(), timeout)

    def programs(self):
        """The command lines of the programs that run in this prefix now, Wine's own services
        and the wineserver left out."""
        found = []
        for _, _, command in prefix_processes(self.path):
            words = command.split(" ")
            names = [re.split(r"[\\/]", word)[-1].lower() for word in words]
            # A process still starting is the Wine loader with the program after it
            # ("/usr/lib/wine/wine C:\windows\system32\winedevice.exe"): the program counts.
            while len(names) > 1 and names[0] in WINE_LOADERS:
                names.pop(0)
            if command and names[0] not in WINE_SERVICES:
                found.append(command)
        return found

    def wait_for_programs(self, timeout=SERVER_END_PATIENCE):
        """Waits until no program of the prefix runs, one that a program started and left
        running included (an uninstaller's copy of itself)."""
        wait_until(f"the programs of {self.path} to end", lambda: not self.programs(), timeout,
                   interval=0.05)

    def start_server(self):
        """Starts the prefix's wineserver, kept until flush() or stop()."""
        start_server(self.env())

    def flush(self):
        """Once no program runs, ends the wineserver, which writes the registry to disk, waits
        until it is gone, and starts it again for the programs that follow."""
        self.wait_for_programs()
        stop_server(self.env())
        self.start_server()

    def stop(self):
        """Ends everything that runs in the prefix, its server last."""
        stop_server(self.env())

    def unix_path(self, windows_path):
        """The file behind a path on drive C: (C:\\a\\b), found without regard to case."""
        match = re.fullmatch(r"[Cc]:\\(.*)", windows_path)
        if not match:
            raise ValueError(f"{windows_path} is not on drive C:")
        path = self.drive_c
        for part in filter(None, match.group(1).split("\\")):
            names = {n.lower(): n for n in os.listdir(path)} if os.path.isdir(path) else {}
            path = os.path.join(path, names.get(part.lower(), part))
        return path
