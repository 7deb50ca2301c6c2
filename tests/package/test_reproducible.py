#!/usr/bin/env python3
"""Builds the shipped artefacts a second time, from a copy of the sources in another folder, into
another build folder, later, with another umask and time zone, and checks that Quenlow.exe, the
.zip and the .deb are byte for byte the main build's.

Usage: test_reproducible.py --cmake CMAKE --cpack CPACK --source-dir DIR --build-dir MAIN
                            --work-dir DIR --epoch SECONDS --initial-cache FILE --generator NAME
                            [--exe QUENLOW_EXE]

The second build is configured from MAIN's own settings (the initial cache, written by
tests/package/CMakeLists.txt) without the tests and the benchmarks, so it makes only what the
packages hold. A difference is reported as the member of the archive and the header field or
the first differing byte (explain_diff.py).
"""

import argparse
import gzip
import io
import os
import shutil
import struct
import subprocess
import sys
import tarfile
import time
import unittest
import zipfile
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
from explain_diff import ar_members, differences  # noqa: E402

ARGS = None
# Another umask and time zone than a build machine's usual ones; the zone needs no tzdata.
OTHER_UMASK = 0o027
OTHER_TZ = "XYZ-14"


def run(args, env=None, umask=None):
    def child():
        if umask is not None:
            os.umask(umask)
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, env=env, preexec_fn=child)
    if result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited with {result.returncode}:\n"
                             f"{result.stdout[-4000:]}{result.stderr[-4000:]}")
    return result


def not_sources(folder, names):
    """What copytree leaves out of a copy of the sources: build trees, git's data, caches."""
    return [n for n in names if n in (".git", ".cache", "__pycache__")
            or (Path(folder, n) / "CMakeCache.txt").exists()]


def pack(build, out, env=None, umask=None):
    """The .deb and, when the build has Quenlow.exe, the .zip, as their CPack configurations make them."""
    configs = [build / "CPackConfig.cmake"]
    if ARGS.exe:
        configs.append(build / "windows" / "CPackConfig.cmake")
    for config in configs:
        run([ARGS.cpack, "--config", config, "-B", out], env=env, umask=umask)
    return {p.suffix: p for p in out.glob("*.*") if p.suffix in (".deb", ".zip")}


def pe_timestamp(data):
    pe, = struct.unpack_from("<I", data, 0x3C)
    return struct.unpack_from("<I", data, pe + 8)[0]


def tar_of(*members):
    """A tar of (name, data, mode, mtime) members, in the order given."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as tar:
        for name, data, mode, mtime in members:
            info = tarfile.TarInfo(name)
            info.size, info.mode, info.mtime = len(data), mode, mtime
            tar.addfile(info, io.BytesIO(data))
    return out.getvalue()


def zip_of(*members):
    """A zip of (name, data, date_time) members."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, stamp in members:
            z.writestr(zipfile.ZipInfo(name, date_time=stamp), data)
    return out.getvalue()


def ar_of(*members):
    out = bytearray(b"!<arch>\n")
    for name, data in members:
        out += f"{name:<16}{0:<12}{0:<6}{0:<6}{100644:<8}{len(data):<10}`\n".encode() + data
        out += b"\n" if len(data) % 2 else b""
    return bytes(out)


def pe_of(stamp, body=b""):
    """DOS stub, PE signature, file header and an empty optional header, then body."""
    header = bytearray(0x40)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 0x40)
    file_header = struct.pack("<HHIIIHH", 0x14C, 0, stamp, 0, 0, 0, 0x102)
    return bytes(header) + b"PE\0\0" + file_header + body


def gz(data, mtime):
    return gzip.compress(data, mtime=mtime)


PROGRAM = bytes(range(256)) * 4


