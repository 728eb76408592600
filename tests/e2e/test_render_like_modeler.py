"""tarvel-render against the real modeler: the same pose gives the same pixels and the same scene file."""
import os
import shutil
import unittest

from modeler import Image, Modeler, wait_for
from render_tool import render, stored_pose, write_pose
from suite_environment import failure_path

OPEN_TITLE = "Open .pos File"
IMAGE_TITLE = "Save Frame As"
SCENE_TITLE = "Save RAY File"

# A pose away from the start-up one: camera turned, raised, moved and twisted; the wheel,
# seat and stem changed, the crank turned, the light moved.
CAMERA = [0.5, 2.3, -17.0, 0.1, 0.2, 0.3, -0.1]
CONTROLS = {2: 45.0, 3: 2.0, 5: 0.8, 9: 2.0, 10: 2.5, 11: 3.0}


class RenderLikeModelerTest(unittest.TestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)
        write_pose(self.app.path("pose.pos"), CAMERA, CONTROLS)

    def modeler_file(self, menu_item, title, name, preset=""):
        self.app.menu(0, menu_item)
        self.app.choose_file(title, name, preset)
        path = self.app.path(name)
        wait_for(lambda: os.path.exists(path), what=name + " written")
        # Saved through a temporary file and a rename: once the name is there, the file is whole.
        with open(path, "rb") as f:
            return f.read()

    def tool_image(self, name, *args):
        status, _, errors = render("pose.pos", "-o", name, *args, cwd=self.app.workdir)
        self.assertEqual(status, 0, errors)
        return Image.load(self.app.path(name))

    def test_same_pixels_and_scene_file_as_the_modeler(self):
        app = self.app
        start = app.steady_picture()
        app.menu(0, 3)
        app.choose_file(OPEN_TITLE, "pose.pos")
        posed = app.steady_picture(unlike=start)

        self.modeler_file(2, IMAGE_TITLE, "modeler.png")
        modeler_scene = self.modeler_file(1, SCENE_TITLE, "modeler.ray")
        # Each choice is awaited on the screen: a menu opened while the last redraw is under way may miss its keys.
        app.menu(1, 3)   # View > Wireframe
        wireframe = app.steady_picture(unlike=posed)
        app.menu(1, 7)   # View > Poor Quality
        app.steady_picture(unlike=wireframe)
        self.modeler_file(2, IMAGE_TITLE, "modeler-wireframe.png")

        status, _, errors = render("pose.pos", "--ray", "tool.ray", cwd=app.workdir)
        self.assertEqual(status, 0, errors)
        with open(app.path("tool.ray"), "rb") as f:
            self.assertEqual(f.read(), modeler_scene)

        cases = [("modeler.png", ()), ("modeler-wireframe.png", ("--mode", "wireframe", "--detail", "poor"))]
        for modeler_name, args in cases:
            with self.subTest(args=args):
                modeler = Image.load(app.path(modeler_name))
                tool = self.tool_image("tool-" + modeler_name, *args)
                self.assertEqual((tool.width, tool.height), (340, 296))
                differing = tool.differing_pixels(modeler, 0)
                if differing:
                    kept = failure_path("tool-" + modeler_name)
                    shutil.copy(app.path("tool-" + modeler_name), kept)
                self.assertEqual(differing, 0, "%d pixels differ from the modeler's %s; the tool's picture is in %s"
                                 % (differing, modeler_name, kept if differing else ""))
                self.assertEqual(stored_pose(app.path("tool-" + modeler_name)), stored_pose(app.path(modeler_name)))


if __name__ == "__main__":
    unittest.main()
