"""Pictures and what the tests measure in them: `Image` holds a screenshot's pixels; the colour
tests tell the saver's grey text and the backdrop's gold; the measures find the text lines, the
extent of the gold, groups of ink and the shapes of characters, and read text with Tesseract."""

import os
import shutil
import subprocess
import tempfile

from support.base import HarnessError, check


class Image:
    """An RGB picture: `pixel(x, y)` is an (r, g, b) tuple."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_ppm(data):
        # P6 <w> <h> <max> then raw bytes; comments are not written by ImageMagick here.
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        if fields[0] != b"P6" or int(fields[3]) != 255:
            raise HarnessError(f"not an 8-bit binary PPM: {fields}")
        width, height = int(fields[1]), int(fields[2])
        rgb = data[pos + 1:pos + 1 + width * height * 3]
        if len(rgb) != width * height * 3:
            raise HarnessError("short PPM data")
        return Image(width, height, rgb)

    @staticmethod
    def from_file(path):
        """Any picture ImageMagick reads (BMP, PNG...)."""
        data = subprocess.run(["convert", path, "-depth", "8", "ppm:-"], check=True,
                              capture_output=True).stdout
        return Image.from_ppm(data)

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def crop(self, box):
        """The part (left, top, right, bottom) of this picture, right and bottom exclusive."""
        left, top, right, bottom = box
        stride = self.width * 3
        rows = [self.rgb[y * stride + left * 3:y * stride + right * 3] for y in range(top, bottom)]
        return Image(right - left, bottom - top, b"".join(rows))

    def save_png(self, path):
        ppm = b"P6 %d %d 255\n" % (self.width, self.height) + bytes(self.rgb)
        subprocess.run(["convert", "ppm:-", path], input=ppm, check=True)

    def count(self, test, box=None):
        left, top, right, bottom = box or (0, 0, self.width, self.height)
        return sum(1 for y in range(top, bottom) for x in range(left, right)
                   if test(*self.pixel(x, y)))


def is_text_grey(r, g, b):
    """The text colour (160,160,160) and the anti-aliased greys of its edges over black: r≈g≈b,
    neither black nor white. Gold and its blends with grey are never this neutral."""
    return max(r, g, b) - min(r, g, b) <= 14 and 64 <= r <= 208


def is_gold(r, g, b):
    """A warm, saturated colour: the backdrop's gold (or the orange of a stand-in picture)."""
    return r >= 120 and r > g > b and r - b >= 80


def row_hits(image, y, test):
    """The x of every pixel of row `y` that passes `test`, left to right."""
    row = image.rgb[y * image.width * 3:(y + 1) * image.width * 3]
    return [x for x, (r, g, b) in enumerate(zip(row[0::3], row[1::3], row[2::3])) if test(r, g, b)]


def ink_bands(image, test=is_text_grey, min_pixels=3, max_gap=2):
    """The horizontal bands of rows holding at least `min_pixels` pixels that pass `test`, each as
    a box (left, top, right, bottom) of those pixels, bottom and right exclusive; rows closer than
    `max_gap` empty rows join one band."""
    rows = []
    for y in range(image.height):
        xs = row_hits(image, y, test)
        if len(xs) >= min_pixels:
            rows.append((y, xs[0], xs[-1]))
    bands = []
    for y, left, right in rows:
        if bands and y - bands[-1][3] <= max_gap:
            b = bands[-1]
            bands[-1] = [min(b[0], left), b[1], max(b[2], right + 1), y + 1]
        else:
            bands.append([left, y, right + 1, y + 1])
    return [tuple(b) for b in bands]


def extent(image, test):
    """The box (left, top, right, bottom) of all pixels that pass `test`, or None."""
    left, top, right, bottom = image.width, image.height, -1, -1
    for y in range(image.height):
        xs = row_hits(image, y, test)
        if xs:
            left, right = min(left, xs[0]), max(right, xs[-1])
            top, bottom = min(top, y), max(bottom, y)
    return None if right < 0 else (left, top, right + 1, bottom + 1)


def ocr(image, box, test=is_text_grey):
    """The text Tesseract reads in `box`, the pixels that pass `test` drawn black on white and
    enlarged; None when Tesseract is not installed."""
    if not shutil.which("tesseract"):
        return None
    left, top, right, bottom = box
    margin = 8
    width, height = right - left + 2 * margin, bottom - top + 2 * margin
    out = bytearray(b"\xff" * (width * height))
    for y in range(top, bottom):
        for x in range(left, right):
            if 0 <= x < image.width and 0 <= y < image.height and test(*image.pixel(x, y)):
                out[(y - top + margin) * width + (x - left + margin)] = 0
    pgm = b"P5 %d %d 255\n" % (width, height) + bytes(out)
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "line.png")
        subprocess.run(["convert", "pgm:-", "-resize", "300%", png], input=pgm, check=True)
        return tesseract(png, psm=7).strip()


