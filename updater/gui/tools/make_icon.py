#!/usr/bin/env python3
"""Draws the updater's window icon (a blue rounded square with a white download arrow) as a 64x64 PNG.

Usage: make_icon.py OUTPUT.png
Only the standard library is used; edges are smoothed by 4x4 supersampling.
"""

import struct
import sys
import zlib

SIZE = 64
SAMPLES = 4


def inside_rounded_square(x, y):
    margin, radius = 3.0, 14.0
    lo, hi = margin, SIZE - margin
    cx = min(max(x, lo + radius), hi - radius)
    cy = min(max(y, lo + radius), hi - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2 and lo <= x <= hi and lo <= y <= hi


def inside_arrow(x, y):
    # Shaft, head and the tray line under it.
    if 28.0 <= x <= 36.0 and 13.0 <= y <= 33.0:
        return True
    if 33.0 <= y <= 45.0 and abs(x - 32.0) <= (45.0 - y) * 1.1:
        return True
    return 16.0 <= x <= 48.0 and 48.0 <= y <= 52.0


def pixel(px, py):
    cover_bg = cover_fg = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = px + (sx + 0.5) / SAMPLES
            y = py + (sy + 0.5) / SAMPLES
            if inside_rounded_square(x, y):
                cover_bg += 1
                if inside_arrow(x, y):
                    cover_fg += 1
    total = SAMPLES * SAMPLES
    if cover_bg == 0:
        return (0, 0, 0, 0)
    # A top-to-bottom blue gradient behind a white arrow.
    t = py / (SIZE - 1)
    blue = (int(40 + 10 * t), int(130 - 40 * t), int(235 - 35 * t))
    f = cover_fg / cover_bg
    rgb = tuple(int(c * (1 - f) + 255 * f) for c in blue)
    return rgb + (int(255 * cover_bg / total),)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    rows = bytearray()
    for y in range(SIZE):
        rows.append(0)
        for x in range(SIZE):
            rows.extend(pixel(x, y))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(rows), 9))
    png += chunk(b"IEND", b"")
    with open(sys.argv[1], "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
