#!/usr/bin/env python3
"""The Linux program's settings file under faults, driven through the real program.

Reading: whatever is where the file should be (nothing, nothing at all, a cut-off file, random
bytes, a file over 1 MiB, a folder, a file it may not read), the saver starts, shows the greeting
only for a name it could read, and ends on the first key.

Writing: when the dialog cannot store the name (a folder it may not write, a full disk, a folder
where the file goes) it shows a message box that says why, stays open with the typed text, and the
name stored before is still there; once the fault is gone, Enter stores the typed text. A file
over 1 MiB is never rewritten. A symlink
planted where the file or a temporary file goes never gets written through.

As root (CI) the program runs as the user nobody for the permission cases, since permissions do
not stop root.
"""

import os
import random
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reliability as rel  # noqa: E402
from support.pixels import band_above, countdown_band, read_text  # noqa: E402


def text_lines(image):
    """The saver's text lines: [countdown] or [greeting, countdown], found as the e2e scenarios do;
    [] before the first paint."""
    countdown = countdown_band(image)
    if countdown is None:
        return []
    greeting = band_above(image, countdown)
    return [greeting, countdown] if greeting else [countdown]


class SaverReads(rel.Case):
    """The saver with the settings file in a bad state."""

    def saver_lines(self, wrap=None):
        saver = self.start_linux(["/S"], argv_wrap=wrap, label="saver")
        window = self.wait_window(saver)
        # Settled: a greeting that came with a later paint is on it too.
        image = self.settled_picture(window, text_lines, "the countdown drawn")
        self.wait_ready(window)
        self.display.key("space")
        self.assertEqual(self.wait_gone(saver), 0, saver.stderr())
        self.assertTrue(self.display.pointer_shows(), "the pointer shows again")
        return text_lines(image)

    def test_unreadable_or_odd_files_read_as_no_name(self):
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
        for what, data in cases.items():
            with self.subTest(what):
                if data is not None:
                    self.linux.write_settings(data)
                self.assertEqual(len(self.saver_lines()), 1, f"{what}: only the countdown shows")

    def test_a_cut_off_value_is_read_as_far_as_it_goes(self):
        self.linux.write_settings(b"[UserName]\nUserName=Ad")
        self.assertEqual(len(self.saver_lines()), 2, "the greeting shows")

    def test_files_over_a_mebibyte_are_not_read(self):
        # A settings file holds a few kilobytes; past 1 MiB it is not read at all (drawing megabytes
        # of greeting would keep the saver from ending on a key), and the saver ends at once.
        big = {
            "50 MB of comments, then the name": b"; " + b"x" * 97 + b"\n",
            "a 5 MB name": None,
        }
        for what, line in big.items():
            with self.subTest(what):
                path = self.linux.settings_file
                os.makedirs(os.path.dirname(path), exist_ok=True)
                with open(path, "wb") as f:
                    if line:
                        f.write(line * (50 * 1024 * 1024 // len(line)))
                        f.write(b"[UserName]\nUserName=Big File\n")
                    else:
                        f.write(b"[UserName]\nUserName=" + b"y" * (5 * 1024 * 1024))
                self.assertEqual(len(self.saver_lines()), 1, f"{what}: only the countdown shows")

    def test_a_name_of_half_a_megabyte_is_shown(self):
        self.linux.write_settings(b"[UserName]\nUserName=" + b"Ab" * 250_000)
        self.assertEqual(len(self.saver_lines()), 2, "the greeting shows")

    def test_a_folder_or_a_forbidden_file_reads_as_no_name(self):
        path = self.linux.settings_file
        os.makedirs(path)
        self.assertEqual(len(self.saver_lines()), 1, "a folder where the file goes")
        os.rmdir(path)
        self.linux.write_name("Ada")
        rel.give_to_nobody(self.home)
        os.chmod(path, 0o000)
        self.assertEqual(len(self.saver_lines(wrap=rel.as_nobody)), 1, "a file it may not read")


class DialogWrites(rel.Case):
    """The dialog storing a name while the store is in a bad state."""

    def open_dialog(self, wrap=None):
        dialog = self.start_linux(["/C"], argv_wrap=wrap, label="dialog")
        self.dialog_window = self.wait_window(dialog)
        self.display.wait_for_focus(self.dialog_window)
        return dialog

    def type_and_enter(self, text):
        self.display.key("ctrl+a")
        self.display.type(text)
        self.display.key("Return")

    def expect_message(self, dialog, reason_words):
        box = self.dialog_message_box(self.dialog_window)
        self.assertIsNotNone(box, f"a message box appears; stderr={dialog.stderr()!r}")
        self.assertTrue(dialog.running(), "the dialog stays open")
        left, top, width, height = self.display.window_geometry(box)
        image = self.display.screenshot(rel.artefact(self, "message.png"), window=box)
        said = read_text(image, (left, top, left + width, top + height))
        self.assertTrue(any(w.lower() in said.lower() for w in reason_words),
                        f"the message names the reason ({reason_words}); read: {said!r}")
        self.display.key("Return")  # closes the message box
        rel.wait_until("the message box to close",
                       lambda: self.display.visible_windows(rel.WINDOW) == [self.dialog_window])
        self.display.round_trip(self.dialog_window)
        self.assertTrue(dialog.running(), "the dialog is still open after the message")

    def enter_again_stores(self, dialog, expected):
        self.display.wait_for_focus(self.dialog_window)
        self.display.key("Return")
        self.assertEqual(self.wait_gone(dialog), 0, dialog.stderr())
        self.assertEqual(self.linux.stored_name(), expected)

    def test_other_entries_and_comments_survive(self):
        self.linux.write_settings(b"; mine\r\n[Other]\r\nKey = kept \\s\r\n[UserName]\r\n"
                                            b"UserName=Old\r\nExtra=also kept\r\n")
        dialog = self.open_dialog()
        self.type_and_enter("New Name")
        self.assertEqual(self.wait_gone(dialog), 0)
        with open(self.linux.settings_file, "rb") as f:
            text = f.read()
        self.assertEqual(self.linux.stored_name(), b"New Name")
        for kept in (b"; mine", b"[Other]", b"Key = kept \\s", b"Extra=also kept"):
            self.assertIn(kept, text)

    def test_unwritable_folder(self):
        self.linux.write_name("Before")
        folder = os.path.dirname(self.linux.settings_file)
        rel.give_to_nobody(self.home)
        os.chmod(folder, 0o555)
        dialog = self.open_dialog(wrap=rel.as_nobody)
        self.type_and_enter("Typed Name")
        self.expect_message(dialog, ["Permission denied"])
        self.assertEqual(self.linux.stored_name(), b"Before", "the stored name is still there")
        self.assertEqual(os.listdir(folder), ["settings.ini"], "no temporary file is left")
        os.chmod(folder, 0o755)
        self.enter_again_stores(dialog, b"Typed Name")

    def test_folder_where_the_file_goes(self):
        os.makedirs(self.linux.settings_file)
        dialog = self.open_dialog()
        self.type_and_enter("Typed Name")
        self.expect_message(dialog, ["directory", "Is a"])
        os.rmdir(self.linux.settings_file)
        self.enter_again_stores(dialog, b"Typed Name")

    def test_full_disk(self):
        folder = os.path.dirname(self.linux.settings_file)
        os.makedirs(folder)
        if os.geteuid() != 0 or subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", folder],
                                               capture_output=True).returncode != 0:
            self.skipTest("mounting a small tmpfs needs root and mount rights")
        self.addCleanup(subprocess.run, ["umount", "-l", folder], check=False)
        self.linux.write_name("Before")
        filler = os.path.join(folder, "filler")
        try:
            with open(filler, "wb") as f:
                while True:
                    f.write(b"x" * 512)
                    f.flush()
        except OSError:
            pass
        dialog = self.open_dialog()
        self.type_and_enter("A name longer than the little room left on the disk " * 4)
        self.expect_message(dialog, ["No space left", "space left"])
        self.assertEqual(self.linux.stored_name(), b"Before", "the stored name is still there")
        self.assertEqual(sorted(os.listdir(folder)), ["filler", "settings.ini"], "no temporary file is left")
        os.unlink(filler)
        self.enter_again_stores(dialog, b"A name longer than the little room left on the disk " * 4)

    def test_a_file_over_a_mebibyte_is_left_alone(self):
        path = self.linux.settings_file
        os.makedirs(os.path.dirname(path))
        with open(path, "wb") as f:
            f.write((b"; " + b"x" * 97 + b"\n") * 20_000 + b"[UserName]\nUserName=Before\n")
        size = os.path.getsize(path)
        dialog = self.open_dialog()
        self.type_and_enter("Typed Name")
        self.expect_message(dialog, ["larger than 1", "1 MiB"])
        self.assertEqual(os.path.getsize(path), size, "the file is untouched")
        self.assertEqual(self.linux.stored_name(), b"Before")
        os.unlink(path)
        self.enter_again_stores(dialog, b"Typed Name")

    def test_planted_symlinks_are_not_written_through(self):
        self.linux.write_name("Before")
        victim = os.path.join(self.home, "victim")
        with open(victim, "wb") as f:
            f.write(b"precious\n")
        path = self.linux.settings_file
        os.unlink(path)
        os.symlink(victim, path)
        for guess in (".tmp", ".new", "~", ".XXXXXX", ".lock"):
            os.symlink(victim, path + guess)
        dialog = self.open_dialog()
        self.type_and_enter("Typed Name")
        self.assertEqual(self.wait_gone(dialog), 0)
        with open(victim, "rb") as f:
            self.assertEqual(f.read(), b"precious\n", "the symlink's target is untouched")
        self.assertFalse(os.path.islink(path), "the symlink is replaced by the settings file")
        self.assertEqual(self.linux.stored_name(), b"Typed Name")

    def test_read_only_file_in_a_writable_folder(self):
        # The rename that replaces the file is governed by the folder's mode, but a file its owner
        # made read-only is left alone all the same.
        path = self.linux.write_name("Before")
        rel.give_to_nobody(self.home)
        os.chmod(path, 0o444)
        dialog = self.open_dialog(wrap=rel.as_nobody)
        self.type_and_enter("Typed Name")
        self.expect_message(dialog, ["read-only", "Permission denied"])
        self.assertEqual(self.linux.stored_name(), b"Before")
        os.chmod(path, 0o644)
        self.enter_again_stores(dialog, b"Typed Name")

    def test_immutable_file(self):
        path = self.linux.write_name("Before")
        if os.geteuid() != 0 or subprocess.run(["chattr", "+i", path], capture_output=True).returncode != 0:
            self.skipTest("chattr +i needs root and a file system that has the flag")
        self.addCleanup(subprocess.run, ["chattr", "-i", path], check=False)
        # The folder is writable but the file may not be replaced, even by root.
        dialog = self.open_dialog()
        self.type_and_enter("Typed Name")
        self.expect_message(dialog, ["not permitted", "Operation"])
        self.assertEqual(self.linux.stored_name(), b"Before")
        subprocess.run(["chattr", "-i", path], check=True)
        self.enter_again_stores(dialog, b"Typed Name")


if __name__ == "__main__":
    unittest.main(verbosity=2)
