"""A glTF that tarvel-render wrote opens in the modeler as a pose, as its pictures do."""
import json
import os
import struct
import unittest

from modeler import Modeler, wait_for
from render_tool import pose_numbers, render, write_pose

SAVE_POSE_TITLE = "Save .pos File"
OPEN_POSE_TITLE = "Open .pos File"


def gltf_pose(path):
    """The pose text in the scene's extras of a .glb or .gltf."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"glTF":
        length = struct.unpack("<I", data[12:16])[0]
        data = data[20:20 + length]
    document = json.loads(data)
    return document["scenes"][document["scene"]]["extras"]["Tarvel pose"]


class MeshPoseTest(unittest.TestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)
        self.last_name = ""

    def choose(self, title, name):
        self.app.choose_file(title, name, preset=self.last_name)
        self.last_name = name

    def save_pose(self, name):
        self.app.menu(0, 4)
        self.choose(SAVE_POSE_TITLE, name)
        path = self.app.path(name)
        def text():
            if not os.path.exists(path):
                return ""
            with open(path) as f:
                return f.read()
        return wait_for(text, what=name + " written")

    def test_open_position_file_takes_the_pose_of_a_glb_and_a_gltf(self):
        app = self.app
        write_pose(app.path("a.pos"), [0.6, 2.4, -16.0, 0.0, 1.0, 0.5, -0.5], {2: 123.0, 3: 1.6, 9: 1.4})
        write_pose(app.path("b.pos"), [0.3, 3.5, -24.0, 0.0, 0.0, 0.0, 0.0], {3: 2.5, 5: 0.8})
        for pose, name in (("a.pos", "model.glb"), ("b.pos", "model.gltf")):
            status, _, errors = render(pose, "-o", name, cwd=app.workdir)
            self.assertEqual((status, errors), (0, ""))
        start = app.steady_picture()
        for name in ("model.glb", "model.gltf"):
            app.menu(0, 3)
            self.choose(OPEN_POSE_TITLE, name)
            app.settle()
            start = app.steady_picture(unlike=start)
            # The file holds every digit; Save Position File writes six decimals of the same numbers.
            saved_camera, saved_controls = pose_numbers(self.save_pose("restored-" + name + ".pos"))
            camera, controls = pose_numbers(gltf_pose(app.path(name)))
            for got, want in zip(saved_camera + [saved_controls[i] for i in sorted(saved_controls)],
                                 camera + [controls[i] for i in sorted(controls)]):
                self.assertAlmostEqual(got, want, places=5, msg=name)
        self.assertEqual(app.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
