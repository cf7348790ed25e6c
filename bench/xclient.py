"""A minimal X11 protocol client over the local socket, standard library only.

The benchmark needs a few requests at a fine time resolution (a process start per poll, as with
xwininfo, would cost milliseconds and X server time of its own): the top-level windows and their
map state, rows of the screen's pixels, a key press through XTEST (the request `xdotool key`
sends), and DAMAGE reports of what the X server draws. Only what the benchmark uses is here.
"""

import os
import select
import socket
import struct
import time

# Core events the benchmark listens to on the root window (SubstructureNotify).
DESTROY_NOTIFY = 17
UNMAP_NOTIFY = 18
MAP_NOTIFY = 19
CONFIGURE_NOTIFY = 22

SUBSTRUCTURE_NOTIFY_MASK = 1 << 19


class XError(Exception):
    pass


class Connection:
    """One connection to display `:N`; requests are pipelined, replies matched by sequence."""

    def __init__(self, display_number, timeout=10.0):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect(f"/tmp/.X11-unix/X{display_number}")
        self.sock.setblocking(True)
        self.buf = bytearray()
        self.seq = 0
        self.replies = {}    # sequence -> reply bytes (or XError)
        self.events = []     # (monotonic receive time, event bytes)
        self._setup()
        self.damage_event = None

    # --- wire -------------------------------------------------------------------------------
    def _setup(self):
        self.sock.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
        head = self._read_exact(8)
        if head[0] != 1:
            extra = self._read_exact(struct.unpack_from("<H", head, 6)[0] * 4)
            raise XError(f"X connection refused: {bytes(extra)!r}")
        body = self._read_exact(struct.unpack_from("<H", head, 6)[0] * 4)
        (_, self.rid_base, self.rid_mask, _, vendor_len, _, n_screens, n_formats,
         _, _, _, _, self.min_keycode, self.max_keycode) = struct.unpack_from("<IIIIHHBBBBBBBB", body, 0)
        off = 32 + (vendor_len + 3) // 4 * 4 + 8 * n_formats
        (self.root, _, _, _, _, self.width, self.height) = struct.unpack_from("<IIIIIHH", body, off)
        self.next_rid = 1

    def _read_exact(self, n):
        while len(self.buf) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise XError("X connection closed")
            self.buf += chunk
        data = bytes(self.buf[:n])
        del self.buf[:n]
        return data

    def new_id(self):
        rid = self.rid_base | (self.next_rid & self.rid_mask)
        self.next_rid += 1
        return rid

    def send(self, data):
        """Sends one request; returns its sequence number."""
        self.sock.sendall(data)
        self.seq = (self.seq + 1) & 0xFFFF
        return self.seq

    def _read_one(self):
        packet = self._read_exact(32)
        kind = packet[0]
        if kind == 1:  # reply
            extra = struct.unpack_from("<I", packet, 4)[0] * 4
            if extra:
                packet += self._read_exact(extra)
            self.replies[struct.unpack_from("<H", packet, 2)[0]] = packet
        elif kind == 0:  # error
            code, seq, value = packet[1], struct.unpack_from("<H", packet, 2)[0], struct.unpack_from("<I", packet, 4)[0]
            self.replies[seq] = XError(f"X error {code} (value {value:#x}) on request {seq}")
        else:
            self.events.append((time.monotonic(), packet))

    def reply(self, seq):
        while seq not in self.replies:
            self._read_one()
        answer = self.replies.pop(seq)
        if isinstance(answer, XError):
            raise answer
        return answer

    def pump(self, timeout):
        """Reads what arrives within `timeout` seconds (0: only what is already there)."""
        deadline = time.monotonic() + timeout
        while True:
            while len(self.buf) >= 32:
                kind = self.buf[0]
                need = 32 + (struct.unpack_from("<I", self.buf, 4)[0] * 4 if kind == 1 else 0)
                if len(self.buf) < need:
                    break
                self._read_one()
            readable, _, _ = select.select([self.sock], [], [], max(0.0, deadline - time.monotonic()))
            if not readable:
                return
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise XError("X connection closed")
            self.buf += chunk

    def take_events(self):
        events, self.events = self.events, []
        return events

    # --- core requests ----------------------------------------------------------------------
    def sync(self):
        self.reply(self.send(struct.pack("<BxH", 43, 1)))  # GetInputFocus as a round trip

    def select_root_substructure(self):
        self.select_substructure(self.root)

    def select_substructure(self, window):
        self.send(struct.pack("<BxHII I", 2, 4, window, 1 << 11, SUBSTRUCTURE_NOTIFY_MASK))

    def create_cover_window(self, pixel):
        """Maps a new override-redirect window over the whole screen, filled with `pixel`, as a
        saver daemon makes one for its saver; returns its id."""
        window = self.new_id()
        mask = (1 << 1) | (1 << 9)  # CWBackPixel, CWOverrideRedirect
        self.send(struct.pack("<BBHIIhhHHHHI I II", 1, 0, 10, window, self.root, 0, 0, self.width,
                              self.height, 0, 1, 0, mask, pixel, 1))
        self.send(struct.pack("<BxHI", 8, 2, window))  # MapWindow
        return window

    def set_root_background(self, pixel):
        self.send(struct.pack("<BxHII I", 2, 4, self.root, 1 << 1, pixel))  # CWBackPixel
        self.send(struct.pack("<BBHIhhHH", 61, 0, 4, self.root, 0, 0, 0, 0))  # ClearArea, all

    def children(self, window=None):
        r = self.reply(self.send(struct.pack("<BxHI", 15, 2, window or self.root)))
        n = struct.unpack_from("<H", r, 16)[0]
        return list(struct.unpack_from(f"<{n}I", r, 32))

    def map_state(self, window):
        """0 unmapped, 1 unviewable, 2 viewable; None when the window no longer exists."""
        try:
            r = self.reply(self.send(struct.pack("<BxHI", 3, 2, window)))
        except XError:
            return None
        return r[26], r[27]  # map state, override-redirect

    def geometry(self, window):
        try:
            r = self.reply(self.send(struct.pack("<BxHI", 14, 2, window)))
        except XError:
            return None
        return struct.unpack_from("<hhHH", r, 12)

    def top_level_windows(self):
        """(id, x, y, width, height, map state) of the root's children, queried in one round."""
        kids = self.children()
        attr = [self.send(struct.pack("<BxHI", 3, 2, w)) for w in kids]
        geom = [self.send(struct.pack("<BxHI", 14, 2, w)) for w in kids]
        out = []
        for w, a, g in zip(kids, attr, geom):
            try:
                state = self.reply(a)[26]
                x, y, width, height = struct.unpack_from("<hhHH", self.reply(g), 12)
            except XError:
                continue
            out.append((w, x, y, width, height, state))
        return out

    def sample_rows(self, rows, step):
        """Pixels (0xRRGGBB) of the root at every `step`-th column of each row in `rows`."""
        seqs = [self.send(struct.pack("<BBHIhhHHI", 73, 2, 5, self.root, 0, y, self.width, 1, 0xFFFFFFFF))
                for y in rows]
        samples = []
        for s in seqs:
            data = memoryview(self.reply(s))[32:32 + 4 * self.width]
            pixels = data.cast("I")
            samples.extend(p & 0xFFFFFF for p in pixels[::step])
        return samples

    def keycode_for(self, keysym):
        count = self.max_keycode - self.min_keycode + 1
        r = self.reply(self.send(struct.pack("<BxHBBxx", 101, 2, self.min_keycode, count)))
        per = r[1]
        syms = struct.unpack_from(f"<{per * count}I", r, 32)
        for i in range(count):
            if keysym in syms[i * per:(i + 1) * per]:
                return self.min_keycode + i
        raise XError(f"no keycode for keysym {keysym:#x}")

    def query_extension(self, name):
        raw = name.encode()
        pad = b"\0" * ((4 - len(raw) % 4) % 4)
        r = self.reply(self.send(struct.pack("<BxHHxx", 98, 2 + (len(raw) + 3) // 4, len(raw)) + raw + pad))
        present, major, first_event, _ = struct.unpack_from("<BBBB", r, 8)
        if not present:
            raise XError(f"the X server lacks the {name} extension")
        return major, first_event

    # --- XTEST ------------------------------------------------------------------------------
    def init_xtest(self):
        self.xtest, _ = self.query_extension("XTEST")
        self.reply(self.send(struct.pack("<BBHBxH", self.xtest, 0, 2, 2, 2)))  # GetVersion 2.2

    def fake_key(self, keycode, press):
        self.send(struct.pack("<BBHBBxxII8xhh7xB", self.xtest, 2, 9, 2 if press else 3, keycode, 0, 0, 0, 0, 0))

    # --- DAMAGE -----------------------------------------------------------------------------
    def init_damage(self):
        self.damage_major, self.damage_event = self.query_extension("DAMAGE")
        xfixes, _ = self.query_extension("XFIXES")
        self.reply(self.send(struct.pack("<BBHII", xfixes, 0, 3, 5, 0)))        # XFixes QueryVersion
        self.reply(self.send(struct.pack("<BBHII", self.damage_major, 0, 3, 1, 1)))  # Damage 1.1

    def watch_damage(self, drawable):
        """Raw-rectangle damage reports of `drawable` arrive as events from now on."""
        damage = self.new_id()
        self.send(struct.pack("<BBHIIBxxx", self.damage_major, 1, 4, damage, drawable, 0))
        return damage

    def stop_damage(self, damage):
        self.send(struct.pack("<BBHI", self.damage_major, 2, 2, damage))

    def damage_area(self, event):
        """The rectangle (x, y, w, h) of a DamageNotify event, None for any other event."""
        if self.damage_event is None or (event[0] & 0x7F) != self.damage_event:
            return None
        return struct.unpack_from("<hhHH", event, 16)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass


def wait_for_socket(display_number, timeout=10.0):
    path = f"/tmp/.X11-unix/X{display_number}"
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if os.path.exists(path):
            return
        time.sleep(0.005)
    raise XError(f"no X socket at {path}")
