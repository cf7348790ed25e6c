#!/usr/bin/env python3
"""A desktop session's D-Bus as the test world uses it, run as the session's user (its bus lets no
one else in): one connection for the whole session, so that what a call makes on it (a remote
desktop session, a bus name) lives as long as the session. It reads one JSON request a line from
stdin and answers each with one JSON line on stdout:

    {"op": "call", "dest": D, "path": P, "iface": I, "method": M, "signature": S, "args": [...]}
        -> {"result": [...]}
    {"op": "own", "name": N}                 the connection owns a bus name -> {"result": true}
    {"op": "capture", "dest": D, "path": P, "iface": I, "method": M, "signature": S, "args": [...],
     "file": F}
        a call that writes a picture to a pipe passed as its last argument (KWin's ScreenShot2);
        the picture's bytes go to F -> {"result": [...the call's answer...]}
    {"op": "signals", "iface": I, "member": M}   signals of that kind are kept from now on
    {"op": "take_signals"}                  -> {"result": [[member, [args...]], ...]} (and forgets)

A failed call answers {"error": "..."}. The first line written is {"ready": true}.

Run: bus_agent.py ADDRESS
"""

import json
import os
import sys
import threading

from gi.repository import Gio, GLib


def plain(value):
    """A GVariant's unpacked value in JSON's types."""
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, bytes):
        return list(value)
    return value


def from_json(value):
    """A request's argument: {"variant": SIGNATURE, "value": V} stands for a GVariant (a "v"
    argument), everything else is itself."""
    if isinstance(value, dict) and set(value) == {"variant", "value"}:
        return GLib.Variant(value["variant"], from_json(value["value"]))
    if isinstance(value, list):
        return [from_json(v) for v in value]
    if isinstance(value, dict):  # an a{sv}: its values variants
        return {k: from_json(v) for k, v in value.items()}
    return value


def variant_args(signature, args):
    return GLib.Variant(f"({signature})", tuple(from_json(a) for a in args)) if signature else None


class Agent:
    def __init__(self, address):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self.bus = Gio.DBusConnection.new_for_address_sync(address, flags, None, None)
        self.lock = threading.Lock()
        self.kept = []

    def handle(self, request):
        op = request["op"]
        if op == "call":
            reply = self.bus.call_sync(request["dest"], request["path"], request["iface"],
                                       request["method"],
                                       variant_args(request["signature"], request["args"]),
                                       None, Gio.DBusCallFlags.NONE, 60000, None)
            return plain(reply.unpack()) if reply is not None else []
        if op == "own":
            reply = self.bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "RequestName",
                                       GLib.Variant("(su)", (request["name"], 4)), None,
                                       Gio.DBusCallFlags.NONE, -1, None)
            return reply.unpack()[0] in (1, 4)  # the primary owner, or already
        if op == "capture":
            return self.capture(request)
        if op == "signals":
            self.bus.signal_subscribe(None, request["iface"], request["member"], None, None,
                                      Gio.DBusSignalFlags.NONE, self.keep, None)
            return True
        if op == "take_signals":
            with self.lock:
                taken, self.kept = self.kept, []
            return taken
        raise ValueError(f"unknown op {op}")

    def keep(self, bus, sender, path, iface, member, parameters, data):
        with self.lock:
            self.kept.append([member, plain(parameters.unpack())])

    def capture(self, request):
        read_end, write_end = os.pipe()
        fds = Gio.UnixFDList.new()
        index = fds.append(write_end)
        os.close(write_end)
        args = [from_json(a) for a in request["args"]] + [index]
        signature = request["signature"] + "h"
        chunks = []

        def drain():
            while True:
                chunk = os.read(read_end, 1 << 20)
                if not chunk:
                    break
                chunks.append(chunk)
        reader = threading.Thread(target=drain)
        reader.start()
        try:
            reply, _ = self.bus.call_with_unix_fd_list_sync(
                request["dest"], request["path"], request["iface"], request["method"],
                GLib.Variant(f"({signature})", tuple(args)), None, Gio.DBusCallFlags.NONE,
                60000, fds, None)
        finally:
            # The agent's copy of the write end closes, so that the reader sees the end once the
            # compositor closes its own.
            for fd in fds.steal_fds():
                os.close(fd)
        reader.join()
        os.close(read_end)
        with open(request["file"], "wb") as f:
            f.write(b"".join(chunks))
        return plain(reply.unpack())


def main():
    agent = Agent(sys.argv[1])
    loop = GLib.MainContext.default()

    def answer(message):
        sys.stdout.write(json.dumps(message) + "\n")
        sys.stdout.flush()

    answer({"ready": True})
    # Signals arrive on the default main context: it is run between requests and while waiting
    # for the next one.
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    done = []

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            done.append(True)
            return False
        try:
            answer({"result": agent.handle(json.loads(line))})
        except Exception as error:  # every failure is an answer: the test says what it meant
            answer({"error": f"{type(error).__name__}: {error}"})
        return True

    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_input)
    while not done:
        loop.iteration(True)


if __name__ == "__main__":
    main()
