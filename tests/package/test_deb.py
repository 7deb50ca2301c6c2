#!/usr/bin/env python3
"""Builds the .deb with CPack, checks what is in it, installs it into a fresh root and runs it.

Usage: test_deb.py --cpack-config FILE --cpack CPACK --source-dir DIR --work-dir DIR --version V
       test_deb.py --skip REASON      (exits 77: the build has no program to package)

The package is installed with `dpkg --root` into an empty root made here, not unpacked with
dpkg-deb -x: that way dpkg itself reads the control data, unpacks, registers the files and
their checksums and removes them again, as on a user's machine. Its dependencies are not in
that root, so --force-depends lets dpkg go on; they are checked against this machine instead.
The installed program then runs from that root under a private Xvfb.
"""

import argparse
import gzip
import io
import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tarfile
import time
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

# The helpers beside this file are imported from the source tree, which stays clean.
sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parent))
import elf_hardening  # noqa: E402
from quenlow_testkit import XServer, wait_for  # noqa: E402

SKIP = 77
ARGS = None

DOC = "usr/share/doc/quenlow"
METAINFO = "usr/share/metainfo/org.example.quenlow.metainfo.xml"
# The program's private library directory, as Debian names the architecture's.
BOXES = "usr/lib/{}/quenlow/libquenlow_boxes.so".format(
    subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True,
                   check=True).stdout.strip())
EXPECTED_FILES = {
    "usr/bin/quenlow": 0o755,
    # The message boxes, loaded by the program from a private directory beside its own bin/.
    BOXES: 0o644,
    "usr/share/applications/quenlow.desktop": 0o644,
    METAINFO: 0o644,
    "usr/share/icons/hicolor/16x16/apps/quenlow.png": 0o644,
    "usr/share/icons/hicolor/32x32/apps/quenlow.png": 0o644,
    "usr/share/icons/hicolor/48x48/apps/quenlow.png": 0o644,
    "usr/share/icons/hicolor/scalable/apps/quenlow.svg": 0o644,
    "usr/share/man/man1/quenlow.1.gz": 0o644,
    f"{DOC}/copyright": 0o644,
    f"{DOC}/changelog.gz": 0o644,
    f"{DOC}/COPYING": 0o644,
    f"{DOC}/README.picture.md": 0o644,
}


def run(*args, check=True, **kwargs):
    result = subprocess.run([str(a) for a in args], capture_output=True, text=True, **kwargs)
    if check and result.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} exited with {result.returncode}:\n"
                             f"{result.stdout}{result.stderr}")
    return result


def png_size(data):
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    assert data[12:16] == b"IHDR"
    return struct.unpack(">II", data[16:24])


class DebPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = Path(ARGS.work_dir)
        shutil.rmtree(cls.work, ignore_errors=True)
        cls.work.mkdir(parents=True)
        out = cls.work / "out"
        run(ARGS.cpack, "-G", "DEB", "--config", ARGS.cpack_config, "-B", out)
        debs = sorted(out.glob("*.deb"))
        assert len(debs) == 1, f"expected one .deb in {out}, found {debs}"
        cls.deb = debs[0]
        cls.control = run("dpkg-deb", "--field", cls.deb).stdout
        cls.fields = dict(re.findall(r"^([\w-]+): (.*)$", cls.control, re.M))
        tar_bytes = subprocess.run(["dpkg-deb", "--fsys-tarfile", cls.deb], capture_output=True,
                                   check=True).stdout
        cls.members = {}
        cls.data = {}
        with tarfile.open(fileobj=io.BytesIO(tar_bytes)) as tar:
            for member in tar.getmembers():
                name = os.path.normpath(member.name)
                cls.members[name] = member
                if member.isfile():
                    cls.data[name] = tar.extractfile(member).read()
        cls.source = Path(ARGS.source_dir)

    def test_control_fields(self):
        f = self.fields
        self.assertEqual(f.get("Package"), "quenlow")
        self.assertEqual(f.get("Version"), ARGS.version)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        self.assertEqual(f.get("Architecture"), arch)
        self.assertRegex(f.get("Maintainer", ""), r"^[^<>]+ <[^@<>\s]+@[^@<>\s]+>$")
        self.assertEqual(f.get("Section"), "graphics")
        # The synopsis is a phrase, not a sentence, and the long description follows it.
        self.assertRegex(f.get("Description", ""), r"^[a-z][^.]*$")
        self.assertRegex(self.control, r"\nDescription: .*\n (?! \.)\S")

    def test_dependencies_are_the_libraries_and_satisfied_here(self):
        depends = [d.strip() for d in self.fields.get("Depends", "").split(",") if d.strip()]
        names = {re.split(r"[\s(:]", d)[0] for d in depends}
        self.assertIn("libc6", names)
        self.assertIn("libqt6widgets6", names)
        arch = run("dpkg", "--print-architecture").stdout.strip()
        for dependency in depends:
            alternatives = [a.strip() for a in dependency.split("|")]
            self.assertTrue(any(self.installed_here(a, arch) for a in alternatives),
                            f"no package on this machine satisfies {dependency!r}")

    def test_recommends_qts_catalogues(self):
        # The boxes' buttons read Qt's catalogues; a package that lacks them leaves the buttons English,
        # so it is recommended rather than depended on.
        recommends = [r.strip() for r in self.fields.get("Recommends", "").split(",") if r.strip()]
        self.assertEqual(recommends, ["qt6-translations-l10n"])
        depends = self.fields.get("Depends", "")
        self.assertNotIn("qt6-translations-l10n", depends)

    @staticmethod
    def installed_here(relation, arch):
        m = re.fullmatch(r"([\w.+-]+)(?::\w+)?(?:\s*\(\s*([<>=]+)\s*([^)\s]+)\s*\))?", relation)
        if not m:
            raise AssertionError(f"cannot read the relation {relation!r}")
        name, op, version = m.groups()
        for query in (f"{name}:{arch}", name):
            r = run("dpkg-query", "-W", "--showformat=${Status}\t${Version}\n", query, check=False)
            for line in r.stdout.splitlines():
                status, _, installed = line.partition("\t")
                if status != "install ok installed":
                    continue
                if not op:
                    return True
                deb_op = {">=": "ge", "<=": "le", ">>": "gt", "<<": "lt", "=": "eq"}[op]
                if run("dpkg", "--compare-versions", installed, deb_op, version, check=False).returncode == 0:
                    return True
        return False

    def test_files_modes_and_owners(self):
        files = {n: m for n, m in self.members.items() if not m.isdir()}
        self.assertEqual(set(files), set(EXPECTED_FILES))
        for name, member in self.members.items():
            self.assertTrue(name == "." or name.startswith("usr"), f"{name} is outside /usr")
            self.assertEqual((member.uname, member.gname, member.uid, member.gid), ("root", "root", 0, 0), name)
            if member.isdir():
                self.assertEqual(stat.S_IMODE(member.mode), 0o755, name)
        for name, mode in EXPECTED_FILES.items():
            self.assertTrue(files[name].isfile(), f"{name} is not a regular file")
            self.assertEqual(stat.S_IMODE(files[name].mode), mode, f"{name}: mode {files[name].mode:o}")

    def test_desktop_entry_and_icons(self):
        desktop = self.data["usr/share/applications/quenlow.desktop"]
        # desktop-file-validate checks the source file in resources.desktop_entry.
        self.assertEqual(desktop, (self.source / "resources/linux/quenlow.desktop").read_bytes())
        entry = dict(re.findall(r"^(\w+)=(.*)$", desktop.decode(), re.M))
        self.assertEqual(entry["Exec"], "quenlow")  # found on PATH as usr/bin/quenlow
        self.assertEqual(entry["Icon"], "quenlow")
        for size in (16, 32, 48):
            png = self.data[f"usr/share/icons/hicolor/{size}x{size}/apps/quenlow.png"]
            self.assertEqual(png_size(png), (size, size))
        svg = ET.fromstring(self.data["usr/share/icons/hicolor/scalable/apps/quenlow.svg"])
        self.assertEqual(svg.tag, "{http://www.w3.org/2000/svg}svg")

    def test_appstream_metainfo(self):
        data = self.data[METAINFO]
        self.assertEqual(data, (self.source / "resources/linux" / Path(METAINFO).name).read_bytes())
        # Validated as installed: the validator also checks the file's name against the id.
        installed = self.work / "metainfo" / METAINFO
        installed.parent.mkdir(parents=True)
        installed.write_bytes(data)
        r = run("appstreamcli", "validate", "--no-net", "--pedantic", installed, check=False)
        issues = re.findall(r"^[EWIP]: .*$", r.stdout, re.M)
        self.assertEqual((r.returncode, issues), (0, []), r.stdout + r.stderr)

        component = ET.fromstring(data)
        self.assertEqual(component.findtext("id"), Path(METAINFO).name.removesuffix(".metainfo.xml"))
        launchable = component.find("launchable[@type='desktop-id']").text
        self.assertIn(f"usr/share/applications/{launchable}", self.data)
        for binary in component.iterfind("provides/binary"):
            self.assertTrue(self.members[f"usr/bin/{binary.text}"].isfile(), binary.text)
        self.assertEqual(component.findtext("url[@type='homepage']"), self.fields.get("Homepage"))
        # Each screenshot is the one in docs/ that the homepage publishes under the same name.
        for image in component.iterfind("screenshots/screenshot/image"):
            shot = self.source / "docs" / Path(image.text).name
            self.assertEqual(png_size(shot.read_bytes()), (int(image.get("width")), int(image.get("height"))),
                             f"{shot} against {image.text}")
        # The newest release comes first, and is this one, as in the changelog.
        release = component.find("releases/release")
        self.assertEqual(release.get("version"), ARGS.version)
        changelog = gzip.decompress(self.data[f"{DOC}/changelog.gz"]).decode()
        changelog_date = re.search(r"^ -- .*>  \w+, (\d+ \w+ \d+)", changelog, re.M).group(1)
        self.assertEqual(release.get("date"), time.strftime("%Y-%m-%d", time.strptime(changelog_date, "%d %b %Y")))

    def test_documents(self):
        self.assertEqual(self.data[f"{DOC}/copyright"], (self.source / "resources/linux/copyright").read_bytes())
        self.assertTrue(self.data[f"{DOC}/copyright"].startswith(
            b"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"))
        self.assertEqual(self.data[f"{DOC}/COPYING"], (self.source / "COPYING").read_bytes())
        attribution = self.data[f"{DOC}/README.picture.md"].decode()
        self.assertIn('Background photograph "Garden" (c) 2008 Charles Barbin', attribution)

        changelog = self.data[f"{DOC}/changelog.gz"]
        self.assertEqual(gzip.decompress(changelog), (self.source / "resources/linux/changelog").read_bytes())
        first = gzip.decompress(changelog).decode().splitlines()[0]
        self.assertEqual(first.split()[1], f"({ARGS.version})", "the changelog's newest entry is another version")
        man = self.data["usr/share/man/man1/quenlow.1.gz"]
        self.assertRegex(gzip.decompress(man).decode(), rf'^\.TH QUENLOW 1 \S+ "Quenlow {re.escape(ARGS.version)}"')
        for name, data in (("changelog.gz", changelog), ("quenlow.1.gz", man)):
            flags, mtime = data[3], struct.unpack("<I", data[4:8])[0]
            self.assertEqual((flags & 0x08, mtime), (0, 0), f"{name} keeps a name or time stamp")
            self.assertEqual(data[8], 2, f"{name} is not compressed at the highest level")

    def test_lintian_reports_no_error_or_warning(self):
        r = run("lintian", "--fail-on", "error,warning", "--display-info", "--no-tag-display-limit", self.deb,
                check=False)
        print(f"\nlintian:\n{r.stdout}", end="", file=sys.stderr)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

    def test_installs_runs_and_purges_in_a_fresh_root(self):
        root = self.work / "root"
        admin = root / "var/lib/dpkg"
        for d in ("info", "updates", "triggers"):
            (admin / d).mkdir(parents=True)
        (admin / "status").touch()
        dpkg = ["dpkg", f"--root={root}", "--log=/dev/null", "--force-not-root"]
        run(*dpkg, "--force-depends", "--install", self.deb)
        status = run("dpkg-query", f"--admindir={admin}", "-W", "--showformat=${Status} ${Version}", "quenlow").stdout
        self.assertEqual(status, f"install ok installed {ARGS.version}")
        # Every file is where dpkg says and as its checksums say.
        listed = set(run("dpkg-query", f"--admindir={admin}", "-L", "quenlow").stdout.split())
        self.assertTrue({"/" + f for f in EXPECTED_FILES} <= listed)
        self.assertEqual(run(*dpkg, "--verify", "quenlow").stdout, "")

        program = root / "usr/bin/quenlow"
        self.assertEqual(elf_hardening.elf_problems(str(program)), [])
        # The boxes' library is hardened as the program is, a shared library rather than PIE.
        library = root / BOXES
        self.assertEqual([p for p in elf_hardening.elf_problems(str(library)) if "lacks PIE" not in p], [])
        self.run_under_xvfb(program)

        run(*dpkg, "--purge", "quenlow")
        left = [p for p in root.rglob("*") if not str(p.relative_to(root)).startswith("var")]
        self.assertEqual(left, [], "files left behind by the purge")

    def run_under_xvfb(self, program):
        with XServer((1280, 1024), dpi=None) as x:
            env = dict(x.environment(), QT_QPA_PLATFORM="xcb")
            process = subprocess.Popen([str(program)], env=env, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            try:
                window = wait_for("the installed program's window", lambda: x.windows.visible_of(process.pid),
                                  60, process)[0]
                # It grows: the timer runs and the picture window is the program's own.
                wait_for("the window to grow past 400 pixels", lambda: min(x.windows.geometry(window)[2:]) >= 400,
                         60, process)
                process.send_signal(signal.SIGTERM)
                out, err = process.communicate(timeout=60)
            except AssertionError as failure:
                if process.poll() is None:
                    process.kill()
                raise AssertionError(f"{failure}; its stderr: {process.communicate()[1]!r}") from None
            finally:
                if process.poll() is None:
                    process.kill()
                    process.communicate()
        self.assertEqual(process.returncode, 0, f"SIGTERM ended the program with {process.returncode}: {err}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--skip")
    parser.add_argument("--cpack")
    parser.add_argument("--cpack-config")
    parser.add_argument("--source-dir")
    parser.add_argument("--work-dir")
    parser.add_argument("--version")
    ARGS, rest = parser.parse_known_args()
    if ARGS.skip:
        print("SKIP:", ARGS.skip)
        return SKIP
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    # A failure is never reported as a skip.
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
