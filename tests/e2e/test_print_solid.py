"""The real tarvel-render writing a model to print: the STL read by admesh as a slicer's user checks a model (its
exact edge matching only, with nothing repaired), the 3MF read as a package and held against the STL."""
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

from render_tool import render, write_pose

# Every control off its start value, within its slider's range, and the camera orbited: the print ignores the view.
MOVED_CAMERA = [0.6, 2.4, -16.0, 0.0, 1.0, 0.5, -0.5]
MOVED_CONTROLS = {0: 0.7, 1: -0.4, 2: 123.0, 3: 1.6, 4: 2.2, 5: 0.8, 6: 1.5, 7: -0.5, 8: 2.0, 9: 1.4, 10: 3.0,
                  11: 4.0, 12: -2.0, 13: 1.7}


def admesh_check(path):
    """admesh's figures for the file as it is: the exact edge check (-e) runs alone, so nothing is mended."""
    out = subprocess_run(["admesh", "-e", path])
    figures = {}
    for key, pattern in [("facets", r"Number of facets\s*:\s*(\d+)"),
                         ("open1", r"Facets with 1 disconnected edge\s*:\s*(\d+)"),
                         ("open2", r"Facets with 2 disconnected edges\s*:\s*(\d+)"),
                         ("open3", r"Facets with 3 disconnected edges\s*:\s*(\d+)"),
                         ("degenerate", r"Degenerate facets\s*:\s*(\d+)"),
                         ("backwards", r"Backwards edges\s*:\s*(\d+)"),
                         ("volume", r"Volume\s*:\s*(-?[\d.]+)"),
                         ("min_z", r"Min Z =\s*(-?[\d.]+)"), ("max_z", r"Max Z =\s*(-?[\d.]+)"),
                         ("min_x", r"Min X =\s*(-?[\d.]+)"), ("max_x", r"Max X =\s*(-?[\d.]+)")]:
        match = re.search(pattern, out)
        if not match:
            raise AssertionError("admesh gave no %s for %s:\n%s" % (key, path, out[-1500:]))
        figures[key] = float(match.group(1))
    return figures


def subprocess_run(command):
    result = subprocess.run(command, capture_output=True, text=True, timeout=300)
    if result.returncode != 0:
        raise AssertionError("%s failed (%d): %s" % (command[0], result.returncode, result.stderr[-500:]))
    return result.stdout


def stl_facets(path):
    """Each facet's three corners, from a binary STL."""
    with open(path, "rb") as f:
        data = f.read()
    count = struct.unpack("<I", data[80:84])[0]
    return [struct.unpack("<9f", data[84 + 50 * i + 12:84 + 50 * i + 48]) for i in range(count)]


def three_mf_meshes(path):
    """The unit of a 3MF package, and each of its mesh objects as its name, vertices and triangles."""
    with zipfile.ZipFile(path) as package:
        root = ElementTree.fromstring(package.read("3D/3dmodel.model"))
    core = "{http://schemas.microsoft.com/3dmanufacturing/core/2015/02}"
    meshes = []
    for item in root.findall("%sresources/%sobject" % (core, core)):
        mesh = item.find(core + "mesh")
        if mesh is not None:
            meshes.append((item.get("name"),
                           [tuple(float(v.get(k)) for k in "xyz") for v in mesh.iter(core + "vertex")],
                           [tuple(int(t.get(k)) for k in ("v1", "v2", "v3")) for t in mesh.iter(core + "triangle")]))
    return root.get("unit"), meshes


def closed(triangles):
    """Every edge used once each way."""
    edges = {}
    for t in triangles:
        for a, b in [(t[0], t[1]), (t[1], t[2]), (t[2], t[0])]:
            edges[(a, b)] = edges.get((a, b), 0) + 1
    return all(count == 1 and edges.get((b, a)) == 1 for (a, b), count in edges.items())


def signed_volume(vertices, triangles):
    total = 0
    for a, b, c in (tuple(vertices[i] for i in t) for t in triangles):
        total += (a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                  a[2] * (b[0] * c[1] - b[1] * c[0])) / 6
    return total


class PrintSolidTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-print-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_pose(self.path("moved.pos"), MOVED_CAMERA, MOVED_CONTROLS)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *args):
        status, out, errors = render(*args, cwd=self.dir)
        self.assertEqual((status, errors), (0, ""))
        return out

    def test_admesh_finds_a_closed_solid_of_positive_volume_standing_z_up_at_the_height(self):
        for pose, detail in [("", "high"), ("", "poor"), ("moved.pos", "medium")]:
            with self.subTest(pose=pose or "start-up", detail=detail):
                first = [pose] if pose else []
                self.run_ok(*first, "--detail", detail, "-o", "default.stl")
                self.run_ok(*first, "--detail", detail, "-o", "small.stl", "--print-height", "37.5")
                default, small = admesh_check(self.path("default.stl")), admesh_check(self.path("small.stl"))
                for name, figures, height in [("default", default, 100), ("small", small, 37.5)]:
                    with self.subTest(name):
                        self.assertGreater(figures["facets"], 50000)
                        self.assertEqual([figures[k] for k in ["open1", "open2", "open3", "degenerate", "backwards"]],
                                         [0, 0, 0, 0, 0])
                        self.assertGreater(figures["volume"], 0)
                        self.assertEqual((figures["min_z"], figures["max_z"]), (0, height))
                        self.assertAlmostEqual(figures["min_x"], -figures["max_x"], places=4)
                # The same solid, scaled: its volume goes by the cube of the heights.
                self.assertEqual(small["facets"], default["facets"])
                self.assertAlmostEqual(small["volume"] / default["volume"], 0.375 ** 3, places=4)

    def test_the_track_only_when_asked_and_open_as_it_is(self):
        self.run_ok("-o", "solid.stl")
        self.run_ok("-o", "track.stl", "--with-track")
        solid, track = admesh_check(self.path("solid.stl")), admesh_check(self.path("track.stl"))
        self.assertGreater(track["facets"], solid["facets"])
        self.assertGreater(track["open1"] + track["open2"], 0, "the ribbon's edges are open")
        # The track runs out to twelve units from the wheel, where the unicycle is a unit and a half across.
        self.assertGreater(track["max_x"] - track["min_x"], 3 * (solid["max_x"] - solid["min_x"]))

    def test_the_3mf_holds_the_stls_solid_in_millimetres_the_same_bytes_every_run(self):
        self.run_ok("moved.pos", "-o", "model.stl", "--print-height", "60")
        facets = stl_facets(self.path("model.stl"))
        for parts in [False, True]:
            with self.subTest(parts=parts):
                more = ["--print-parts"] if parts else []
                self.run_ok("moved.pos", "-o", "model.3mf", "--print-height", "60", *more)
                self.run_ok("moved.pos", "-o", "again.3mf", "--print-height", "60", "-j", "3", *more)
                with open(self.path("model.3mf"), "rb") as a, open(self.path("again.3mf"), "rb") as b:
                    self.assertEqual(a.read(), b.read())
                unit, meshes = three_mf_meshes(self.path("model.3mf"))
                self.assertEqual(unit, "millimeter")
                names = [name for name, _, _ in meshes]
                if parts:
                    # A shell a part, the fork's crown and legs three, each closed and enclosing a volume.
                    self.assertEqual(names.count("fork"), 3)
                    self.assertEqual(names.count("tyre"), 1)
                    self.assertNotIn("track", names)
                    for name, vertices, triangles in meshes:
                        self.assertTrue(closed(triangles), name)
                        self.assertGreater(signed_volume(vertices, triangles), 0, name)
                else:
                    self.assertEqual(names, ["unicycle"])
                    self.assertTrue(closed(meshes[0][2]))
                # Together, the STL's facets in order, corner for corner, to the micrometre the package writes.
                corners = [tuple(c for i in t for c in vertices[i]) for _, vertices, triangles in meshes
                           for t in triangles]
                self.assertEqual(len(corners), len(facets))
                worst = max(abs(a - b) for facet, corner in zip(facets, corners) for a, b in zip(facet, corner))
                self.assertLess(worst, 1e-5)
                self.assertAlmostEqual(max(c[2::3][k] for c in corners for k in range(3)), 60, places=5)
                self.assertEqual(min(c[2::3][k] for c in corners for k in range(3)), 0)

    def test_print_options_without_an_stl_are_refused_and_nothing_is_written(self):
        for args, message in [
            (["-o", "model.glb", "--print-height", "50"], "--print-height needs a model to print (-o NAME.stl or NAME.3mf)"),
            (["-o", "frame.png", "--with-track"], "--with-track needs a model to print (-o NAME.stl or NAME.3mf)"),
            (["-o", "model.stl", "--print-height", "0"],
             "--print-height 0: the height is a number of millimetres from 0.001 to 10000"),
        ]:
            with self.subTest(args=args):
                status, out, errors = render(*args, cwd=self.dir)
                self.assertEqual(status, 2)
                self.assertEqual(errors.splitlines()[0], "tarvel-render: " + message)
                self.assertEqual(sorted(os.listdir(self.dir)), ["moved.pos"])
        status, out, errors = render("--help")
        self.assertIn("--print-height MM", out)
        self.assertIn("--with-track", out)


if __name__ == "__main__":
    unittest.main()
