#!/usr/bin/env python3
"""A picture of one window of the X display as PNG: screenshot.py OUT.png NAME, where NAME is
the window's title ("main": the main window, "PX80 Flash Programmer"). Uses python3-xlib and
the standard library only."""
import struct
import sys
import zlib

from Xlib import X, display


def find(window, name):
    for child in window.query_tree().children:
        try:
            title = child.get_wm_name()
            attributes = child.get_attributes()
        except Exception:
            continue
        if title == name and attributes.map_state == X.IsViewable:
            return child
        found = find(child, name)
        if found is not None:
            return found
    return None


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    out, name = sys.argv[1], sys.argv[2]
    if name == "main":
        name = "PX80 Flash Programmer"
    d = display.Display()
    root = d.screen().root
    window = find(root, name)
    if window is None:
        print("no window named %r" % name, file=sys.stderr)
        return 1
    geometry = window.get_geometry()
    position = window.translate_coords(root, 0, 0)
    x, y = -position.x, -position.y
    width, height = geometry.width, geometry.height
    image = root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF)
    data = image.data
    rows = []
    for r in range(height):
        line = data[r * width * 4:(r + 1) * width * 4]
        row = bytearray(width * 3)
        row[0::3] = line[2::4]
        row[1::3] = line[1::4]
        row[2::3] = line[0::4]
        rows.append(bytes(row))
    with open(out, "wb") as f:
        f.write(png(width, height, rows))
    return 0


if __name__ == "__main__":
    sys.exit(main())
