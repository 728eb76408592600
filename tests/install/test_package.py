"""scripts/package as CI runs it: the Debian packages of the release build, the modeler's and tarvel-render's, built
again from a copy in another folder to the same bytes, checked by lintian; then their install check, with apt-get
and dpkg's database stood in for, so that nothing is installed: every path of the packages that this system lacks
is counted, and a package that cannot be listed stops the check.

Run by ctest with the folder of its own for the release build in TARVEL_PACKAGE_BUILD."""
import glob
import io
import os
import re
import shlex
import shutil
import subprocess
import tarfile
import tempfile
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
PACKAGE = os.path.join(SOURCE, "scripts", "package")
BUILD = os.environ["TARVEL_PACKAGE_BUILD"]
PACKAGES = ("tarvel-modeler", "tarvel-render")


def make_stubs(folder, calls):
    """apt-get notes its calls and installs or removes nothing but a mark that dpkg-query reads; dpkg-query answers
    for the two packages from that mark and passes every other question on."""
    installed = os.path.join(folder, "installed")
    stubs = {
        "apt-get": 'echo "$*" >>%(calls)s\n'
                   'case " $* " in\n'
                   '  *" install "*) : >%(installed)s ;;\n'
                   '  *" purge "*) rm -f %(installed)s ;;\n'
                   'esac\n',
        "dpkg-query": 'for package; do :; done\n'
                      'if [ "$package" = tarvel-modeler ] || [ "$package" = tarvel-render ]; then\n'
                      '  [ -e %(installed)s ] || exit 1\n'
                      '  printf "install ok installed"; exit 0\n'
                      'fi\n'
                      'exec %(dpkg_query)s "$@"\n',
    }
    values = {"calls": shlex.quote(calls), "installed": shlex.quote(installed),
              "dpkg_query": shlex.quote(shutil.which("dpkg-query"))}
    for name, body in stubs.items():
        write_script(os.path.join(folder, name), body % values)


def write_script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body)
    os.chmod(path, 0o755)


def package_paths(deb, files_only=False):
    """The paths the package puts on a system (or only its files), read with Python's tar reader."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(data)) as archive:
        return sorted({"/" + re.sub(r"^\./", "", member.name).rstrip("/") for member in archive.getmembers()
                       if member.isfile() or not files_only} - {"/"})


class PackageTest(unittest.TestCase):
    def setUp(self):
        self.stubs = tempfile.mkdtemp(prefix="tarvel-package-stubs-")
        self.addCleanup(shutil.rmtree, self.stubs, ignore_errors=True)
        self.calls = os.path.join(self.stubs, "apt-get.calls")
        make_stubs(self.stubs, self.calls)
        self.env = dict(os.environ, PATH=self.stubs + os.pathsep + os.environ["PATH"])

    def run_package(self, *options):
        return subprocess.run([PACKAGE, "--build", BUILD, *options], env=self.env, capture_output=True, text=True,
                              timeout=1200)

    def apt_get_calls(self):
        if not os.path.exists(self.calls):
            return []
        with open(self.calls) as f:
            return f.read().splitlines()

    def test_a_package_that_cannot_be_listed_stops_the_install_check(self):
        # The listing fails halfway, as on a damaged or vanishing file; lintian's own reading goes through.
        real = shlex.quote(shutil.which("dpkg-deb"))
        write_script(os.path.join(self.stubs, "dpkg-deb"),
                     'case "$1 $(tr "\\0" " " </proc/$PPID/cmdline)" in\n'
                     '  "--fsys-tarfile "*scripts/package*) %s "$@" | head -c 4096; exit 1 ;;\n'
                     'esac\n'
                     'exec %s "$@"\n' % (real, real))
        result = self.run_package("--try-install")
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertRegex(result.stderr, r"(?m)^package: cannot list the files in tarvel-(modeler|render)_[^ ]+\.deb$")
        self.assertEqual(self.apt_get_calls(), [], "the check went on to install")

    def test_two_builds_from_two_folders_give_the_same_package_whose_every_new_path_is_checked(self):
        result = self.run_package("--check-reproducible", "--try-install")
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        debs = []
        for package in PACKAGES:
            found = glob.glob(os.path.join(BUILD, package + "_*.deb"))
            self.assertEqual(len(found), 1, found)
            deb = os.path.basename(found[0])
            self.assertIn("package: a second build from another folder gave the same bytes for " + deb, result.stdout)
            self.assertIn("package: %s passes lintian --pedantic" % deb, result.stdout)
            debs.append(deb)
        paths = set()
        for deb in debs:
            paths.update(package_paths(os.path.join(BUILD, deb)))
        new = [path for path in sorted(paths) if not os.path.exists(path)]
        self.assertGreater(len(new), 10, "the packages' own files are on this system already")
        self.assertIn("package: apt installed them and removing them took away all %d paths they had added" % len(new),
                      result.stdout)
        calls = self.apt_get_calls()
        self.assertEqual(len(calls), 2, calls)
        self.assertRegex(calls[0], r" install .*\./%s \./%s$" % tuple(re.escape(deb) for deb in debs))
        self.assertRegex(calls[1], r" purge .*tarvel-modeler tarvel-render$")

    def test_the_modeler_and_the_tool_are_packages_of_their_own_and_only_the_tool_needs_ffmpeg(self):
        result = self.run_package()
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        fields, files = {}, {}
        for package in PACKAGES:
            (deb,) = glob.glob(os.path.join(BUILD, package + "_*.deb"))
            control = subprocess.run(["dpkg-deb", "-f", deb, "Package", "Depends", "Description"], capture_output=True,
                                     text=True, check=True).stdout
            fields[package] = control
            files[package] = set(package_paths(deb, files_only=True))
        self.assertNotRegex(fields["tarvel-modeler"], r"libav|libsw")
        for library in ("libavcodec", "libavformat", "libavutil", "libswscale"):
            self.assertRegex(fields["tarvel-render"], r"Depends: .*\b%s\d+ " % library)
        self.assertIn("Description: command-line renderer", fields["tarvel-render"])
        self.assertRegex(fields["tarvel-render"], r"writes PNG and JPEG pictures.*\n.*glTF, OBJ and STL meshes")
        self.assertIn("/usr/bin/tarvel-modeler", files["tarvel-modeler"])
        self.assertIn("/usr/share/man/man1/tarvel-modeler.1.gz", files["tarvel-modeler"])
        self.assertTrue(any(path.endswith(".desktop") for path in files["tarvel-modeler"]))
        self.assertTrue(any(path.endswith(".metainfo.xml") for path in files["tarvel-modeler"]))
        for path in ("/usr/bin/tarvel-render", "/usr/share/man/man1/tarvel-render.1.gz",
                     "/usr/share/doc/tarvel-render/copyright", "/usr/share/doc/tarvel-render/changelog.gz"):
            self.assertIn(path, files["tarvel-render"])
        self.assertTrue(any(path.endswith("/tarvel-render-video.so") for path in files["tarvel-render"]))
        # No file is in both: each can be installed and removed without the other.
        self.assertEqual(files["tarvel-modeler"] & files["tarvel-render"], set())


if __name__ == "__main__":
    unittest.main()
