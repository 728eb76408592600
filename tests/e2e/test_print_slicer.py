"""The real tarvel-render's model to print, sliced by PrusaSlicer's command line with its default settings, as a
user sends it to a printer: every layer from the bed to the asked height has extrusions."""
import os
import re
import shutil
import subprocess
import tempfile
import unittest

from render_tool import render, write_pose
from test_print_solid import MOVED_CAMERA, MOVED_CONTROLS


def layers_with_extrusion(gcode):
    """Each layer's height, and whether the nozzle laid filament in it: the extruder went past the furthest it had
    been (a retraction taken back lays nothing), in absolute or relative extrusion."""
    layers, relative, position, furthest = [], False, 0.0, 0.0
    for line in gcode.splitlines():
        if line.startswith(";Z:"):
            layers.append([float(line[3:]), False])
        elif line.startswith("M83"):
            relative = True
        elif line.startswith("M82"):
            relative = False
        elif line.startswith("G92"):
            reset = re.search(r"\bE(-?[\d.]+)", line)
            if reset:
                position = furthest = float(reset.group(1))
        elif line.startswith("G1 "):
            move = re.search(r"\bE(-?[\d.]+)", line)
            if move:
                value = float(move.group(1))
                position = position + value if relative else value
                if position > furthest and layers:
                    layers[-1][1] = True
                furthest = max(furthest, position)
    return [tuple(layer) for layer in layers]


class SlicerTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-slicer-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def slice(self, model):
        # The slicer keeps its settings under a folder of the test's own, never a shared home.
        result = subprocess.run(["prusa-slicer", "--datadir", self.path("slicer-settings"), "--loglevel", "1",
                                 "--export-gcode", model, "--output", self.path("model.gcode")],
                                cwd=self.dir, capture_output=True, text=True, timeout=600)
        self.assertEqual(result.returncode, 0, (result.stdout + result.stderr)[-2000:])
        with open(self.path("model.gcode")) as f:
            return f.read()

    def test_the_default_settings_slice_every_layer_up_to_the_print_height(self):
        write_pose(self.path("moved.pos"), MOVED_CAMERA, MOVED_CONTROLS)
        for pose, extension, height in [("", "stl", 100), ("moved.pos", "stl", 60), ("moved.pos", "3mf", 60)]:
            with self.subTest(pose=pose or "start-up", format=extension):
                first = [pose] if pose else []
                status, _, errors = render(*first, "--print-height", str(height), "-o", "model." + extension,
                                           cwd=self.dir)
                self.assertEqual((status, errors), (0, ""))
                gcode = self.slice(self.path("model." + extension))
                layers = layers_with_extrusion(gcode)
                # The first layer lies on the bed and holds the wheel's foot (an empty one is what a slicer
                # refuses); no layer up to the seat's top is empty, so nothing floats.
                self.assertGreater(len(layers), 0.5 * height / 0.3)
                self.assertLessEqual(layers[0][0], 0.5)
                self.assertEqual([z for z, extruded in layers if not extruded], [])
                self.assertAlmostEqual(layers[-1][0], height, delta=0.5)
                filament = re.search(r"; filament used \[mm\] = ([\d.]+)", gcode)
                self.assertIsNotNone(filament)
                self.assertGreater(float(filament.group(1)), 0)


if __name__ == "__main__":
    unittest.main()
