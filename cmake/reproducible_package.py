#!/usr/bin/env python3
"""Rewrites the .zip and .deb files CPack made so that their bytes depend on their contents alone.

Usage: reproducible_package.py --epoch SECONDS PACKAGE...

.zip: CPack adds the files in the order the file system lists them, which differs from one
folder or machine to another, and records the packer's user and group ids. The entries are
sorted by name, every one gets the same time (SOURCE_DATE_EPOCH, in UTC, so that the
packer's time zone is no part of it), and only each entry's name, Unix mode and data remain.

.deb: CPack gives the ar members (debian-binary, control.tar.*, data.tar.*) the modes of the
files it wrote, and so the packer's umask. dpkg reads none of the header's mode, owner and
group; they are set to what dpkg-deb writes. The members' own bytes are left as they are.
"""

import argparse
import os
import sys
import time
import zipfile

# The earliest time a zip entry can carry.
DOS_EPOCH = (1980, 1, 1, 0, 0, 0)
AR_MAGIC = b"!<arch>\n"
AR_HEADER = 60


def rewrite_zip(path, epoch):
    stamp = max(DOS_EPOCH, time.gmtime(epoch)[:6])
    with zipfile.ZipFile(path) as source:
        entries = [(info, source.read(info)) for info in sorted(source.infolist(), key=lambda i: i.filename)]
    temporary = f"{path}.tmp"
    with zipfile.ZipFile(temporary, "w") as target:
        for old, data in entries:
            info = zipfile.ZipInfo(old.filename, date_time=stamp)
            info.create_system = 3  # Unix, so that unzip reads the mode below
            # The Unix mode in the high half, the DOS folder bit in the low one.
            info.external_attr = old.external_attr & 0xFFFF0010
            info.compress_type = zipfile.ZIP_STORED if old.is_dir() else zipfile.ZIP_DEFLATED
            target.writestr(info, data, compresslevel=9)
    os.replace(temporary, path)


def rewrite_deb(path):
    data = bytearray(open(path, "rb").read())
    if not data.startswith(AR_MAGIC):
        raise SystemExit(f"{path}: not an ar archive")
    offset = len(AR_MAGIC)
    while offset < len(data):
        header = data[offset:offset + AR_HEADER]
        if len(header) != AR_HEADER or header[58:60] != b"`\n":
            raise SystemExit(f"{path}: broken ar member header at {offset}")
        # name 16, mtime 12, uid 6, gid 6, mode 8, size 10, magic 2
        data[offset + 28:offset + 48] = b"0".ljust(6) + b"0".ljust(6) + b"100644".ljust(8)
        size = int(header[48:58])
        offset += AR_HEADER + size + (size & 1)
    temporary = f"{path}.tmp"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("packages", nargs="+")
    args = parser.parse_args()
    for path in args.packages:
        if path.endswith(".zip"):
            rewrite_zip(path, args.epoch)
        elif path.endswith(".deb"):
            rewrite_deb(path)
        else:
            raise SystemExit(f"{path}: neither a .zip nor a .deb")
    return 0


if __name__ == "__main__":
    sys.exit(main())
