#!/usr/bin/env python3
"""Writes a Windows icon file from square RGBA pictures, one entry per size.

    make_icon.py OUT.ico SIZE=PICTURE.rgba ...

Each PICTURE is SIZE x SIZE pixels of 8-bit R, G, B, A, top row first (ImageMagick's RGBA: output).
Entries below 256 pixels are 32-bit bitmaps with an alpha channel and the AND mask made from it,
which every Windows since XP draws; the 256-pixel entry is a PNG, which Windows Vista and later
draw and Windows XP passes over. Nothing but the pixels goes into the file, so the same pictures
always give the same bytes.
"""

import struct
import sys
import zlib


def png(size, rgba):
    """A PNG of the picture: 8-bit RGBA, each row filtered the way that packs it best."""
    stride = size * 4
    rows = [rgba[y * stride:(y + 1) * stride] for y in range(size)]
    previous = bytes(stride)
    filtered = bytearray()
    for row in rows:
        candidates = [(kind, _filter(kind, row, previous)) for kind in range(5)]
        # The usual heuristic: the filter whose output, read as signed bytes, sums smallest.
        kind, data = min(candidates, key=lambda c: sum(v if v < 128 else 256 - v for v in c[1]))
        filtered.append(kind)
        filtered += data
        previous = row

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data
                + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(filtered), 9)) + chunk(b"IEND", b""))


def _filter(kind, row, previous):
    out = bytearray(len(row))
    for i, x in enumerate(row):
        a = row[i - 4] if i >= 4 else 0
        b = previous[i]
        c = previous[i - 4] if i >= 4 else 0
        if kind == 0:
            p = 0
        elif kind == 1:
            p = a
        elif kind == 2:
            p = b
        elif kind == 3:
            p = (a + b) // 2
        else:
            estimate = a + b - c
            pa, pb, pc = abs(estimate - a), abs(estimate - b), abs(estimate - c)
            p = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
        out[i] = (x - p) & 0xFF
    return out


def bitmap(size, rgba):
    """The icon bitmap: a BITMAPINFOHEADER of twice the height, the BGRA rows bottom-up, then the
    AND mask (1 = transparent) in rows padded to 32 bits, bottom-up too."""
    stride = size * 4
    colour = bytearray()
    mask = bytearray()
    mask_stride = (size + 31) // 32 * 4
    for y in reversed(range(size)):
        row = rgba[y * stride:(y + 1) * stride]
        bits = bytearray(mask_stride)
        for x in range(size):
            r, g, b, a = row[x * 4:x * 4 + 4]
            colour += bytes((b, g, r, a))
            if a < 128:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, len(colour) + len(mask),
                         0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def icon(pictures):
    """The .ico file of {size: rgba}, the largest entry first."""
    entries = []
    for size in sorted(pictures, reverse=True):
        data = png(size, pictures[size]) if size >= 256 else bitmap(size, pictures[size])
        entries.append((size, data))
    offset = 6 + 16 * len(entries)
    directory = struct.pack("<HHH", 0, 1, len(entries))
    images = b""
    for size, data in entries:
        side = 0 if size >= 256 else size  # 0 stands for 256
        directory += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        images += data
    return directory + images


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    pictures = {}
    for argument in argv[2:]:
        size_text, _, path = argument.partition("=")
        size = int(size_text)
        if not 1 <= size <= 256:
            print(f"make_icon.py: {size} is not an icon size (1 to 256)", file=sys.stderr)
            return 2
        with open(path, "rb") as f:
            data = f.read()
        if len(data) != size * size * 4:
            print(f"make_icon.py: {path} holds {len(data)} bytes, not {size}x{size} RGBA",
                  file=sys.stderr)
            return 1
        pictures[size] = data
    with open(argv[1], "wb") as f:
        f.write(icon(pictures))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
