"""Installs the build into a staging folder (DESTDIR) as a packager does, checks what lands where, and uninstalls.

Run by ctest with the build tree and the project's version."""
import configparser
import gzip
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

BUILD = os.environ["TARVEL_BUILD"]
SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
VERSION = os.environ["TARVEL_VERSION"]
# The video module, loaded by tarvel-render for a video only, in a folder of its own under the library folder.
VIDEO_MODULE = os.environ["TARVEL_LIBDIR"] + "/tarvel-render/modules/tarvel-render-video.so"
PREFIX = "/usr"
APP_ID = "org.tarvel.Modeler"

# A /usr install (the Debian package's); any other prefix gets the plain licence instead of
# Debian's copyright and changelog files.
EXPECTED = [
    "bin/tarvel-modeler",
    "bin/tarvel-render",
    VIDEO_MODULE,
    "share/applications/%s.desktop" % APP_ID,
    "share/doc/tarvel-modeler/changelog.gz",
    "share/doc/tarvel-modeler/copyright",
    "share/doc/tarvel-render/changelog.gz",
    "share/doc/tarvel-render/copyright",
    "share/icons/hicolor/128x128/apps/%s.png" % APP_ID,
    "share/icons/hicolor/256x256/apps/%s.png" % APP_ID,
    "share/icons/hicolor/48x48/apps/%s.png" % APP_ID,
    "share/man/man1/tarvel-modeler.1.gz",
    "share/man/man1/tarvel-render.1.gz",
    "share/metainfo/%s.metainfo.xml" % APP_ID,
]
DEBIAN_ONLY = ["share/doc/tarvel-modeler/changelog.gz", "share/doc/tarvel-modeler/copyright",
               "share/doc/tarvel-render/changelog.gz", "share/doc/tarvel-render/copyright"]
EXPECTED_ELSEWHERE = sorted([f for f in EXPECTED if f not in DEBIAN_ONLY] + ["share/doc/tarvel-modeler/LICENSE"])


def run(*command, **options):
    return subprocess.run(command, capture_output=True, text=True, **options)


def files_under(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, files in os.walk(folder) for f in files)


def folders_under(folder):
    return sorted(os.path.relpath(os.path.join(d, s), folder) for d, subs, _ in os.walk(folder) for s in subs)


def validate(test, desktop_entry_path, metainfo_path=None):
    validators = [("desktop-file-validate", desktop_entry_path)]
    if metainfo_path:
        validators.append(("appstreamcli", "validate", "--no-net", metainfo_path))
    for command in validators:
        with test.subTest(validator=command[0]):
            if shutil.which(command[0]) is None:
                if os.environ.get("CI"):
                    test.fail(command[0] + " is missing; scripts/setup installs it")
                test.skipTest(command[0] + " is not installed")
            result = run(*command)
            output = result.stdout + result.stderr
            test.assertEqual(result.returncode, 0, output)
            # Clean: not even a hint or a remark (desktop-file-validate says nothing at all then).
            test.assertNotRegex(output, r"(?m)^(\S+: )?(E|W|I|error|warning|hint):", output)


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    return entry["Desktop Entry"]


def exec_argv(value):
    """The command line of a desktop entry's Exec value: the string escapes first, then the quoting."""
    value = re.sub(r"\\(.)", lambda m: {"s": " ", "n": "\n", "t": "\t", "r": "\r"}.get(m[1], m[1]), value)
    argv, word, quoted, at = [], None, False, 0
    while at < len(value):
        char = value[at]
        if quoted and char == "\\" and value[at + 1:at + 2] in ('"', "`", "$", "\\"):
            word, at = (word or "") + value[at + 1], at + 2
            continue
        if char == '"':
            word, quoted = word or "", not quoted
        elif char == " " and not quoted:
            if word is not None:
                argv.append(word)
            word = None
        else:
            word = (word or "") + char
        at += 1
    return [arg.replace("%%", "%") for arg in argv + ([word] if word is not None else [])]


