"""The real tarvel-render's glTF opened in a viewer that culls back faces (f3d, on a private Xvfb), seen
through the file's own camera: it covers the pixels that the tool's own picture of the pose covers."""
import os
import shutil
import subprocess
import tempfile
import unittest

from modeler import Display
from render_tool import render, write_pose
from test_mesh_export import MOVED_CAMERA, MOVED_CONTROLS

# Intersection over union of the two pictures' opaque pixels. The edges differ by antialiasing and by
# the viewer's own rounding of the camera; a part culled away (an open surface's back, a shell wound
# inward seen through a gap) costs far more.
LEAST_OVERLAP = 0.99


def coverage(path):
    """Which pixels are opaque (alpha above half), from ImageMagick's alpha channel."""
    alpha = subprocess.run(["convert", path, "-alpha", "extract", "-depth", "8", "gray:-"],
                           check=True, capture_output=True, timeout=60).stdout
    return [value > 127 for value in alpha]


def overlap(a, b):
    both = sum(1 for x, y in zip(a, b) if x and y)
    either = sum(1 for x, y in zip(a, b) if x or y)
    return both / either


class ViewerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-viewers-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def f3d_picture(self, model, picture, width, height):
        """f3d's picture of the model through its first camera, with a transparent background."""
        environment = dict(self.display.env(), HOME=self.dir)
        out = subprocess.run(["f3d", "--dry-run", model, "--camera-index", "0", "--resolution",
                              "%d,%d" % (width, height), "--no-background", "--output", picture],
                             cwd=self.dir, env=environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)

    def test_f3d_covers_the_pixels_of_the_tools_own_picture(self):
        write_pose(self.path("moved.pos"), MOVED_CAMERA, MOVED_CONTROLS)
        side = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "examples", "side.pos")
        cases = [(side, "medium", 960, 540), (self.path("moved.pos"), "poor", 640, 480),
                 (side, "high", 480, 640)]
        for pose, detail, width, height in cases:
            with self.subTest(pose=os.path.basename(pose), detail=detail):
                size = "%dx%d" % (width, height)
                for name, extra in [("model.glb", []), ("tool.png", ["--transparent"])]:
                    status, _, errors = render(pose, "--size", size, "--detail", detail, *extra, "-o", name,
                                               cwd=self.dir)
                    self.assertEqual((status, errors), (0, ""))
                self.f3d_picture("model.glb", "f3d.png", width, height)
                self.assertGreaterEqual(overlap(coverage(self.path("f3d.png")), coverage(self.path("tool.png"))),
                                        LEAST_OVERLAP)


if __name__ == "__main__":
    unittest.main()
