#!/usr/bin/env python3
"""Quenlow.exe as built: the headers, the DLLs it needs, and its resources (icon images
and group, version block, manifest).

The PE file itself (headers, imports, the resource tree) is read by pefile: it is the
linker's and windres's standard container, and nothing in it is ours to lay out. What the
resources hold is ours, written by resources/icons/make_icons.py and the .rc, and is read
here byte by byte, since its exact layout is what these tests check.

Runs on Debian's python3, for which python3-pefile is installed. QUENLOW_WINDOWS_EXE
names the program.
"""

import os
import struct
import unittest

import pefile

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]
RT_VERSION = pefile.RESOURCE_TYPE["RT_VERSION"]
RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
LANG_NEUTRAL = 0
LANG_ENGLISH_US = 0x0409

# id: (size, colours, bits per pixel, bytes), in the order the group lists them.
ICONS = {30001: (32, 2, 1, 304), 30002: (32, 16, 4, 744), 30003: (16, 16, 4, 296)}

VGA = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]

_exe = None


def exe():
    global _exe
    if _exe is None:
        _exe = pefile.PE(os.environ["QUENLOW_WINDOWS_EXE"], fast_load=True)
        _exe.parse_data_directories(directories=[pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_IMPORT"],
                                                 pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    return _exe


def resources():
    """(type, type name, id, name, language, data) of every leaf, in the tree's order."""
    pe = exe()
    leaves = []
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = pe.get_data(language.data.struct.OffsetToData, language.data.struct.Size)
                leaves.append((kind.id, kind.name, name.id, name.name, language.id, data))
    return leaves


def resource(kind, rid):
    """The one resource of this type and id; fails if there is none or more than one language."""
    found = [r[5] for r in resources() if r[0] == kind and r[2] == rid and r[1] is None and r[3] is None]
    if len(found) != 1:
        raise AssertionError(f"{len(found)} resources {kind}/{rid}, not one")
    return found[0]


def u16(data, at):
    return struct.unpack_from("<H", data, at)[0]


def u32(data, at):
    return struct.unpack_from("<I", data, at)[0]


class WindowsExe(unittest.TestCase):
    def test_is_a_32_bit_gui_program(self):
        pe = exe()
        self.assertEqual(pe.FILE_HEADER.Machine, pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"])
        self.assertEqual(pe.OPTIONAL_HEADER.Magic, pefile.OPTIONAL_HEADER_MAGIC_PE, "PE32, not PE32+")
        self.assertEqual(pe.OPTIONAL_HEADER.Subsystem, pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"],
                         "no console")
        self.assertTrue(pe.FILE_HEADER.IMAGE_FILE_EXECUTABLE_IMAGE)
        self.assertTrue(pe.FILE_HEADER.IMAGE_FILE_32BIT_MACHINE)
        self.assertFalse(pe.FILE_HEADER.IMAGE_FILE_DLL)
        self.assertEqual(pe.get_warnings(), [], "pefile found the file malformed")

    def test_imports_only_system_dlls(self):
        # What every Windows has: no MinGW runtime DLL may be needed beside the program.
        system = {"kernel32.dll", "user32.dll", "gdi32.dll", "ole32.dll", "oleaut32.dll", "winmm.dll",
                  "msvcrt.dll", "advapi32.dll"}
        dlls = [d.dll.decode().lower() for d in exe().DIRECTORY_ENTRY_IMPORT]
        self.assertTrue(dlls)
        for dll in dlls:
            self.assertIn(dll, system, f"{dll} is not a DLL that ships with Windows")

    def test_uses_the_win32_calls_the_backend_is_built_on(self):
        # A build that lost one of these would fall back to something else.
        wanted = [("user32.dll", "CreateWindowExW"), ("user32.dll", "MessageBoxW"), ("user32.dll", "SetTimer"),
                  ("user32.dll", "SetWindowPos"), ("ole32.dll", "CoCreateInstance"), ("gdi32.dll", "CreateDIBitmap"),
                  ("winmm.dll", "timeBeginPeriod"), ("winmm.dll", "timeEndPeriod")]
        imported = {d.dll.decode().lower(): {i.name.decode() if i.name else f"#{i.ordinal}" for i in d.imports}
                    for d in exe().DIRECTORY_ENTRY_IMPORT}
        for dll, function in wanted:
            with self.subTest(dll=dll, function=function):
                self.assertIn(dll, imported)
                self.assertIn(function, imported[dll])

    def test_carries_exactly_its_own_resources(self):
        # Type, id, language; the tree orders types and ids ascending.
        expected = [(RT_ICON, 30001, LANG_NEUTRAL), (RT_ICON, 30002, LANG_NEUTRAL), (RT_ICON, 30003, LANG_NEUTRAL),
                    (RT_GROUP_ICON, 1, LANG_NEUTRAL), (RT_VERSION, 1, LANG_ENGLISH_US), (RT_MANIFEST, 1, LANG_NEUTRAL)]
        found = []
        for kind, kind_name, rid, name, language, _ in resources():
            self.assertTrue(kind_name is None and name is None, f"a resource named by text: {kind_name}/{name}")
            found.append((kind, rid, language))
        self.assertEqual(found, expected)

    def test_icon_group_lists_the_three_images_in_order(self):
        group = resource(RT_GROUP_ICON, 1)
        self.assertEqual(len(group), 6 + 14 * len(ICONS))
        # Reserved, 1 for icons (not cursors), the count.
        self.assertEqual(struct.unpack_from("<HHH", group), (0, 1, len(ICONS)))
        for i, (rid, (size, colours, bits, nbytes)) in enumerate(ICONS.items()):
            with self.subTest(entry=i, image=rid):
                # Width, height, colour count, reserved, planes, bits per pixel, bytes, image id.
                self.assertEqual(struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i),
                                 (size, size, colours, 0, 1, bits, nbytes, rid))
                self.assertEqual(len(resource(RT_ICON, rid)), nbytes,
                                 "the group's byte count matches the image it names")

    def test_each_icon_is_a_standard_image_with_colour_bitmap_and_mask(self):
        for rid, (size, colours, bits, nbytes) in ICONS.items():
            with self.subTest(image=rid):
                self.check_icon_image(resource(RT_ICON, rid), size, colours, bits, nbytes)

    def check_icon_image(self, dib, size, colours, bits, nbytes):
        self.assertEqual(len(dib), nbytes)
        header_size, width, height, planes, bit_count, compression = struct.unpack_from("<IiiHHI", dib)
        self.assertEqual(header_size, 40, "BITMAPINFOHEADER")
        self.assertEqual(width, size)
        self.assertEqual(height, 2 * size, "height counts colour bitmap and mask")
        self.assertEqual((planes, bit_count), (1, bits))
        self.assertEqual(compression, 0, "BI_RGB, uncompressed")
        self.assertIn(u32(dib, 32), (0, colours), "colours used")

        # Rows are padded to 32 bits, bottom row first, colour bitmap then mask.
        colour_row = (size * bits + 31) // 32 * 4
        mask_row = (size + 31) // 32 * 4
        palette = [(r, g, b) for b, g, r, _ in struct.iter_unpack("<BBBB", dib[40:40 + 4 * colours])]
        pixels = 40 + 4 * colours
        mask = pixels + colour_row * size
        self.assertEqual(mask + mask_row * size, len(dib), "header, palette, colour bitmap and mask fill the image")
        self.assertEqual(palette, VGA if colours == 16 else [(0, 0, 0), (0xFF, 0xFF, 0xFF)])

        def colour_index(x, y):
            bit = x * bits
            byte = dib[pixels + colour_row * (size - 1 - y) + bit // 8]
            return (byte >> (8 - bits - bit % 8)) & ((1 << bits) - 1)

        def transparent(x, y):
            return (dib[mask + mask_row * (size - 1 - y) + x // 8] >> (7 - x % 8)) & 1 == 1

        clear = 0
        for y in range(size):
            for x in range(size):
                if not transparent(x, y):
                    continue
                clear += 1
                # A transparent pixel must be black in the colour bitmap, or Windows would
                # XOR its colour over whatever lies behind the icon.
                self.assertEqual(colour_index(x, y), 0, f"transparent pixel ({x}, {y}) is not black")
        last = size - 1
        self.assertTrue(all(transparent(x, y) for x, y in [(0, 0), (last, 0), (0, last), (last, last)]),
                        "the background round the glyph is transparent")
        self.assertLess(clear, size * size * 3 // 4, "the glyph covers a good part of the image")

    def test_version_block_is_laid_out_as_required(self):
        self.assertEqual(version_problems(parse_version_block(resource(RT_VERSION, 1))), [])

    def test_manifest_declares_dpi_awareness_and_common_controls_6(self):
        manifest = resource(RT_MANIFEST, 1).decode()
        self.assertTrue(manifest.startswith("<?xml"), "starts with the XML declaration")
        for needed in [
            '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true</dpiAware>',
            'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"',
            'publicKeyToken="6595b64144ccf1df"',
            'processorArchitecture="x86"',
            '<requestedExecutionLevel level="asInvoker"',
        ]:
            self.assertIn(needed, manifest)


# The version block is read by a reader of its own, not by pefile's: pefile reads the
# strings into a dictionary, without their types and value lengths, and reads what it can
# of a block whose lengths do not add up without a word (a first block that runs past the
# root leaves it the first block alone and no warning), where this reader refuses it.

class VersionNode:
    """A node of a version block (VS_VERSIONINFO and everything inside it)."""

    def __init__(self, key, type_, value_length, value, children, length=0):
        self.key, self.type, self.value_length, self.value, self.children = key, type_, value_length, value, children
        self.length = length

    def text(self):
        """A text value without its terminating zero."""
        return self.value.decode("utf-16-le").split("\0")[0]


class FormatError(Exception):
    pass


def need(condition, what):
    if not condition:
        raise FormatError(what)


def align4(offset):
    return (offset + 3) & ~3


def parse_node(data, offset, end):
    need(offset + 6 <= end, "version block member overruns its parent")
    length, value_length, type_ = struct.unpack_from("<HHH", data, offset)
    need(length >= 6 and offset + length <= end, "version block member overruns its parent")
    need(type_ <= 1, "version block member of unknown type")
    node_end = offset + length
    p, key = offset + 6, ""
    while True:
        need(p + 2 <= node_end, "version block key not terminated")
        c = u16(data, p)
        p += 2
        if c == 0:
            break
        key += chr(c)
    p = align4(p)
    # Text values count their length in UTF-16 units, binary ones in bytes.
    value_bytes = value_length * 2 if type_ == 1 else value_length
    need(p + value_bytes <= node_end, "version block value overruns its member")
    value = bytes(data[p:p + value_bytes])
    p = align4(p + value_bytes)
    children = []
    while p < node_end:
        children.append(parse_node(data, p, node_end))
        p = align4(p + children[-1].length)
    return VersionNode(key, type_, value_length, value, children, length)


def parse_version_block(data):
    """Parses a whole version block, checking that every length adds up."""
    root = parse_node(data, 0, len(data))
    need(len(data) in (root.length, align4(root.length)), "version block length differs from its resource's size")
    return root


def serialize(node):
    """Writes a node back as bytes, so that altered blocks can go through the reader again."""
    out = bytearray(6)
    out += (node.key + "\0").encode("utf-16-le")
    out += bytes(align4(len(out)) - len(out))
    out += node.value
    for child in node.children:
        out += bytes(align4(len(out)) - len(out))
        out += serialize(child)
    struct.pack_into("<HHH", out, 0, len(out), node.value_length, node.type)
    return bytes(out)


def version_problems(root):
    """The version block's layout, as a list of what is wrong with it: empty when it is as it must be."""
    problems = []

    def expect(ok, what):
        if not ok:
            problems.append(what)

    expect(root.key == "VS_VERSION_INFO" and root.type == 0, "the root is not VS_VERSION_INFO")
    if len(root.value) != 52:
        problems.append("the fixed part is not a VS_FIXEDFILEINFO")
    else:
        fixed = [("signature", 0xFEEF04BD), ("structure version", 0x00010000), ("file version (high)", 0x00010000),
                 ("file version (low)", 0), ("product version (high)", 0x00010000), ("product version (low)", 0),
                 ("file flags mask", 0), ("file flags", 0), ("file OS", 4), ("file type", 1), ("file subtype", 0),
                 ("file date (high)", 0), ("file date (low)", 0)]
        for (field, value), found in zip(fixed, struct.unpack("<13I", root.value)):
            expect(found == value, f"fixed part: {field}")
    if len(root.children) != 2:
        problems.append("not exactly two blocks under the root")
        return problems
    var, strings = root.children
    expect(var.key == "VarFileInfo", "the first block is not VarFileInfo")
    expect(strings.key == "StringFileInfo", "the second block is not StringFileInfo")
    one_translation = (len(var.children) == 1 and var.children[0].key == "Translation" and var.children[0].type == 0
                       and len(var.children[0].value) == 4)
    expect(one_translation, "VarFileInfo does not hold one Translation of one language")
    if one_translation:
        expect(struct.unpack("<HH", var.children[0].value) == (0x0409, 1200), "the translation is not 0x0409 / 1200")
    if len(strings.children) != 1 or strings.children[0].key != "040904B0":
        problems.append("StringFileInfo does not hold the one table 040904B0")
        return problems
    table = strings.children[0].children
    # An empty value means any text that names the maker or the product.
    keys = [("CompanyName", ""), ("ProductName", ""), ("FileVersion", "1.00"), ("ProductVersion", "1.00"),
            ("InternalName", "Quenlow"), ("OriginalFilename", "Quenlow.exe")]
    expect(len(table) == len(keys), "the string table does not hold exactly six keys")
    for i, (entry, (name, wanted)) in enumerate(zip(table, keys)):
        expect(entry.key == name, f"key {i + 1} is not {name}")
        expect(entry.type == 1, f"{name} is not text")
        expect(entry.value != b"" and entry.value_length == len(entry.text()) + 1 and entry.value[-2:] == b"\0\0",
               f"{name}'s value is not one zero-terminated text")
        expect(entry.text() != "" if wanted == "" else entry.text() == wanted, f'{name} has the value "{entry.text()}"')
    return problems


class VersionBlockCheck(unittest.TestCase):
    """The check above must catch the faults a resource compiler could make: each case alters
    the exe's own block and names the problem it must report."""

    def test_writes_the_exe_block_back_as_it_was(self):
        # Else an altered block could fail the check for the writer's fault, not the alteration's.
        block = resource(RT_VERSION, 1)
        root = parse_version_block(block)
        self.assertEqual(serialize(root), block[:root.length])

    def test_catches_each_fault_in_an_altered_block(self):
        def table(root):
            return root.children[1].children[0].children

        def swap(items, i, j):
            items[i], items[j] = items[j], items[i]

        def set_byte(node, at, value):
            node.value = node.value[:at] + bytes([value]) + node.value[at + 1:]

        cases = [
            ("StringFileInfo first", lambda r: swap(r.children, 0, 1), "the first block is not VarFileInfo"),
            ("a seventh key", lambda r: table(r).append(table(r)[0]), "the string table does not hold exactly six keys"),
            ("keys out of order", lambda r: swap(table(r), 2, 3), "key 3 is not FileVersion"),
            ("code page 1252", lambda r: set_byte(r.children[0].children[0], 2, 0xE4),
             "the translation is not 0x0409 / 1200"),
            ("file type DLL", lambda r: set_byte(r, 36, 2), "fixed part: file type"),
            ("product version 1.0.0.1", lambda r: set_byte(r, 20, 1), "fixed part: product version (low)"),
        ]
        for name, alter, problem in cases:
            with self.subTest(name):
                altered = parse_version_block(resource(RT_VERSION, 1))
                alter(altered)
                self.assertIn(problem, version_problems(parse_version_block(serialize(altered))))

    def test_refuses_a_member_that_overruns_its_parent(self):
        block = bytearray(resource(RT_VERSION, 1))
        first_child = align4(6 + len("VS_VERSION_INFO\0") * 2) + 52
        struct.pack_into("<H", block, first_child, u16(block, 0))
        with self.assertRaisesRegex(FormatError, "overruns its parent"):
            parse_version_block(bytes(block))


if __name__ == "__main__":
    unittest.main()
