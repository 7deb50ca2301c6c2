#!/usr/bin/env python3
"""Says where two builds' files differ: which member of a .deb, .zip or tar, which of its
header fields, or the first differing byte and what it belongs to (a PE header field, an
ELF or PE section).

Usage: explain_diff.py A B      (exit 0 when the two files hold the same bytes, 1 otherwise)

The test of reproducible builds uses differences() on each pair of artefacts; by hand it
serves to compare two builds' packages without other tools.
"""

import bz2
import gzip
import io
import lzma
import struct
import sys
import tarfile
import zipfile

AR_MAGIC = b"!<arch>\n"
# Enough to find what went wrong; the rest usually follows from the first few.
MAX_REPORTED = 20


def differences(name, a, b):
    """Lines naming each way in which the bytes a and b, both called name, differ."""
    if a == b:
        return []
    found = []
    for kind, explain in ((is_ar, ar_differences), (is_zip, zip_differences), (is_tar, tar_differences)):
        if kind(a) and kind(b):
            found = explain(name, a, b)
            break
    else:
        unpacked = decompress(a), decompress(b)
        if None not in unpacked and unpacked[0] != unpacked[1]:
            found = differences(f"{name} (decompressed)", *unpacked)
    # The containers' own framing, or compression, when their contents are all the same.
    return found[:MAX_REPORTED] or [byte_difference(name, a, b)]


def byte_difference(name, a, b):
    offset = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
    where = region(a, offset)
    sizes = "" if len(a) == len(b) else f", sizes {len(a)} and {len(b)}"
    return f"{name}: bytes differ from offset {offset:#x}{f' ({where})' if where else ''}{sizes}"


def decompress(data):
    for magic, module in ((b"\x1f\x8b", gzip), (b"\xfd7zXZ\x00", lzma), (b"BZh", bz2)):
        if data.startswith(magic):
            try:
                return module.decompress(data)
            except (OSError, EOFError, lzma.LZMAError, ValueError):
                return None
    return None


# ---- containers ------------------------------------------------------------------------

def is_ar(data):
    return data.startswith(AR_MAGIC)


def ar_members(data):
    """(name, header fields, content) of each member of a System V / GNU ar archive."""
    members, offset = [], len(AR_MAGIC)
    while offset + 60 <= len(data):
        header = data[offset:offset + 60]
        size = int(header[48:58])
        fields = {"mtime": header[16:28].strip(), "uid": header[28:34].strip(), "gid": header[34:40].strip(),
                  "mode": header[40:48].strip()}
        members.append((header[:16].decode().strip().rstrip("/"), fields, data[offset + 60:offset + 60 + size]))
        offset += 60 + size + (size & 1)
    return members


def is_zip(data):
    return data.startswith(b"PK\x03\x04") and zipfile.is_zipfile(io.BytesIO(data))


def is_tar(data):
    try:
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            return tar.next() is not None
    except (tarfile.TarError, EOFError, OSError, lzma.LZMAError):
        return False


def tar_members(data):
    with tarfile.open(fileobj=io.BytesIO(data)) as tar:
        result = []
        for m in tar.getmembers():
            fields = {"type": m.type, "mode": oct(m.mode), "uid": m.uid, "gid": m.gid, "uname": m.uname,
                      "gname": m.gname, "mtime": m.mtime, "link": m.linkname, "size": m.size}
            result.append((m.name, fields, tar.extractfile(m).read() if m.isfile() else b""))
        return result


def zip_members(data):
    with zipfile.ZipFile(io.BytesIO(data)) as z:
        result = []
        for i in z.infolist():
            fields = {"time": i.date_time, "mode": oct(i.external_attr >> 16), "attributes": hex(i.external_attr),
                      "system": i.create_system, "method": i.compress_type, "flags": hex(i.flag_bits),
                      "extra": i.extra.hex(), "comment": i.comment}
            result.append((i.filename, fields, z.read(i)))
        return result


def member_differences(name, left, right):
    """Compares two lists of (member name, header fields, content)."""
    found = []
    names = [m[0] for m in left], [m[0] for m in right]
    if names[0] != names[1]:
        if set(names[0]) == set(names[1]):
            found.append(f"{name}: the same members in another order: {names[0]} and {names[1]}")
        else:
            only = sorted(set(names[0]) - set(names[1])), sorted(set(names[1]) - set(names[0]))
            found.append(f"{name}: members only in the first: {only[0]}; only in the second: {only[1]}")
    other = {m[0]: m for m in right}
    for member, fields, content in left:
        if member not in other:
            continue
        _, other_fields, other_content = other[member]
        for field, value in fields.items():
            if other_fields.get(field) != value:
                found.append(f"{name}: {member}: {field} {value!r} and {other_fields.get(field)!r}")
        found += differences(f"{name}: {member}", content, other_content) if content != other_content else []
    return found


def ar_differences(name, a, b):
    return member_differences(name, ar_members(a), ar_members(b))


def tar_differences(name, a, b):
    return member_differences(name, tar_members(a), tar_members(b))


def zip_differences(name, a, b):
    return member_differences(name, zip_members(a), zip_members(b))


# ---- what an offset belongs to ---------------------------------------------------------

def region(data, offset):
    if data[:2] == b"\x1f\x8b" and 4 <= offset < 8:
        return "gzip header's time"
    if data[:4] == b"\x7fELF":
        return elf_region(data, offset)
    if data[:2] == b"MZ" and len(data) >= 0x40:
        return pe_region(data, offset)
    return ""


def elf_region(data, offset):
    try:
        is64, order = data[4] == 2, "<" if data[5] == 1 else ">"
        if is64:
            shoff, = struct.unpack_from(order + "Q", data, 0x28)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x3A)
        else:
            shoff, = struct.unpack_from(order + "I", data, 0x20)
            shentsize, shnum, shstrndx = struct.unpack_from(order + "HHH", data, 0x2E)

        def section(i):
            base = shoff + i * shentsize
            if is64:
                name, kind, _, _, off, size = struct.unpack_from(order + "IIQQQQ", data, base)
            else:
                name, kind, _, _, off, size = struct.unpack_from(order + "IIIIII", data, base)
            return name, kind, off, size

        strings_offset = section(shstrndx)[2]
        first = len(data)
        for i in range(1, shnum):
            name, kind, off, size = section(i)
            if kind == 8 or size == 0:  # 8: SHT_NOBITS takes no room in the file
                continue
            first = min(first, off)
            if off <= offset < off + size:
                end = data.index(b"\0", strings_offset + name)
                return f"ELF section {data[strings_offset + name:end].decode()}"
        return "ELF headers" if offset < first else ""
    except (struct.error, ValueError, IndexError):
        return ""


# The headers are read here, not by pefile: a region must be named for any file, also one
# that pefile refuses (a PE without an optional header, as test_reproducible.py makes), and only the
# two fields a build stamps and the section table are needed.
def pe_region(data, offset):
    try:
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            return ""
        optional = pe + 24
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        fields = {pe + 8: "TimeDateStamp", optional + 64: "CheckSum"}
        for start, field in fields.items():
            if start <= offset < start + 4:
                return f"PE header {field}"
        table = optional + optional_size
        for i in range(sections):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode(errors="replace")
            size, raw = struct.unpack_from("<II", data, entry + 16)
            if raw <= offset < raw + size:
                return f"PE section {name}"
        return "PE headers" if offset < table + 40 * sections else ""
    except (struct.error, ValueError):
        return ""


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    first, second = (open(path, "rb").read() for path in sys.argv[1:])
    found = differences(sys.argv[1], first, second)
    print("\n".join(found) if found else "the same bytes")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
