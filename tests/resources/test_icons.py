#!/usr/bin/env python3
"""Checks the icon files that resources/icons/make_icons.py writes.

Reads the directory named by QUENLOW_ICON_DIR (the build's output) when it is set, and
otherwise a fresh run of the generator. Every format is decoded here, independently of the
generator's own code, and the glyph is checked by what it must look like: the generator
writes each format's bytes itself, and those bytes (headers, padding, masks, chunks) are
what is under test, so no package's decoder stands in for these (ImageMagick's is a second
opinion on the .ico's pixels). The built Quenlow.exe is test_windows_exe.py's.
"""

import ast
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
import zlib
from pathlib import Path

GENERATOR = Path(__file__).resolve().parents[2] / "resources" / "icons" / "make_icons.py"

VGA = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREY, CYAN, WHITE = (0, 0, 0), (0x80, 0x80, 0x80), (0, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF)

# id: (size, bits per pixel, colours, bytes)
IMAGES = {30001: (32, 1, 2, 304), 30002: (32, 4, 16, 744), 30003: (16, 4, 16, 296)}
ORDER = [30001, 30002, 30003]
PNG_SIZES = (16, 32, 48)
ALL_FILES = {"30001.bin", "30002.bin", "30003.bin", "group.bin", "quenlow.ico",
             "quenlow-16.png", "quenlow-32.png", "quenlow-48.png", "quenlow.svg"}


def run_generator(out):
    subprocess.run([sys.executable, str(GENERATOR), "--out", str(out)], check=True)


def read_dir(path):
    return {p.name: p.read_bytes() for p in Path(path).iterdir() if p.is_file()}


class Picture:
    """An image as rows of RGB tuples, None where transparent."""

    def __init__(self, rows):
        self.rows = rows
        self.size = len(rows)

    def at(self, x, y):
        return self.rows[y][x]

    def points(self, pred):
        return [(x, y) for y, row in enumerate(self.rows) for x, c in enumerate(row) if pred(c)]


