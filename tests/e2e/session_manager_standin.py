#!/usr/bin/env python3
"""A stand-in for GNOME's session manager on a session bus, for the idle launcher's tests: it owns
org.gnome.SessionManager and answers, at /org/gnome/SessionManager, the property InhibitedActions
(announced with PropertiesChanged when it changes) and IsInhibited(flags), as programs' inhibitors
would make them. It prints "ready" once it owns the name; each line "flags N" on stdin sets
InhibitedActions to N (8: idle) and answers "ok".

Run: session_manager_standin.py BUS_ADDRESS
"""

import sys

from gi.repository import Gio, GLib

NAME = "org.gnome.SessionManager"
PATH = "/org/gnome/SessionManager"
INTERFACE = f"""<node><interface name="{NAME}">
  <method name="IsInhibited"><arg type="u" direction="in"/><arg type="b" direction="out"/></method>
  <property name="InhibitedActions" type="u" access="read"/>
</interface></node>"""


def main():
    flags = Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | \
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION
    bus = Gio.DBusConnection.new_for_address_sync(sys.argv[1], flags, None, None)
    state = {"actions": 0}

    def call(connection, sender, path, iface, method, args, invocation):
        invocation.return_value(GLib.Variant("(b)", (bool(state["actions"] & args.unpack()[0]),)))

    def get(connection, sender, path, iface, prop):
        return GLib.Variant("u", state["actions"])

    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE).interfaces[0]
    bus.register_object(PATH, info, call, get, None)
    owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                          "RequestName", GLib.Variant("(su)", (NAME, 4)), None,
                          Gio.DBusCallFlags.NONE, -1, None).unpack()[0]
    if owned != 1:
        print(f"could not own {NAME}: {owned}", file=sys.stderr)
        return 1
    print("ready", flush=True)

    def on_input(channel, condition):
        line = sys.stdin.readline()
        if not line:
            loop.quit()
            return False
        words = line.split()
        if len(words) == 2 and words[0] == "flags":
            state["actions"] = int(words[1])
            bus.emit_signal(None, PATH, "org.freedesktop.DBus.Properties", "PropertiesChanged",
                            GLib.Variant("(sa{sv}as)", (NAME, {
                                "InhibitedActions": GLib.Variant("u", state["actions"])}, [])))
            bus.flush_sync(None)
            print("ok", flush=True)
        return True

    loop = GLib.MainLoop()
    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.PRIORITY_DEFAULT,
                      GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
