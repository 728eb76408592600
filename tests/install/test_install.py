"""Installs the build into a staging folder (DESTDIR) as a packager does, checks what lands where, and uninstalls.

Run by ctest with the build tree and the project's version."""
import gzip
import os
import shutil
import struct
import subprocess
import tempfile
import unittest

BUILD = os.environ["TARVEL_BUILD"]
VERSION = os.environ["TARVEL_VERSION"]
PREFIX = "/usr"
APP_ID = "org.tarvel.Modeler"

EXPECTED = [
    "bin/tarvel-modeler",
    "bin/tarvel-render",
    "share/applications/%s.desktop" % APP_ID,
    "share/doc/tarvel-modeler/changelog.gz",
    "share/doc/tarvel-modeler/copyright",
    "share/icons/hicolor/128x128/apps/%s.png" % APP_ID,
    "share/icons/hicolor/256x256/apps/%s.png" % APP_ID,
    "share/icons/hicolor/48x48/apps/%s.png" % APP_ID,
    "share/man/man1/tarvel-modeler.1.gz",
    "share/man/man1/tarvel-render.1.gz",
    "share/metainfo/%s.metainfo.xml" % APP_ID,
]


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


class InstallTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="tarvel-stage-")
        env = dict(os.environ, DESTDIR=cls.stage)
        cls.install = run("cmake", "--install", BUILD, "--prefix", PREFIX, env=env)
        cls.root = cls.stage + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def installed(self):
        found = []
        for folder, _, files in os.walk(self.stage):
            found += [os.path.relpath(os.path.join(folder, f), self.root) for f in files]
        return sorted(found)

    def path(self, name):
        return os.path.join(self.root, name)

    def test_installs_exactly_the_program_and_its_desktop_files(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        self.assertEqual(self.installed(), sorted(EXPECTED))
        for program in ("tarvel-modeler", "tarvel-render"):
            self.assertTrue(os.access(self.path("bin/" + program), os.X_OK), program)

    def test_desktop_entry_and_metainfo_are_valid(self):
        validators = [
            ("desktop-file-validate", self.path("share/applications/%s.desktop" % APP_ID)),
            ("appstreamcli", "validate", "--no-net", self.path("share/metainfo/%s.metainfo.xml" % APP_ID)),
        ]
        for command in validators:
            with self.subTest(validator=command[0]):
                if shutil.which(command[0]) is None:
                    if os.environ.get("CI"):
                        self.fail(command[0] + " is missing; scripts/setup installs it")
                    self.skipTest(command[0] + " is not installed")
                result = run(*command)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_version_reaches_the_metainfo_the_manual_pages_and_the_renderer(self):
        with open(self.path("share/metainfo/%s.metainfo.xml" % APP_ID)) as f:
            self.assertIn('<release version="%s"' % VERSION, f.read())
        for page in ("tarvel-modeler.1.gz", "tarvel-render.1.gz"):
            with gzip.open(self.path("share/man/man1/" + page), "rt") as f:
                self.assertIn('"Tarvel Modeler %s"' % VERSION, f.readline(), page)
        self.assertEqual(run(self.path("bin/tarvel-render"), "--version").stdout, "tarvel-render %s\n" % VERSION)
        with gzip.open(self.path("share/doc/tarvel-modeler/changelog.gz"), "rt") as f:
            self.assertTrue(f.readline().startswith("tarvel-modeler (%s) " % VERSION))

    def test_icons_are_the_size_their_folder_says(self):
        for size in (48, 128, 256):
            with self.subTest(size=size):
                with open(self.path("share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID)), "rb") as f:
                    header = f.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))

    def test_uninstall_removes_every_installed_file(self):
        # A stage of its own: the install manifest that uninstall reads names the last install's files.
        stage = tempfile.mkdtemp(prefix="tarvel-stage-")
        self.addCleanup(shutil.rmtree, stage, ignore_errors=True)
        env = dict(os.environ, DESTDIR=stage)
        for command in (("--install", BUILD, "--prefix", PREFIX), ("--build", BUILD, "--target", "uninstall")):
            result = run("cmake", *command, env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        left = [os.path.join(folder, f) for folder, _, files in os.walk(stage) for f in files]
        self.assertEqual(left, [])
        self.assertFalse(os.path.exists(stage + PREFIX + "/share/doc/tarvel-modeler"))


if __name__ == "__main__":
    unittest.main()
