"""The Linux program's settings file under faults, driven through the real program.

Reading: whatever is where the file should be (nothing, nothing at all, a cut-off file, random
bytes, a file over 1 MiB, a folder, a file it may not read), the saver starts, shows the greeting
only for a name it could read, and ends on the first key.

Writing: when the dialog cannot store the name (a folder it may not write, a full disk, a folder
where the file goes) it shows a message box that says why, stays open with the typed text, and the
name stored before is still there; once the fault is gone, Enter stores the typed text. A file
over 1 MiB is never rewritten. A symlink planted where the file or a temporary file goes never gets
written through.

As root (CI) the program runs as the user nobody for the permission cases, since permissions do
not stop root. The cases are rows of the fault table (faults.py, suites settings_reads and
settings_writes).
"""

import os
import random
import subprocess

from reliability import close_message, each, message_box, message_text, saver_lines, wait_gone
from support.base import Skipped, check
from support.sessions import Scenario


# ---------------------------------------------------------------------------------------------
# The saver reads

def test_unreadable_or_odd_files_read_as_no_name(s, display):
    rng = random.Random(7)
    cases = {
        "missing": None,
        "empty": b"",
        "cut inside the key": b"[UserName]\nUserNa",
        "cut inside the header": b"[UserNa",
        "random bytes": bytes(rng.randrange(256) for _ in range(4096)).replace(b"=", b"-"),
        "NUL bytes": b"\0" * 1000,
        "name in another section": b"[Other]\nUserName=Ada\n",
    }

    def case(what, data):
        if data is not None:
            s.backend.home.write_settings(data)
        check(len(saver_lines(s, display)) == 1, "more than the countdown shows")

    each(cases, case)


def test_a_cut_off_value_is_read_as_far_as_it_goes(s, display):
    s.backend.home.write_settings(b"[UserName]\nUserName=Ad")
    check(len(saver_lines(s, display)) == 2, "no greeting shows")


