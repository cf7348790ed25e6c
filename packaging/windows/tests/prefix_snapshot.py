"""Snapshots of a Wine prefix for the release tests: every file under drive_c and every registry
value, so that a test can say exactly what a setup program or an uninstaller changed. (The prefix
itself is support.wine's `Prefix`.)

Wine keeps the registry in system.reg (HKEY_LOCAL_MACHINE) and user.reg (HKEY_CURRENT_USER),
written when the prefix's wineserver ends; a snapshot waits for the prefix's programs to end
and then ends the server, so it is what the programs left.
"""

import hashlib
import os
import re
import struct

# What Wine itself writes in a prefix while any program runs (seen here): the devices its plug
# and play service sets up, anew at each start or some time after the prefix was made, and the
# network cards it looks for. Compared without regard to case, as Windows compares key names.
WINE_NOISE_KEYS = (
    r"HKLM\System\CurrentControlSet\Control\Class",
    r"HKLM\System\CurrentControlSet\Control\DeviceClasses",
    r"HKLM\System\CurrentControlSet\Enum",
    r"HKLM\Software\Microsoft\Windows NT\CurrentVersion\NetworkCards",
)


def snapshot(prefix):
    """What the prefix holds once its programs have ended."""
    prefix.flush()
    return Snapshot(prefix)


def _registry(path, root):
    """{key: {value name: data as the file writes it}} of a Wine registry file. Key names have
    `root` in front (HKLM, HKCU); the default value is named "@"."""
    keys, key, pending = {}, None, None
    with open(path, encoding="utf-8", errors="surrogateescape") as f:
        for line in f:
            line = line.rstrip("\n")
            if pending is not None:
                pending += line.lstrip()
                if pending.endswith("\\"):
                    pending = pending[:-1]
                    continue
                line, pending = pending, None
            if line.startswith("["):
                name = line[1:line.rindex("]")].replace("\\\\", "\\")
                key = keys.setdefault(f"{root}\\{name}", {})
            elif key is not None and (line.startswith('"') or line.startswith("@=")):
                if line.endswith("\\"):
                    pending = line[:-1]
                    continue
                match = re.match(r'^(@|"((?:[^"\\]|\\.)*)")=(.*)$', line)
                if match:
                    name = "@" if match.group(1) == "@" else match.group(2).replace("\\\\", "\\")
                    key[name] = match.group(3)
    return keys


def read_shortcut(path):
    """(target path, arguments) of a Windows shortcut (.lnk), read as its format describes."""
    data = open(path, "rb").read()
    if len(data) < 0x4C or struct.unpack_from("<I", data, 0)[0] != 0x4C:
        raise ValueError(f"{path} is no shortcut")
    flags = struct.unpack_from("<I", data, 0x14)[0]
    pos, target = 0x4C, None
    if flags & 0x1:  # HasLinkTargetIDList
        pos += 2 + struct.unpack_from("<H", data, pos)[0]
    if flags & 0x2:  # HasLinkInfo: the local base path, an ANSI string
        info_size, _, info_flags, _, base_offset = struct.unpack_from("<IIIII", data, pos)
        if info_flags & 0x1:
            end = data.index(b"\0", pos + base_offset)
            target = data[pos + base_offset:end].decode("latin-1")
        pos += info_size
    unicode = bool(flags & 0x80)
    strings = {}
    for bit, name in ((0x4, "name"), (0x8, "relative path"), (0x10, "working folder"),
                      (0x20, "arguments"), (0x40, "icon")):
        if flags & bit:
            count = struct.unpack_from("<H", data, pos)[0]
            size = count * (2 if unicode else 1)
            raw = data[pos + 2:pos + 2 + size]
            # Wine counts the string's terminating null in; the format does not.
            strings[name] = raw.decode("utf-16-le" if unicode else "latin-1").removesuffix("\0")
            pos += 2 + size
    return target, strings.get("arguments", "")


class Snapshot:
    """Every file under drive_c (by content) and every registry key and value of a prefix. A
    shortcut counts by what it starts: its bytes also hold the times its target was last used."""

    def __init__(self, prefix):
        self.files = {}
        for folder, dirs, names in os.walk(prefix.drive_c):
            dirs.sort()
            relative = os.path.relpath(folder, prefix.drive_c)
            windows = "C:\\" + ("" if relative == "." else relative.replace("/", "\\"))
            self.files[windows.rstrip("\\") + "\\"] = "folder"
            for name in names:
                path = os.path.join(folder, name)
                if os.path.islink(path):
                    self.files[os.path.join(windows, name)] = "link"
                    continue
                key = windows.rstrip("\\") + "\\" + name
                if name.lower().endswith(".lnk"):
                    self.files[key] = "shortcut to %s %s" % read_shortcut(path)
                    continue
                with open(path, "rb") as f:
                    self.files[key] = hashlib.sha256(f.read()).hexdigest()
        self.keys = {}
        self.keys.update(_registry(os.path.join(prefix.path, "system.reg"), "HKLM"))
        self.keys.update(_registry(os.path.join(prefix.path, "user.reg"), "HKCU"))
        # Wine writes a key without values only when it has no subkeys: the others exist too.
        for key in list(self.keys):
            parts = key.split("\\")
            for end in range(1, len(parts)):
                self.keys.setdefault("\\".join(parts[:end]), {})

    def value(self, key, name):
        """The data of a registry value as Wine writes it ('"text"', 'dword:00000001'), or None."""
        for k, values in self.keys.items():
            if k.lower() == key.lower():
                return values.get(name)
        return None

    def has_key(self, key):
        return any(k.lower() == key.lower() for k in self.keys)


