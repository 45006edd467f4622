#!/usr/bin/env python3
"""Draws the tool's icon and writes it as duzivedi-256.png, duzivedi-16.png
and duzivedi.ico (both sizes, PNG-compressed) beside this script.

The icon is the tool's look in small: a red rounded square, as on its
primary button, carrying a white circular arrow for "repair". It is drawn
from geometry alone (no image from elsewhere), supersampled for smooth
edges. Needs only the Python standard library:

    python3 src/twui/icon/make_icon.py
"""

import math
import os
import struct
import zlib

RED = (255, 40, 40)
WHITE = (255, 255, 255)
SUPERSAMPLING = 4


def rounded_square(u, v):
    """Inside the red rounded square (unit coordinates, 0..1)."""
    margin, radius = 0.04, 0.2
    lo, hi = margin + radius, 1.0 - margin - radius
    dx = max(lo - u, 0.0, u - hi)
    dy = max(lo - v, 0.0, v - hi)
    return dx * dx + dy * dy <= radius * radius


def circular_arrow(u, v):
    """Inside the white arrow: a ring open at the upper right, with a head
    at the ring's upper end pointing clockwise."""
    cx, cy = 0.5, 0.52
    radius, thickness = 0.25, 0.085
    x, y = u - cx, cy - v  # y grows upwards
    angle = math.degrees(math.atan2(y, x)) % 360.0
    distance = math.hypot(x, y)
    gap_from, gap_to = 20.0, 75.0  # degrees, counter-clockwise from the right
    on_ring = abs(distance - radius) <= thickness / 2 and not (gap_from < angle < gap_to)
    if on_ring:
        return True
    # Arrow head: a triangle whose base lies across the ring at the gap's
    # upper end, tip pointing clockwise (towards the gap).
    a = math.radians(gap_to)
    base_x, base_y = radius * math.cos(a), radius * math.sin(a)
    normal = (math.cos(a), math.sin(a))
    tangent = (math.sin(a), -math.cos(a))  # clockwise direction
    half_base, length = 0.11, 0.14
    p1 = (base_x + normal[0] * half_base, base_y + normal[1] * half_base)
    p2 = (base_x - normal[0] * half_base, base_y - normal[1] * half_base)
    p3 = (base_x + tangent[0] * length, base_y + tangent[1] * length)
    return inside_triangle((x, y), p1, p2, p3)


def inside_triangle(p, a, b, c):
    def side(p1, p2, p3):
        return (p1[0] - p3[0]) * (p2[1] - p3[1]) - (p2[0] - p3[0]) * (p1[1] - p3[1])
    d1, d2, d3 = side(p, a, b), side(p, b, c), side(p, c, a)
    negative = d1 < 0 or d2 < 0 or d3 < 0
    positive = d1 > 0 or d2 > 0 or d3 > 0
    return not (negative and positive)


def render(size):
    """RGBA rows of the icon at size x size pixels."""
    rows = []
    n = SUPERSAMPLING
    for py in range(size):
        row = bytearray()
        for px in range(size):
            covered = white = 0
            for sy in range(n):
                for sx in range(n):
                    u = (px + (sx + 0.5) / n) / size
                    v = (py + (sy + 0.5) / n) / size
                    if rounded_square(u, v):
                        covered += 1
                        if circular_arrow(u, v):
                            white += 1
            if covered == 0:
                row += bytes((0, 0, 0, 0))
                continue
            share = white / covered
            colour = [round(RED[i] + (WHITE[i] - RED[i]) * share) for i in range(3)]
            row += bytes(colour + [round(255 * covered / (n * n))])
        rows.append(bytes(row))
    return rows


def png(size, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def ico(images):
    """An .ico holding PNG images; images is a list of (size, png bytes)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, blob in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(blob), offset + len(data))
        data += blob
    return out + entries + data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    images = []
    for size in (256, 16):
        blob = png(size, render(size))
        with open(os.path.join(here, "duzivedi-%d.png" % size), "wb") as f:
            f.write(blob)
        images.append((size, blob))
    with open(os.path.join(here, "duzivedi.ico"), "wb") as f:
        f.write(ico(images))


if __name__ == "__main__":
    main()
