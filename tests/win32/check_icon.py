#!/usr/bin/env python3
"""Checks the icon built into a Windows program: icon group 1 holds 16, 32, 48 and 256 pixels,
the small ones as 32-bit bitmaps with alpha (what Windows XP draws), the 256-pixel one as a PNG;
every entry is transparent in its corners and in the ring's hole, and opaque on the ring.

    check_icon.py PROGRAM
"""

import struct
import sys
import zlib

RT_ICON, RT_GROUP_ICON = 3, 14


def resources(image):
    """{(type, id): data} of a PE file's resources named by number, first language of each."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    sections = struct.unpack_from("<H", image, pe + 6)[0]
    optional_size = struct.unpack_from("<H", image, pe + 20)[0]
    optional = pe + 24
    magic = struct.unpack_from("<H", image, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    rsrc_rva = struct.unpack_from("<I", image, directories + 2 * 8)[0]
    table = optional + optional_size
    for i in range(sections):
        _, virtual_size, rva, raw_size, raw = struct.unpack_from("<8sIIII", image, table + 40 * i)
        if rva <= rsrc_rva < rva + max(virtual_size, raw_size):
            base = raw + rsrc_rva - rva
            delta = rva - raw
            break
    else:
        raise ValueError("no resource section")

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", image, base + offset + 12)
        for i in range(named + numbered):
            name, target = struct.unpack_from("<II", image, base + offset + 16 + 8 * i)
            yield name, target

    found = {}
    for kind, kind_dir in entries(0):
        for name, name_dir in entries(kind_dir & 0x7FFFFFFF):
            if kind & 0x80000000 or name & 0x80000000 or not name_dir & 0x80000000:
                continue
            _, leaf = next(entries(name_dir & 0x7FFFFFFF))
            data_rva, size = struct.unpack_from("<II", image, base + leaf)
            found.setdefault((kind, name), image[data_rva - delta:data_rva - delta + size])
    return found


def png_alpha(data):
    """The alpha plane (rows of bytes) of an 8-bit RGBA, non-interlaced PNG."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 6, 0):
                raise ValueError(f"PNG of depth {depth}, colour type {colour}, interlace {interlace}")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        row = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = row[i - 4] if i >= 4 else 0
            b = previous[i]
            c = previous[i - 4] if i >= 4 else 0
            if kind == 1:
                row[i] = (row[i] + a) & 0xFF
            elif kind == 2:
                row[i] = (row[i] + b) & 0xFF
            elif kind == 3:
                row[i] = (row[i] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                row[i] = (row[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(row[3::4]))
        previous = row
    return width, rows


def bitmap_alpha(data):
    """The alpha plane (top row first) of a 32-bit icon bitmap."""
    size, width, height, _, bits = struct.unpack_from("<IiiHH", data, 0)
    if bits != 32:
        raise ValueError(f"a {bits}-bit bitmap, not 32-bit")
    pixels = data[size:size + width * width * 4]
    rows = [pixels[y * width * 4:(y + 1) * width * 4][3::4] for y in range(width)]
    return width, list(reversed(rows))


def check(program):
    found = resources(open(program, "rb").read())
    group = found.get((RT_GROUP_ICON, 1))
    if group is None:
        return ["no icon group 1"]
    problems, sizes = [], []
    count = struct.unpack_from("<HHH", group, 0)[2]
    for i in range(count):
        width, _, _, _, _, bits, _, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        size = width or 256
        sizes.append(size)
        data = found.get((RT_ICON, icon_id))
        if data is None:
            problems.append(f"the {size}-pixel entry (icon {icon_id}) is missing")
            continue
        try:
            if size == 256:
                side, alpha = png_alpha(data)
            else:
                if data[:8] == b"\x89PNG\r\n\x1a\n":
                    problems.append(f"the {size}-pixel entry is a PNG, which Windows XP cannot draw")
                    continue
                side, alpha = bitmap_alpha(data)
        except (ValueError, zlib.error, struct.error) as error:
            problems.append(f"the {size}-pixel entry cannot be read: {error}")
            continue
        if side != size or bits != 32:
            problems.append(f"the {size}-pixel entry is {side} pixels, {bits} bits")
            continue
        last = size - 1
        corners = [alpha[0][0], alpha[0][last], alpha[last][0], alpha[last][last]]
        hole = alpha[size // 2][size // 2]
        opaque = sum(row.count(255) for row in alpha)
        if any(corners) or hole:
            problems.append(f"the {size}-pixel entry is not transparent around and inside the ring "
                            f"(corner opacities {corners}, centre {hole})")
        if opaque < size * size // 10:
            problems.append(f"the {size}-pixel entry has only {opaque} opaque pixels")
    if sorted(sizes) != [16, 32, 48, 256]:
        problems.append(f"icon sizes {sorted(sizes)}, not 16, 32, 48 and 256")
    return problems


def main(argv):
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    problems = check(argv[1])
    for problem in problems:
        print(f"{argv[1]}: {problem}")
    if not problems:
        print(f"{argv[1]}: icon of 16, 32, 48 and 256 pixels, transparent around the ring")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
