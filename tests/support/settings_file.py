"""The Linux program's settings file seen from outside the program: an INI file of `[section]`
and `key = value` lines, the user name under `[UserName]` as `UserName`. Its escapes are written
and read here independently of the program's code, so that a test compares the program with an
oracle of its own."""

import os
import re

SECTION = b"UserName"
KEY = b"UserName"

_NAMED = {0x5C: b"\\\\", 0x0A: b"\\n", 0x0D: b"\\r", 0x09: b"\\t"}
_SIMPLE = {ord("\\"): b"\\", ord("n"): b"\n", ord("r"): b"\r", ord("t"): b"\t", ord("s"): b" ",
           ord("="): b"=", ord("]"): b"]"}


def escape(text):
    """The file's escaping of a value (str or bytes), as bytes."""
    raw = text.encode() if isinstance(text, str) else text
    out = bytearray()
    for i, byte in enumerate(raw):
        if byte in _NAMED:
            out += _NAMED[byte]
        elif byte < 0x20 or byte == 0x7F:
            out += b"\\x%02X" % byte
        elif byte == 0x20 and (i == 0 or i == len(raw) - 1):
            out += b"\\s"
        else:
            out.append(byte)
    return bytes(out)


def unescape(value):
    """A value's bytes with the file's escapes undone."""
    out, i = bytearray(), 0
    while i < len(value):
        if value[i] == ord("\\") and i + 1 < len(value):
            n = value[i + 1]
            if n in _SIMPLE:
                out += _SIMPLE[n]
                i += 2
                continue
            if n == ord("x") and re.fullmatch(rb"[0-9A-Fa-f]{2}", value[i + 2:i + 4]):
                out.append(int(value[i + 2:i + 4], 16))
                i += 4
                continue
        out.append(value[i])
        i += 1
    return bytes(out)


def write(path, data):
    """Puts `data` (bytes) at `path`, making its folder."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


def write_name(path, name):
    """A settings file at `path` that holds `name` (str or bytes) and nothing else."""
    return write(path, b"[" + SECTION + b"]\n" + KEY + b"=" + escape(name) + b"\n")


def read_name(path):
    """The stored name's bytes (escapes undone), or None when the file or the entry is missing."""
    try:
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
    except FileNotFoundError:
        return None
    section = None
    for line in lines:
        text = line.rstrip(b"\r").strip(b" \t")
        if text.startswith(b"[") and b"]" in text:
            section = text[1:text.index(b"]")].strip()
        elif section == SECTION and b"=" in text:
            key, _, value = text.partition(b"=")
            if key.strip() == KEY:
                return unescape(value.strip(b" \t"))
    return None
