#!/usr/bin/env python3
"""Draws the Quillcourier icon (resource 128): an envelope crossed by a quill.

Writes icon-128-SIZE.png next to this script for the sizes of the hicolor
theme that desktops use; the program itself carries 16 and 32. Standard
library only; every pixel is supersampled so the small sizes stay smooth.
"""
import math
import os
import struct
import zlib

SAMPLES = 8


def inside_rounded_square(x, y):
    r = 0.18
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def distance_to_segment(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def colour_at(x, y):
    """Colour (r, g, b, a) of the point (x, y) in the unit square, y downwards."""
    if not inside_rounded_square(x, y):
        return None
    # Background: deep blue to teal from top to bottom.
    top, bottom = (32, 74, 156), (22, 150, 160)
    colour = tuple(int(top[i] + (bottom[i] - top[i]) * y) for i in range(3))
    # Envelope body with its flap.
    left, right, upper, lower = 0.14, 0.86, 0.30, 0.78
    if left <= x <= right and upper <= y <= lower:
        colour = (250, 248, 240)
        flap = distance_to_segment(x, y, left, upper, 0.5, 0.56)
        flap = min(flap, distance_to_segment(x, y, right, upper, 0.5, 0.56))
        if flap < 0.035:
            colour = (150, 160, 175)
    # Quill: a shaft from lower left to upper right with a feather vane.
    ax, ay, bx, by = 0.22, 0.90, 0.90, 0.10
    shaft = distance_to_segment(x, y, ax, ay, bx, by)
    t = ((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / ((bx - ax) ** 2 + (by - ay) ** 2)
    if 0.35 <= t <= 1.0:
        width = 0.11 * math.sin(math.pi * (t - 0.35) / 0.65) + 0.01
        if shaft < width:
            colour = (232, 176, 48) if shaft > 0.02 else (120, 70, 20)
    elif 0.0 <= t < 0.35 and shaft < 0.025:
        colour = (60, 40, 20)
    return colour + (255,)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray()
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                  (py + (sy + 0.5) / SAMPLES) / size)
                    if c is None:
                        continue
                    for i in range(3):
                        acc[i] += c[i] * c[3]
                    acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] / n
            if alpha == 0:
                row += bytes(4)
            else:
                row += bytes(int(acc[i] / acc[3] + 0.5) for i in range(3))
                row.append(int(alpha + 0.5))
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + row for row in rows)
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (16, 22, 24, 32, 48, 64, 128, 256):
        write_png(os.path.join(here, "icon-128-%d.png" % size), size, render(size))
