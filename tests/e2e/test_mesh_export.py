"""The real tarvel-render writing meshes, checked by programs written elsewhere: the glTF validator and assimp."""
import base64
import json
import math
import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest

from render_tool import pose_numbers, render, stored_pose, write_pose

VALIDATOR = os.environ.get("TARVEL_GLTF_VALIDATOR", "")
DETAILS = ["high", "medium", "low", "poor"]
# Every control off its start value, within its slider's range, and the camera orbited and panned.
MOVED_CAMERA = [0.6, 2.4, -16.0, 0.0, 1.0, 0.5, -0.5]
MOVED_CONTROLS = {0: 0.7, 1: -0.4, 2: 123.0, 3: 1.6, 4: 2.2, 5: 0.8, 6: 1.5, 7: -0.5, 8: 2.0, 9: 1.4, 10: 3.0,
                  11: 4.0, 12: -2.0, 13: 1.7}
PARTS = ["unicycle", "stem", "lower bar", "upper bar", "lower rod", "coil", "upper rod", "seat", "right eye",
         "right pupil", "left eye", "left pupil", "fork", "wheel", "tyre", "spokes"] + \
    ["spoke %d" % i for i in range(1, 11)] + \
    ["cranks", "axle", "left crank", "left pedal", "right crank", "right pedal", "track"]


def read_gltf(path):
    """The JSON document and the binary buffer of a .glb or a .gltf with its buffer embedded."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"glTF":
        magic, version, length = struct.unpack("<4sII", data[:12])
        assert version == 2 and length == len(data)
        json_length, kind = struct.unpack("<I4s", data[12:20])
        assert kind == b"JSON"
        document = json.loads(data[20:20 + json_length])
        at = 20 + json_length
        bin_length, kind = struct.unpack("<I4s", data[at:at + 8])
        assert kind == b"BIN\0"
        return document, data[at + 8:at + 8 + bin_length]
    document = json.loads(data)
    uri = document["buffers"][0]["uri"]
    prefix = "data:application/octet-stream;base64,"
    assert uri.startswith(prefix)
    return document, base64.b64decode(uri[len(prefix):])


def shape_counts(document, per_node=False):
    """Triangles and lines of the document's meshes, from their index accessors; with per_node, of the scene,
    where a mesh counts once for each node that uses it."""
    triangles = lines = 0
    used = [node["mesh"] for node in document["nodes"] if "mesh" in node] if per_node else range(
        len(document["meshes"]))
    for mesh in (document["meshes"][i] for i in used):
        for primitive in mesh["primitives"]:
            count = document["accessors"][primitive["indices"]]["count"]
            if primitive["mode"] == 4:
                triangles += count // 3
            else:
                lines += count // 2
    return triangles, lines


def obj_facets(path):
    """The OBJ's triangles, the draw pass's in world units, and how many of them have three distinct corners (a glTF
    leaves out the others)."""
    positions, count, distinct = [], 0, 0
    with open(path) as f:
        for line in f:
            if line.startswith("v "):
                positions.append(tuple(line.split()[1:]))
            elif line.startswith("f "):
                count += 1
                distinct += len({positions[int(corner.split("/")[0]) - 1] for corner in line.split()[1:]}) == 3
    return count, distinct


def assimp_faces(path):
    """The faces assimp reads from the file, without any of its own processing."""
    out = subprocess.run(["assimp", "info", path, "-r"], capture_output=True, text=True, timeout=120)
    match = re.search(r"^Faces:\s+(\d+)", out.stdout, re.M)
    if out.returncode != 0 or not match:
        raise AssertionError("assimp could not read %s: %s" % (path, out.stdout[-500:] + out.stderr[-500:]))
    return int(match.group(1))


def node_matrix(node):
    """The node's local transform as a row-major 4x4, from its translation, rotation and scale."""
    x, y, z, w = node.get("rotation", [0, 0, 0, 1])
    sx, sy, sz = node.get("scale", [1, 1, 1])
    tx, ty, tz = node.get("translation", [0, 0, 0])
    r = [[1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w)],
         [2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w)],
         [2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y)]]
    return [[r[0][0] * sx, r[0][1] * sy, r[0][2] * sz, tx], [r[1][0] * sx, r[1][1] * sy, r[1][2] * sz, ty],
            [r[2][0] * sx, r[2][1] * sy, r[2][2] * sz, tz], [0, 0, 0, 1]]