def tesseract(png, psm):
    """The text Tesseract reads in the picture file `png` (page segmentation mode `psm`). On one
    thread: its OpenMP threads, one per CPU, slow each other down tenfold when the CPUs are busy
    (measured under stress-ng: 4.9 s a line instead of 0.47 s)."""
    env = dict(os.environ, OMP_THREAD_LIMIT="1")
    return subprocess.run(["tesseract", png, "-", "--psm", str(psm)], capture_output=True,
                          text=True, env=env).stdout


def read_text(image, box):
    """The text Tesseract reads in `box` of a screenshot as a block (a message box's), as one line
    of words ('' without Tesseract)."""
    if not shutil.which("tesseract"):
        return ""
    left, top, right, bottom = box
    with tempfile.TemporaryDirectory() as tmp:
        png = os.path.join(tmp, "box.png")
        image.save_png(os.path.join(tmp, "full.png"))
        subprocess.run(["convert", os.path.join(tmp, "full.png"), "-crop",
                        f"{right - left}x{bottom - top}+{left}+{top}", "+repage", "-colorspace", "gray",
                        "-resize", "200%", png], check=True)
        out = tesseract(png, psm=6)
    return " ".join(out.split())


# ---------------------------------------------------------------------------------------------
# The saver's lines

def countdown_band(image, box=None):
    """The countdown line: the grey text band wider than a tenth of `box` (left, top, right,
    bottom; the whole picture when None) nearest its vertical middle, as a box in the picture's
    coordinates, or None."""
    left, top = (box or (0, 0))[:2]
    part = image.crop(box) if box else image
    bands = [b for b in ink_bands(part) if b[2] - b[0] > part.width // 10]
    if not bands:
        return None
    middle = part.height / 2
    band = min(bands, key=lambda b: abs((b[1] + b[3]) / 2 - middle))
    return band[0] + left, band[1] + top, band[2] + left, band[3] + top


def check_countdown_centred(line, box, what, slack):
    """The countdown `line` stands in the middle of `box`: across it within 3 pixels, down it
    within `slack` pixels."""
    centre_x, centre_y = (line[0] + line[2]) / 2, (line[1] + line[3]) / 2
    check(abs(centre_x - (box[0] + box[2]) / 2) <= 3,
          f"the countdown {line} is not centred across {what} {box}")
    check(abs(centre_y - (box[1] + box[3]) / 2) <= slack,
          f"the countdown {line} is not in the middle of {what} {box}")


def check_stretched(image, box, reference, what):
    """The gold of the backdrop `reference` (an Image) stands in `box` of `image` where a stretch
    of the backdrop to the box puts it: each edge within 1.5 % of the box's size and 2 pixels."""
    ref = extent(reference, is_gold)
    check(ref, "the backdrop has no gold")
    width, height = box[2] - box[0], box[3] - box[1]
    sx, sy = width / reference.width, height / reference.height
    expected = (box[0] + ref[0] * sx, box[1] + ref[1] * sy, box[0] + ref[2] * sx, box[1] + ref[3] * sy)
    got = extent(image.crop(box), is_gold)
    check(got, f"no gold in {what}")
    got = (got[0] + box[0], got[1] + box[1], got[2] + box[0], got[3] + box[1])
    for name, e, g, scale in zip(("left", "top", "right", "bottom"), expected, got,
                                 (width, height) * 2):
        check(abs(e - g) <= 0.015 * scale + 2,
              f"in {what} the picture's gold {name} edge is at {g}, stretched to {box} it would "
              f"be at {e:.0f}")


def check_saver_in(image, box, reference, what):
    """The saver shown in `box`: the backdrop `reference` stretched to it and the countdown in its
    middle (down it within a line's height, for a greeting may stand above); returns the
    countdown's ink height."""
    check_stretched(image, box, reference, what)
    line = countdown_band(image, box)
    check(line, f"no countdown in {what}")
    check_countdown_centred(line, box, what, slack=line[3] - line[1])
    return line[3] - line[1]


def check_sizes(heights, points):
    """Ink heights of the same line in several sizes stand in the ratio of the sizes' points,
    each to the first within 15 %."""
    for height, point in zip(heights[1:], points[1:]):
        ratio = (height / heights[0]) / (point / points[0])
        check(0.85 <= ratio <= 1.15, f"text heights {heights} are not in the ratio of {points} points")


def dark_everywhere(image, step=4):
    """Every sampled pixel dark: a cover, with nothing of the desktop or a panel showing."""
    return all(max(image.pixel(x, y)) < 24 for y in range(0, image.height, step)
               for x in range(0, image.width, step))


def nothing_drawn_outside(image, boxes):
    """No gold and no grey text outside the boxes: the saver covered nothing else."""
    for y in range(0, image.height, 4):
        for x in range(0, image.width, 4):
            if any(b[0] <= x < b[2] and b[1] <= y < b[3] for b in boxes):
                continue
            r, g, b = image.pixel(x, y)
            check(max(r, g, b) < 24, f"drawn at {x},{y} ({r},{g},{b}), outside {boxes}")


def band_above(image, band):
    """The widest grey band that ends within a line height above `band`, or None. (A thin
    descender tail can stand apart from its line as a band of its own.)"""
    height = band[3] - band[1]
    above = [b for b in ink_bands(image) if b[3] <= band[1] and band[1] - b[3] <= height * 1.5
             and b[2] - b[0] > height]
    return max(above, key=lambda b: b[2] - b[0]) if above else None


def ink_groups(image, box, min_gap, test=is_text_grey):
    """The runs of columns of `box` (left, top, right, bottom) that hold ink, as boxes cut to their
    ink; runs apart by fewer than `min_gap` empty columns are one."""
    left, top, right, bottom = box
    columns = [x for x in range(left, right)
               if any(test(*image.pixel(x, y)) for y in range(top, bottom))]
    runs = []
    for x in columns:
        if runs and x - runs[-1][1] <= min_gap:
            runs[-1][1] = x
        else:
            runs.append([x, x])
    groups = []
    for first, last in runs:
        rows = [y for y in range(top, bottom)
                if any(test(*image.pixel(x, y)) for x in range(first, last + 1))]
        groups.append((first, rows[0], last + 1, rows[-1] + 1))
    return groups


def ink_mask(image, box, test=is_text_grey):
    """The pixels of `box` that pass `test`, as rows of booleans."""
    left, top, right, bottom = box
    return [[test(*image.pixel(x, y)) for x in range(left, right)] for y in range(top, bottom)]


def alike(a, b):
    """Whether two ink masks show the same shape: of about the same size, and their inked pixels,
    laid top-left on top-left, at least 80 % the same."""
    if abs(len(a) - len(b)) > 2 or abs(len(a[0]) - len(b[0])) > 2:
        return False
    both = either = 0
    for y in range(max(len(a), len(b))):
        for x in range(max(len(a[0]), len(b[0]))):
            pa = y < len(a) and x < len(a[0]) and a[y][x]
            pb = y < len(b) and x < len(b[0]) and b[y][x]
            both += pa and pb
            either += pa or pb
    return either > 0 and both >= 0.8 * either


def check_same_text(one, two, what):
    """The countdown of two screenshots of the same pixels (an output unscaled and scaled): as
    high within a pixel, where it stood within a pixel, and its grey ink the same pixel for pixel
    but for antialiasing (text drawn at half the size and scaled up differs everywhere)."""
    boxes = []
    for image in (one, two):
        band = countdown_band(image)
        check(band, f"no countdown in {what}")
        boxes.append(((max(band[0] - 4, 0), max(band[1] - 4, 0), min(band[2] + 4, image.width),
                       min(band[3] + 4, image.height)), band[3] - band[1]))
    (box1, height1), (box2, height2) = boxes
    check(abs(height1 - height2) <= 1, f"the text is {height1} px high and {height2} ({what})")
    check(all(abs(a - b) <= 1 for a, b in zip(box1, box2)),
          f"the text stands at {box1} and at {box2} ({what})")
    differing = total = 0
    for y in range(box1[1], box1[3]):
        for x in range(box1[0], box1[2]):
            a, b = one.pixel(x, y), two.pixel(x, y)
            if is_text_grey(*a) or is_text_grey(*b):
                total += 1
                if max(abs(p - q) for p, q in zip(a, b)) > 64:
                    differing += 1
    check(total and differing <= total // 50,
          f"{differing} of {total} text pixels differ ({what})")


def ink_columns(image, box, test=is_text_grey):
    """Each column of `box` (left, top, right, bottom) as the bits of its inked rows."""
    left, top, right, bottom = box
    return [sum(1 << (y - top) for y in range(top, bottom) if test(*image.pixel(x, y)))
            for x in range(left, right)]


def where_drawn(line, word):
    """Where in `line` (ink_columns of a line of text) the ink of `word` (ink_columns of the same
    text drawn alone, with the same top) stands: the offset at which the most of their inked
    pixels meet, and the share of them that do there (1.0 when it stands there whole)."""
    def bits(n):
        return bin(n).count("1")
    best, best_share = None, 0.0
    for offset in range(0, len(line) - len(word) + 1):
        both = either = 0
        for i, column in enumerate(word):
            both += bits(column & line[offset + i])
            either += bits(column | line[offset + i])
        share = both / either if either else 0.0
        if share > best_share:
            best, best_share = offset, share
    return best, best_share


def name_in_greeting(image, box, min_gap=5):
    """The ink columns of the name in a greeting ("Welcome NAME.") within `box`: what follows the
    first word, the full stop at its end left out."""
    groups = ink_groups(image, box, min_gap)
    check(len(groups) >= 2, f"no name after the first word in {box}: {groups}")
    left, right = groups[1][0], groups[-1][2]
    columns = ink_columns(image, (left, box[1], right, box[3]))
    # The full stop: a narrow last run of ink, apart from the rest by an empty column at least.
    last = len(columns)
    while last > 0 and columns[last - 1]:
        last -= 1
    if 0 < len(columns) - last <= (box[3] - box[1]) // 4:
        columns = columns[:last]
    while columns and not columns[-1]:
        columns.pop()
    return columns


def words_in_order(line_image, box, words):
    """Checks that each of `words` (pairs of a word and its ink columns drawn alone, with the same
    top: e.g. name_in_greeting of a greeting of that word) stands whole in the line of
    `line_image` within `box`, and that they stand left to right in the order given: the visual
    order, a right-to-left run's words reversed."""
    line = ink_columns(line_image, box)
    found = []
    for word, alone in words:
        check(any(alone), f"{word!r} drew no ink alone")
        offset, share = where_drawn(line, alone)
        check(share >= 0.85, f"{word!r} is not drawn whole in the line (at best {share:.0%} of "
                             "its ink meets)")
        found.append((offset, word))
    order = [word for _, word in sorted(found)]
    expected = [word for word, _ in words]
    check(order == expected, f"the words stand in the order {order}, not {expected}")


def missing_glyph_box(mask):
    """Whether an ink mask is what fonts draw for a character they lack: an empty rectangle, its
    edges inked all round and nothing inside."""
    height, width = len(mask), len(mask[0])
    if width < 6 or height < 8:
        return False
    edge = [mask[0][x] for x in range(width)] + [mask[-1][x] for x in range(width)] + \
           [mask[y][0] for y in range(height)] + [mask[y][-1] for y in range(height)]
    inside = [mask[y][x] for y in range(3, height - 3) for x in range(3, width - 3)]
    return sum(edge) >= 0.85 * len(edge) and sum(inside) <= 0.05 * max(1, len(inside))


# ---------------------------------------------------------------------------------------------
# The dialog's text

def is_dark(r, g, b):
    """The dialog's text: black and its anti-aliased edges on the light dialog background."""
    return max(r, g, b) < 120


def ink_box(image, box, test):
    """The box (left, top, right, bottom) of the pixels inside `box` that pass `test`, or None."""
    left, top, right, bottom = box
    hits = [(x, y) for y in range(top, bottom) for x in range(left, right)
            if test(*image.pixel(x, y))]
    if not hits:
        return None
    xs, ys = [x for x, _ in hits], [y for _, y in hits]
    return min(xs), min(ys), max(xs) + 1, max(ys) + 1


def word_ink_width(word, face, pixels):
    """The width of `word`'s ink (as is_dark sees it) in the face at that pixel size, drawn by
    ImageMagick: what the whole word takes, found without the program."""
    data = subprocess.run(["convert", "-density", "72", "-family", face, "-pointsize", str(pixels),
                           f"label:{word}", "-depth", "8", "ppm:-"],
                          check=True, capture_output=True).stdout
    image = Image.from_ppm(data)
    box = ink_box(image, (0, 0, image.width, image.height), is_dark)
    check(box, f"ImageMagick drew no ink for {word!r} in {face}")
    return box[2] - box[0]