def decode_dib(data):
    """Decodes an RT_ICON payload. Returns (header fields, palette, Picture, xor, mask)."""
    hdr = struct.unpack_from("<IiiHHIIiiII", data)
    _, width, height2, _, bits = hdr[:5]
    height = height2 // 2
    colours = 1 << bits
    palette = [(r, g, b, q) for b, g, r, q in struct.iter_unpack("<BBBB", data[40:40 + 4 * colours])]
    xor_stride = (width * bits + 31) // 32 * 4
    and_stride = (width + 31) // 32 * 4
    xor_at = 40 + 4 * colours
    and_at = xor_at + xor_stride * height
    xor = data[xor_at:and_at]
    mask = data[and_at:and_at + and_stride * height]

    def bits_of(buf, stride, y, x, n):
        row = buf[(height - 1 - y) * stride:(height - y) * stride]  # stored bottom-up
        byte = row[x * n // 8]
        return (byte >> (8 - n - (x * n) % 8)) & ((1 << n) - 1)

    index = [[bits_of(xor, xor_stride, y, x, bits) for x in range(width)] for y in range(height)]
    clear = [[bits_of(mask, and_stride, y, x, 1) for x in range(width)] for y in range(height)]
    rows = [[None if clear[y][x] else palette[index[y][x]][:3] for x in range(width)]
            for y in range(height)]
    return hdr, palette, Picture(rows), index, clear


def png_chunks(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("no PNG signature")
    pos, chunks = 8, []
    while pos < len(data):
        length, kind = struct.unpack_from(">I4s", data, pos)
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack_from(">I", data, pos + 8 + length)
        if zlib.crc32(kind + body) != crc:
            raise ValueError(f"bad CRC in {kind!r}")
        chunks.append((kind, body))
        pos += 12 + length
    return chunks


def unfilter_rgba(raw, width, height):
    bpp, stride = 4, width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        ftype = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if ftype == 1:
                line[i] = (line[i] + a) & 0xFF
            elif ftype == 2:
                line[i] = (line[i] + b) & 0xFF
            elif ftype == 3:
                line[i] = (line[i] + (a + b) // 2) & 0xFF
            elif ftype == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
            elif ftype != 0:
                raise ValueError(f"unknown filter {ftype}")
        rows.append([tuple(line[x * 4:x * 4 + 4]) for x in range(width)])
        prev = line
    return rows


class IconFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory()
        given = os.environ.get("QUENLOW_ICON_DIR")
        if given:
            cls.dir = Path(given)
        else:
            cls.dir = Path(cls._tmp.name) / "icons"
            run_generator(cls.dir)
        cls.files = read_dir(cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def image(self, rid):
        return decode_dib(self.files[f"{rid}.bin"])

    # Shape checks shared by every colour picture of the glyph.
    def assert_window_glyph(self, pic, what):
        n = pic.size
        for x, y in [(0, 0), (n - 1, 0), (0, n - 1), (n - 1, n - 1)]:
            self.assertIsNone(pic.at(x, y), f"{what}: corner ({x},{y}) is not transparent")
        used = {c for row in pic.rows for c in row if c is not None}
        self.assertEqual(used, {BLACK, GREY, CYAN, WHITE}, what)

        window = pic.points(lambda c: c in (BLACK, CYAN, WHITE))
        xs = [x for x, _ in window]
        left, right = min(xs), max(xs)
        self.assertGreaterEqual(right - left + 1, n * 3 // 4, f"{what}: window too narrow")
        self.assertEqual(pic.at(n // 2, n // 2), WHITE, f"{what}: body centre is not white")

        def column(x):
            return [y for y in range(n) if pic.at(x, y) in (BLACK, CYAN, WHITE)]

        # Solid silhouette, black at both ends of every column, title bar above the body.
        for x in range(left, right + 1):
            ys = column(x)
            self.assertEqual(ys, list(range(ys[0], ys[-1] + 1)), f"{what}: hole in column {x}")
            self.assertEqual(pic.at(x, ys[0]), BLACK, f"{what}: column {x} has no top outline")
            self.assertEqual(pic.at(x, ys[-1]), BLACK, f"{what}: column {x} has no bottom outline")
            cyan = [y for y in ys if pic.at(x, y) == CYAN]
            white = [y for y in ys if pic.at(x, y) == WHITE]
            if cyan and white:
                self.assertLess(max(cyan), min(white), f"{what}: title bar below body at x={x}")

        # Outlined: nothing but black touches the outside or the shadow.
        for x, y in window:
            for nx, ny in [(x - 1, y), (x + 1, y), (x, y - 1), (x, y + 1)]:
                outside = not (0 <= nx < n and 0 <= ny < n) or pic.at(nx, ny) in (None, GREY)
                if outside:
                    self.assertEqual(pic.at(x, y), BLACK, f"{what}: unoutlined edge at ({x},{y})")

        # Perspective: both edges run down to the right, the top one more steeply.
        top_l, top_r = column(left)[0], column(right)[0]
        bot_l, bot_r = column(left)[-1], column(right)[-1]
        self.assertGreater(top_r, top_l, f"{what}: top edge does not slant down to the right")
        self.assertGreater(bot_r, bot_l, f"{what}: bottom edge does not slant down to the right")
        self.assertGreater(top_r - top_l, bot_r - bot_l, f"{what}: no perspective")
        for x in range(left, right):
            self.assertIn(column(x + 1)[0] - column(x)[0], (0, 1), f"{what}: ragged top at {x}")
            self.assertIn(column(x + 1)[-1] - column(x)[-1], (0, 1), f"{what}: ragged bottom")

        # The title bar runs the width of the window along its top edge.
        cyan = pic.points(lambda c: c == CYAN)
        self.assertEqual({x for x, _ in cyan}, set(range(left + 1, right)), what)
        for x, y in cyan:
            self.assertLess(y - column(x)[0], n // 4, f"{what}: title bar far from top edge")

        # The shadow sits at the lower right, beyond the window's right and bottom edges.
        grey = pic.points(lambda c: c == GREY)
        self.assertGreater(min(x for x, _ in grey), left)
        self.assertGreater(max(x for x, _ in grey), right)
        self.assertGreater(min(y for _, y in grey), top_l)
        for x, y in grey:
            below = left <= x <= right and y > column(x)[-1]
            self.assertTrue(x > right or below, f"{what}: shadow at ({x},{y}) not lower right")

    def test_rt_icon_headers_and_sizes(self):
        for rid, (size, bits, colours, nbytes) in IMAGES.items():
            with self.subTest(rid=rid):
                data = self.files[f"{rid}.bin"]
                xor = (size * bits + 31) // 32 * 4 * size
                mask = (size + 31) // 32 * 4 * size
                self.assertEqual(40 + 4 * colours + xor + mask, nbytes)
                self.assertEqual(len(data), nbytes)
                hdr = struct.unpack_from("<IiiHHIIiiII", data)
                # biSize, biWidth, biHeight (XOR and AND stacked), biPlanes, biBitCount,
                # biCompression, biSizeImage, biX/YPelsPerMeter, biClrUsed, biClrImportant.
                self.assertEqual(hdr, (40, size, 2 * size, 1, bits, 0, xor + mask, 0, 0, 0, 0))
                self.assertNotEqual(data[:4], b"\0\0\1\0", "an ICONDIR crept in")

    def test_rt_icon_palettes(self):
        _, mono, *_ = self.image(30001)
        self.assertEqual(mono, [(0, 0, 0, 0), (255, 255, 255, 0)])
        for rid in (30002, 30003):
            with self.subTest(rid=rid):
                _, pal, *_ = self.image(rid)
                self.assertEqual(pal, [rgb + (0,) for rgb in VGA])

    def test_rt_icon_masks_and_padding(self):
        for rid, (size, bits, _, _) in IMAGES.items():
            with self.subTest(rid=rid):
                _, _, pic, index, clear = self.image(rid)
                for y in range(size):
                    for x in range(size):
                        if clear[y][x]:
                            self.assertEqual(index[y][x], 0, f"colour under mask at ({x},{y})")
                opaque = sum(1 for row in clear for v in row if not v)
                self.assertGreater(opaque, size * size // 2)
                self.assertLess(opaque, size * size - 2 * size)
                # Bits past the row's width are padding and must be zero (16 px mask rows).
                data = self.files[f"{rid}.bin"]
                and_stride = (size + 31) // 32 * 4
                mask = data[len(data) - and_stride * size:]
                for y in range(size):
                    pad = mask[y * and_stride + size // 8:(y + 1) * and_stride]
                    self.assertEqual(pad, bytes(len(pad)), f"mask row {y} padding")

    def test_colour_images_draw_the_window(self):
        for rid in (30002, 30003):
            with self.subTest(rid=rid):
                self.assert_window_glyph(self.image(rid)[2], f"image {rid}")

    def test_two_colour_image_is_the_same_window(self):
        _, _, mono, _, mono_clear = self.image(30001)
        _, _, colour, _, colour_clear = self.image(30002)
        self.assertEqual(mono_clear, colour_clear, "different silhouettes")
        for y in range(32):
            for x in range(32):
                c = colour.at(x, y)
                if c is None:
                    continue
                # The body stays white; outline, shadow and the rest turn black.
                want = WHITE if c == WHITE else BLACK
                self.assertEqual(mono.at(x, y), want, f"({x},{y}) was {c}")

    def test_group_icon(self):
        data = self.files["group.bin"]
        self.assertEqual(len(data), 6 + 3 * 14)
        self.assertEqual(struct.unpack_from("<HHH", data), (0, 1, 3))
        for i, rid in enumerate(ORDER):
            size, bits, colours, nbytes = IMAGES[rid]
            with self.subTest(entry=i):
                self.assertEqual(struct.unpack_from("<BBBBHHIH", data, 6 + 14 * i),
                                 (size, size, colours, 0, 1, bits, nbytes, rid))
                self.assertEqual(len(self.files[f"{rid}.bin"]), nbytes)

    def test_ico_file_holds_the_same_images(self):
        data = self.files["quenlow.ico"]
        self.assertEqual(struct.unpack_from("<HHH", data), (0, 1, 3))
        offset = 6 + 3 * 16
        for i, rid in enumerate(ORDER):
            size, bits, colours, nbytes = IMAGES[rid]
            with self.subTest(entry=i):
                entry = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
                self.assertEqual(entry, (size, size, colours, 0, 1, bits, nbytes, offset))
                self.assertEqual(data[offset:offset + nbytes], self.files[f"{rid}.bin"])
            offset += nbytes
        self.assertEqual(len(data), offset)

    @unittest.skipUnless(shutil.which("convert"), "ImageMagick is not installed")
    def test_ico_file_decodes_with_imagemagick(self):
        # A second, independent decoder: it must see the same pixels as ours.
        path = (self.dir / "quenlow.ico").resolve()
        for i, rid in enumerate(ORDER):
            with self.subTest(rid=rid):
                size = IMAGES[rid][0]
                out = subprocess.run(["convert", f"{path}[{i}]", "-depth", "8", "rgba:-"],
                                     check=True, capture_output=True).stdout
                self.assertEqual(len(out), size * size * 4)
                pic = self.image(rid)[2]
                for y in range(size):
                    for x in range(size):
                        r, g, b, a = out[(y * size + x) * 4:(y * size + x + 1) * 4]
                        if pic.at(x, y) is None:
                            self.assertEqual(a, 0, f"({x},{y})")
                        else:
                            self.assertEqual((r, g, b, a), pic.at(x, y) + (255,), f"({x},{y})")

    def decode_png(self, name):
        chunks = png_chunks(self.files[name])
        kinds = [k for k, _ in chunks]
        self.assertEqual(kinds[0], b"IHDR")
        self.assertEqual(kinds[-1], b"IEND")
        self.assertEqual(chunks[-1][1], b"")
        self.assertIn(b"IDAT", kinds)
        width, height, depth, ctype, comp, filt, interlace = struct.unpack(">IIBBBBB",
                                                                           chunks[0][1])
        self.assertEqual((depth, ctype, comp, filt, interlace), (8, 6, 0, 0, 0))
        raw = zlib.decompress(b"".join(b for k, b in chunks if k == b"IDAT"))
        self.assertEqual(len(raw), height * (width * 4 + 1))
        return width, height, unfilter_rgba(raw, width, height)

    def test_pngs(self):
        for size in PNG_SIZES:
            with self.subTest(size=size):
                width, height, rows = self.decode_png(f"quenlow-{size}.png")
                self.assertEqual((width, height), (size, size))
                for row in rows:
                    for px in row:
                        self.assertIn(px[3], (0, 255), "partial alpha")
                pic = Picture([[px[:3] if px[3] else None for px in row] for row in rows])
                self.assert_window_glyph(pic, f"quenlow-{size}.png")
                twin = {16: 30003, 32: 30002}.get(size)
                if twin:
                    self.assertEqual(pic.rows, self.image(twin)[2].rows,
                                     f"quenlow-{size}.png differs from image {twin}")

    def test_svg(self):
        root = ET.fromstring(self.files["quenlow.svg"])
        ns = "{http://www.w3.org/2000/svg}"
        self.assertEqual(root.tag, ns + "svg")
        vx, vy, vw, vh = map(float, root.get("viewBox").split())
        fills = []
        for shape in root.iter(ns + "polygon"):
            fills.append(shape.get("fill").lower())
            pts = [tuple(map(float, p.split(","))) for p in shape.get("points").split()]
            self.assertGreaterEqual(len(pts), 3)
            for x, y in pts:
                self.assertTrue(vx <= x <= vx + vw and vy <= y <= vy + vh, (x, y))
        # Painted back to front: shadow, black outline, then the title bar and the body.
        self.assertEqual(fills[:2], ["#808080", "#000000"])
        self.assertEqual(sorted(fills[2:]), ["#00ffff", "#ffffff"])

    def test_generator_is_deterministic_and_current(self):
        with tempfile.TemporaryDirectory() as a, tempfile.TemporaryDirectory() as b:
            run_generator(a)
            run_generator(b)
            first, second = read_dir(a), read_dir(b)
        self.assertEqual(set(first), ALL_FILES)
        self.assertEqual(first, second)
        self.assertEqual({k: v for k, v in self.files.items() if k in ALL_FILES}, first,
                         "the icon directory is not what the generator writes now")

    def test_generator_uses_only_the_standard_library(self):
        tree = ast.parse(GENERATOR.read_text())
        modules = {a.name.split(".")[0] for n in ast.walk(tree) if isinstance(n, ast.Import)
                   for a in n.names}
        modules |= {n.module.split(".")[0] for n in ast.walk(tree)
                    if isinstance(n, ast.ImportFrom) and n.module}
        self.assertLessEqual(modules, set(sys.stdlib_module_names))

    @unittest.skipUnless(shutil.which("i686-w64-mingw32-windres"), "MinGW windres is not installed")
    def test_windres_keeps_raw_payloads(self):
        # The .rc names the payloads as raw type-3 and type-14 resources; windres must copy
        # them byte for byte, under language neutral.
        with tempfile.TemporaryDirectory() as tmp:
            rc = Path(tmp) / "icons.rc"
            lines = ["LANGUAGE 0, 0"] + [f'{rid} 3 "{rid}.bin"' for rid in ORDER]
            rc.write_text("\n".join(lines + ['1 14 "group.bin"', ""]))
            res = Path(tmp) / "icons.res"
            subprocess.run(["i686-w64-mingw32-windres", "-I", str(self.dir.resolve()),
                            "-i", str(rc), "-O", "res", "-o", str(res)], check=True)
            found = parse_res(res.read_bytes())
        want = [(3, rid, 0, self.files[f"{rid}.bin"]) for rid in ORDER]
        want.append((14, 1, 0, self.files["group.bin"]))
        self.assertEqual(found, want)


# Read here, not by pefile, which reads PE images and not the .res files windres writes; and
# what the test checks is the payloads as windres copied them, byte for byte.
def parse_res(data):
    """(type, name, language, data) of each numbered resource in a .res file."""
    out, pos = [], 0
    while pos < len(data):
        size, header = struct.unpack_from("<II", data, pos)
        marker, rtype, marker2, name = struct.unpack_from("<HHHH", data, pos + 8)
        if marker == 0xFFFF and marker2 == 0xFFFF:
            (lang,) = struct.unpack_from("<H", data, pos + 8 + 8 + 4 + 2)
            if rtype != 0:  # the empty entry that opens every .res file
                out.append((rtype, name, lang, data[pos + header:pos + header + size]))
        pos = (pos + header + size + 3) & ~3
    return out


if __name__ == "__main__":
    unittest.main()
