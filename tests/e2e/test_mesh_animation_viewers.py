"""The real tarvel-render's animated glTF played in programs written elsewhere, through the file's own camera: f3d
(its first key, with the animation chosen) and Blender (imported with its actions, at the first, middle and last
frame) cover the pixels of the tool's own pictures of those frames."""
import os
import shutil
import subprocess
import tempfile
import unittest

from modeler import Display
from render_tool import render
from test_gltf_viewers import LEAST_OVERLAP, coverage, overlap
from test_mesh_animation import FRAMES, KEYS

WIDTH, HEIGHT = 480, 270

# Blender's own importer, then each frame asked for through the imported camera, rendered
# without lighting's noise mattering: only which pixels are covered counts.
BLENDER_SCRIPT = r'''
import sys
import numpy
# Blender 3.4's glTF importer still names numpy.bool, which numpy 1.24 removed.
if not hasattr(numpy, "bool"):
    numpy.bool = bool
import bpy
model, width, height, folder = sys.argv[sys.argv.index("--") + 1:][:4]
frames = [int(f) for f in sys.argv[sys.argv.index("--") + 5:]]
bpy.ops.wm.read_factory_settings(use_empty=True)
bpy.ops.import_scene.gltf(filepath=model)
scene = bpy.context.scene
scene.camera = [o for o in scene.objects if o.type == "CAMERA"][0]
with open(folder + "/actions.txt", "w") as f:
    for action in bpy.data.actions:
        f.write("%s %g %g\n" % (action.name, action.frame_range[0], action.frame_range[1]))
scene.render.engine = "CYCLES"
scene.cycles.device = "CPU"
scene.cycles.samples = 1
scene.cycles.use_denoising = False
scene.cycles.filter_width = 0.01
scene.render.film_transparent = True
scene.render.resolution_x, scene.render.resolution_y = int(width), int(height)
scene.render.resolution_percentage = 100
scene.render.image_settings.file_format = "PNG"
scene.render.image_settings.color_mode = "RGBA"
scene.render.image_settings.color_depth = "8"
for frame in frames:
    # The file's keys are 1/24 s apart, Blender's frames too: the tool's frame k is Blender's k - 1.
    scene.frame_set(frame - 1)
    scene.render.filepath = "%s/blender_%d.png" % (folder, frame)
    bpy.ops.render.render(write_still=True)
'''


class AnimationViewerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.display = Display()
        cls.dir = tempfile.mkdtemp(prefix="tarvel-animation-viewers-")
        size = "%dx%d" % (WIDTH, HEIGHT)
        for args in [["-o", "motion.glb"], ["--transparent", "-o", "tool_%02d.png"]]:
            status, _, errors = render(*KEYS, "--frames", FRAMES, "--size", size, *args, cwd=cls.dir, timeout=300)
            assert (status, errors) == (0, ""), errors

    @classmethod
    def tearDownClass(cls):
        cls.display.stop()
        shutil.rmtree(cls.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def blender_environment(self):
        """Blender's embedded Python finds its library by the first python3 on PATH: the one beside Blender, the
        system's, is the one it was built with (another, a user's own, lacks the system's numpy)."""
        folder = os.path.dirname(shutil.which("blender") or "/usr/bin/blender")
        return dict(os.environ, HOME=self.dir, PATH=folder + os.pathsep + os.environ.get("PATH", ""))

    def assertCovers(self, picture, frame):
        self.assertGreaterEqual(overlap(coverage(self.path(picture)), coverage(self.path("tool_%02d.png" % frame))),
                                LEAST_OVERLAP, "%s against the tool's frame %d" % (picture, frame))

    def test_f3d_shows_the_first_key_with_the_animation_chosen(self):
        environment = dict(self.display.env(), HOME=self.dir)
        out = subprocess.run(["f3d", "--dry-run", "motion.glb", "--animation-index", "0", "--camera-index", "0",
                              "--resolution", "%d,%d" % (WIDTH, HEIGHT), "--no-background", "--output", "f3d.png"],
                             cwd=self.dir, env=environment, capture_output=True, text=True, timeout=120)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)
        self.assertCovers("f3d.png", 1)

    def test_blender_imports_the_actions_and_plays_the_first_middle_and_last_frame(self):
        checked = [1, FRAMES // 2, FRAMES]
        with open(self.path("import.py"), "w") as f:
            f.write(BLENDER_SCRIPT)
        out = subprocess.run(["blender", "--background", "--factory-startup", "--python-exit-code", "1", "--python", self.path("import.py"), "--",
                              "motion.glb", str(WIDTH), str(HEIGHT), self.dir, *map(str, checked)],
                             cwd=self.dir, env=self.blender_environment(), capture_output=True, text=True,
                             timeout=600)
        self.assertEqual(out.returncode, 0, out.stdout[-2000:] + out.stderr[-2000:])
        with open(self.path("actions.txt")) as f:
            actions = [line.rsplit(" ", 2) for line in f.read().splitlines()]
        names = {name for name, _, _ in actions}
        for node in ["camera", "spokes", "left pedal", "seat", "coil"]:
            self.assertTrue([n for n in names if n.endswith("_" + node)], (node, sorted(names)))
        self.assertEqual({(float(a), float(b)) for _, a, b in actions}, {(0.0, FRAMES - 1.0)})
        for frame in checked:
            with self.subTest(frame=frame):
                self.assertCovers("blender_%d.png" % frame, frame)


if __name__ == "__main__":
    unittest.main()
