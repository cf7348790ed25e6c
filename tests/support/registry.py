"""Registry values seen from outside the Windows program: .reg files that `reg import` reads (any
value put there exactly, whatever its length: a value on reg.exe's command line cannot be longer
than a command line), and the value `reg export` writes back, read."""

USER_NAME_KEY = r"HKCU\Software\Tavolune\UserName"


def reg_file(*keys):
    """A .reg file (UTF-16, as regedit writes them) of (key path, [value lines]) pairs."""
    text = "Windows Registry Editor Version 5.00\r\n"
    for key, lines in keys:
        text += f"\r\n[{key}]\r\n" + "".join(line + "\r\n" for line in lines)
    return b"\xff\xfe" + text.encode("utf-16-le")


def hex_value(name, kind_code, data):
    """A value line holding raw bytes of any registry type."""
    return f'"{name}"=hex({kind_code:x}):' + ",".join(f"{b:02x}" for b in data)


def utf16_units(text):
    data = text.encode("utf-16-le")
    return [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]


def sz_bytes(text_units):
    """REG_SZ data: UTF-16LE code units (a str, or a list of ints for unpaired surrogates) and a
    terminating null."""
    units = utf16_units(text_units) if isinstance(text_units, str) else text_units
    return b"".join(u.to_bytes(2, "little") for u in units + [0])


def user_name_file(value_line):
    """A .reg file that sets the user-name value by `value_line`."""
    return reg_file(("HKEY_CURRENT_USER\\" + USER_NAME_KEY[5:], [value_line]))


def exported_value(text, name):
    """The UTF-16 code units of the value `name` in the text of a .reg file `reg export` wrote,
    or None when it holds no such string value."""
    # A value line may go on over lines ending in a backslash (hex form).
    text = text.replace("\\\r\n  ", "")
    quoted, raw = f'"{name}"="', f'"{name}"=hex(1):'
    for line in text.split("\r\n"):
        if line.startswith(quoted):
            body = line[len(quoted):-1]
            out, i = [], 0
            while i < len(body):
                if body[i] == "\\" and i + 1 < len(body):
                    out.append({"n": "\n", "r": "\r", "t": "\t", "0": "\0"}.get(body[i + 1], body[i + 1]))
                    i += 2
                else:
                    out.append(body[i])
                    i += 1
            return utf16_units("".join(out))
        if line.startswith(raw):
            data = bytes(int(h, 16) for h in line.split(":", 1)[1].split(","))
            units = [int.from_bytes(data[i:i + 2], "little") for i in range(0, len(data), 2)]
            return units[:-1] if units and units[-1] == 0 else units
    return None
