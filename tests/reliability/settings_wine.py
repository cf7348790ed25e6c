"""tavolune.scr under Wine with bad registry values, through the Wine adapter (a prefix, wineserver
and display with openbox of each case's own). Values go into the registry by `reg import` of a
UTF-16 .reg file (the adapter's), as raw bytes of any type, so any UTF-16 text gets there
unchanged.

A UserName of the wrong type (REG_DWORD, REG_QWORD, REG_BINARY, REG_EXPAND_SZ, REG_MULTI_SZ) reads
as no name; a 100 000-character value and one without its terminator are shown and the saver still
ends on the first key; a key one may only read is read, and the dialog says why it cannot store a
name there and keeps the stored one. The cases are rows of the fault table (faults.py, suite
WineSettings).
"""

import os

from reliability import close_message, each, message_box, message_text, saver_lines, wait_gone
from support.base import Failure, Skipped, check
from support.registry import USER_NAME_KEY, hex_value, sz_bytes
from support.sessions import Scenario
from support.wine import run_quietly


def test_values_of_the_wrong_type_read_as_no_name(s, display):
    cases = {
        "REG_DWORD": hex_value("UserName", 4, (42).to_bytes(4, "little")),
        "REG_QWORD": hex_value("UserName", 0xB, (42).to_bytes(8, "little")),
        "REG_BINARY": hex_value("UserName", 3, sz_bytes("Ada")),
        "REG_EXPAND_SZ": hex_value("UserName", 2, sz_bytes("%USERNAME%")),
        "REG_MULTI_SZ": hex_value("UserName", 7, sz_bytes("Ada") + sz_bytes("")),
    }

    def case(what, line):
        s.backend.import_value(line)
        _, listed, _ = s.backend.reg("query", USER_NAME_KEY, "/v", "UserName")
        check(what in listed, f"the value is not of the type meant: {listed!r}")
        check(len(saver_lines(s, display)) == 1, "more than the countdown shows")

    each(cases, case)


def test_a_100000_character_value(s, display):
    s.backend.import_value(hex_value("UserName", 1, sz_bytes("Ab" * 50_000)))
    check(len(saver_lines(s, display)) == 2, "no greeting shows")


def test_a_value_without_its_terminator(s, display):
    s.backend.import_value(hex_value("UserName", 1, sz_bytes("Ada")[:-2]))
    check(len(saver_lines(s, display)) == 2, "no greeting shows")


def test_a_key_without_write_access(s, display):
    deny_key = os.environ.get("TAVOLUNE_DENY_KEY")
    if not deny_key:
        raise Skipped("TAVOLUNE_DENY_KEY names no tool")
    s.backend.set_name("Before")
    # Run in the session of the display (Wine keeps no key's access rights over a restart of
    # its server, so the server must not restart from here on).
    code, _, errors = run_quietly(["wine", deny_key, USER_NAME_KEY[5:]], s.backend.env(display.name))
    check(code == 0, f"the key could not be made read-only: {errors}")
    check(len(saver_lines(s, display)) == 2, "a key one may only read is not read")
    dialog = s.backend.start(display, ["/C"], "dialog")
    window = display.wait_for_window(s.backend.window_name)
    display.wait_for_focus(window)
    display.key("End", "exclam", "Return")
    box = message_box(s, display, window)
    if box is None:
        s.save(display.screenshot(settle=False), "no-message")
        raise Failure(f"no message box; dialog running={dialog.running()}, "
                      f"stored={s.backend.stored_name()!r}")
    said = message_text(s, display, box)
    check("access denied" in said.lower(), f"the message does not name the reason: {said!r}")
    check(dialog.running(), "the dialog closed with the message")
    close_message(s, display, window)
    display.wait_for_focus(window)
    display.key("Tab", "Tab", "space")  # Cancel
    check(wait_gone(dialog, "the dialog") == 0, f"the dialog failed: {dialog.stderr()!r}")
    stored = s.backend.stored_name()
    check(stored == "Before", f"the stored name is {stored!r}, not 'Before'")


def scenarios():
    """The rows of the fault table's suite WineSettings."""
    return [Scenario(run.__name__, run, backends=("wine",), suite="WineSettings")
            for run in (test_a_100000_character_value, test_a_key_without_write_access,
                        test_a_value_without_its_terminator,
                        test_values_of_the_wrong_type_read_as_no_name)]
