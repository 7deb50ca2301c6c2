#!/usr/bin/env python3
"""Draws Quenlow's icon and writes it in the forms the builds need.

Usage: python3 make_icons.py --out DIR

Writes into DIR:
  30001.bin, 30002.bin, 30003.bin  raw RT_ICON payloads (32x32 1 bpp, 32x32 4 bpp, 16x16 4 bpp)
  group.bin                        the RT_GROUP_ICON payload listing them
  quenlow.ico                      the same three images as an ordinary .ico file
  quenlow-16.png, quenlow-32.png, quenlow-48.png, quenlow.svg   the Linux icons

The glyph is a window seen in perspective: its top and bottom edges run down to the right
along pixel staircases, the top one steeper, so the right side looks farther away. Every
size is placed on its own pixel grid by hand (the numbers in GLYPHS); only the staircases are
computed. Nothing but this file (and zlib's deflate, for the PNGs) decides the output, so every
run writes the same bytes.
"""

import argparse
import os
import struct
import sys
import zlib

# The standard 16-colour palette in the order Windows' own 16-colour icons use.
VGA_PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
MONO_PALETTE = [(0x00, 0x00, 0x00), (0xFF, 0xFF, 0xFF)]

BLACK, GREY, CYAN, WHITE = 0, 8, 14, 15
TRANSPARENT = None


class Glyph:
    """The window glyph on one pixel grid.

    left/right are the window's outer columns; top/bottom its outer rows in the left column.
    The top edge steps one row down every top_run columns, the bottom edge every bottom_run.
    title is the title bar's height in rows under the top edge; with separator a black line
    divides it from the body. The shadow is the window's silhouette moved by (shadow, shadow).
    """

    def __init__(self, size, left, right, top, bottom, top_run, bottom_run, title, shadow,
                 separator=True):
        self.size = size
        self.left, self.right = left, right
        self.top, self.bottom = top, bottom
        self.top_run, self.bottom_run = top_run, bottom_run
        self.title, self.shadow = title, shadow
        self.separator = separator

    def top_at(self, x):
        return self.top + (x - self.left) // self.top_run

    def bottom_at(self, x):
        return self.bottom + (x - self.left) // self.bottom_run

    def in_window(self, x, y):
        return self.left <= x <= self.right and self.top_at(x) <= y <= self.bottom_at(x)

    def colour_at(self, x, y):
        """Index into VGA_PALETTE, or TRANSPARENT."""
        if self.in_window(x, y):
            top = self.top_at(x)
            if x in (self.left, self.right) or y in (top, self.bottom_at(x)):
                return BLACK
            if y <= top + self.title:
                return CYAN
            if self.separator and y == top + self.title + 1:
                return BLACK
            return WHITE
        if self.in_window(x - self.shadow, y - self.shadow):
            return GREY
        return TRANSPARENT

    def pixels(self):
        """Rows top to bottom of palette indices or TRANSPARENT."""
        n = self.size
        # The shadow reaches farthest right and down; nothing may be cut off at the edge.
        assert self.right + self.shadow < n and self.bottom_at(self.right) + self.shadow < n
        return [[self.colour_at(x, y) for x in range(n)] for y in range(n)]


# Hand-placed for each grid, with widths that the runs divide (nearly) evenly so the steps come
# out equal. At 16 px the steps are longer and the title bar has no lower line: a second black
# staircase in the top few rows turns the title bar into noise at that size.
GLYPHS = {
    16: Glyph(16, left=0, right=13, top=1, bottom=11, top_run=5, bottom_run=7, title=2, shadow=2,
              separator=False),
    32: Glyph(32, left=1, right=28, top=3, bottom=23, top_run=4, bottom_run=7, title=3, shadow=3),
    48: Glyph(48, left=2, right=41, top=4, bottom=35, top_run=5, bottom_run=10, title=5, shadow=4),
}


def dib_row_bytes(width, bits):
    return (width * bits + 31) // 32 * 4


