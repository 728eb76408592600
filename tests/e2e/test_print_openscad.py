"""The 3MF of the parts, one object each, joined by OpenSCAD as a user's script joins it with a solid of its own
(about two and a half minutes of CGAL's exact arithmetic: labelled slow)."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from render_tool import render


def ascii_stl(path):
    """The facets' corners of a text STL, as OpenSCAD writes it."""
    with open(path) as f:
        numbers = [tuple(map(float, m.groups())) for m in
                   re.finditer(r"vertex\s+(\S+)\s+(\S+)\s+(\S+)", f.read())]
    return [numbers[i:i + 3] for i in range(0, len(numbers), 3)]


def volume_and_box(facets):
    volume = 0
    low, high = [float("inf")] * 3, [float("-inf")] * 3
    for a, b, c in facets:
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) / 6
        for p in (a, b, c):
            low = [min(l, v) for l, v in zip(low, p)]
            high = [max(h, v) for h, v in zip(high, p)]
    return volume, low, high


class OpenScadTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-openscad-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_a_union_with_the_parts_keeps_the_whole_model(self):
        for args in [["-o", "parts.3mf", "--print-parts"], ["-o", "model.stl"]]:
            status, out, errors = render(*args, cwd=self.dir)
            self.assertEqual((status, errors), (0, ""))
        with open(self.path("join.scad"), "w") as f:
            f.write('union() { import("parts.3mf"); translate([0, 0, -2]) cube(1); }\n')
        # OpenSCAD reads and makes its settings' folder under the home: the test's own folder, as any user.
        home = dict(os.environ, HOME=self.dir, XDG_CONFIG_HOME=self.path("config"))
        result = subprocess.run(["openscad", "-o", "joined.stl", "join.scad"], cwd=self.dir, capture_output=True,
                                text=True, timeout=1200, env=home)
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])
        self.assertNotIn("ERROR", result.stderr)
        self.assertNotIn("WARNING", result.stderr)

        with open(self.path("model.stl"), "rb") as f:
            data = f.read()
        count = struct.unpack("<I", data[80:84])[0]
        model = [[struct.unpack("<3f", data[84 + 50 * i + 12 + 12 * k:84 + 50 * i + 24 + 12 * k]) for k in range(3)]
                 for i in range(count)]
        shells_volume, low, high = volume_and_box(model)
        joined_volume, joined_low, joined_high = volume_and_box(ascii_stl(self.path("joined.stl")))
        # The model's box and the cube's below it; the overlaps of the parts counted once, where the STL's shells
        # count them once each.
        for axis in range(2):
            self.assertAlmostEqual(joined_low[axis], low[axis], delta=1e-3)
            self.assertAlmostEqual(joined_high[axis], high[axis], delta=1e-3)
        self.assertEqual((joined_low[2], high[2]), (-2, 100))
        self.assertAlmostEqual(joined_high[2], 100, delta=1e-3)
        self.assertGreater(joined_volume, 0.7 * shells_volume)
        self.assertLess(joined_volume, shells_volume)


if __name__ == "__main__":
    unittest.main()
