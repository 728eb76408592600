"""The real tarvel-render writing a whole sequence as one animated glTF, played back here frame by frame against the
sequence's own files, and checked by the Khronos validator."""
import copy
import json
import math
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest

from render_tool import RENDER, render, stored_pose, write_pose
from test_mesh_export import VALIDATOR, node_matrix, product, read_gltf, world_positions

EXAMPLES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "examples")
KEYS = [os.path.join(EXAMPLES, name + ".pos") for name in ("side", "front", "high")]
FRAMES = 48
# Frames at and between the keys: the keys fall on frames 1, 24.5 and 48.
CHECKED_FRAMES = [1, 2, 13, 24, 25, 37, 47, 48]
# Every kind of change the examples make: placements (pupils, cranks, pedals, spokes), lengths (stem, fork, coil),
# the seat's vertex count, the wheel's size.
CHECKED_PARTS = ["seat", "right pupil", "coil", "upper rod", "fork", "tyre", "spoke 7", "left pedal", "right crank",
                 "track"]


def accessor_values(document, buffer, index):
    accessor = document["accessors"][index]
    view = document["bufferViews"][accessor["bufferView"]]
    count = accessor["count"] * {"SCALAR": 1, "VEC3": 3, "VEC4": 4}[accessor["type"]]
    kind = {5126: "f", 5125: "I", 5123: "H"}[accessor["componentType"]]
    return struct.unpack_from("<%d%s" % (count, kind), buffer, view["byteOffset"] + accessor.get("byteOffset", 0))


def posed_nodes(document, buffer, frame):
    """The nodes as the animation's key for frame (from 1) places them, each with its morph weights there."""
    nodes = copy.deepcopy(document["nodes"])
    animation = document["animations"][0]
    for channel in animation["channels"]:
        sampler = animation["samplers"][channel["sampler"]]
        keys = document["accessors"][sampler["input"]]["count"]
        values = accessor_values(document, buffer, sampler["output"])
        each = len(values) // keys
        node, path = channel["target"]["node"], channel["target"]["path"]
        nodes[node][path] = list(values[(frame - 1) * each:frame * each])
    return nodes