def pack_row(values, bits):
    """Packs one row of small integers, leftmost pixel in the high bits, padded to 4 bytes."""
    out = bytearray(dib_row_bytes(len(values), bits))
    per_byte = 8 // bits
    for i, v in enumerate(values):
        shift = 8 - bits * (i % per_byte + 1)
        out[i // per_byte] |= v << shift
    return bytes(out)


def icon_image(glyph, mono):
    """One RT_ICON payload: BITMAPINFOHEADER, palette, XOR bitmap, AND mask, rows bottom-up."""
    rows = glyph.pixels()
    n = glyph.size
    bits = 1 if mono else 4
    palette = MONO_PALETTE if mono else VGA_PALETTE

    def colour(c):
        if c is TRANSPARENT:
            return 0
        if mono:
            # Only the body stays white: a cyan title bar mapped to white would leave the
            # window's top edge a bare line, and the shadow is black by design.
            return 1 if c == WHITE else 0
        return c

    xor = b"".join(pack_row([colour(c) for c in row], bits) for row in reversed(rows))
    mask = b"".join(pack_row([1 if c is TRANSPARENT else 0 for c in row], 1)
                    for row in reversed(rows))
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, bits, 0, len(xor) + len(mask),
                         0, 0, 0, 0)
    pal = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in palette)
    return header + pal + xor + mask


# (resource id, glyph size, monochrome) in the group's order.
IMAGES = [(30001, 32, True), (30002, 32, False), (30003, 16, False)]


def entry_fields(size, mono, data):
    """bWidth, bHeight, bColorCount, bReserved, wPlanes, wBitCount, dwBytesInRes."""
    return (size, size, 2 if mono else 16, 0, 1, 1 if mono else 4, len(data))


def group_icon(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    for rid, size, mono, data in images:
        out += struct.pack("<BBBBHHIH", *entry_fields(size, mono, data), rid)
    return out


def ico_file(images):
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for _, size, mono, data in images:
        out += struct.pack("<BBBBHHII", *entry_fields(size, mono, data), offset)
        offset += len(data)
    return out + b"".join(data for _, _, _, data in images)


def png(glyph):
    rows = glyph.pixels()
    raw = bytearray()
    for row in rows:
        raw.append(0)  # No filtering: the rows are tiny and mostly repeats anyway.
        for c in row:
            raw += bytes((0, 0, 0, 0)) if c is TRANSPARENT else bytes(VGA_PALETTE[c] + (255,))

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", glyph.size, glyph.size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def svg(glyph):
    """The glyph as vectors in the grid's own units.

    The staircases become the straight lines through the middle of their steps. A black
    silhouette drawn first shows through as the outline and the title bar's lower line.
    """
    g = glyph
    x0, x1 = g.left, g.right + 1

    def top(x, down=0):
        return g.top + down + (x - g.left - g.top_run / 2) / g.top_run

    def bottom(x, up=0):
        return g.bottom + 1 - up + (x - g.left - g.bottom_run / 2) / g.bottom_run

    def quad(a, b, upper, lower, shift=0):
        pts = [(a, upper(a)), (b, upper(b)), (b, lower(b)), (a, lower(a))]
        return " ".join(f"{x + shift:g},{y + shift:g}" for x, y in pts)

    def poly(points, rgb):
        return f'  <polygon points="{points}" fill="#{bytes(rgb).hex()}"/>\n'

    t = g.title
    body = 2 + t if g.separator else 1 + t
    return (
        f'<svg xmlns="http://www.w3.org/2000/svg" width="{g.size}" height="{g.size}" '
        f'viewBox="0 0 {g.size} {g.size}">\n'
        + poly(quad(x0, x1, top, bottom, shift=g.shadow), VGA_PALETTE[GREY])
        + poly(quad(x0, x1, top, bottom), VGA_PALETTE[BLACK])
        + poly(quad(x0 + 1, x1 - 1, lambda x: top(x, 1), lambda x: top(x, 1 + t)),
               VGA_PALETTE[CYAN])
        + poly(quad(x0 + 1, x1 - 1, lambda x: top(x, body), lambda x: bottom(x, 1)),
               VGA_PALETTE[WHITE])
        + "</svg>\n"
    )


def outputs():
    """Every file's name and bytes."""
    images = [(rid, size, mono, icon_image(GLYPHS[size], mono)) for rid, size, mono in IMAGES]
    files = {f"{rid}.bin": data for rid, _, _, data in images}
    files["group.bin"] = group_icon(images)
    files["quenlow.ico"] = ico_file(images)
    for size in (16, 32, 48):
        files[f"quenlow-{size}.png"] = png(GLYPHS[size])
    files["quenlow.svg"] = svg(GLYPHS[48]).encode("ascii")
    return files


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", required=True, help="directory to write into")
    args = parser.parse_args(argv)
    os.makedirs(args.out, exist_ok=True)
    for name, data in outputs().items():
        path = os.path.join(args.out, name)
        # Writes through a temporary name so that an interrupted build leaves no half file.
        with open(path + ".tmp", "wb") as f:
            f.write(data)
        os.replace(path + ".tmp", path)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
