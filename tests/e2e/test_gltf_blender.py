"""The real tarvel-render's glTF in Blender (Debian's, on a private Xvfb): its default import lights the model as
brightly as the tool's own picture, and an import and export keeps the pose."""
import os
import shutil
import subprocess
import tempfile
import unittest

from modeler import Display
from render_tool import render, write_pose
from test_mesh_export import MOVED_CAMERA, MOVED_CONTROLS

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "blender_gltf.py")
SIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "examples", "side.pos")
# Blender's lights fall off and cast shadows, the modeler's do not, and it lights the track's backs from the side
# it shows: the mean brightness over the model agrees only so far.
BRIGHTNESS_TOLERANCE = 0.25


def rgba(path):
    return subprocess.run(["convert", path, "-depth", "8", "rgba:-"], check=True, capture_output=True,
                          timeout=60).stdout


def mean_brightness_over_both(a, b):
    """The mean of the red, green and blue of each picture over the pixels that both cover."""
    count = total_a = total_b = 0
    for i in range(0, len(a), 4):
        if a[i + 3] > 127 and b[i + 3] > 127:
            count += 1
            total_a += a[i] + a[i + 1] + a[i + 2]
            total_b += b[i] + b[i + 1] + b[i + 2]
    return total_a / count / 3, total_b / count / 3


class BlenderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-blender-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *args):
        status, _, errors = render(*args, cwd=self.dir)
        self.assertEqual((status, errors), (0, ""))

    def blender(self, *args):
        # Its settings and temporary files in the test's own folder.
        environment = dict(self.display.env(), HOME=self.dir, TMPDIR=self.dir)
        out = subprocess.run(["blender", "-b", "--factory-startup", "-noaudio", "--python-exit-code", "1",
                              "--python", SCRIPT, "--", *args], cwd=self.dir, env=environment,
                             capture_output=True, text=True, timeout=300)
        self.assertEqual(out.returncode, 0, out.stdout[-2000:] + out.stderr[-2000:])

    def test_eevee_through_the_files_camera_is_as_bright_as_the_tools_picture(self):
        self.run_ok(SIDE, "--size", "960x540", "--detail", "medium", "-o", "model.glb")
        self.run_ok(SIDE, "--size", "960x540", "--detail", "medium", "--transparent", "-o", "tool.png")
        self.blender("render", self.path("model.glb"), self.path("blender.png"), "960", "540")
        tool, blender = mean_brightness_over_both(rgba(self.path("tool.png")), rgba(self.path("blender.png")))
        self.assertGreater(tool, 50)
        self.assertLessEqual(abs(blender - tool), BRIGHTNESS_TOLERANCE * tool, (tool, blender))

    def test_an_import_and_export_opens_again_as_the_same_pose(self):
        write_pose(self.path("moved.pos"), MOVED_CAMERA, MOVED_CONTROLS)
        self.run_ok("moved.pos", "--detail", "poor", "-o", "model.glb")
        self.blender("export", self.path("model.glb"), self.path("again.glb"))
        self.run_ok("moved.pos", "-o", "from-pos.png")
        self.run_ok("again.glb", "-o", "from-blender.png")
        with open(self.path("from-pos.png"), "rb") as a, open(self.path("from-blender.png"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the picture of Blender's file differs from the pose's")


if __name__ == "__main__":
    unittest.main()