class ExplainDiff(unittest.TestCase):
    """What the comparison says for each kind of difference a second build could bring."""

    CASES = [
        ("same bytes", b"abc", b"abc", None),
        ("plain bytes", b"abcdef", b"abcxef", "bytes differ from offset 0x3"),
        ("plain bytes, one longer", b"abc", b"abcd", "sizes 3 and 4"),
        ("PE time stamp", pe_of(1), pe_of(2), "PE header TimeDateStamp"),
        ("tar member mode", tar_of(("a", b"x", 0o644, 1)), tar_of(("a", b"x", 0o664, 1)), "a: mode '0o644' and '0o664'"),
        ("tar member time", tar_of(("a", b"x", 0o644, 1)), tar_of(("a", b"x", 0o644, 2)), "a: mtime 1 and 2"),
        ("tar member order", tar_of(("a", b"", 0o644, 1), ("b", b"", 0o644, 1)),
         tar_of(("b", b"", 0o644, 1), ("a", b"", 0o644, 1)), "the same members in another order"),
        ("tar member missing", tar_of(("a", b"", 0o644, 1), ("b", b"", 0o644, 1)), tar_of(("a", b"", 0o644, 1)),
         "members only in the first: ['b']"),
        ("zip entry time", zip_of(("a", b"x", (1980, 1, 1, 0, 0, 0))), zip_of(("a", b"x", (1990, 1, 1, 0, 0, 0))),
         "a: time (1980, 1, 1, 0, 0, 0) and (1990, 1, 1, 0, 0, 0)"),
        ("gzip header alone", gz(b"x", 1), gz(b"x", 2), "gzip header's time"),
        ("a program deep in a .deb", ar_of(("data.tar.gz", gz(tar_of(("./usr/bin/q", PROGRAM, 0o755, 1)), 0))),
         ar_of(("data.tar.gz", gz(tar_of(("./usr/bin/q", PROGRAM[:700] + b"!" + PROGRAM[701:], 0o755, 1)), 0))),
         "data.tar.gz: ./usr/bin/q: bytes differ from offset 0x2bc"),
    ]

    def test_cases(self):
        for name, first, second, expected in self.CASES:
            with self.subTest(name):
                found = differences("file", first, second)
                if expected is None:
                    self.assertEqual(found, [])
                else:
                    self.assertTrue(any(expected in line for line in found), found)

    def test_names_the_elf_section(self):
        program = Path(sys.executable).resolve().read_bytes()
        sections = run(["readelf", "-S", "-W", sys.executable]).stdout
        line = next(line for line in sections.splitlines() if " .note.gnu.build-id " in line)
        offset = int(line.split(".note.gnu.build-id")[1].split()[2], 16)
        changed = program[:offset + 20] + bytes([program[offset + 20] ^ 1]) + program[offset + 21:]
        self.assertEqual(differences("python", program, changed),
                         [f"python: bytes differ from offset {offset + 20:#x} (ELF section .note.gnu.build-id)"])


class TwoBuilds(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work_dir)
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        # The paths have other lengths than the main build's too, so that a recorded path
        # would also move whatever follows it.
        sources = work / "the-same-sources-in-another-folder"
        shutil.copytree(ARGS.source_dir, sources, symlinks=True, ignore=not_sources)
        second = work / "another-folder-for-a-second-build"
        # The copy has no git history: the time comes from the environment, as the main
        # build's may have come from the last commit.
        env = dict(os.environ, SOURCE_DATE_EPOCH=str(ARGS.epoch), TZ=OTHER_TZ)
        run([ARGS.cmake, "-S", sources, "-B", second, "-G", ARGS.generator, "-C", ARGS.initial_cache,
             "-DQUENLOW_TESTS=OFF", "-DQUENLOW_BENCH=OFF"], env=env, umask=OTHER_UMASK)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 2, 4))
        run([ARGS.cmake, "--build", second, "--parallel", jobs], env=env, umask=OTHER_UMASK)

        main = Path(ARGS.build_dir)
        cls.first = pack(main, work / "main-packages")
        cls.second = pack(second, work / "second-packages", env=env, umask=OTHER_UMASK)
        cls.exes = (Path(ARGS.exe), second / "windows/app/Quenlow.exe") if ARGS.exe else None

    def assert_same(self, name, first, second):
        found = differences(name, first.read_bytes(), second.read_bytes())
        if found:
            self.fail(f"{first} and {second} differ:\n" + "\n".join(found))

    def test_deb(self):
        self.assertEqual(set(self.first), set(self.second))
        self.assert_same(self.first[".deb"].name, self.first[".deb"], self.second[".deb"])

    def test_deb_times_are_the_build_time(self):
        for member, fields, data in ar_members(self.first[".deb"].read_bytes()):
            self.assertEqual(int(fields["mtime"]), ARGS.epoch, f"{member}'s time in the ar header")
            if not member.startswith(("control.tar", "data.tar")):
                continue
            if data.startswith(b"\x1f\x8b"):
                # CPack writes none, which is as good.
                self.assertIn(struct.unpack_from("<I", data, 4)[0], (0, ARGS.epoch), f"{member}'s gzip header time")
            with tarfile.open(fileobj=io.BytesIO(data)) as tar:
                others = {m.name: m.mtime for m in tar.getmembers() if m.mtime != ARGS.epoch}
            self.assertEqual(others, {}, f"{member}: members with another time than {ARGS.epoch}")

    def test_quenlow_exe(self):
        if not self.exes:
            self.skipTest("this build makes no Quenlow.exe")
        self.assert_same("Quenlow.exe", *self.exes)
        self.assertEqual(pe_timestamp(self.exes[0].read_bytes()), ARGS.epoch, "Quenlow.exe's TimeDateStamp")

    def test_zip(self):
        if not self.exes:
            self.skipTest("this build makes no Quenlow.exe, and so no .zip")
        self.assert_same(self.first[".zip"].name, self.first[".zip"], self.second[".zip"])
        # Zip times count seconds in twos.
        expected = max((1980, 1, 1, 0, 0, 0), time.gmtime(ARGS.epoch - ARGS.epoch % 2)[:6])
        with zipfile.ZipFile(self.first[".zip"]) as z:
            names = [i.filename for i in z.infolist()]
            self.assertEqual(names, sorted(names))
            self.assertEqual({i.date_time for i in z.infolist()}, {expected})


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--cmake", "--cpack", "--source-dir", "--build-dir", "--work-dir", "--initial-cache",
                   "--generator"):
        parser.add_argument(option, required=True)
    parser.add_argument("--epoch", type=int, required=True)
    parser.add_argument("--exe")
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
