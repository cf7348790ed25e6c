#!/usr/bin/env python3
"""End-to-end scenarios of the real program, each on a virtual display of its own.

A scenario is a user's session: start the saver, move the mouse, see it still up; press Shift,
see it gone. Scenarios talk to the program through a backend adapter (tests/support/backends.py:
`NativeLinux` here, `Wine` in wine_scenarios.py, which runs this same table), so that what differs
between the builds by design, the adapter says. A scenario that applies to some backends only
names them (`Scenario(..., backends=("linux",))`); `--list` lists those of the chosen backend.

Run:  scenarios.py --backend linux --program build/linux/tavolune --backdrop assets/backdrop.bmp
      --out DIR NAME...       (--list prints the names)
"""

import os
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import desktop  # noqa: E402
from support.accessibility import outline  # noqa: E402
from support.backends import WIDE_DIALOG_FONT, NativeLinux  # noqa: E402
from support.base import PATIENCE, Failure, HarnessError, check, project_version, wait_until  # noqa: E402
from support.display import Display, Monitor  # noqa: E402
from support.pixels import (Image, alike, band_above, check_countdown_centred,  # noqa: E402
                            check_sizes, check_stretched, countdown_band, extent, ink_box,
                            ink_groups, ink_mask, is_dark, is_gold,
                            missing_glyph_box, name_in_greeting, ocr, where_drawn,
                            word_ink_width, words_in_order)
from support.sessions import Scenario, arguments, diagnosis, run_named, table_for  # noqa: E402
from support.xwindows import OtherClient  # noqa: E402

BACKENDS = {"linux": NativeLinux}


def park_pointer(display, x, y):
    """Puts the pointer where the saver's window will appear under it; the move this makes goes
    to the root window, before the saver runs. The window system may report a move as the window
    appears over the resting pointer: the saver takes that for what it is, no movement."""
    display.move(x, y)


def last_move_ends(s, display, process, spots, what):
    """Moves to each of `spots`, each a motion event of its own: the saver stays up until the
    last, which ends it."""
    for x, y in spots[:-1]:
        display.move(x, y, window=process.window)
    s.expect_up(display, process, f"after {len(spots) - 1} {what}")
    display.move(*spots[-1])
    s.expect_ended(display, process, f"after the last of {len(spots)} {what}")


def free_spots(image, avoid, count):
    """`count` points spread over the screen, away from the text bands in `avoid`."""
    spots = []
    for i in range(count):
        x = image.width * (i + 1) // (count + 2)
        y = image.height // 8 + (i * 37) % (image.height // 6)
        check(not any(b[1] - 20 <= y <= b[3] + 20 for b in avoid), "test spot falls on text")
        spots.append((x, y))
    return spots


# ---------------------------------------------------------------------------------------------
# Scenarios

