#!/bin/sh
# Tavolune as a program of the saver daemon xscreensaver, which finds it here. The daemon names
# the window to draw into in XSCREENSAVER_WINDOW; its settings program's preview also adds
# "--window-id ID" for the same window, which tavolune, taking its mode from one argument only,
# would refuse: that pair is dropped.
if [ "$#" -eq 3 ] && { [ "$2" = "--window-id" ] || [ "$2" = "-window-id" ]; }; then
  set -- "$1"
fi
exec "@PROGRAM@" "$@"
