#!/usr/bin/env python3
"""A stand-in for logind's D-Bus service, as much of it as xss-lock uses, on the bus named by
DBUS_SYSTEM_BUS_ADDRESS (a private one: never the machine's own).

The manager answers GetSessionByPID and GetSession with one session, and Inhibit with a file
descriptor that stays open; the session takes SetIdleHint and SetLockedHint. SIGUSR1 sends the
session's Lock signal, as `loginctl lock-session` makes logind do. Every call is printed, and
"ready" once the name is owned.
"""

import os
import signal
import sys

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

SESSION_PATH = "/org/freedesktop/login1/session/standin"
SESSION_INTERFACE = "org.freedesktop.login1.Session"

MANAGER_XML = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="GetSessionByPID"><arg type="u" direction="in"/><arg type="o" direction="out"/></method>
    <method name="GetSession"><arg type="s" direction="in"/><arg type="o" direction="out"/></method>
    <method name="Inhibit">
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="h" direction="out"/>
    </method>
    <signal name="PrepareForSleep"><arg type="b"/></signal>
  </interface>
</node>"""

SESSION_XML = """
<node>
  <interface name="org.freedesktop.login1.Session">
    <method name="SetIdleHint"><arg type="b" direction="in"/></method>
    <method name="SetLockedHint"><arg type="b" direction="in"/></method>
    <signal name="Lock"/>
    <signal name="Unlock"/>
  </interface>
</node>"""

inhibitors = []  # the write ends of the inhibitor pipes: a lock lasts while its pipe is open


def on_call(connection, sender, path, interface, method, parameters, invocation):
    print(f"call {method} {parameters.unpack()}", flush=True)
    if method in ("GetSessionByPID", "GetSession"):
        invocation.return_value(GLib.Variant("(o)", (SESSION_PATH,)))
    elif method == "Inhibit":
        read_end, write_end = os.pipe()
        inhibitors.append(write_end)
        fds = Gio.UnixFDList.new_from_array([read_end])
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)
    else:
        invocation.return_value(None)


def main():
    address = os.environ.get("DBUS_SYSTEM_BUS_ADDRESS")
    if not address:
        print("DBUS_SYSTEM_BUS_ADDRESS must name the private bus", file=sys.stderr)
        return 2
    connection = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    for path, xml in (("/org/freedesktop/login1", MANAGER_XML), (SESSION_PATH, SESSION_XML)):
        connection.register_object(path, Gio.DBusNodeInfo.new_for_xml(xml).interfaces[0], on_call,
                                   None, None)

    def lock():
        print("signal Lock", flush=True)
        connection.emit_signal(None, SESSION_PATH, SESSION_INTERFACE, "Lock", None)
        return GLib.SOURCE_CONTINUE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, lock)
    loop = GLib.MainLoop()
    for number in (signal.SIGTERM, signal.SIGINT):
        GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, number, lambda: loop.quit() or GLib.SOURCE_REMOVE)
    Gio.bus_own_name_on_connection(connection, "org.freedesktop.login1",
                                   Gio.BusNameOwnerFlags.NONE,
                                   lambda *_: print("ready", flush=True), None)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
