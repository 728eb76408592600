"""The real tarvel-render's glTF holds no byte twice: each distinct corner of a mesh once, indices as short as
their meshes allow, a mesh that parts share written once, and transforms exact where the model's are."""
import os
import shutil
import struct
import tempfile
import unittest

from render_tool import render, write_pose
from test_mesh_export import obj_facets, read_gltf, shape_counts

SIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "examples", "side.pos")
UNSIGNED_SHORT, UNSIGNED_INT = 5123, 5125
# The file the issue measured at 3,889,556 bytes before any of this: side.pos at 960x540, medium detail.
LARGEST_SIDE_MEDIUM_GLB = int(3889556 * 0.7)


def view_bytes(document, buffer, accessor):
    view = document["bufferViews"][document["accessors"][accessor]["bufferView"]]
    return buffer[view["byteOffset"]:view["byteOffset"] + view["byteLength"]]


def mesh_bytes(document, buffer, mesh):
    """Everything a mesh draws: its corners, and each primitive's material, mode and indices."""
    primitives = mesh["primitives"]
    attributes = primitives[0]["attributes"]
    out = [view_bytes(document, buffer, attributes["POSITION"]), view_bytes(document, buffer, attributes["NORMAL"])]
    for primitive in primitives:
        indices = view_bytes(document, buffer, primitive["indices"])
        kind = document["accessors"][primitive["indices"]]["componentType"]
        values = struct.unpack("<%d%s" % (len(indices) // (2 if kind == UNSIGNED_SHORT else 4),
                                          "H" if kind == UNSIGNED_SHORT else "I"), indices)
        out.append(repr((primitive["material"], primitive["mode"], values)).encode())
    return b"|".join(out)


class CompactGltfTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-gltf-bytes-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *args):
        status, _, errors = render(*args, cwd=self.dir)
        self.assertEqual((status, errors), (0, ""))

    def test_each_corner_once_indices_as_short_as_they_can_be_and_shared_meshes_once(self):
        # A seat 60 units wide has more than 65,535 corners, which 16-bit indices cannot number.
        write_pose(self.path("wide-seat.pos"), [0.2, 3.141593, -20.0, 0.0, 0.0, 0.0, 0.0], {3: 60.0})
        for pose, detail in [(SIDE, "medium"), (SIDE, "poor"), (self.path("wide-seat.pos"), "poor")]:
            with self.subTest(pose=os.path.basename(pose), detail=detail):
                self.run_ok(pose, "--detail", detail, "-o", "model.glb")
                self.run_ok(pose, "--detail", detail, "-o", "model.obj")
                document, buffer = read_gltf(self.path("model.glb"))
                kinds = set()
                for mesh in document["meshes"]:
                    attributes = mesh["primitives"][0]["attributes"]
                    count = document["accessors"][attributes["POSITION"]]["count"]
                    positions = view_bytes(document, buffer, attributes["POSITION"])
                    normals = view_bytes(document, buffer, attributes["NORMAL"])
                    corners = {positions[i * 12:i * 12 + 12] + normals[i * 12:i * 12 + 12] for i in range(count)}
                    self.assertEqual(len(corners), count, mesh["name"])
                    for primitive in mesh["primitives"]:
                        kind = document["accessors"][primitive["indices"]]["componentType"]
                        kinds.add(kind)
                        self.assertEqual(kind, UNSIGNED_SHORT if count <= 65535 else UNSIGNED_INT, mesh["name"])
                self.assertEqual(kinds == {UNSIGNED_SHORT}, "wide" not in pose)
                every_mesh = [mesh_bytes(document, buffer, mesh) for mesh in document["meshes"]]
                self.assertEqual(len(set(every_mesh)), len(every_mesh), "two meshes of the same bytes")
                # The eyes share a mesh, and so do the pupils; the OBJ, in world units, still holds every copy, and
                # the triangles two of whose corners are one, which the glTF leaves out (the OBJ's world corners can
                # fall together where the glTF's local ones, with their normals, do not).
                nodes = {node["name"]: node for node in document["nodes"]}
                self.assertEqual(nodes["left eye"]["mesh"], nodes["right eye"]["mesh"])
                self.assertEqual(nodes["left pupil"]["mesh"], nodes["right pupil"]["mesh"])
                facets, distinct_facets = obj_facets(self.path("model.obj"))
                self.assertTrue(distinct_facets <= shape_counts(document, per_node=True)[0] <= facets)

    def test_transforms_are_exact_where_the_model_is(self):
        self.run_ok("-o", "model.gltf")
        document, _ = read_gltf(self.path("model.gltf"))
        nodes = {node["name"]: node for node in document["nodes"]}
        self.assertFalse([name for name, node in nodes.items() if "scale" in node], "no part is scaled")
        # Where the start-up pose puts them: the seat's middle 0.085 above the stem, the eyes 0.75 above
        # that, the stem's bars half a stem apart; a half turn about y is (0, 1, 0, 0).
        self.assertEqual(nodes["seat"]["translation"], [0, 3.82, 0])
        self.assertEqual(nodes["right eye"]["translation"], [-0.25, 0.75, 0])
        self.assertEqual(nodes["upper bar"]["translation"], [0, 1, 0])
        self.assertEqual(nodes["lower bar"]["rotation"], [0, 1, 0, 0])
        for name, node in nodes.items():
            if "rotation" in node:
                self.assertAlmostEqual(sum(c * c for c in node["rotation"]), 1, delta=1e-6, msg=name)

    def test_side_view_at_medium_detail_is_at_most_seven_tenths_of_its_old_size(self):
        self.run_ok(SIDE, "--size", "960x540", "--detail", "medium", "-o", "s.glb")
        self.assertLessEqual(os.path.getsize(self.path("s.glb")), LARGEST_SIDE_MEDIUM_GLB)


if __name__ == "__main__":
    unittest.main()