def product(a, b):
    return [[sum(a[i][k] * b[k][j] for k in range(4)) for j in range(4)] for i in range(4)]


def world_positions(document, buffer, name):
    """The positions of the named node's mesh, carried through every node above it into world units."""
    nodes = document["nodes"]
    parent = {child: i for i, node in enumerate(nodes) for child in node.get("children", [])}
    index = [node["name"] for node in nodes].index(name)
    matrix, at = [[float(i == j) for j in range(4)] for i in range(4)], index
    while at is not None:
        matrix = product(node_matrix(nodes[at]), matrix)
        at = parent.get(at)
    accessor = document["accessors"][document["meshes"][nodes[index]["mesh"]]["primitives"][0]["attributes"]["POSITION"]]
    view = document["bufferViews"][accessor["bufferView"]]
    data = buffer[view["byteOffset"]:view["byteOffset"] + view["byteLength"]]
    points = struct.unpack("<%df" % (accessor["count"] * 3), data)
    return [tuple(sum(matrix[i][k] * p for k, p in enumerate(points[v * 3:v * 3 + 3])) + matrix[i][3]
                  for i in range(3)) for v in range(accessor["count"])]


def obj_positions(path, group):
    """The positions of a group of the OBJ, in the file's own world units."""
    positions, members, current = [], set(), None
    with open(path) as f:
        for line in f:
            if line.startswith("g "):
                current = line[2:].strip()
            elif line.startswith("v "):
                positions.append(tuple(float(v) for v in line.split()[1:]))
            elif line[:2] in ("f ", "l ") and current == group:
                members.update(int(corner.split("/")[0]) for corner in line.split()[1:])
    return [positions[i - 1] for i in sorted(members)]


class MeshTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-mesh-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_pose(self.path("moved.pos"), MOVED_CAMERA, MOVED_CONTROLS)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *args):
        status, out, errors = render(*args, cwd=self.dir)
        self.assertEqual((status, errors), (0, ""))
        return out