def test_files_over_a_mebibyte_are_not_read(s, display):
    # A settings file holds a few kilobytes; past 1 MiB it is not read at all (drawing megabytes
    # of greeting would keep the saver from ending on a key), and the saver ends at once.
    big = {
        "50 MB of comments, then the name": b"; " + b"x" * 97 + b"\n",
        "a 5 MB name": None,
    }

    def case(what, line):
        path = s.backend.home.settings_file
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            if line:
                f.write(line * (50 * 1024 * 1024 // len(line)))
                f.write(b"[UserName]\nUserName=Big File\n")
            else:
                f.write(b"[UserName]\nUserName=" + b"y" * (5 * 1024 * 1024))
        check(len(saver_lines(s, display)) == 1, "more than the countdown shows")

    each(big, case)


def test_a_name_of_half_a_megabyte_is_shown(s, display):
    s.backend.home.write_settings(b"[UserName]\nUserName=" + b"Ab" * 250_000)
    check(len(saver_lines(s, display)) == 2, "no greeting shows")


def test_a_folder_or_a_forbidden_file_reads_as_no_name(s, display):
    path = s.backend.home.settings_file
    os.makedirs(path)
    check(len(saver_lines(s, display)) == 1, "a folder where the file goes: more than the countdown")
    os.rmdir(path)
    s.backend.set_name("Ada")
    s.backend.drop_privileges()
    os.chmod(path, 0o000)
    check(len(saver_lines(s, display)) == 1, "a file it may not read: more than the countdown")


# ---------------------------------------------------------------------------------------------
# The dialog writes

def open_dialog(s, display):
    """Starts the dialog and waits until it has the keyboard focus; the process and its window."""
    dialog = s.backend.start(display, ["/C"], "dialog")
    window = display.wait_for_window(s.backend.window_name)
    display.wait_for_focus(window)
    return dialog, window


def type_and_enter(display, text):
    display.key("ctrl+a")
    display.type(text)
    display.key("Return")


def expect_message(s, display, dialog, window, reason_words):
    """A message box that names the reason in one of `reason_words`, the dialog open behind it and
    still open once the box is closed."""
    box = message_box(s, display, window)
    check(box, f"no message box appears; stderr={dialog.stderr()!r}")
    check(dialog.running(), "the dialog closed with the message")
    said = message_text(s, display, box)
    check(any(w.lower() in said.lower() for w in reason_words),
          f"the message does not name the reason ({reason_words}); read: {said!r}")
    close_message(s, display, window)
    check(dialog.running(), "the dialog closed after the message")


def enter_again_stores(s, display, dialog, window, expected):
    display.wait_for_focus(window)
    display.key("Return")
    check(wait_gone(dialog, "the dialog") == 0, f"the dialog failed: {dialog.stderr()!r}")
    stored = s.backend.home.stored_name()
    check(stored == expected, f"stored {stored!r}, not {expected!r}")


def check_stored(s, expected, what="the stored name"):
    stored = s.backend.home.stored_name()
    check(stored == expected, f"{what} is {stored!r}, not {expected!r}")


def test_other_entries_and_comments_survive(s, display):
    s.backend.home.write_settings(b"; mine\r\n[Other]\r\nKey = kept \\s\r\n[UserName]\r\n"
                                  b"UserName=Old\r\nExtra=also kept\r\n")
    dialog, _ = open_dialog(s, display)
    type_and_enter(display, "New Name")
    check(wait_gone(dialog, "the dialog") == 0, f"the dialog failed: {dialog.stderr()!r}")
    with open(s.backend.home.settings_file, "rb") as f:
        text = f.read()
    check_stored(s, b"New Name")
    for kept in (b"; mine", b"[Other]", b"Key = kept \\s", b"Extra=also kept"):
        check(kept in text, f"{kept!r} is gone from the file: {text!r}")


def test_unwritable_folder(s, display):
    s.backend.set_name("Before")
    folder = os.path.dirname(s.backend.home.settings_file)
    s.backend.drop_privileges()
    os.chmod(folder, 0o555)
    dialog, window = open_dialog(s, display)
    type_and_enter(display, "Typed Name")
    expect_message(s, display, dialog, window, ["Permission denied"])
    check_stored(s, b"Before")
    check(os.listdir(folder) == ["settings.ini"], f"a temporary file is left: {os.listdir(folder)}")
    os.chmod(folder, 0o755)
    enter_again_stores(s, display, dialog, window, b"Typed Name")


def test_folder_where_the_file_goes(s, display):
    os.makedirs(s.backend.home.settings_file)
    dialog, window = open_dialog(s, display)
    type_and_enter(display, "Typed Name")
    expect_message(s, display, dialog, window, ["directory", "Is a"])
    os.rmdir(s.backend.home.settings_file)
    enter_again_stores(s, display, dialog, window, b"Typed Name")


def test_full_disk(s, display):
    folder = os.path.dirname(s.backend.home.settings_file)
    os.makedirs(folder)
    if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder],
                                           capture_output=True).returncode != 0:
        raise Skipped("mounting a small tmpfs needs root and mount rights")
    try:
        s.backend.set_name("Before")
        filler = os.path.join(folder, "filler")
        try:
            with open(filler, "wb") as f:
                while True:
                    f.write(b"x" * 512)
                    f.flush()
        except OSError:
            pass
        dialog, window = open_dialog(s, display)
        name = "A name longer than the little room left on the disk " * 4
        type_and_enter(display, name)
        expect_message(s, display, dialog, window, ["No space left", "space left"])
        check_stored(s, b"Before")
        check(sorted(os.listdir(folder)) == ["filler", "settings.ini"],
              f"a temporary file is left: {os.listdir(folder)}")
        os.unlink(filler)
        enter_again_stores(s, display, dialog, window, name.encode())
    finally:
        subprocess.run(["umount", "-l", folder], check=False)


