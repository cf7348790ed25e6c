"""The test world of the Python tools, shared by the end-to-end scenarios (tests/e2e/), the fault
tests (tests/reliability/), the package and release tests and the benchmark (bench/):

    base          the two kinds of failure, PATIENCE, and the waits for a state
    display       Xvfb (with openbox), input through xdotool, settled screenshots, the pointer
    watch         the Watcher, the harness's own X client: DAMAGE, focus, pings, the pointer
    xwindows      an OtherClient, what another X client does: a saver daemon's window, a cover
    xlib          Xlib, XFixes and DAMAGE through ctypes
    pixels        pictures and what the tests measure in them
    processes     programs started by a test, and those it must see end
    linux         the Linux program's private home, and libfaketime
    settings_file the Linux program's settings file, read and written as an oracle of its own
    wine          Wine prefixes, their environment and server
    registry      registry values, put in and read back outside the program
    backends      the adapters through which the scenarios run each build of the program
    sessions      running a table of scenarios
    session_user  the user a desktop session of the tests runs as
    compositor    what the headless Wayland desktops share (kwin, gnome, sway)

Scripts put the folder that holds this package (tests/) on sys.path and import its modules by
name: `from support.display import Display`.
"""
