#!/usr/bin/env python3
"""An X client that keeps the X server's screen saver away as a film player does, for the idle
launcher's tests: each line on stdin is a command, answered with one line:

    suspend   XScreenSaverSuspend(True)                     -> ok
    resume    XScreenSaverSuspend(False)                    -> ok
    idle      the server's milliseconds since the last input, and its saver's state (0 off, 1 on)
              -> idle MS STATE

Its suspension ends with its connection, as the server's does. Run: x11_suspender.py (DISPLAY set)
"""

import ctypes
import sys


class Info(ctypes.Structure):
    _fields_ = [("window", ctypes.c_ulong), ("state", ctypes.c_int), ("kind", ctypes.c_int),
                ("til_or_since", ctypes.c_ulong), ("idle", ctypes.c_ulong),
                ("event_mask", ctypes.c_ulong)]


def main():
    x11 = ctypes.CDLL("libX11.so.6")
    xss = ctypes.CDLL("libXss.so.1")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xss.XScreenSaverSuspend.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xss.XScreenSaverQueryInfo.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.POINTER(Info)]
    display = x11.XOpenDisplay(None)
    if not display:
        print("no X display", file=sys.stderr)
        return 1
    root = x11.XDefaultRootWindow(display)
    info = Info()
    for line in sys.stdin:
        command = line.strip()
        if command in ("suspend", "resume"):
            xss.XScreenSaverSuspend(display, 1 if command == "suspend" else 0)
            x11.XSync(display, 0)
            print("ok", flush=True)
        elif command == "idle":
            xss.XScreenSaverQueryInfo(display, root, ctypes.byref(info))
            print(f"idle {info.idle} {info.state}", flush=True)
        else:
            print(f"error: unknown command {command!r}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