class CheckedElsewhereTest(MeshTestCase):
    def test_the_validator_finds_nothing_wrong_at_any_detail_in_either_pose(self):
        self.assertTrue(VALIDATOR, "TARVEL_GLTF_VALIDATOR names the validator's script")
        names = []
        for pose in ["", "moved.pos"]:
            for detail in DETAILS:
                for extension in ["glb", "gltf"]:
                    name = "%s-%s.%s" % (pose[:-4] or "start", detail, extension)
                    self.run_ok(*([pose] if pose else []), "--detail", detail, "-o", name)
                    names.append(name)
        # Position files may hold any value: a wheel beyond single precision, a stem and a seat of nothing.
        write_pose(self.path("huge.pos"), MOVED_CAMERA, {9: 1e30, 5: 1e-30})
        write_pose(self.path("zero.pos"), MOVED_CAMERA, {9: 0.0, 5: 0.0, 4: 0.0, 3: 0.0})
        for pose in ["huge.pos", "zero.pos"]:
            self.run_ok(pose, "-o", pose[:-4] + ".glb")
            names.append(pose[:-4] + ".glb")
        out = subprocess.run(["node", VALIDATOR, *names], cwd=self.dir, capture_output=True, text=True, timeout=300)
        reports = [json.loads(line) for line in out.stdout.splitlines()]
        self.assertEqual(len(reports), len(names), out.stderr)
        for report in reports:
            with self.subTest(report["file"]):
                # Nothing at all: no hint or information either (a degenerate triangle is one); but a pose of
                # parts of no size keeps the nodes of parts that draw nothing, which the validator notes.
                hostile = report["file"] in ("huge.glb", "zero.glb")
                self.assertEqual((report["errors"], report["warnings"]), (0, 0), report["messages"])
                if not hostile:
                    self.assertEqual((report["infos"], report["hints"]), (0, 0))
                document, _ = read_gltf(self.path(report["file"]))
                self.assertEqual(report["info"]["totalTriangleCount"], shape_counts(document)[0])
        self.assertEqual(out.returncode, 0)

    def test_assimp_reads_the_same_triangles_from_every_format(self):
        for pose in ["", "moved.pos"]:
            with self.subTest(pose=pose or "start-up"):
                first = [pose] if pose else []
                for extension in ["glb", "gltf", "obj", "stl"]:
                    self.run_ok(*first, "--detail", "low", "-o", "model." + extension)
                document, _ = read_gltf(self.path("model.glb"))
                # assimp reads a mesh that several nodes use once; the OBJ and the STL hold every copy.
                triangles, lines = shape_counts(document, per_node=True)
                mesh_triangles, mesh_lines = shape_counts(document)
                self.assertGreater(triangles, 50000)
                # The crank arms are the pass's lines: 9 rings of 63 segments per arm at the start-up depth.
                if not pose:
                    self.assertEqual(lines, 2 * 9 * 63)
                self.assertEqual(assimp_faces(self.path("model.glb")), mesh_triangles + mesh_lines)
                self.assertEqual(assimp_faces(self.path("model.gltf")), mesh_triangles + mesh_lines)
                # The OBJ keeps the triangles two of whose corners are one (at a sphere's poles), which the glTF
                # leaves out.
                facets, distinct_facets = obj_facets(self.path("model.obj"))
                self.assertTrue(distinct_facets <= triangles < facets, (distinct_facets, triangles, facets))
                self.assertEqual(assimp_faces(self.path("model.obj")), facets + lines)
                # The STL is the solid to print (test_print_solid): its own facets, as many as it says.
                with open(self.path("model.stl"), "rb") as f:
                    stl = f.read()
                self.assertFalse(stl.startswith(b"solid"))
                facets = struct.unpack("<I", stl[80:84])[0]
                self.assertGreater(facets, triangles // 2)
                self.assertEqual(assimp_faces(self.path("model.stl")), facets)
                self.assertEqual(len(stl), 84 + 50 * facets)


class StructureTest(MeshTestCase):
    def test_nodes_materials_camera_lights_and_pose_of_the_modelers_view(self):
        self.run_ok("moved.pos", "--size", "1920x1080", "-o", "model.glb", "-o", "model.glb")
        self.run_ok("moved.pos", "--size", "1920x1080", "-o", "model.png")
        document, buffer = read_gltf(self.path("model.glb"))
        nodes = document["nodes"]
        names = [node["name"] for node in nodes]
        self.assertEqual(names[:len(PARTS)], PARTS)
        scene = document["scenes"][document["scene"]]
        top = [names[i] for i in scene["nodes"]]
        self.assertEqual(top, ["unicycle", "camera", "point light", "directional light"])

        def children(name):
            return [names[i] for i in nodes[names.index(name)].get("children", [])]
        self.assertEqual(children("seat"), ["right eye", "left eye"])
        self.assertEqual(children("left eye"), ["left pupil"])
        self.assertEqual(children("wheel"), ["tyre", "spokes"])
        self.assertEqual(children("spokes"), ["spoke %d" % i for i in range(1, 11)])
        self.assertEqual(children("left crank"), ["left pedal"])
        # A part a user moves moves alone: the unicycle's own node carries the position sliders.
        self.assertEqual(nodes[0]["translation"], [1.5, -0.5, 2.0])
        self.assertNotIn("mesh", nodes[0])
        for name in ["seat", "left pupil", "tyre", "spoke 7", "track", "left pedal"]:
            self.assertIn("mesh", nodes[names.index(name)], name)

        # The camera: the modeler's 30 degrees, the picture's aspect, and the eye where the pose puts it.
        camera = document["cameras"][nodes[names.index("camera")]["camera"]]["perspective"]
        self.assertAlmostEqual(camera["yfov"], math.radians(30), places=12)
        self.assertAlmostEqual(camera["aspectRatio"], 1920 / 1080, places=12)
        elevation, azimuth, dolly = MOVED_CAMERA[:3]
        look_at = MOVED_CAMERA[4:]
        eye = [look_at[0] + dolly * math.sin(azimuth) * math.cos(elevation),
               look_at[1] - dolly * math.sin(elevation),
               look_at[2] + dolly * math.cos(azimuth) * math.cos(elevation)]
        for got, want in zip(nodes[names.index("camera")]["translation"], eye):
            self.assertAlmostEqual(got, want, places=5)
        # It looks along its -z at the look-at point, its +y up the screen.
        x, y, z, w = nodes[names.index("camera")]["rotation"]
        forward = [-(2 * (x * z + w * y)), -(2 * (y * z - w * x)), -(1 - 2 * (x * x + y * y))]
        toward = [a - b for a, b in zip(look_at, eye)]
        length = math.sqrt(sum(c * c for c in toward))
        for got, want in zip(forward, toward):
            self.assertAlmostEqual(got, want / length, places=5)

        lights = document["extensions"]["KHR_lights_punctual"]["lights"]
        self.assertEqual([light["type"] for light in lights], ["point", "directional"])
        self.assertEqual(nodes[names.index("point light")]["translation"], [3.0, 4.0, -2.0])
        self.assertEqual(lights[0]["extras"]["attenuation"], [1, 0, 0])

        # A material per distinct OpenGL material, the diffuse colour as base colour, the GL values kept; the
        # surfaces seen from both sides (the track, the open seat) doubleSided, the closed shells not, and a
        # two-sided copy of a material that both kinds use.
        materials = {m["name"]: m for m in document["materials"]}
        self.assertEqual(sorted(materials), sorted([
            "white glossy", "grey 50% glossy", "black glossy", "grey 25% matte", "grey 75% matte", "grey 8% matte",
            "white matte", "grey 35% matte", "white matte two-sided"]))
        meshes = document["meshes"]
        two_sided = {names[i] for i, node in enumerate(nodes) if "mesh" in node and
                     any(document["materials"][p["material"]].get("doubleSided") for p in
                         meshes[node["mesh"]]["primitives"])}
        self.assertEqual(two_sided, {"seat", "track"})
        seat = materials["grey 50% glossy"]
        self.assertEqual(seat["pbrMetallicRoughness"]["baseColorFactor"], [0.5, 0.5, 0.5, 1])
        self.assertEqual(seat["extras"]["shininess"], 100)
        self.assertAlmostEqual(seat["extras"]["ambient"][2], 1.0)
        self.assertAlmostEqual(seat["pbrMetallicRoughness"]["roughnessFactor"], (2 / 102) ** 0.25, places=12)
        tyre = materials["grey 25% matte"]
        self.assertEqual(tyre["extensions"]["KHR_materials_specular"]["specularColorFactor"], [0, 0, 0])
        self.assertEqual(tyre["pbrMetallicRoughness"]["roughnessFactor"], 1)

        # The pose, as the picture of the same pose stores it, in the scene's extras and the top part's, which
        # Blender keeps through its import and export; no longer in the asset's, which it drops.
        self.assertEqual(scene["extras"]["Tarvel pose"], stored_pose(self.path("model.png")))
        self.assertEqual(nodes[0]["extras"], scene["extras"])
        self.assertNotIn("extras", document["asset"])
        self.assertEqual(document["asset"]["version"], "2.0")
        self.assertEqual(len(buffer) % 4, 0)

    def test_the_glb_tree_places_every_part_where_the_obj_has_it_in_world_units(self):
        self.run_ok("moved.pos", "--detail", "poor", "-o", "model.glb")
        self.run_ok("moved.pos", "--detail", "poor", "-o", "model.obj")
        document, buffer = read_gltf(self.path("model.glb"))
        for name in ["spoke 7", "right pupil", "left pedal", "coil", "track", "lower bar"]:
            with self.subTest(name):
                from_obj = obj_positions(self.path("model.obj"), name.replace(" ", "_"))
                cells = {}
                for p in from_obj:
                    cells.setdefault(tuple(int(math.floor(c * 100)) for c in p), []).append(p)

                def nearest(p):
                    home = [int(math.floor(c * 100)) for c in p]
                    return min((max(abs(a - b) for a, b in zip(p, q))
                                for dx in (-1, 0, 1) for dy in (-1, 0, 1) for dz in (-1, 0, 1)
                                for q in cells.get((home[0] + dx, home[1] + dy, home[2] + dz), [])), default=1e9)
                from_tree = world_positions(document, buffer, name)
                self.assertGreater(len(from_tree), 0)
                # Single precision either way: the OBJ's world numbers, the glTF's local ones and its transforms.
                self.assertLess(max(nearest(p) for p in from_tree), 1e-5)
                self.assertEqual(len(set(from_obj)), len(from_obj))

    def test_obj_keeps_a_group_per_part_and_its_materials_beside_it(self):
        self.run_ok("-o", "Model.OBJ")
        self.assertEqual(sorted(os.listdir(self.dir)), ["Model.OBJ", "Model.mtl", "moved.pos"])
        with open(self.path("Model.OBJ")) as f:
            obj = f.read()
        with open(self.path("Model.mtl")) as f:
            mtl = f.read()
        self.assertIn("mtllib Model.mtl\n", obj)
        groups = re.findall(r"^g (\S+)$", obj, re.M)
        self.assertEqual(groups, [p.replace(" ", "_") for p in PARTS
                                  if p not in ("unicycle", "stem", "wheel", "spokes", "cranks")])
        # Each group in an object of the part's own name, which Blender's importer makes an object of.
        objects = re.findall(r"^o (.+)\ng (\S+)$", obj, re.M)
        self.assertEqual([(name.replace(" ", "_"), group) for name, group in objects], list(zip(groups, groups)))
        used = set(re.findall(r"^usemtl (\S+)$", obj, re.M))
        defined = set(re.findall(r"^newmtl (\S+)$", mtl, re.M))
        self.assertEqual(used, defined)
        self.assertIn("newmtl grey_50%_glossy\nKa 0 0.200000003 1\nKd 0.5 0.5 0.5\nKs 1 1 1\nNs 100\n", mtl)
        # World units: the start-up tyre touches the ground at y = 0, the upper rod ends at the stem's top, 3.735.
        heights, group = {}, None
        for line in obj.splitlines():
            if line.startswith("g "):
                group = line[2:]
            elif line.startswith("v "):
                heights.setdefault(group, []).append(float(line.split()[2]))
        self.assertAlmostEqual(min(heights["tyre"]), 0, delta=0.005)  # the tube is a polygon round its section
        self.assertAlmostEqual(max(heights["upper_rod"]), 3.735, places=5)


    def test_a_gltf_is_a_pose_as_a_picture_is(self):
        self.run_ok("moved.pos", "-o", "model.glb")
        self.run_ok("moved.pos", "-o", "model.gltf")
        self.run_ok("moved.pos", "-o", "from-pos.png")
        for name in ["model.glb", "model.gltf"]:
            self.run_ok(name, "-o", "from-mesh.png")
            with open(self.path("from-pos.png"), "rb") as a, open(self.path("from-mesh.png"), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        # One written elsewhere, without the pose, says so.
        with open(self.path("plain.gltf"), "w") as f:
            f.write('{"asset":{"version":"2.0"}}')
        self.assertEqual(render("plain.gltf", "-o", "x.png", cwd=self.dir),
                         (1, "", "tarvel-render: no pose stored in plain.gltf\n"))


class SequenceAndFailureTest(MeshTestCase):
    def test_a_slice_of_a_sequence_writes_its_frames_in_each_format(self):
        write_pose(self.path("a.pos"), [0.2, math.pi, -20.0, 0.0, 0.0, 0.0, 0.0], {3: 1.0})
        write_pose(self.path("b.pos"), [0.2, math.pi, -20.0, 0.0, 0.0, 0.0, 0.0], {3: 3.0})
        self.run_ok("a.pos", "b.pos", "--frames", "3", "--range", "2:3", "-j", "2", "-o", "f_%02d.glb")
        self.run_ok("a.pos", "b.pos", "--frames", "3", "-o", "f_%02d.obj")
        self.assertEqual(sorted(n for n in os.listdir(self.dir) if n.startswith("f_")),
                         ["f_01.mtl", "f_01.obj", "f_02.glb", "f_02.mtl", "f_02.obj", "f_03.glb", "f_03.mtl",
                          "f_03.obj"])
        seat_sizes = []
        for name in ["f_02.glb", "f_03.glb"]:
            document, _ = read_gltf(self.path(name))
            seat_sizes.append(pose_numbers(document["scenes"][0]["extras"]["Tarvel pose"])[1][3])
        self.assertEqual(seat_sizes, [2.0, 3.0])

    def test_each_failure_is_one_line_with_its_status_and_no_file(self):
        os.mkdir(self.path("folder.mtl"))
        cases = [
            (["-o", "model.fbx"], 2, "-o model.fbx: the name must end in .png, .jpg, .jpeg, .glb, .gltf, .obj, .stl"),
            (["-o", "missing/model.glb"], 1, "missing/model.glb: "),
            (["-o", "folder.obj"], 1, "folder.mtl: "),
            (["no-such.glb", "-o", "model.stl"], 1, "no-such.glb: "),
        ]
        for args, status, start in cases:
            with self.subTest(args=args):
                before = sorted(os.listdir(self.dir))
                code, out, errors = render(*args, cwd=self.dir)
                self.assertEqual(code, status, errors)
                # A usage error is followed by the pointer to the help.
                self.assertEqual(errors.count("\n"), 2 if status == 2 else 1, errors)
                self.assertTrue(errors.startswith("tarvel-render: " + start), errors)
                self.assertEqual(sorted(os.listdir(self.dir)), before)


if __name__ == "__main__":
    unittest.main()
