#!/usr/bin/env python3
"""Builds the .zip of Quenlow.exe with the cross-build's CPack and checks what is in it.

Usage: test_zip.py --cpack CPACK --cpack-config FILE --exe QUENLOW_EXE --source-dir DIR
                   --work-dir DIR --version V
"""

import argparse
import shutil
import subprocess
import sys
import unittest
import zipfile
from pathlib import Path

ARGS = None


class ZipPackage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        work = Path(ARGS.work_dir)
        shutil.rmtree(work, ignore_errors=True)
        work.mkdir(parents=True)
        result = subprocess.run([ARGS.cpack, "--config", ARGS.cpack_config, "-B", str(work)],
                                capture_output=True, text=True)
        assert result.returncode == 0, result.stdout + result.stderr
        zips = sorted(work.glob("*.zip"))
        assert len(zips) == 1, f"expected one .zip in {work}, found {zips}"
        cls.zip = zips[0]
        cls.top = f"Quenlow-{ARGS.version}-win32"
        cls.source = Path(ARGS.source_dir)

    def test_name_and_contents(self):
        self.assertEqual(self.zip.name, f"{self.top}.zip")
        with zipfile.ZipFile(self.zip) as z:
            self.assertIsNone(z.testzip())
            files = sorted(i.filename for i in z.infolist() if not i.is_dir())
            self.assertEqual(files, [f"{self.top}/{n}" for n in ("COPYING.txt", "Quenlow.exe", "README.txt")])
            # The very executable the cross-build made, and the licence texts as they are.
            self.assertEqual(z.read(f"{self.top}/Quenlow.exe"), Path(ARGS.exe).read_bytes())
            self.assertEqual(z.read(f"{self.top}/COPYING.txt"), (self.source / "COPYING").read_bytes())
            notes = z.read(f"{self.top}/README.txt").decode()
        self.assertIn("GNU General Public License, version 2", notes)
        self.assertIn("COPYING.txt", notes)
        # The picture's credit, word for word as the repository keeps it.
        paragraphs = (self.source / "resources/README.md").read_text().split("\n\n")
        credit = [p for p in paragraphs if p.startswith('Background photograph "Garden"')]
        self.assertEqual(len(credit), 1, "resources/README.md has no single credit paragraph")
        self.assertIn(credit[0].strip(), notes)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for option in ("--cpack", "--cpack-config", "--exe", "--source-dir", "--work-dir", "--version"):
        parser.add_argument(option, required=True)
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], "-v", *rest], exit=False).result
    return 0 if result.wasSuccessful() and result.testsRun > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
