"""tarvel-render reading its key poses: pictures give their exact pose back."""
import os
import shutil
import tempfile
import unittest

from modeler import Image
from render_tool import render, stored_pose, write_pose


class PoseReadingTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tarvel-pose-reading-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def run_tool(self, *args):
        status, out, errors = render(*args, cwd=self.workdir)
        self.assertEqual(status, 0, errors)
        return out

    def test_a_frame_rendered_again_from_its_own_pose_has_the_same_pixels(self):
        # A frame between two keys: every number is a fraction that six decimals would round.
        write_pose(self.path("a.pos"), [0.3, 2.0, -18.0, 0.0, 0.1, 0.2, 0.3], {2: 10.0, 3: 1.2, 9: 1.3})
        write_pose(self.path("b.pos"), [0.9, 2.7, -21.0, 0.1, -0.2, 0.4, 0.0], {2: 100.0, 3: 2.1, 9: 2.2})
        self.run_tool("a.pos", "b.pos", "--frames", "7", "--range", "3:3", "-o", "frame_%d.png")
        self.run_tool("frame_3.png", "-o", "again.png")
        self.run_tool("frame_3.png", "-o", "again.jpg")
        self.run_tool("again.jpg", "-o", "from-jpeg.png")
        first = Image.load(self.path("frame_3.png"))
        for name in ("again.png", "from-jpeg.png"):
            with self.subTest(name=name):
                self.assertEqual(Image.load(self.path(name)).differing_pixels(first, 0), 0)
                self.assertEqual(stored_pose(self.path(name)), stored_pose(self.path("frame_3.png")))


if __name__ == "__main__":
    unittest.main()