class InstallTest(unittest.TestCase):
    """A /usr install staged with DESTDIR, as the Debian package is made."""

    @classmethod
    def setUpClass(cls):
        cls.stage = tempfile.mkdtemp(prefix="tarvel-stage-")
        env = dict(os.environ, DESTDIR=cls.stage)
        cls.install = run("cmake", "--install", BUILD, "--prefix", PREFIX, env=env)
        cls.root = cls.stage + PREFIX

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.stage, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.root, name)

    def test_installs_exactly_the_program_and_its_desktop_files(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        self.assertEqual(files_under(self.root), sorted(EXPECTED))
        for program in ("tarvel-modeler", "tarvel-render"):
            self.assertTrue(os.access(self.path("bin/" + program), os.X_OK), program)

    def test_desktop_entry_and_metainfo_are_valid(self):
        validate(self, self.path("share/applications/%s.desktop" % APP_ID),
                 self.path("share/metainfo/%s.metainfo.xml" % APP_ID))

    def test_desktop_entry_names_the_program_where_the_package_puts_it(self):
        # The path on the system the package is installed on, not in the staging folder.
        entry = desktop_entry(self.path("share/applications/%s.desktop" % APP_ID))
        self.assertEqual(exec_argv(entry["Exec"]), [PREFIX + "/bin/tarvel-modeler"])
        self.assertEqual(entry["TryExec"], PREFIX + "/bin/tarvel-modeler")

    def test_version_reaches_the_metainfo_the_manual_pages_and_the_renderer(self):
        with open(self.path("share/metainfo/%s.metainfo.xml" % APP_ID)) as f:
            self.assertIn('<release version="%s"' % VERSION, f.read())
        for page in ("tarvel-modeler.1.gz", "tarvel-render.1.gz"):
            with gzip.open(self.path("share/man/man1/" + page), "rt") as f:
                self.assertIn('"Tarvel Modeler %s"' % VERSION, f.readline(), page)
        self.assertEqual(run(self.path("bin/tarvel-render"), "--version").stdout, "tarvel-render %s\n" % VERSION)
        for package in ("tarvel-modeler", "tarvel-render"):
            with gzip.open(self.path("share/doc/%s/changelog.gz" % package), "rt") as f:
                self.assertTrue(f.readline().startswith("%s (%s) " % (package, VERSION)), package)

    def test_the_tool_loads_ffmpeg_from_its_module_for_a_video_only(self):
        linked = run("ldd", self.path("bin/tarvel-render")).stdout
        self.assertNotIn("libavcodec", linked)
        self.assertIn("libavcodec", run("ldd", self.path(VIDEO_MODULE)).stdout)
        self.assertEqual(os.stat(self.path(VIDEO_MODULE)).st_mode & 0o777, 0o644)
        # The installed program finds its module from where it is itself, in a staging folder too.
        folder = tempfile.mkdtemp(prefix="tarvel-video-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        result = run(self.path("bin/tarvel-render"), "--frames", "2", "-o", "two.gif", cwd=folder, timeout=120)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        with open(os.path.join(folder, "two.gif"), "rb") as f:
            self.assertEqual(f.read(6), b"GIF89a")

    def test_a_missing_or_broken_module_is_one_line_for_a_video_and_nothing_for_a_picture(self):
        folder = tempfile.mkdtemp(prefix="tarvel-video-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        program = os.path.join(folder, "bin", "tarvel-render")
        module = os.path.join(folder, VIDEO_MODULE)
        os.makedirs(os.path.dirname(program))
        shutil.copy(self.path("bin/tarvel-render"), program)
        os.makedirs(os.path.dirname(module))
        with open(module, "w") as f:
            f.write("not a shared object\n")
        missing = "tarvel-render: x.mp4: cannot write videos: the video module %s is not installed\n" % module
        cases = (("broken", r"^tarvel-render: x\.mp4: cannot load the video module: %s: .+\n$" % re.escape(module)),
                 ("missing", "^%s$" % re.escape(missing)))
        for case, message in cases:
            with self.subTest(case=case):
                if case == "missing":
                    os.unlink(module)
                result = run(program, "--frames", "2", "-o", "x.mp4", cwd=folder, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertRegex(result.stderr, message)
                self.assertNotIn("x.mp4", os.listdir(folder))
                result = run(program, "-o", "x.png", cwd=folder, timeout=60)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                os.unlink(os.path.join(folder, "x.png"))

    def test_icons_are_the_size_their_folder_says(self):
        for size in (48, 128, 256):
            with self.subTest(size=size):
                with open(self.path("share/icons/hicolor/%dx%d/apps/%s.png" % (size, size, APP_ID)), "rb") as f:
                    header = f.read(24)
                self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
                self.assertEqual(struct.unpack(">II", header[16:24]), (size, size))


class HomeInstallTest(unittest.TestCase):
    """An install for one user, under a ~/.local whose path needs quoting on a command line."""

    @classmethod
    def setUpClass(cls):
        cls.home = tempfile.mkdtemp(prefix="tarvel-home-")
        cls.root = os.path.join(cls.home, "Jo's $HOME", ".local")
        cls.install = run("cmake", "--install", BUILD, "--prefix", cls.root)
        cls.entry_path = os.path.join(cls.root, "share/applications/%s.desktop" % APP_ID)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.home, ignore_errors=True)

    def test_installs_the_plain_licence_and_no_debian_files(self):
        self.assertEqual(self.install.returncode, 0, self.install.stderr)
        self.assertEqual(files_under(self.root), EXPECTED_ELSEWHERE)
        with open(os.path.join(self.root, "share/doc/tarvel-modeler/LICENSE"), "rb") as installed, \
                open(os.path.join(SOURCE, "LICENSE"), "rb") as source:
            self.assertEqual(installed.read(), source.read())

    def test_desktop_entry_starts_the_installed_program_by_its_full_path(self):
        validate(self, self.entry_path)
        entry = desktop_entry(self.entry_path)
        program = os.path.join(self.root, "bin", "tarvel-modeler")
        self.assertEqual(exec_argv(entry["Exec"]), [program])
        self.assertEqual(entry["TryExec"], program)

    def test_desktop_entry_quotes_a_path_of_any_characters(self):
        # No backslash: cmake --install itself takes one for a folder separator.
        for name in ("plain", "a space", "`ticks` \"quoted\" 100% $(x) & |;"):
            with self.subTest(name=name):
                root = os.path.join(self.home, name, ".local")
                result = run("cmake", "--install", BUILD, "--prefix", root)
                self.assertEqual(result.returncode, 0, result.stderr)
                entry_path = os.path.join(root, "share/applications/%s.desktop" % APP_ID)
                validate(self, entry_path)
                entry = desktop_entry(entry_path)
                self.assertEqual(exec_argv(entry["Exec"]), [os.path.join(root, "bin", "tarvel-modeler")], entry["Exec"])

    def test_exit_status_without_a_display_is_the_one_the_manual_gives(self):
        with gzip.open(os.path.join(self.root, "share/man/man1/tarvel-modeler.1.gz"), "rt") as f:
            manual = f.read()
        statuses = re.search(r"\n\.SH EXIT STATUS\n(.*?)\n\.SH ", manual, re.S)[1]
        self.assertIn(".TP\n.B 1\nwhen the X display cannot be opened", statuses)
        # The desktop entry's own command line, as a menu runs it.
        argv = exec_argv(desktop_entry(self.entry_path)["Exec"])
        for display in (None, "", ":65000"):
            with self.subTest(display=display):
                env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")}
                if display is not None:
                    env["DISPLAY"] = display
                result = run(*argv, env=env, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertTrue(result.stderr.startswith("Can't open display: " + (display or "")), result.stderr)


class UninstallTest(unittest.TestCase):
    def test_uninstall_removes_the_files_and_the_folders_the_install_created(self):
        # A stage of its own: the install manifest that uninstall reads names the last install's files.
        stage = tempfile.mkdtemp(prefix="tarvel-stage-")
        self.addCleanup(shutil.rmtree, stage, ignore_errors=True)
        # What was there before stays: another program's file, and a shared folder that was empty.
        os.makedirs(os.path.join(stage, "usr/share/man/man1"))
        os.makedirs(os.path.join(stage, "usr/bin"))
        open(os.path.join(stage, "usr/bin/another-program"), "w").close()
        env = dict(os.environ, DESTDIR=stage)
        # The second install finds the first one's folders there; they are still its own.
        for command in (("--install", BUILD, "--prefix", PREFIX), ("--install", BUILD, "--prefix", PREFIX),
                        ("--build", BUILD, "--target", "uninstall")):
            result = run("cmake", *command, env=env)
            self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertEqual(files_under(stage), ["usr/bin/another-program"])
        self.assertEqual(folders_under(stage), ["usr", "usr/bin", "usr/share", "usr/share/man", "usr/share/man/man1"])

    def test_uninstall_goes_by_the_install_and_keeps_what_a_package_owns(self):
        """A staging install, then a package that owns the same files installed over it (on a package
        database of the test's own), then the uninstall without DESTDIR: it looks in the staging folder the
        install went into, keeps every file the package owns, and the package still verifies."""
        root = tempfile.mkdtemp(prefix="tarvel-package-root-")
        self.addCleanup(shutil.rmtree, root, ignore_errors=True)
        admin, stage, tree = (os.path.join(root, name) for name in ("admin", "stage", "tree"))
        for folder in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, folder))
        open(os.path.join(admin, "status"), "w").close()
        result = run("cmake", "--install", BUILD, "--prefix", PREFIX, env=dict(os.environ, DESTDIR=stage))
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        installed = files_under(stage)

        # The package's files are where the stage is, so that installing it touches nothing outside the test.
        shutil.copytree(stage, tree + stage, symlinks=True)
        os.makedirs(os.path.join(tree, "DEBIAN"))
        with open(os.path.join(tree, "DEBIAN", "control"), "w") as f:
            f.write("Package: tarvel-staged-files\nVersion: 1.0\nArchitecture: all\nMaintainer: Test <test@example.org>\n"
                    "Description: the files of a staging install, owned by a package\n")
        deb = os.path.join(root, "staged.deb")
        result = run("dpkg-deb", "--root-owner-group", "-Znone", "--build", tree, deb)
        self.assertEqual(result.returncode, 0, result.stderr)
        dpkg = ["dpkg", "--admindir=" + admin, "--instdir=/", "--log=/dev/null", "--force-not-root", "--force-bad-path",
                "--force-overwrite"]
        result = run(*dpkg, "--install", deb)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

        packaged = dict(os.environ, DPKG_ADMINDIR=admin)
        packaged.pop("DESTDIR", None)
        # Another staging folder than the install's is refused, and nothing is removed.
        result = run("cmake", "--build", BUILD, "--target", "uninstall", env=dict(packaged, DESTDIR=root + "/other"))
        self.assertNotEqual(result.returncode, 0)
        said = " ".join((result.stdout + result.stderr).split())  # CMake folds its messages' lines
        self.assertIn("Nothing uninstalled: the last install went into %s, not into DESTDIR %s/other" % (stage, root),
                      said)
        result = run("cmake", "--build", BUILD, "--target", "uninstall", env=packaged)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        for name in installed:
            self.assertIn("Keeping %s/%s: it belongs to the package tarvel-staged-files" % (stage, name), result.stdout)
        self.assertEqual(files_under(stage), installed)
        result = run(*dpkg, "--verify")
        self.assertEqual((result.returncode, result.stdout), (0, ""), result.stderr)


if __name__ == "__main__":
    unittest.main()