def is_noise(path):
    lowered = path.lower()
    if any(lowered == k.lower() or lowered.startswith(k.lower() + "\\") for k in WINE_NOISE_KEYS):
        return True
    # The precompiled INF files (.pnf) that Wine's setup API writes as the plug and play service
    # sets those devices up, which it may do while a test's program runs (seen: input.pnf).
    if re.fullmatch(r"c:\\windows\\inf\\[^\\]+\.pnf", lowered):
        return True
    # The user's temporary files: Wine's own, and the folder an NSIS uninstaller copies itself
    # into so that it can delete its own file (the copy goes when it ends; the folder stays
    # until Windows next starts).
    return bool(re.match(r"c:\\users\\[^\\]+\\(temp|appdata\\local\\temp)\\", lowered + "\\"))


def changes(before, after):
    """What changed from one snapshot to the next, Wine's own doings left out: sorted tuples
    (sign, path, value name, old data, new data); sign is "+", "-" or "~", path a file or folder
    (C:\\...\\ for a folder) or a registry key (HKLM\\..., HKCU\\...), the value name None for a
    file or a key itself."""
    found = []
    for path in sorted(set(before.files) | set(after.files)):
        if is_noise(path):
            continue
        old, new = before.files.get(path), after.files.get(path)
        if old != new:
            found.append(("+" if old is None else "-" if new is None else "~", path, None, old, new))
    old_keys = {k.lower(): k for k in before.keys}
    new_keys = {k.lower(): k for k in after.keys}
    for lowered in sorted(set(old_keys) | set(new_keys)):
        name = new_keys.get(lowered) or old_keys[lowered]
        if is_noise(name):
            continue
        if lowered not in old_keys or lowered not in new_keys:
            found.append(("+" if lowered not in old_keys else "-", name, None, None, None))
        old = before.keys.get(old_keys.get(lowered), {})
        new = after.keys.get(new_keys.get(lowered), {})
        for value in sorted(set(old) | set(new)):
            if old.get(value) != new.get(value):
                sign = "+" if value not in old else "-" if value not in new else "~"
                found.append((sign, name, value, old.get(value), new.get(value)))
    return found


def describe(change):
    """One line for a change: "+ C:\\file", "- HKCU\\key", "~ HKCU\\key :: name = old -> new"."""
    sign, path, value, old, new = change
    if value is None:
        return f"{sign} {path}"
    data = {"+": new, "-": old}.get(sign, f"{old} -> {new}")
    return f"{sign} {path} :: {value} = {data}"


PENDING_KEY = r"HKLM\System\CurrentControlSet\Control\Session Manager"


def pending_renames(data):
    r"""The (path, target) pairs of PendingFileRenameOperations as Wine writes the value (REG_MULTI_SZ,
    "\\" a backslash, "\0" the null after each string): what Windows does when it next starts, an
    empty target a deletion. None when the value is not of that form."""
    if data is None or not data.startswith('str(7):"'):
        return None
    text = re.sub(r"\\(.)", lambda m: "\0" if m.group(1) == "0" else m.group(1),
                  data[len('str(7):"'):-1])
    entries = text.rstrip("\0").split("\0") + [""]
    if len(entries) % 2:
        entries = entries[:-1]
    return list(zip(entries[0::2], entries[1::2]))


def decode(data):
    """A registry value as Wine writes it, read: ("REG_SZ", text), ("REG_DWORD", number), or the
    type Wine names and its data as written."""
    if data is None:
        return None
    if data.startswith('"') and data.endswith('"'):
        return "REG_SZ", re.sub(r"\\(.)", r"\1", data[1:-1])
    if data.startswith("str(2):"):
        return "REG_EXPAND_SZ", re.sub(r"\\(.)", r"\1", data[8:-1])
    if data.startswith("dword:"):
        return "REG_DWORD", int(data[6:], 16)
    return data.partition(":")[0], data.partition(":")[2]