def played_positions(document, buffer, frame, name):
    """The world positions of the named part at the frame: its shown layout's mesh, morphed and placed."""
    nodes = posed_nodes(document, buffer, frame)
    names = [node["name"] for node in nodes]
    at = names.index(name)
    if "mesh" not in nodes[at]:
        shown = [i for i in nodes[at].get("children", [])
                 if names[i].startswith(name + " shape ") and nodes[i].get("scale", [1, 1, 1]) != [0, 0, 0]]
        assert len(shown) == 1, (name, frame, shown)
        at = shown[0]
    mesh = document["meshes"][nodes[at]["mesh"]]
    primitive = mesh["primitives"][0]
    points = list(accessor_values(document, buffer, primitive["attributes"]["POSITION"]))
    weights = nodes[at].get("weights", mesh.get("weights", []))
    for weight, target in zip(weights, primitive.get("targets", [])):
        for i, d in enumerate(accessor_values(document, buffer, target["POSITION"])):
            points[i] += weight * d
    parent = {child: i for i, node in enumerate(nodes) for child in node.get("children", [])}
    matrix, up = [[float(i == j) for j in range(4)] for i in range(4)], at
    while up is not None:
        matrix = product(node_matrix(nodes[up]), matrix)
        up = parent.get(up)
    return [tuple(sum(matrix[i][k] * p for k, p in enumerate(points[v * 3:v * 3 + 3])) + matrix[i][3]
                  for i in range(3)) for v in range(len(points) // 3)]


def farthest(points, others):
    """How far the point of points farthest from any of others is from its nearest (each axis apart)."""
    cells = {}
    for q in others:
        cells.setdefault(tuple(int(math.floor(c * 100)) for c in q), []).append(q)

    def nearest(p):
        home = [int(math.floor(c * 100)) for c in p]
        return min((max(abs(a - b) for a, b in zip(p, q))
                    for dx in (-1, 0, 1) for dy in (-1, 0, 1) for dz in (-1, 0, 1)
                    for q in cells.get((home[0] + dx, home[1] + dy, home[2] + dz), [])), default=1e9)
    return max(nearest(p) for p in points)


def world_matrix(nodes, name):
    names = [node["name"] for node in nodes]
    parent = {child: i for i, node in enumerate(nodes) for child in node.get("children", [])}
    matrix, up = [[float(i == j) for j in range(4)] for i in range(4)], names.index(name)
    while up is not None:
        matrix = product(node_matrix(nodes[up]), matrix)
        up = parent.get(up)
    return matrix


class AnimationTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-animation-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *args):
        status, out, errors = render(*args, cwd=self.dir, timeout=300)
        self.assertEqual((status, errors), (0, ""))
        return out

    def rigid_keys(self):
        """Three keys that move only the camera, the angle, the eyes, the unicycle and the light."""
        write_pose(self.path("r1.pos"), [0.3, 1.5708, -20.0, 0.0, 0.0, 0.0, 0.0], {2: 0.0})
        write_pose(self.path("r2.pos"), [0.2, 3.1416, -18.0, 0.0, 0.0, 0.5, 0.0],
                   {0: 0.8, 1: -0.5, 2: 200.0, 6: 1.0, 10: 2.0, 11: 3.0})
        write_pose(self.path("r3.pos"), [0.9, 4.4, -24.0, 0.3, 0.0, 0.0, 0.0], {2: 359.0, 8: -2.0, 12: 1.0})
        return ["r1.pos", "r2.pos", "r3.pos"]


class PlaybackTest(AnimationTestCase):
    def test_every_frame_plays_as_the_sequences_own_file_of_it(self):
        self.run_ok(*KEYS, "--frames", FRAMES, "--detail", "poor", "--fps", 30, "-o", "motion.glb")
        self.run_ok(*KEYS, "--frames", FRAMES, "--detail", "poor", "-o", "frame_%02d.glb")
        document, buffer = read_gltf(self.path("motion.glb"))
        animation = document["animations"][0]
        times = {sampler["input"] for sampler in animation["samplers"]}
        self.assertEqual(len(times), 1)
        self.assertEqual(list(accessor_values(document, buffer, times.pop())),
                         [struct.unpack("<f", struct.pack("<f", k / 30))[0] for k in range(FRAMES)])
        # The lights as the first frame has them: glTF animates no intensity.
        first, _ = read_gltf(self.path("frame_01.glb"))
        self.assertEqual(document["extensions"], first["extensions"])
        for frame in CHECKED_FRAMES:
            single, single_buffer = read_gltf(self.path("frame_%02d.glb" % frame))
            for name in CHECKED_PARTS:
                with self.subTest(frame=frame, part=name):
                    want = world_positions(single, single_buffer, name)
                    got = played_positions(document, buffer, frame, name)
                    self.assertLess(farthest(got, want), 2e-4)
                    self.assertLess(farthest(want, got), 2e-4)
            nodes = posed_nodes(document, buffer, frame)
            for name in ["camera", "point light", "directional light"]:
                with self.subTest(frame=frame, node=name):
                    got, want = world_matrix(nodes, name), world_matrix(single["nodes"], name)
                    self.assertLess(max(abs(a - b) for p, q in zip(got, want) for a, b in zip(p, q)), 1e-5)

    def test_the_file_is_a_pose_its_first_key_and_keeps_every_key(self):
        self.run_ok(*KEYS, "--frames", 5, "--detail", "poor", "-o", "motion.gltf")
        for index, key in enumerate(KEYS):
            self.run_ok(key, "-o", "key%d.png" % index)
        document, _ = read_gltf(self.path("motion.gltf"))
        extras = document["scenes"][document["scene"]]["extras"]
        self.assertEqual(extras["Tarvel key poses"], [stored_pose(self.path("key%d.png" % i)) for i in range(3)])
        self.run_ok("motion.gltf", "-o", "from-motion.png")
        with open(self.path("from-motion.png"), "rb") as a, open(self.path("key0.png"), "rb") as b:
            self.assertEqual(a.read(), b.read())


class RigidMotionTest(AnimationTestCase):
    def test_a_rigid_motion_writes_each_mesh_once_and_moves_its_nodes(self):
        keys = self.rigid_keys()
        self.run_ok(*keys, "--frames", FRAMES, "-o", "motion.glb")
        self.run_ok(keys[0], "-o", "single.glb")
        document, buffer = read_gltf(self.path("motion.glb"))
        single, _ = read_gltf(self.path("single.glb"))
        self.assertLessEqual(os.path.getsize(self.path("motion.glb")), 1.1 * os.path.getsize(self.path("single.glb")))
        self.assertEqual(len(document["meshes"]), len(single["meshes"]))
        self.assertFalse([m["name"] for m in document["meshes"] if "targets" in m["primitives"][0]])
        names = [node["name"] for node in document["nodes"]]
        animation = document["animations"][0]
        moved = {(names[c["target"]["node"]], c["target"]["path"]) for c in animation["channels"]}
        # The wheel's angle on the spokes' one node, the pedals' level-keeping on theirs.
        for channel in [("spokes", "rotation"), ("left pedal", "rotation"), ("right crank", "rotation"),
                        ("unicycle", "translation"), ("left pupil", "translation"), ("camera", "rotation"),
                        ("point light", "translation")]:
            self.assertIn(channel, moved)
        self.assertFalse([name for name, _ in moved if name.startswith("spoke ") or name == "tyre"])
        self.assertEqual({s["interpolation"] for s in animation["samplers"]}, {"LINEAR"})
        for sampler in animation["samplers"]:
            self.assertEqual(document["accessors"][sampler["output"]]["count"], FRAMES)


class CheckedElsewhereTest(AnimationTestCase):
    def test_the_validator_finds_nothing_wrong_in_animated_files(self):
        self.assertTrue(VALIDATOR, "TARVEL_GLTF_VALIDATOR names the validator's script")
        rigid = self.rigid_keys()
        self.run_ok(*rigid, "--frames", 12, "-o", "rigid.glb")
        self.run_ok(*rigid, "--frames", 12, "--detail", "low", "-o", "rigid.gltf")
        self.run_ok(*KEYS, "--frames", 24, "-o", "shapes.glb")
        # Every control that changes a shape at once, to its far end, and a wheel beyond single precision.
        write_pose(self.path("far.pos"), [0.2, 3.0, -30.0, 0.0, 0.0, 0.0, 0.0], {3: 5.0, 4: 5.0, 5: 1.0, 9: 5.0, 13: 2.0})
        write_pose(self.path("huge.pos"), [0.2, 3.0, -30.0, 0.0, 0.0, 0.0, 0.0], {9: 1e30})
        self.run_ok(KEYS[0], "far.pos", "huge.pos", "--frames", 9, "--detail", "poor", "-o", "far.glb")
        names = ["rigid.glb", "rigid.gltf", "shapes.glb", "far.glb"]
        out = subprocess.run(["node", VALIDATOR, *names], cwd=self.dir, capture_output=True, text=True, timeout=300)
        reports = [json.loads(line) for line in out.stdout.splitlines()]
        self.assertEqual([r["file"] for r in reports], names, out.stderr)
        for report in reports:
            with self.subTest(report["file"]):
                # Nothing at all: no hint or information either.
                self.assertEqual((report["errors"], report["warnings"], report["infos"], report["hints"]),
                                 (0, 0, 0, 0), report["messages"])
        self.assertEqual(out.returncode, 0)


class CommandLineTest(AnimationTestCase):
    def test_what_an_animated_file_refuses_and_what_stays_as_it_was(self):
        usage = "\nTry 'tarvel-render --help' for more information.\n"
        cases = [
            ([*KEYS, "--frames", 8, "--range", "2:4", "-o", "motion.glb"],
             "tarvel-render: --range 2:4: motion.glb holds the whole sequence as one animation; for a file a frame, "
             "and slices of them, give -o a frame number, such as NAME_%04d.glb" + usage),
            ([*KEYS, "--frames", 8, "--fps", 30, "-o", "f_%02d.png"],
             "tarvel-render: --fps needs a video (-o NAME.mp4, NAME.webm or NAME.gif) or an animated glTF (-o NAME.glb "
             "or NAME.gltf with --frames)" + usage),
            ([*KEYS, "--fps", 30, "-o", "motion.glb"],
             "tarvel-render: --fps needs a video (-o NAME.mp4, NAME.webm or NAME.gif) or an animated glTF (-o NAME.glb "
             "or NAME.gltf with --frames)" + usage),
            ([*KEYS, "--frames", 8, "-o", "motion.obj"],
             "tarvel-render: -o motion.obj: a sequence needs a frame number in the name, such as out_%04d.png" + usage),
        ]
        for args, message in cases:
            with self.subTest(args=args[3:]):
                self.assertEqual(render(*args, cwd=self.dir), (2, "", message))
                self.assertEqual(os.listdir(self.dir), [])
        # A frame number still gives a file a frame, and a slice of them.
        self.run_ok(*KEYS, "--frames", 8, "--range", "7:8", "-o", "f_%d.glb")
        self.assertEqual(sorted(os.listdir(self.dir)), ["f_7.glb", "f_8.glb"])

    def test_an_interrupt_or_a_lost_rendering_process_leaves_no_animation(self):
        keys = self.rigid_keys()
        for case in ["interrupt", "lost"]:
            with self.subTest(case):
                process = subprocess.Popen([RENDER, *keys, "--frames", "100000", "--detail", "poor", "--ray",
                                            "s_%d.ray", "-o", "motion.glb"], cwd=self.dir, stderr=subprocess.PIPE,
                                           text=True)
                # Capturing: the scene file of a frame past the first is there.
                deadline = time.monotonic() + 60
                while not os.path.exists(self.path("s_3.ray")) and time.monotonic() < deadline:
                    self.assertIsNone(process.poll())
                    time.sleep(0.02)
                if case == "interrupt":
                    process.send_signal(signal.SIGINT)
                    want = (-signal.SIGINT, "")
                else:
                    with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
                        os.kill(int(f.read().split()[0]), signal.SIGKILL)
                    want = (1, "tarvel-render: the rendering process was killed by signal 9 (Killed); motion.glb "
                               "was not written\n")
                self.assertEqual((process.wait(timeout=30), process.stderr.read()), want)
                process.stderr.close()
                self.assertEqual([n for n in os.listdir(self.dir) if not n.endswith((".ray", ".pos"))], [])
                for name in os.listdir(self.dir):
                    if name.endswith(".ray"):
                        os.unlink(self.path(name))

if __name__ == "__main__":
    unittest.main()