def test_a_file_over_a_mebibyte_is_left_alone(s, display):
    path = s.backend.home.settings_file
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as f:
        f.write((b"; " + b"x" * 97 + b"\n") * 20_000 + b"[UserName]\nUserName=Before\n")
    size = os.path.getsize(path)
    dialog, window = open_dialog(s, display)
    type_and_enter(display, "Typed Name")
    expect_message(s, display, dialog, window, ["larger than 1", "1 MiB"])
    check(os.path.getsize(path) == size, "the file was touched")
    check_stored(s, b"Before")
    os.unlink(path)
    enter_again_stores(s, display, dialog, window, b"Typed Name")


def test_planted_symlinks_are_not_written_through(s, display):
    s.backend.set_name("Before")
    victim = os.path.join(s.backend.work_dir, "victim")
    with open(victim, "wb") as f:
        f.write(b"precious\n")
    path = s.backend.home.settings_file
    os.unlink(path)
    os.symlink(victim, path)
    for guess in (".tmp", ".new", "~", ".XXXXXX", ".lock"):
        os.symlink(victim, path + guess)
    dialog, _ = open_dialog(s, display)
    type_and_enter(display, "Typed Name")
    check(wait_gone(dialog, "the dialog") == 0, f"the dialog failed: {dialog.stderr()!r}")
    with open(victim, "rb") as f:
        check(f.read() == b"precious\n", "the symlink's target was written")
    check(not os.path.islink(path), "the symlink is not replaced by the settings file")
    check_stored(s, b"Typed Name")


def test_read_only_file_in_a_writable_folder(s, display):
    # The rename that replaces the file is governed by the folder's mode, but a file its owner
    # made read-only is left alone all the same.
    s.backend.set_name("Before")
    path = s.backend.home.settings_file
    s.backend.drop_privileges()
    os.chmod(path, 0o444)
    dialog, window = open_dialog(s, display)
    type_and_enter(display, "Typed Name")
    expect_message(s, display, dialog, window, ["read-only", "Permission denied"])
    check_stored(s, b"Before")
    os.chmod(path, 0o644)
    enter_again_stores(s, display, dialog, window, b"Typed Name")


def test_immutable_file(s, display):
    s.backend.set_name("Before")
    path = s.backend.home.settings_file
    if os.geteuid() != 0 or subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
        raise Skipped("chattr +i needs root and a file system that has the flag")
    try:
        # The folder is writable but the file may not be replaced, even by root.
        dialog, window = open_dialog(s, display)
        type_and_enter(display, "Typed Name")
        expect_message(s, display, dialog, window, ["not permitted", "Operation"])
        check_stored(s, b"Before")
        subprocess.run(["chattr", "-i", path], check=True)
        enter_again_stores(s, display, dialog, window, b"Typed Name")
    finally:
        subprocess.run(["chattr", "-i", path], check=False)


def scenarios():
    """The rows of the fault table's suites settings_reads and settings_writes."""
    reads = (test_unreadable_or_odd_files_read_as_no_name,
             test_a_cut_off_value_is_read_as_far_as_it_goes, test_files_over_a_mebibyte_are_not_read,
             test_a_name_of_half_a_megabyte_is_shown,
             test_a_folder_or_a_forbidden_file_reads_as_no_name)
    writes = (test_other_entries_and_comments_survive, test_unwritable_folder,
              test_folder_where_the_file_goes, test_full_disk,
              test_a_file_over_a_mebibyte_is_left_alone,
              test_planted_symlinks_are_not_written_through,
              test_read_only_file_in_a_writable_folder, test_immutable_file)
    return ([Scenario(run.__name__, run, backends=("linux",), suite="settings_reads")
             for run in reads] +
            [Scenario(run.__name__, run, backends=("linux",), suite="settings_writes")
             for run in writes])
