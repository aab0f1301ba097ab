#!/usr/bin/env python3
"""Draws Besedka's icons and pictures with nothing but the standard library.

    python3 res/draw_art.py [OUTDIR]      (default: the folder of this script)

Writes:
  icon134_16.png, icon134_256.png   the large window icon, 32 x 32, in a
                                    16-colour and a 256-colour palette
  icon136_16.png, icon136_256.png   the small window icon, the same two forms
  bitmap130.bmp                     the connection dialog's picture, 68 x 292,
                                    24-bit
  bitmap141.bmp                     the About box's picture, 68 x 238, 24-bit
  besedka.png                       a 256 x 256 icon for the desktop entry

The pictures show a garden pavilion (a "besedka") with a speech bubble: the
program is somebody to talk to in a little house of its own. The files are
committed; run this again only after changing a drawing.
"""

import math
import os
import struct
import sys
import zlib

# The 16 colours of the classic VGA palette, which a 16-colour icon uses.
VGA16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]


class Canvas:
    """RGB pixels with an opacity flag each; shapes sampled at pixel centres,
    optionally with s x s supersampling for smooth edges."""

    def __init__(self, w, h, background=None):
        self.w, self.h = w, h
        self.rgb = [[background or (0, 0, 0)] * w for _ in range(h)]
        self.opaque = [[background is not None] * w for _ in range(h)]

    def put(self, x, y, colour, cover=1.0):
        if not (0 <= x < self.w and 0 <= y < self.h) or cover <= 0:
            return
        if cover >= 1.0 or not self.opaque[y][x]:
            self.rgb[y][x] = colour
        else:
            old = self.rgb[y][x]
            self.rgb[y][x] = tuple(round(o + (c - o) * cover) for o, c in zip(old, colour))
        self.opaque[y][x] = True

    def fill(self, inside, colour, samples=1, box=None):
        """Paints every pixel whose centre (or share of sub-samples) passes
        inside(x, y)."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        n = samples * samples
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                hits = 0
                for sy in range(samples):
                    for sx in range(samples):
                        if inside(x + (sx + 0.5) / samples, y + (sy + 0.5) / samples):
                            hits += 1
                if hits:
                    self.put(x, y, colour, hits / n if samples > 1 else 1.0)

    def rect(self, x0, y0, x1, y1, colour):
        self.fill(lambda x, y: x0 <= x < x1 and y0 <= y < y1, colour)

    def polygon(self, points, colour, samples=1):
        def inside(px, py):
            # Even-odd rule.
            result = False
            j = len(points) - 1
            for i in range(len(points)):
                xi, yi = points[i]
                xj, yj = points[j]
                if (yi > py) != (yj > py) and px < (xj - xi) * (py - yi) / (yj - yi) + xi:
                    result = not result
                j = i
            return result
        self.fill(inside, colour, samples)

    def ellipse(self, cx, cy, rx, ry, colour, samples=1):
        self.fill(lambda x, y: ((x - cx) / rx) ** 2 + ((y - cy) / ry) ** 2 <= 1.0, colour, samples)

    def vertical_gradient(self, y0, y1, top, bottom):
        for y in range(max(0, y0), min(self.h, y1)):
            t = (y - y0) / max(1, y1 - y0 - 1)
            colour = tuple(round(a + (b - a) * t) for a, b in zip(top, bottom))
            for x in range(self.w):
                self.put(x, y, colour)


def nearest(colour, palette):
    return min(range(len(palette)),
               key=lambda i: sum((a - b) ** 2 for a, b in zip(colour, palette[i])))


def cube_palette():
    """A 256-colour palette: the 6 x 6 x 6 colour cube and 40 greys."""
    steps = [0, 51, 102, 153, 204, 255]
    palette = [(r, g, b) for r in steps for g in steps for b in steps]
    palette += [(round(i * 255 / 41),) * 3 for i in range(1, 41)]
    return palette


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def write_png_palette(path, canvas, palette, bit_depth):
    """A palette PNG; index 0 is kept for transparent pixels."""
    palette = [(0, 0, 0)] + list(palette)
    assert len(palette) <= (1 << bit_depth)
    cache = {}
    rows = b""
    for y in range(canvas.h):
        indices = []
        for x in range(canvas.w):
            if not canvas.opaque[y][x]:
                indices.append(0)
                continue
            c = canvas.rgb[y][x]
            if c not in cache:
                cache[c] = 1 + nearest(c, palette[1:])
            indices.append(cache[c])
        per_byte = 8 // bit_depth
        packed = bytearray()
        for i in range(0, len(indices), per_byte):
            byte = 0
            for k in range(per_byte):
                value = indices[i + k] if i + k < len(indices) else 0
                byte |= value << (8 - bit_depth * (k + 1))
            packed.append(byte)
        rows += b"\x00" + bytes(packed)
    header = struct.pack(">IIBBBBB", canvas.w, canvas.h, bit_depth, 3, 0, 0, 0)
    plte = b"".join(struct.pack("BBB", *c) for c in palette)
    trns = b"\x00"  # only index 0 is transparent
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", header))
        f.write(png_chunk(b"PLTE", plte))
        f.write(png_chunk(b"tRNS", trns))
        f.write(png_chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(png_chunk(b"IEND", b""))


def write_png_rgba(path, canvas):
    rows = b""
    for y in range(canvas.h):
        row = bytearray(b"\x00")
        for x in range(canvas.w):
            row += bytes(canvas.rgb[y][x]) + (b"\xff" if canvas.opaque[y][x] else b"\x00")
        rows += bytes(row)
    header = struct.pack(">IIBBBBB", canvas.w, canvas.h, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(png_chunk(b"IHDR", header))
        f.write(png_chunk(b"IDAT", zlib.compress(rows, 9)))
        f.write(png_chunk(b"IEND", b""))


def write_bmp24(path, canvas):
    stride = (canvas.w * 3 + 3) & ~3
    pixels = bytearray()
    for y in range(canvas.h - 1, -1, -1):  # bottom-up rows
        row = bytearray()
        for x in range(canvas.w):
            r, g, b = canvas.rgb[y][x]
            row += bytes((b, g, r))
        row += b"\x00" * (stride - len(row))
        pixels += row
    info = struct.pack("<IiiHHIIiiII", 40, canvas.w, canvas.h, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    with open(path, "wb") as f:
        f.write(header + info + pixels)


# Colours of the drawings.
ROOF = (176, 40, 32)
ROOF_DARK = (112, 24, 20)
WOOD = (128, 80, 40)
WOOD_LIGHT = (184, 128, 72)
FLOOR = (96, 64, 32)
BUBBLE = (255, 255, 255)
INK = (24, 40, 96)
SKY_TOP = (64, 120, 200)
SKY_LOW = (200, 228, 255)
GRASS = (48, 136, 56)
GRASS_DARK = (24, 88, 32)


def draw_pavilion(c, left, top, width, samples=1):
    """A pavilion whose roof starts at (left, top) and is width wide; its
    height is 1.1 x width. Returns the box under the roof (x0, y0, x1, y1)."""
    s = width / 32.0
    roof_h = 11 * s
    c.polygon([(left + width / 2, top), (left + width, top + roof_h), (left, top + roof_h)], ROOF, samples)
    c.polygon([(left + width / 2, top), (left + width / 2 + 2 * s, top + 1.5 * s),
               (left + 2 * s, top + roof_h), (left, top + roof_h)], ROOF_DARK, samples)
    c.rect(round(left + 1 * s), round(top + roof_h), round(left + width - 1 * s), round(top + roof_h + 1.5 * s), ROOF_DARK)
    post_top = top + roof_h + 1.5 * s
    floor_y = top + 32 * s
    for px in (left + 3 * s, left + width - 6 * s):
        c.rect(round(px), round(post_top), round(px + 3 * s), round(floor_y), WOOD)
        c.rect(round(px), round(post_top), round(px + 1 * s), round(floor_y), WOOD_LIGHT)
    c.rect(round(left + 1 * s), round(floor_y), round(left + width - 1 * s), round(floor_y + 3 * s), FLOOR)
    return (left + 6 * s, post_top, left + width - 6 * s, floor_y)


def draw_bubble(c, x0, y0, x1, y1, samples=1):
    """A speech bubble filling the box, with three dots and a tail."""
    cx, cy = (x0 + x1) / 2, (y0 + y1) / 2 - (y1 - y0) * 0.1
    rx, ry = (x1 - x0) / 2, (y1 - y0) * 0.36
    c.ellipse(cx, cy, rx, ry, INK, samples)
    c.polygon([(cx - rx * 0.5, cy + ry * 0.6), (cx - rx * 0.75, y1), (cx, cy + ry * 0.8)], INK, samples)
    c.ellipse(cx, cy, rx - 1.2, ry - 1.2, BUBBLE, samples)
    c.polygon([(cx - rx * 0.45, cy + ry * 0.5), (cx - rx * 0.62, y1 - 1.6), (cx - rx * 0.1, cy + ry * 0.6)],
              BUBBLE, samples)
    dot = max(1.0, rx * 0.16)
    for k in (-1, 0, 1):
        c.ellipse(cx + k * rx * 0.45, cy, dot, dot, INK, samples)


def icon_large():
    c = Canvas(32, 32)
    box = draw_pavilion(c, 0, 1, 32)
    draw_bubble(c, box[0] - 1, box[1] + 1, box[2] + 1, box[3] - 1)
    return c


def icon_small():
    # A bubble under a roof alone: readable at 16 pixels too.
    c = Canvas(32, 32)
    c.polygon([(16, 0), (32, 10), (0, 10)], ROOF)
    c.rect(1, 10, 31, 12, ROOF_DARK)
    draw_bubble(c, 2, 13, 30, 32)
    return c


def scene(w, h, seed):
    """A tall picture: sky, a pavilion on a green hill, bubbles rising."""
    c = Canvas(w, h, SKY_TOP)
    c.vertical_gradient(0, h, SKY_TOP, SKY_LOW)
    hill_y = h - 70
    c.fill(lambda x, y: y >= hill_y + 10 * math.cos((x - w / 2) / w * math.pi) * -1 + 10, GRASS, 3)
    c.rect(0, h - 24, w, h, GRASS_DARK)
    box = draw_pavilion(c, 6, hill_y - 44, 56, samples=3)
    draw_bubble(c, box[0] + 1, box[1] + 2, box[2] - 1, box[3] - 6, samples=3)
    # Smaller bubbles drifting up from the pavilion, each a little smaller.
    x, y, r = w * 0.62, hill_y - 58, 11.0
    step = 0
    while y - r > 4:
        draw_bubble(c, x - r, y - r, x + r, y + r, samples=3)
        step += 1
        x = w / 2 + (w * 0.22) * (1 if (step + seed) % 2 else -1)
        y -= r * 2.6
        r = max(5.0, r * 0.86)
    return c


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
    os.makedirs(out, exist_ok=True)
    for name, draw in (("icon134", icon_large), ("icon136", icon_small)):
        canvas = draw()
        write_png_palette(os.path.join(out, name + "_16.png"), canvas, VGA16[1:], 4)
        write_png_palette(os.path.join(out, name + "_256.png"), canvas, cube_palette()[:255], 8)
    write_bmp24(os.path.join(out, "bitmap130.bmp"), scene(68, 292, 0))
    write_bmp24(os.path.join(out, "bitmap141.bmp"), scene(68, 238, 1))
    big = Canvas(256, 256)
    box = draw_pavilion(big, 0, 8, 256, samples=3)
    draw_bubble(big, box[0] - 8, box[1] + 8, box[2] + 8, box[3] - 8, samples=3)
    write_png_rgba(os.path.join(out, "besedka.png"), big)


if __name__ == "__main__":
    main()