def mouse_fourth_move_ends(s, display):
    park_pointer(display, display.width // 10, display.height // 10)
    process, image = s.start_saver(display)
    spots = free_spots(image, [countdown_band(image)], 4)
    last_move_ends(s, display, process, spots, "mouse moves")


def presses_alone_at_rest_count(s, display):
    # Presses are the first events after the window appears, the pointer resting off the text
    # where it was parked: three are absorbed, the fourth ends the saver.
    park_pointer(display, display.width // 10, display.height // 10)
    process, _ = s.start_saver(display)
    for _ in range(3):
        display.click(1)
    s.expect_up(display, process, "after three presses at the resting pointer")
    display.click(1)
    s.expect_ended(display, process, "after the fourth press at the resting pointer")


def presses_count_double_click_included(s, display):
    # A move and a double click (two presses: the window takes no double clicks) are three
    # events; the next press is the fourth.
    park_pointer(display, display.width // 10, display.height // 10)
    process, image = s.start_saver(display)
    x, y = free_spots(image, [countdown_band(image)], 1)[0]
    display.move(x, y, window=process.window)
    display.run(["xdotool", "click", "--repeat", "2", "--delay", "80", "1"])
    s.expect_up(display, process, "after a move and a double click")
    display.click(3)
    s.expect_ended(display, process, "after the fourth mouse event, a right-button press")


def any_key_ends(s, display):
    # Modifiers alone and the window system's own keys end it too.
    for key in ("shift", "Control_L", "Alt_L", "F10", "Escape", "a"):
        process, _ = s.start_saver(display, label=f"saver-{key}")
        display.key(key)
        s.expect_ended(display, process, f"after pressing {key} alone")


def shift_alone_ends(s, display):
    process, image = s.start_saver(display)
    s.save(image, "saver")
    display.key("shift")
    s.expect_ended(display, process, "after pressing Shift")


def moves_over_text_do_not_count(s, display):
    # The pointer rests on the middle of the screen, where the countdown appears.
    s.backend.set_name("Ada Test")
    park_pointer(display, display.width // 2, display.height // 2)
    process, image = s.start_saver(display)
    countdown = countdown_band(image)
    greeting = band_above(image, countdown)
    check(greeting, "no greeting above the countdown")
    check(countdown[0] < display.width // 2 < countdown[2]
          and countdown[1] - 4 <= display.height // 2 <= countdown[3] + 4,
          f"the countdown {countdown} does not cover the screen's middle, where the pointer rests")
    # Well inside each line's box: the ink band is a little smaller than the label.
    for band in (countdown, greeting):
        y = (band[1] + band[3]) // 2
        for i in range(8):
            display.move(band[0] + 4 + i * (band[2] - band[0] - 8) // 8, y, window=process.window)
    s.expect_up(display, process, "after 16 moves over the text lines")
    spots = free_spots(image, [countdown, greeting], 4)
    last_move_ends(s, display, process, spots, "moves off the text")


def pointer_hidden_then_shown(s, display):
    display.move(display.width // 3, display.height // 4)
    check(display.pointer_shows(), "the pointer is hidden before the saver starts")
    process, _ = s.start_saver(display)
    wait_until("the pointer to hide over the saver", lambda: not display.pointer_shows())
    display.key("space")
    s.expect_ended(display, process, "after a key press")
    check(display.pointer_shows(), "the pointer stays hidden after the saver ended")


def signals_end_cleanly(s, display):
    for number in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        process, _ = s.start_saver(display, label=f"saver-{number.name}")
        wait_until("the pointer to hide", lambda: not display.pointer_shows())
        process.signal(number)
        s.expect_ended(display, process, f"after {number.name}")
        check(display.pointer_shows(), f"the pointer stays hidden after {number.name}")


def picture_fills_screen(s, display):
    process, image = s.start_saver(display)
    s.save(image, "saver")
    geometry = display.window_geometry(process.window)
    check(geometry == (0, 0, display.width, display.height),
          f"the saver window is {geometry}, not the whole screen")
    states = display.window_states(process.window)
    for state in ("_NET_WM_STATE_FULLSCREEN", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_SKIP_TASKBAR"):
        check(state in states, f"the saver window lacks {state}: {states.strip()}")
    reference = Image.from_file(s.backend.backdrop)
    check_stretched(image, (0, 0, image.width, image.height), reference, "the screen")
    sx, sy = image.width / reference.width, image.height / reference.height
    # Away from the text, the screen is the picture stretched: compare a grid of samples.
    text = countdown_band(image)
    agree = total = 0
    for gy in range(1, 24):
        for gx in range(1, 32):
            x, y = gx * image.width // 32, gy * image.height // 24
            if text[1] - 10 <= y <= text[3] + 10:
                continue
            rx = min(reference.width - 1, int(x / sx))
            ry = min(reference.height - 1, int(y / sy))
            total += 1
            agree += is_gold(*image.pixel(x, y)) == is_gold(*reference.pixel(rx, ry))
    check(agree >= 0.95 * total, f"only {agree} of {total} samples match the stretched picture")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")


def server_paint_parts_equal_the_whole(s, display):
    """The X server's stretch of the picture, with a text line on top, drawn part by part at
    many sizes holds the pixels of a drawing of the whole and of pixman's stretch
    (tests/x11/render_canvas_test.cpp, run on this display)."""
    tool = os.environ.get("TAVOLUNE_SERVER_PAINT_TESTS")
    check(tool and os.path.exists(tool),
          "TAVOLUNE_SERVER_PAINT_TESTS names no program that tests the X server's painting")
    done = subprocess.run([tool], env=display.env(), capture_output=True, text=True, check=False)
    check(done.returncode == 0, f"{tool} failed:\n{done.stdout[-3000:]}{done.stderr[-1000:]}")


def picture_is_the_whole_stretch(s, display):
    """Away from the text every pixel is the one the X server's stretch of the whole picture gives
    it, on the first paint and where the saver repaints a part that was covered."""
    tool = os.environ.get("TAVOLUNE_STRETCH_PICTURE")
    check(tool and os.path.exists(tool),
          "TAVOLUNE_STRETCH_PICTURE names no program that stretches the picture")
    reference_path = os.path.join(s.out_dir, f"{s.name}.reference.ppm")
    subprocess.run([tool, str(display.width), str(display.height), reference_path],
                   env=display.env(), check=True)
    reference = Image.from_file(reference_path)
    process, image = s.start_saver(display)
    s.save(image, "saver")
    text = countdown_band(image)
    check(text, "no countdown on the screen")
    # The text and a margin for its antialiasing; above it the greeting, if one shows.
    skipped = range(max(0, text[1] - 3 * (text[3] - text[1]) - 12), text[3] + 12)

    def differing(shot, box):
        left, top, right, bottom = box
        count, first = 0, None
        for y in range(top, bottom):
            if y in skipped:
                continue
            row = y * shot.width
            a = shot.rgb[3 * (row + left):3 * (row + right)]
            b = reference.rgb[3 * (row + left):3 * (row + right)]
            if a == b:
                continue
            for x in range(left, right):
                i = 3 * (row + x)
                if shot.rgb[i:i + 3] != reference.rgb[i:i + 3]:
                    count += 1
                    first = first or (x, y, tuple(shot.rgb[i:i + 3]),
                                      tuple(reference.rgb[i:i + 3]))
        return count, first

    whole = (0, 0, display.width, display.height)
    count, first = differing(image, whole)
    check(count == 0, f"{count} pixels differ from the whole stretch, first (x, y, shown, "
                      f"stretched) {first}")
    # A window over an odd part of the screen, gone again: the saver repaints what it covered.
    covered = (display.width // 7 + 3, display.height // 5 + 1, display.width // 3 + 5,
               display.height // 4 + 7)
    with OtherClient(display.name) as x:
        window = x.make_window(covered[0], covered[1], covered[2] - covered[0],
                               covered[3] - covered[1])
        display.screenshot()  # the window is drawn
        x.destroy(window)
    after = display.screenshot(window=process.window)
    s.save(after, "repainted")
    count, first = differing(after, covered)
    check(count == 0, f"{count} repainted pixels differ from the whole stretch, first {first}")
    check(after.rgb == image.rgb, "the repainted screen is not the first one")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")


def countdown_line(s, display):
    """Starts the saver, checks the countdown is grey and centred, returns its ink height."""
    process, image = s.start_saver(display)
    s.save(image, f"{display.height}")
    band = countdown_band(image)
    height = band[3] - band[1]
    check_countdown_centred(band, (0, 0, display.width, display.height), "the screen",
                            slack=3 + 0.15 * height)
    pure = image.count(lambda r, g, b: (r, g, b) == (160, 160, 160), band)
    check(pure >= 50, f"only {pure} pixels of the countdown are the text grey (160,160,160)")
    check(band_above(image, band) is None, "a greeting shows although no name is stored")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")
    return height


def countdown_centred_and_sized(s, displays):
    heights = [countdown_line(s, display) for display in displays]
    points = [20, 24, 30]
    check(heights[0] < heights[1] < heights[2], f"text heights {heights} do not grow with the screen")
    check_sizes(heights, points)


def greeting_above_countdown(s, display, name="Ada Test"):
    s.backend.set_name(name)
    process, image = s.start_saver(display)
    s.save(image, "greeting")
    countdown = countdown_band(image)
    greeting = band_above(image, countdown)
    check(greeting, "no greeting above the countdown")
    check(abs((greeting[0] + greeting[2]) / 2 - display.width / 2) <= 3, "the greeting is not centred")
    height = countdown[3] - countdown[1]
    check(countdown[1] - greeting[3] <= height, "the greeting does not stand just above")
    # Read down to the countdown so that descenders standing apart are read too.
    text = ocr(image, (greeting[0] - 4, greeting[1] - 4, greeting[2] + 4, countdown[1] - 1))
    if text is not None:
        check(text.startswith("Welcome") and name.split()[0] in text, f"the greeting reads {text!r}")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")
    return text


def greeting_in_any_script(s, display):
    # Two Arabic letters, two Chinese characters and two emoji, set apart by spaces. A font that
    # lacks a character draws the same empty box for each; drawn from fonts that have them, no two
    # of the six look alike and none is an empty box. The line's measure takes them in: the
    # greeting stays centred.
    s.backend.set_name("\u0628 \u062c \u4f60 \u597d \U0001f600 \U0001f389 Ada")
    process, image = s.start_saver(display)  # settled: the whole greeting is drawn
    s.save(image, "greeting")
    countdown = countdown_band(image)
    greeting = band_above(image, countdown)
    check(greeting, "no greeting above the countdown")
    line_height = greeting[3] - greeting[1]
    groups = ink_groups(image, (0, max(0, greeting[1] - line_height // 2), image.width, countdown[1]),
                        min_gap=5)
    check(len(groups) == 8, f"the greeting has {len(groups)} groups of ink, not 8 (\"Welcome\", six "
                            f"characters, \"Ada.\"): {groups}")
    characters = [ink_mask(image, group) for group in groups[1:-1]]
    boxes = [groups[1 + i] for i, mask in enumerate(characters) if missing_glyph_box(mask)]
    check(not boxes, f"characters drawn as empty boxes at {boxes}")
    same = [(groups[1 + i], groups[1 + j]) for i in range(len(characters))
            for j in range(i + 1, len(characters)) if alike(characters[i], characters[j])]
    check(not same, f"different characters drawn alike (a missing-glyph shape?): {same}")
    centre = (groups[0][0] + groups[-1][2]) / 2
    check(abs(centre - display.width / 2) <= 3,
          f"the greeting's ink is centred at x={centre}, the screen's middle is {display.width / 2}")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")


def name_in_three_scripts_in_order(s, display):
    """A name of a Chinese, a Hebrew and an Arabic word ("Welcome 你好 مرحبا שלום." as a
    left-to-right line shows it): each word, drawn alone in a greeting of its own, stands whole in
    the line, the right-to-left run of the last two reversed; and inside a word, its first and
    last characters drawn alone (a single character has no order to get wrong) stand where its
    reader begins and ends: the Chinese word's first at its left, the Hebrew word's at its right."""
    chinese, hebrew, arabic = "\u4f60\u597d", "\u05e9\u05dc\u05d5\u05dd", "\u0645\u0631\u062d\u0628\u0627"

    def greeting(name, what):
        s.backend.set_name(name)
        process, image = s.start_saver(display, label=f"saver-{what}")
        s.save(image, what)
        display.key("shift")
        s.expect_ended(display, process, f"after Shift, greeting {what}")
        return image

    line = greeting(f"{chinese} {hebrew} {arabic}", "three-scripts")
    countdown = countdown_band(line)
    height = countdown[3] - countdown[1]
    box = (0, max(countdown[1] - 3 * height, 0), line.width, countdown[1] - 2)
    alone = {word: name_in_greeting(greeting(word, what), box)
             for word, what in ((chinese, "chinese"), (arabic, "arabic"), (hebrew, "hebrew"))}
    words_in_order(line, box, [(word, alone[word]) for word in (chinese, arabic, hebrew)])
    for word, what, reads_leftward in ((chinese, "chinese", False), (hebrew, "hebrew", True)):
        first, last = word[0], word[-1]
        places = {}
        for character in (first, last):
            offset, share = where_drawn(alone[word],
                                        name_in_greeting(greeting(character, f"{what}-{ord(character):x}"), box))
            check(share >= 0.85, f"{character!r} drawn alone is not found whole in {word!r} "
                                 f"(at best {share:.0%} of its ink meets)")
            places[character] = offset
        leftmost = last if reads_leftward else first
        rightmost = first if reads_leftward else last
        check(places[leftmost] < places[rightmost],
              f"in {word!r}, {leftmost!r} stands at column {places[leftmost]} and {rightmost!r} at "
              f"{places[rightmost]}: not in the order its reader reads")


def ampersand_is_drawn_as_is(s, display):
    text = greeting_above_countdown(s, display, "Tom & Jerry")
    if text is not None:
        check("&" in text and "Jerry" in text, f"the greeting reads {text!r}")


def dialog_window(s, display, extra_env=None):
    process = s.backend.start(display, ["/C"], "dialog", extra_env)
    try:
        window = display.wait_for_window(s.backend.window_name)
    except HarnessError:
        raise Failure(f"no dialog appeared; {diagnosis(display, process, s.backend.window_name)}")
    process.window = window
    wait_until("the dialog to be drawn", lambda: display.screenshot(window=window).count(
        lambda r, g, b: r > 200 and g > 200 and b > 200) > 1000)
    display.wait_for_focus(window)
    return process, window


def name_label_fits_a_wide_dialog_font(s, display):
    # With a dialog font in which "Name" is wider than the label's design box, the label takes the
    # word's width and grows to the left, its right edge where the design has it: the whole word
    # shows, as wide as the word is in that font.
    s.backend.use_wide_dialog_font()
    whole = word_ink_width("Name", *WIDE_DIALOG_FONT)
    process, window = dialog_window(s, display)
    left, top, _, _ = display.window_geometry(window)
    image = display.screenshot()
    s.save(image, "dialog")
    # At 96 dots per inch the label's box spans client pixels 16 to 46 across and starts 56 down;
    # the text field begins at 48, the title above ends by 50 and the buttons start at 88.
    ink = ink_box(image, (left, top + 50, left + 47, top + 88), is_dark)
    check(ink, "nothing is drawn where the Name label stands")
    columns = f"client columns {ink[0] - left} to {ink[2] - left}"
    check(abs((ink[2] - ink[0]) - whole) <= 3,
          f"the label's text spans {columns}, {ink[2] - ink[0]} pixels; the whole word takes "
          f"{whole} in {WIDE_DIALOG_FONT[0]} at {WIDE_DIALOG_FONT[1]} pixels")
    check(whole > 30 and ink[0] < left + 16,
          f"the label's text ({columns}) stays inside its 30-pixel design box")
    check(ink[0] > left and abs(ink[2] - (left + 46)) <= 3,
          f"the label's text spans {columns}; it should end at column 46, where the box does")
    display.close_window(window)
    s.expect_ended(display, process, "after the window system closed the dialog")


def dialog_enter_stores_name_and_greets(s, display):
    check(s.backend.stored_name() is None, "a name is stored before the test")
    process, window = dialog_window(s, display)
    left, top, width, height = display.window_geometry(window)
    # 2880 × 1848 twips at 96 dots per inch.
    check((width, height) == (192, 123), f"the dialog's client area is {width}x{height}")
    check("_NET_WM_STATE_SKIP_TASKBAR" in display.window_states(window), "the dialog is in the task bar")
    middle_left, middle_top = (display.width - width) / 2, (display.height - height) / 2
    if s.backend.dialog_centres_frame:
        # The window, frame included, is centred: the client area stands lower by about half the
        # height of the caption.
        check(abs(left - middle_left) <= 2 and 0 <= top - middle_top <= 20,
              f"the dialog's client area at {left},{top} ({width}x{height}) is not where a centred "
              f"window's is")
    else:
        check(abs(left - middle_left) <= 2 and abs(top - middle_top) <= 2,
              f"the dialog at {left},{top} ({width}x{height}) is not centred")
    s.save(display.screenshot(window=window), "dialog")
    display.type("Ada Test")
    display.key("Return")
    s.expect_ended(display, process, "after Enter in the dialog")
    check(s.backend.stored_name() == "Ada Test", f"stored {s.backend.stored_name()!r}")
    greeting_above_countdown(s, display)


def dialog_endings(s, display):
    # (how the dialog ends, keys before it, stores the typed name)
    cases = [
        ("Enter", ["Return"], True),
        ("Alt+O", ["alt+o"], True),
        ("Tab Tab Space on Cancel", ["Tab", "Tab", "space"], False),
        ("Tab Space on OK", ["Tab", "space"], True),
        ("Tab, Enter on the focused OK button, then the close button",
         ["Tab", "Return", "-", "alt+F4"], False),
        ("Escape, then the close button", ["Escape", "-", "alt+F4"], False),
        ("the close button", ["alt+F4"], False),
    ]
    if s.backend.access_key_alone_on_a_button:
        cases.insert(4, ("Tab, then O on the OK button", ["Tab", "o"], True))
    for what, keys, stores in cases:
        s.backend.clear_name()
        process, _ = dialog_window(s, display)
        display.type("Bo Kim")
        for key in keys:
            if key == "-":
                s.expect_up(display, process, f"after {what}")
            else:
                display.key(key)
        s.expect_ended(display, process, f"after {what}")
        stored = s.backend.stored_name()
        check(stored == ("Bo Kim" if stores else None), f"{what} stored {stored!r}")


def dialog_enter_chords(s, display):
    # Enter acts as OK where Windows gives the field the character 13: Enter, keypad Enter,
    # Shift+Enter and Ctrl+M. Ctrl+Enter gives a line feed (10) and Alt+Enter a system character,
    # which the field never sees: the dialog stays open and stores nothing.
    for chord, stores in (("Return", True), ("KP_Enter", True), ("shift+Return", True),
                          ("ctrl+m", True), ("ctrl+Return", False), ("alt+Return", False)):
        s.backend.clear_name()
        process, window = dialog_window(s, display)
        display.type("Bo Kim")
        display.key(chord)
        if not stores:
            s.expect_up(display, process, f"after {chord} in the name field")
            display.close_window(window)
        s.expect_ended(display, process, f"after {chord} in the name field" if stores
                       else f"after the window system closed the dialog, {chord} pressed before")
        stored = s.backend.stored_name()
        check(stored == ("Bo Kim" if stores else None), f"{chord} stored {stored!r}")


def dialog_write_failure_keeps_it_open(s, display):
    s.backend.make_settings_unwritable()
    process, window = dialog_window(s, display)
    display.type("Ada Test")
    display.key("Return")
    boxes = wait_until("the message box", lambda: [
        w for w in display.visible_windows(s.backend.window_name) if w != window])
    display.wait_for_focus(boxes[0])
    s.save(display.screenshot(window=boxes[0]), "message")
    check(process.running(), "the dialog ended although nothing was stored")
    display.key("Return")  # the message box's OK
    wait_until("the message box to close",
               lambda: display.visible_windows(s.backend.window_name) == [window])
    s.expect_up(display, process, "after the message box")
    display.wait_for_focus(window)
    if s.backend.can_restore_settings:
        check(s.backend.settings_place_untouched(), "the refused write changed the settings place")
        # The typed name is still in the field: once the store takes writes, Enter stores it.
        s.backend.make_settings_writable()
        display.key("Return")
        s.expect_ended(display, process, "after Enter with a working store")
        check(s.backend.stored_name() == "Ada Test", f"stored {s.backend.stored_name()!r}")
    else:
        display.key("Tab", "Tab", "space")  # the focus is back in the name field: Cancel
        s.expect_ended(display, process, "after Cancel")
        check(s.backend.stored_name() is None, f"stored {s.backend.stored_name()!r} after a refusal")


def dialog_stores_any_text(s, display):
    # Spaces at both ends, the file's own syntax characters, quotes, a backslash. (Other scripts
    # are left to the unit tests: xdotool types them by remapping a key for each one, and a
    # client may read the key before the new mapping, which no real keyboard does.)
    name = '  Ada = "quoted"; #1 [x] \\ end  '
    process, _ = dialog_window(s, display)
    display.type(name)
    display.key("Return")
    s.expect_ended(display, process, "after Enter")
    check(s.backend.stored_name() == name, f"stored {s.backend.stored_name()!r}, typed {name!r}")
    process, window = dialog_window(s, display)  # the dialog shows it again; OK keeps it
    display.key("alt+o")
    s.expect_ended(display, process, "after Alt+O")
    check(s.backend.stored_name() == name, f"a second OK stored {s.backend.stored_name()!r}")


def version_line():
    """The dialog's title line."""
    return f"Tavolune Screen Saver, version {project_version()}"


def told_controls():
    """(role, name) of what a screen reader says of each of the dialog's controls, in the order it
    walks them (the tab order, then the title line): the field is named by its label; the
    buttons' access-key marks are not read out."""
    return [("label", "Name"), ("text", "Name"), ("push button", "OK"), ("push button", "Cancel"),
            ("label", version_line())]


def dialog_controls_told_to_a_screen_reader(s, display):
    with s.backend.assistive_technology(display) as reader:
        process, window = dialog_window(s, display, reader.program_env())
        controls = wait_until("the dialog's controls to reach assistive technology",
                              lambda: reader.controls(process, "Tavolune"), interval=0.1)
        print("the dialog's controls as a screen reader has them:")
        for control in controls:
            print(f"  {control['reported']}")
        told = [(c["role"], c["name"]) for c in controls]
        check([name for _, name in told] == [name for _, name in told_controls()],
              f"a screen reader is told the controls {told}, not {told_controls()}")
        # A role left unsaid (None) is the accessibility layer's gap (Wine's oleacc knows only the
        # edit control's), not the dialog's; the field's role must be told.
        for (role, name), (wanted, _) in zip(told, told_controls()):
            check(role == wanted or (role is None and wanted != "text"),
                  f"the control {name!r} is told as a {role}, not a {wanted}: {told}")
        display.close_window(window)
        s.expect_ended(display, process, "after the window system closed the dialog")


def dialog_field_labelled_and_focus_told_through_atspi(s, display):
    """What AT-SPI says of the dialog beyond its controls' names: the field's relation to its
    label both ways, the dialog's description, and the object that has the focus as Tab moves it:
    the field, OK, Cancel and the field again."""
    with s.backend.assistive_technology(display) as reader:
        process, window = dialog_window(s, display, reader.program_env())

        def dialog_tree():
            tree = reader.tree(process.pid)
            dialogs = [n for n in tree if n["role"] == "dialog" and n["name"] == "Tavolune"]
            return tree if dialogs and any(len(n["path"]) == 2 for n in tree) else None

        tree = wait_until("the dialog on the accessibility bus", dialog_tree, interval=0.1)
        print(f"the dialog as AT-SPI has it:\n{outline(tree)}")
        dialog = next(n for n in tree if n["role"] == "dialog")
        check(dialog["description"] == version_line(),
              f"the dialog's description is {dialog['description']!r}, not {version_line()!r}")
        labels = [n for n in tree if n["role"] == "label" and n["name"] == "Name"]
        fields = [n for n in tree if n["role"] == "text"]
        check(len(labels) == 1 and len(fields) == 1,
              f"not one Name label and one text field:\n{outline(tree)}")
        label, field = labels[0], fields[0]
        check(field["relations"].get("labelled by") == [label["path"]],
              f"the field is labelled by {field['relations'].get('labelled by')}, not the label "
              f"at {label['path']}:\n{outline(tree)}")
        check(label["relations"].get("label for") == [field["path"]],
              f"the label is the label for {label['relations'].get('label for')}, not the field "
              f"at {field['path']}:\n{outline(tree)}")

        def focused():
            now = reader.tree(process.pid)
            return [f"{n['role']} {n['name']!r}" for n in now if "focused" in n["states"]], now

        order = ["text 'Name'", "push button 'OK'", "push button 'Cancel'", "text 'Name'"]
        for step, wanted in enumerate(order):
            if step:
                display.key("Tab")
                display.round_trip(window)
            has_focus, now = focused()
            what = "when the dialog opens" if not step else f"after {step} Tab"
            check(has_focus == [wanted], f"{what} the focus is on {has_focus}, not {wanted}:\n"
                                         f"{outline(now)}")
        display.close_window(window)
        s.expect_ended(display, process, "after the window system closed the dialog")


def describe(name):
    """A short account of a stored name for a message: its length and its end."""
    return "nothing" if name is None else f"{len(name)} characters ending in {name[-12:]!r}"


def dialog_keeps_a_long_name_whole(s, display):
    # Longer than a text field holds by default (32 767 characters): the dialog shows the stored
    # name whole, OK stores it unchanged, and a character typed at its end is kept.
    name = "Ab" * 20_000 + "END"
    s.backend.set_name(name)
    process, _ = dialog_window(s, display)
    display.key("alt+o")
    s.expect_ended(display, process, "after Alt+O")
    stored = s.backend.stored_name()
    check(stored == name, f"OK stored {describe(stored)}, not the {describe(name)} it was shown")
    process, _ = dialog_window(s, display)
    display.key("End", "exclam", "Return")
    s.expect_ended(display, process, "after End, ! and Enter")
    stored = s.backend.stored_name()
    check(stored == name + "!", f"typing ! at the end stored {describe(stored)}")


def second_instance_ends_at_once(s, display):
    # It ends of itself with status 0, never maps a window, and the first saver stays up.
    first, _ = s.start_saver(display)
    with display.watcher() as x:
        second = s.backend.start(display, ["/S"], "second")
        code = second.wait(PATIENCE)
        mapped = x.mapped_windows()
    check(code == 0, f"the second instance ended with exit code {code}; stderr: {second.stderr()!r}")
    check(not mapped, f"the second instance mapped windows {mapped}")
    s.expect_up(display, first, "when a second instance started")
    # A killed saver leaves no lock behind: the next start shows.
    first.signal(signal.SIGKILL)
    first.wait(PATIENCE)
    third, _ = s.start_saver(display, label="after-kill")
    display.key("shift")
    s.expect_ended(display, third, "after Shift")


# What the program that answers on its command line says to each argument list: the help or the
# version on standard output, or a line on standard error. The other program says nothing.
COMMAND_LINE = [
    (["--help"], "help"), (["--version"], "version"),
    (["-h"], "error"), (["/?"], "error"), (["--hepl"], "error"), (["--HELP"], "error"),
    (["--help", "--version"], "error"), (["-version"], "error"),
    # The screen-saver launcher's arguments beside the two modes, and near misses of them.
    ([], "error"), (["/x"], "error"), (["x"], "error"), (["/S1"], "error"), (["/s", "extra"], "error"),
    (["/p", "123"], "error"), (["/c:123"], "error"), (["/c:1234"], "error"), (["S"], "error"),
]


def command_line_ends_at_once(s, display):
    # Only "/S" and "/C" (either case) start anything; every other start ends of itself before it
    # maps any window, with its answer and status. (How fast is the benchmark's business.) A
    # session's first program waits for the system's services to start.
    s.backend.warm_up(display)
    places = (display, None) if s.backend.runs_without_display else (display,)
    answers = s.backend.answers_on_command_line
    for args, answer in COMMAND_LINE:
        for where in places:
            with display.watcher() as x:
                process = s.backend.start(where, args, "other")
                try:
                    code = process.wait(PATIENCE)
                except HarnessError:
                    raise Failure(f"{args} still runs after {PATIENCE:.0f} s")
                mapped = x.mapped_windows()
            place = f"{args} {'with' if where else 'without'} a display"
            out, err = process.stdout(), process.stderr()
            check(not mapped, f"{place} mapped windows {mapped}")
            if not answers:
                check(code == 0 and not out, f"{place}: exit code {code}, output {out!r}")
                continue
            if answer == "help":
                check(code == 0 and not err, f"{place}: exit code {code}, stderr {err!r}")
                for part in ("/S", "/C", "--version", "XSCREENSAVER_WINDOW", "settings.ini",
                             "man tavolune"):
                    check(part in out, f"{place}: the usage names no {part}: {out!r}")
            elif answer == "version":
                check(code == 0 and not err, f"{place}: exit code {code}, stderr {err!r}")
                check(out == f"tavolune {project_version()}\n", f"{place} printed {out!r}")
            else:
                lines = err.splitlines()
                check(code == 2, f"{place}: exit code {code}")
                check(not out, f"{place} printed {out!r}")
                check(len(lines) == 1 and "/S runs the saver, /C opens its settings" in lines[0]
                      and (not args or " ".join(args) in lines[0]),
                      f"{place} said {lines!r}")


def no_display_fails_in_one_line(s, display):
    unused = ":%d" % (int(display.name[1:]) + 500)
    for args in (["/S"], ["/C"]):
        for env_display in (None, unused):
            extra = {"DISPLAY": env_display} if env_display else None
            process = s.backend.start(None, args, "nodisplay", extra)
            code = process.wait(PATIENCE)
            lines = process.stderr().strip().splitlines()
            check(code != 0, f"{args} with DISPLAY={env_display} exits with 0")
            check(len(lines) == 1 and "display" in lines[0].lower(),
                  f"{args} with DISPLAY={env_display} says {lines!r}")
            check(s.backend.stored_name() is None, "something was stored")


# Libraries a running saver on X11 has no use for: a toolkit's, and the Wayland client's (its
# module and what it links), which the program loads only when WAYLAND_DISPLAY is set.
NOT_MAPPED_ON_X11 = ("libQt", "libgtk", "libgdk", "libpango", "libcairo", "libkf5",
                     "libwayland-", "libpixman-", "tavolune-wayland-client")


def x11_maps_no_toolkit_nor_wayland_client(s, display):
    saver, _ = s.start_saver(display)
    with open(f"/proc/{saver.pid}/maps") as f:
        mapped = {line.split()[5] for line in f if len(line.split()) > 5}
    names = {os.path.basename(path) for path in mapped}
    # What the X11 client does map: the maps read are the running saver's.
    check(any(name.startswith("libxcb-render") for name in names),
          f"the saver maps no libxcb-render: {sorted(names)}")
    offending = sorted(n for n in names if any(n.startswith(p) for p in NOT_MAPPED_ON_X11))
    check(not offending, f"the saver on X11 maps {offending}")
    display.key("shift")
    s.expect_ended(display, saver, "after Shift")


def steady_ticks_draw_nothing(s, display):
    # Ticks whose texts are unchanged repaint nothing: not the window, not the line.
    if s.backend.can_set_clock:
        clock = "2001-06-15 12:00:00"
    else:
        # The program's clock is the real one: the watch keeps clear of local midnight, when the
        # count changes.
        clock = None

        def clear_of_midnight():
            now = time.localtime()
            return 15 < 86400 - (now.tm_hour * 3600 + now.tm_min * 60 + now.tm_sec) < 86390

        # The fifteen seconds after midnight pass first.
        wait_until("local midnight to be past", clear_of_midnight, timeout=PATIENCE + 15,
                   interval=0.5)
    # Watched from its settled first picture on, for a few of its one-second ticks.
    process, _ = s.start_saver(display, clock=clock)
    with display.watcher() as x:
        x.watch(process.window)
        drawn = x.collect(process.window, 2.5)
    check(not drawn, f"{len(drawn)} rectangles drawn during ticks that changed nothing: {drawn[:5]}")
    s.expect_up(display, process, "after a few ticks")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")


def system_close_unloads_the_saver(s, display):
    process, _ = s.start_saver(display)
    wait_until("the pointer to hide", lambda: not display.pointer_shows())
    display.close_window(process.window)
    s.expect_ended(display, process, "after the window system closed it")
    check(display.pointer_shows(), "the pointer stays hidden after the window system closed it")


def system_close_ends_the_dialog_without_storing(s, display):
    process, window = dialog_window(s, display)
    display.type("Bo Kim")
    display.close_window(window)
    s.expect_ended(display, process, "after the window system closed the dialog")
    check(s.backend.stored_name() is None, f"closing stored {s.backend.stored_name()!r}")


def destroyed_window_ends_the_program(s, display):
    # Another client destroys the window outright (XDestroyWindow, no close request): the program
    # must not run on unseen, holding the single-instance lock.
    for args in (["/S"], ["/C"]):
        process = s.backend.start(display, args, "destroyed")
        window = display.wait_for_window(s.backend.window_name)
        display.round_trip(window)  # the program is in its event loop, its window set up
        display.run(["xdotool", "windowclose", str(window)], check=False)
        s.expect_ended(display, process, f"after its window was destroyed ({args[0]})")
        check(display.pointer_shows(), "the pointer stays hidden after the window was destroyed")
        check(s.backend.stored_name() is None, "destroying the dialog stored a name")
    again, _ = s.start_saver(display, label="again")
    display.key("shift")
    s.expect_ended(display, again, "after Shift")


def lost_display_ends_the_program(s, display):
    process, _ = s.start_saver(display)
    display.stop_server()
    try:
        code = process.wait(PATIENCE)
    except HarnessError:
        raise Failure("the saver hangs after its display went away")
    check(code != 0, "the saver reports success although its display went away")


def countdown_ticks_over_at_midnight(s, display):
    # Two seconds before 1 January 2000 the count is 0; one second after midnight it is -1.
    # Only the timer can change the text while the saver runs, and only a repaint can show it.
    # The clock stands before midnight until the first picture is checked and the drawing
    # watched, then moves past it.
    if not s.backend.can_set_clock:
        raise Failure("this backend cannot set the clock of a run")
    process, image = s.start_saver(display, clock="1999-12-31 23:59:58")
    before = countdown_band(image)
    text = ocr(image, before)
    if text is not None:
        check("0 Days" in text and "-" not in text, f"before midnight the countdown reads {text!r}")

    def ticked():
        now = display.screenshot(window=process.window)
        band = countdown_band(now)
        return (now, band) if band and band[2] - band[0] > before[2] - before[0] else None

    with display.watcher() as x:
        x.watch(process.window)
        s.backend.set_clock("2000-01-01 00:00:01")
        after_image, after = wait_until("the countdown to change after midnight", ticked,
                                        interval=0.2)
        drawn = x.collect(process.window, 0)
    s.save(after_image, "after-midnight")
    # Only the line was drawn anew: its old and new places, nothing else of the screen.
    check(drawn, "the change reached the screen without any drawing")
    line = (min(before[0], after[0]) - 8, min(before[1], after[1]) - 12,
            max(before[2], after[2]) + 8, max(before[3], after[3]) + 12)
    for x, y, w, h in drawn:
        check(line[0] <= x and line[1] <= y and x + w <= line[2] and y + h <= line[3],
              f"drew {w}x{h} at {x},{y}, outside the countdown line {line}")
    text = ocr(after_image, after)
    if text is not None:
        check("-1 Days" in text, f"after midnight the countdown reads {text!r}")
    # A line keeps its place when its text changes: it grows to the right.
    check(abs(after[0] - before[0]) <= 1 and abs(after[1] - before[1]) <= 1,
          f"the countdown moved from {before[:2]} to {after[:2]} when its text changed")
    s.expect_up(display, process, "when the count changed")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")


def signals_end_the_dialog_without_storing(s, display):
    for number in (signal.SIGTERM, signal.SIGHUP):
        process, _ = dialog_window(s, display)
        display.type("Bo Kim")
        process.signal(number)
        s.expect_ended(display, process, f"after {number.name} to the dialog")
        check(s.backend.stored_name() is None, f"{number.name} stored {s.backend.stored_name()!r}")


def windows_out_of_the_task_bar(s, display):
    # Under a window manager: the saver full screen and above the rest, neither window in the
    # task bar (Wine says so to the window manager for owned windows).
    process, _ = s.start_saver(display)
    window = display.wait_for_window(s.backend.window_name)
    states = display.window_states(window)
    for state in ("_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN"):
        check(state in states, f"the saver window lacks {state}: {states.strip()}")
    display.key("shift")
    s.expect_ended(display, process, "after Shift")
    process, window = dialog_window(s, display)
    states = display.window_states(window)
    check("_NET_WM_STATE_SKIP_TASKBAR" in states, f"the dialog is in the task bar: {states.strip()}")
    display.key("alt+F4")
    s.expect_ended(display, process, "after the dialog's close button")


# ---------------------------------------------------------------------------------------------
# Several monitors

# One screen split in two: the primary on the left, a smaller monitor beside it (the screen's
# part below that one belongs to no monitor and shows the root).
TWO_MONITORS = (Monitor("A", 0, 0, 1024, 768, primary=True), Monitor("B", 1024, 0, 800, 600))


def head_windows(display, name):
    """The rectangles (left, top, right, bottom) of the mapped windows named `name`, sorted."""
    boxes = []
    for window in display.visible_windows(name):
        left, top, width, height = display.window_geometry(window)
        boxes.append((left, top, left + width, top + height))
    return sorted(boxes)


def heads_problem(s, display, image, covered, uncovered=()):
    """What is wrong with the screen `image` for the monitors `covered` (the primary showing the
    saver, each other one black, each with a window of its own exactly over it) and `uncovered`
    (showing the root): None when nothing is."""
    windows = head_windows(display, s.backend.window_name)
    wanted = sorted(m.box for m in covered)
    if windows != wanted:
        return f"the program's windows stand at {windows}, the monitors at {wanted}"
    for monitor in covered:
        part = image.crop(monitor.box)
        if monitor.primary:
            gold = extent(part, is_gold)
            if not gold or (gold[2] - gold[0]) * (gold[3] - gold[1]) < part.width * part.height // 2:
                return f"the primary monitor {monitor} shows no picture across it (gold {gold})"
            band = countdown_band(part)
            if not band or abs((band[0] + band[2]) - part.width) > 4:
                return f"the primary monitor {monitor} shows no countdown centred on it ({band})"
        elif any(part.rgb):
            lit = part.count(lambda r, g, b: r or g or b)
            return f"monitor {monitor} is not black: {lit} pixels are not"
    for monitor in uncovered:
        part = image.crop(monitor.box)
        root = part.count(lambda r, g, b: (r, g, b) == Display.ROOT_COLOUR)
        if root < part.width * part.height * 0.99:
            return f"monitor {monitor} is still covered: {root} pixels show the desktop"
    return None


def wait_for_heads(s, display, process, what, covered, uncovered=()):
    """Waits until the screen shows `covered` and `uncovered` so (see heads_problem); the picture."""
    seen = {}

    def shown():
        image = display.screenshot(window=process.window)
        seen["problem"] = heads_problem(s, display, image, covered, uncovered)
        seen["image"] = image
        return image if seen["problem"] is None else None

    try:
        image = wait_until(what, shown, interval=0.1)
    except HarnessError as error:
        if "image" in seen:
            s.save(seen["image"], "failed")
        raise Failure(f"{error}: {seen.get('problem')}")
    return image


def every_monitor_covered(s, display):
    primary, second = TWO_MONITORS
    park_pointer(display, primary.left + 100, primary.top + 100)
    process, _ = s.start_saver(display)
    s.save(wait_for_heads(s, display, process, "every monitor covered", TWO_MONITORS), "covered")
    # The first move brings the pointer onto the second monitor; the fourth there ends the saver.
    spots = [(second.left + 100 * i, second.top + 60 * i) for i in range(1, 5)]
    last_move_ends(s, display, process, spots, "mouse moves on the second monitor")
    image = display.screenshot()
    check(heads_problem(s, display, image, (), TWO_MONITORS) is None,
          "the monitors are not all uncovered after the end")
    check(display.pointer_shows(), "the pointer stays hidden after the saver ended")

    # A key with the pointer resting on the second monitor, where the saver starts.
    park_pointer(display, *second.centre)
    process, _ = s.start_saver(display, label="saver-key")
    wait_for_heads(s, display, process, "every monitor covered again", TWO_MONITORS)
    wait_until("the pointer to hide", lambda: not display.pointer_shows())
    display.key("space")
    s.expect_ended(display, process, "after a key with the pointer on the second monitor")
    check(display.pointer_shows(), "the pointer stays hidden after the key")
    check(heads_problem(s, display, display.screenshot(), (), TWO_MONITORS) is None,
          "a monitor stays covered after the key")


def monitors_come_and_go(s, display):
    primary, second = TWO_MONITORS
    park_pointer(display, primary.left + 100, primary.top + 100)
    process, _ = s.start_saver(display)
    wait_for_heads(s, display, process, "both monitors covered", TWO_MONITORS)

    display.remove_monitor(second.name)
    s.backend.announce_monitor_change()
    image = wait_for_heads(s, display, process, "the removed monitor uncovered", (primary,),
                           (second,))
    s.save(image, "removed")

    third = Monitor("C", 1024, 0, 640, 480)
    display.add_monitor(third)
    s.backend.announce_monitor_change()
    image = wait_for_heads(s, display, process, "the added monitor covered", (primary, third))
    s.save(image, "added")
    s.expect_up(display, process, "while the monitors changed")
    display.key("shift")
    s.expect_ended(display, process, "after a key")


def _table():
    table = []
    for wm in (False, True):
        suffix = ".openbox" if wm else ""
        table += [
            Scenario("mouse_fourth_move_ends" + suffix, mouse_fourth_move_ends, window_manager=wm),
            Scenario("shift_alone_ends" + suffix, shift_alone_ends, window_manager=wm),
            Scenario("pointer_hidden_then_shown" + suffix, pointer_hidden_then_shown, window_manager=wm),
            Scenario("picture_fills_screen" + suffix, picture_fills_screen, window_manager=wm),
            Scenario("dialog_enter_stores_name_and_greets" + suffix,
                     dialog_enter_stores_name_and_greets, window_manager=wm),
            Scenario("every_monitor_covered" + suffix, every_monitor_covered, window_manager=wm,
                     monitors=TWO_MONITORS),
        ]
    # POSIX signals and a missing or lost X display are the Linux program's
    # concerns, not a Windows one's; only the Linux program's clock can be set for a run.
    # Another X client destroying the X window under a Wine window ends the whole Wine process on
    # an X error, before the program could do anything: no Windows program meets that.
    linux = ("linux",)
    table += [
        Scenario("presses_count_double_click_included", presses_count_double_click_included),
        Scenario("presses_alone_at_rest_count", presses_alone_at_rest_count),
        Scenario("any_key_ends", any_key_ends),
        Scenario("moves_over_text_do_not_count", moves_over_text_do_not_count),
        Scenario("signals_end_cleanly", signals_end_cleanly, backends=linux),
        Scenario("countdown_centred_and_sized", countdown_centred_and_sized,
                 screens=((800, 600), (1024, 768), (1280, 1024))),
        Scenario("greeting_above_countdown", greeting_above_countdown),
        Scenario("ampersand_is_drawn_as_is", ampersand_is_drawn_as_is),
        Scenario("dialog_endings.openbox", dialog_endings, window_manager=True),
        Scenario("dialog_enter_chords.openbox", dialog_enter_chords, window_manager=True),
        Scenario("dialog_write_failure_keeps_it_open", dialog_write_failure_keeps_it_open),
        Scenario("name_label_fits_a_wide_dialog_font", name_label_fits_a_wide_dialog_font),
        Scenario("dialog_controls_told_to_a_screen_reader", dialog_controls_told_to_a_screen_reader),
        Scenario("dialog_field_labelled_and_focus_told_through_atspi",
                 dialog_field_labelled_and_focus_told_through_atspi, backends=linux),
        Scenario("second_instance_ends_at_once", second_instance_ends_at_once),
        Scenario("system_close_unloads_the_saver", system_close_unloads_the_saver),
        Scenario("system_close_ends_the_dialog_without_storing",
                 system_close_ends_the_dialog_without_storing),
        Scenario("destroyed_window_ends_the_program", destroyed_window_ends_the_program,
                 backends=linux),
        Scenario("dialog_stores_any_text", dialog_stores_any_text),
        Scenario("dialog_keeps_a_long_name_whole", dialog_keeps_a_long_name_whole),
        Scenario("greeting_in_any_script", greeting_in_any_script),
        Scenario("name_in_three_scripts_in_order", name_in_three_scripts_in_order,
                 backends=linux),
        Scenario("lost_display_ends_the_program", lost_display_ends_the_program, backends=linux),
        Scenario("countdown_ticks_over_at_midnight", countdown_ticks_over_at_midnight,
                 backends=linux),
        Scenario("steady_ticks_draw_nothing", steady_ticks_draw_nothing),
        # A screen whose stretch no painting shortcut hits by chance (1024 × 768 is the source's
        # shape, which a plain filter gets exactly right too).
        Scenario("picture_is_the_whole_stretch", picture_is_the_whole_stretch,
                 screens=((1920, 1080),), backends=linux),
        Scenario("server_paint_parts_equal_the_whole", server_paint_parts_equal_the_whole,
                 backends=linux),
        Scenario("signals_end_the_dialog_without_storing", signals_end_the_dialog_without_storing,
                 backends=linux),
        Scenario("command_line_ends_at_once", command_line_ends_at_once),
        Scenario("monitors_come_and_go.openbox", monitors_come_and_go, window_manager=True,
                 monitors=TWO_MONITORS),
        Scenario("no_display_fails_in_one_line", no_display_fails_in_one_line, backends=linux),
        Scenario("x11_maps_no_toolkit_nor_wayland_client", x11_maps_no_toolkit_nor_wayland_client,
                 backends=linux),
        # The Linux program's windows are checked for these states in picture_fills_screen and
        # dialog_enter_stores_name_and_greets, under a window manager.
        Scenario("windows_out_of_the_task_bar", windows_out_of_the_task_bar, window_manager=True,
                 backends=("wine",)),
    ]
    # The Linux program as desktops start it: in a saver daemon's window, under the daemon, under
    # the idle launchers.
    table += desktop.scenarios()
    return {s.name: s for s in table}


SCENARIOS = _table()


def main():
    parser = arguments(__doc__.splitlines()[0])
    parser.add_argument("--backend", default="linux", choices=sorted(BACKENDS))
    parser.add_argument("--suite", help="the scenarios of this suite (desktop: as Linux desktops "
                                        "start the saver) instead of the plain ones")
    parser.add_argument("--keep-failed", action="store_true",
                        help="keep the work folder (settings, logs) of a failed scenario")
    args = parser.parse_args()
    table = table_for(SCENARIOS, BACKENDS[args.backend], args.suite)
    if args.list:
        print("\n".join(table))
        return 0
    return run_named(table, args.names, BACKENDS[args.backend], args.program, args.backdrop,
                     args.out, args.keep_failed)


if __name__ == "__main__":
    sys.exit(main())
