"""The real tarvel-render on real files, without any display: sequences, slices, options, failures, Ctrl-C."""
import errno
import fcntl
import math
import os
import pty
import re
import resource
import shlex
import struct
import termios
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from hostile_inputs import sanitizer_build
from modeler import Image, wait_for
from render_tool import RENDER, png_chunks, pose_numbers, render, stored_pose, write_pose

WARNING = "Warning: Ray file may render differently.\n"
START_CAMERA = [0.2, math.pi, -20.0, 0.0, 0.0, 0.0, 0.0]
ROTATION_ANGLE, SEAT_SIZE, WHEEL_DIAMETER = 2, 3, 9


def short_way(a, b, t):
    """The angle t of the way from a to b, turning less than half a turn."""
    delta = (b - a + math.pi) % (2 * math.pi) - math.pi
    return a + delta * t


class ToolTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-render-")
        self.addCleanup(shutil.rmtree, self.dir, True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def run_ok(self, *args, input=b""):
        status, out, errors = render(*args, cwd=self.dir, input=input)
        # The modeler's warning, once for all the scene files of a run.
        self.assertEqual((status, errors), (0, WARNING if "--ray" in args else ""))
        return out

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def files(self, folder=None):
        return sorted(os.listdir(folder or self.dir))


class SequenceTest(ToolTestCase):
    # Across the back of the orbit: azimuth and elevation turn the short way, through pi and through 2 pi;
    # the crank turns the short way through 0 degrees.
    A_CAMERA = [6.0, 3.0, -18.0, 0.0, 0.0, 1.0, 0.0]
    B_CAMERA = [0.4, -3.0, -22.0, 0.2, 1.0, 0.0, -1.0]
    A_CONTROLS = {ROTATION_ANGLE: 350.0, SEAT_SIZE: 1.0}
    B_CONTROLS = {ROTATION_ANGLE: 10.0, SEAT_SIZE: 3.0}

    def setUp(self):
        super().setUp()
        write_pose(self.path("a.pos"), self.A_CAMERA, self.A_CONTROLS)
        write_pose(self.path("b.pos"), self.B_CAMERA, self.B_CONTROLS)

    def test_three_frames_store_the_key_poses_and_the_pose_halfway(self):
        self.run_ok("a.pos", "b.pos", "--frames", "3", "-o", "f_%02d.png", "--ray", "f_%02d.ray")
        self.assertEqual(self.files(), ["a.pos", "b.pos", "f_01.png", "f_01.ray", "f_02.png", "f_02.ray",
                                        "f_03.png", "f_03.ray"])
        first, _ = pose_numbers(stored_pose(self.path("f_01.png")))
        last, last_controls = pose_numbers(stored_pose(self.path("f_03.png")))
        self.assertEqual(first, self.A_CAMERA)
        self.assertEqual(last, self.B_CAMERA)
        self.assertEqual((last_controls[ROTATION_ANGLE], last_controls[SEAT_SIZE]), (10.0, 3.0))

        camera, controls = pose_numbers(stored_pose(self.path("f_02.png")))
        a, b = self.A_CAMERA, self.B_CAMERA
        expected = [short_way(a[0], b[0], 0.5), short_way(a[1], b[1], 0.5), -20.0, 0.1, 0.5, 0.5, -0.5]
        for got, want in zip(camera, expected):
            self.assertAlmostEqual(got, want, places=5)
        self.assertGreater(camera[0], 2 * math.pi, "the elevation goes on past a full turn, as the camera's does")
        self.assertAlmostEqual(controls[ROTATION_ANGLE], 0.0, places=5)
        self.assertAlmostEqual(controls[SEAT_SIZE], 2.0, places=5)
        self.assertAlmostEqual(controls[WHEEL_DIAMETER], 1.0, places=5)  # in neither file: its start value

        # The halfway picture and scene differ from both ends.
        self.assertNotEqual(self.read("f_02.ray"), self.read("f_01.ray"))
        self.assertNotEqual(self.read("f_02.ray"), self.read("f_03.ray"))

    def test_two_slices_give_the_files_of_the_whole_run(self):
        whole, sliced = self.path("whole"), self.path("sliced")
        os.mkdir(whole)
        os.mkdir(sliced)
        sequence = ["a.pos", "b.pos", "--frames", "5", "--size", "64x48"]
        self.run_ok(*sequence, "-j", "3", "-o", "whole/%d.png", "--ray", "whole/%d.ray")
        self.run_ok(*sequence, "-j", "1", "--range", "4:5", "-o", "sliced/%d.png", "--ray", "sliced/%d.ray")
        self.assertEqual(self.files(sliced), ["4.png", "4.ray", "5.png", "5.ray"])
        self.run_ok(*sequence, "--range", "1:3", "-o", "sliced/%d.png", "--ray", "sliced/%d.ray")
        self.assertEqual(self.files(whole), self.files(sliced))
        self.assertEqual(len(self.files(whole)), 10)
        for name in self.files(whole):
            with self.subTest(name=name):
                self.assertEqual(self.read("whole/" + name), self.read("sliced/" + name))

    def test_gnu_parallel_splits_a_sequence_as_the_readme_shows(self):
        """The README's command, smaller: slices run side by side by GNU parallel, each with one job."""
        os.mkdir(self.path("whole"))
        os.mkdir(self.path("split"))
        sequence = [RENDER, "a.pos", "b.pos", "--frames", "7", "--size", "96x72"]
        self.run_ok(*sequence[1:], "-o", "whole/frame_%04d.png")
        result = subprocess.run(["parallel", *sequence, "-o", "split/frame_%04d.png", "-j", "1", "--range", "{}",
                                 ":::", "1:3", "4:6", "7:7"], cwd=self.dir, capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        self.assertEqual(self.files(self.path("split")), ["frame_%04d.png" % n for n in range(1, 8)])
        for name in self.files(self.path("whole")):
            self.assertEqual(self.read("split/" + name), self.read("whole/" + name), name)


class OptionsTest(ToolTestCase):
    def test_a_control_set_by_label_in_any_case_or_by_index_is_the_pose_file_value(self):
        write_pose(self.path("big.pos"), START_CAMERA, {WHEEL_DIAMETER: 1.0, SEAT_SIZE: 4.0})
        self.run_ok("big.pos", "--set", "wHEEL dIAMETER=2.5", "-o", "label.png")
        self.run_ok("big.pos", "--set", "9=2.5", "-o", "index.png")
        self.run_ok("big.pos", "-o", "file.png")
        self.assertEqual(self.read("label.png"), self.read("index.png"))
        self.assertNotEqual(self.read("label.png"), self.read("file.png"))
        _, controls = pose_numbers(stored_pose(self.path("label.png")))
        self.assertEqual((controls[WHEEL_DIAMETER], controls[SEAT_SIZE]), (2.5, 4.0))

    def test_a_picture_gives_back_its_pose_in_either_format(self):
        write_pose(self.path("pose.pos"), [0.4, 2.0, -15.0, 0.3, 0.5, 0.0, 0.0], {SEAT_SIZE: 2.5})
        self.run_ok("pose.pos", "-o", "from_file.png", "--ray", "from_file.ray")
        for picture in ("pose.png", "pose.jpg"):
            with self.subTest(picture=picture):
                self.run_ok("pose.pos", "-o", picture)
                self.run_ok(picture, "-o", "again.png", "--ray", "again.ray")
                self.assertEqual(self.read("again.ray"), self.read("from_file.ray"))
                self.assertEqual(self.read("again.png"), self.read("from_file.png"))

    def test_size_jpeg_and_transparent_background(self):
        self.run_ok("--size", "1x1", "-o", "dot.PNG")
        self.assertEqual((Image.load(self.path("dot.PNG")).width, Image.load(self.path("dot.PNG")).height), (1, 1))
        self.run_ok("--size", "321x123", "-o", "wide.JPEG", "--jpeg-quality", "40")
        self.assertEqual(self.read("wide.JPEG")[:2], b"\xff\xd8")
        self.assertEqual(Image.load(self.path("wide.JPEG")).width, 321)

        self.run_ok("--transparent", "-o", "clear.png")
        header = png_chunks(self.read("clear.png"))[0][1]
        self.assertEqual(header[9], 6, "RGBA colour type")
        alpha = subprocess.run(["convert", self.path("clear.png"), "-alpha", "extract", "-depth", "8", "ppm:-"],
                               check=True, capture_output=True).stdout
        alpha = Image.from_ppm(alpha)
        opaque = alpha.count_where(lambda r, g, b: r == 255)
        clear = alpha.count_where(lambda r, g, b: r == 0)
        self.assertEqual(opaque + clear, 340 * 296, "only fully opaque or fully clear pixels")
        self.assertEqual(alpha.pixel(0, 0), (0, 0, 0))
        self.assertGreater(opaque, 340 * 296 // 10)
        # The model's colours are those of the opaque picture.
        solid = Image.load(self.path("clear.png"))
        self.run_ok("-o", "solid.png")
        self.assertEqual(solid.differing_pixels(Image.load(self.path("solid.png")), 0), 0)

    def test_a_pose_written_as_a_position_file_is_the_modelers_text_and_reads_back(self):
        write_pose(self.path("start.pos"), START_CAMERA, {SEAT_SIZE: 4.0})
        self.run_ok("start.pos", "--set", "wheel diameter=2.5", "-o", "pose.pos")
        starts = [0, 0, 0, 4.0, 1, 0.5, 0, 0, 0, 2.5, 0, 0, 0, 1]
        expected = " ".join("%f" % v for v in START_CAMERA) + "\n" + "".join(
            "%d %f\n" % (i, v) for i, v in enumerate(starts))
        self.assertEqual(self.read("pose.pos").decode(), expected)
        self.run_ok("pose.pos", "-o", "again.png")
        self.run_ok("start.pos", "--set", "9=2.5", "-o", "direct.png")
        self.assertEqual(self.read("again.png"), self.read("direct.png"))

    def test_a_pose_from_standard_input_as_text_or_as_a_picture(self):
        write_pose(self.path("pose.pos"), [0.4, 2.0, -15.0, 0.3, 0.5, 0.0, 0.0], {SEAT_SIZE: 2.5})
        self.run_ok("pose.pos", "-o", "file.png", "--ray", "file.ray")
        for source in ("pose.pos", "file.png"):
            with self.subTest(source=source):
                self.run_ok("-", "-o", "piped.png", "--ray", "piped.ray", input=self.read(source))
                self.assertEqual(self.read("piped.png"), self.read("file.png"))
                self.assertEqual(self.read("piped.ray"), self.read("file.ray"))

    def test_list_controls_help_and_version(self):
        rows = self.run_ok("--list-controls").splitlines()
        self.assertEqual(len(rows), 15)
        self.assertEqual(rows[1 + SEAT_SIZE].split(), ["3", "Seat", "Size", "1", "5", "0.1", "1"])
        self.assertEqual(rows[1 + ROTATION_ANGLE].split(), ["2", "Rotation", "Angle", "0", "360", "0.1", "0"])
        usage = self.run_ok("--help")
        self.assertIn("--range FIRST:LAST", usage)
        self.assertLess(max(len(line) for line in usage.splitlines()), 80, "the help fits a terminal of 80")
        self.assertRegex(self.run_ok("--version"), r"^tarvel-render \d+\.\d+\.\d+\n$")
        # The help wins, whatever comes with it and in whichever order.
        for args in (["--help", "--version"], ["--version", "--list-controls", "-h"]):
            self.assertEqual(self.run_ok(*args), usage, args)


class FailureTest(ToolTestCase):
    def setUp(self):
        super().setUp()
        write_pose(self.path("a.pos"), START_CAMERA, {})
        write_pose(self.path("b.pos"), START_CAMERA, {SEAT_SIZE: 2.0})
        os.mkdir(self.path("folder"))
        Image(2, 2, bytes(12)).save_png(self.path("plain.png"))   # a real picture without a pose
        os.symlink("/dev/full", self.path("full.png"))
        with open(self.path("words.pos"), "w") as words:
            words.write("seat size 2\n")   # not even the camera's first number

    CASES = [
        # arguments, exit status, what the line names, and a word of the reason
        (["-o", "x.png", "--bogus"], 2, "--bogus", "unknown"),
        (["-o", "x.tiff"], 2, "x.tiff", ".png"),
        (["-o", "x.png", "--t"], 2, "--t", "ambiguous"),
        (["a.pos"], 2, "-o", "nothing to write"),
        (["-o", "x.png", "--set", "Nose Length=1"], 2, "Nose Length", "no control"),
        (["-o", "x.png", "--set", "seat size=9"], 2, "seat size=9", "outside"),
        (["-o", "x.png", "--set", "14=1"], 2, "14=1", "no control"),
        (["-o", "x.png", "--size", "0x5"], 2, "--size 0x5", "at least 1"),
        (["-o", "x.png", "--size", "20000x10"], 2, "--size 20000x10", "larger than"),
        (["-o", "x.png", "--mode", "shiny"], 2, "--mode shiny", "normal"),
        (["-o", "x.jpg", "--jpeg-quality", "101"], 2, "--jpeg-quality 101", "1 to 100"),
        (["-o", "x.jpg", "--transparent"], 2, "--transparent", "PNG"),
        (["a.pos", "b.pos", "-o", "x.png"], 2, "--frames", "key poses"),
        (["a.pos", "b.pos", "--frames", "4", "-o", "x.png"], 2, "x.png", "frame number"),
        (["a.pos", "b.pos", "--frames", "4", "-o", "x%d%d.png"], 2, "x%d%d.png", "only one"),
        (["a.pos", "b.pos", "--frames", "4", "--range", "3:5", "-o", "%d.png"], 2, "--range 3:5", "1 to 4"),
        (["-o", "x.png", "--range", "1:1"], 2, "--range", "--frames"),
        (["-o", "x.png", "-j", "0"], 2, "-j 0", "at least 1"),
        (["missing.pos", "-o", "x.png"], 1, "missing.pos", "No such file"),
        (["folder", "-o", "x.png"], 1, "folder", "directory"),
        (["plain.png", "-o", "x.png"], 1, "no pose stored in plain.png", ""),
        (["words.pos", "-o", "x.png"], 1, "words.pos", "not a position file"),
        (["-o", "nowhere/x.png"], 1, "nowhere/x.png", ""),
        (["--ray", "nowhere/x.ray"], 1, "nowhere/x.ray", ""),
        (["--ray", "folder"], 1, "folder", "directory"),
        (["--ray", "x.ray", "--size", "20000x1"], 2, "--size 20000x1", "larger than"),
        (["-", "-o", "x.png"], 1, "standard input", "not a position file"),   # empty
        (["-o", "full.png"], 1, "full.png", "No space"),
    ]

    def test_each_failure_is_one_line_with_its_status_and_no_file(self):
        before = self.files()
        for args, status, named, reason in self.CASES:
            with self.subTest(args=args):
                got, out, errors = render(*args, cwd=self.dir)
                self.assertEqual(got, status, errors)
                self.assertEqual(out, "")
                # No warning about scene files that were not written; a usage error points to the help.
                lines = errors.splitlines()
                self.assertEqual(len(lines), 2 if status == 2 else 1, errors)
                self.assertTrue(lines[0].startswith("tarvel-render: "), lines[0])
                self.assertIn(named, lines[0])
                self.assertIn(reason, lines[0])
                if status == 2:
                    self.assertEqual(lines[1], "Try 'tarvel-render --help' for more information.")
                self.assertEqual(self.files(), before)
        self.assertTrue(os.path.islink(self.path("full.png")))

    def test_a_write_error_on_standard_output_is_a_failure(self):
        for args in (["--help"], ["--version"], ["--list-controls"]):
            with self.subTest(args=args), open("/dev/full", "w") as full:
                result = subprocess.run([RENDER, *args], stdout=full, stderr=subprocess.PIPE, text=True)
                self.assertEqual((result.returncode, result.stderr),
                                 (1, "tarvel-render: standard output: No space left on device\n"))


class InterruptTest(ToolTestCase):
    def start_long_sequence(self, **popen):
        write_pose(self.path("a.pos"), START_CAMERA, {})
        write_pose(self.path("b.pos"), [0.6, 1.0, -25.0, 0.0, 0.0, 0.0, 0.0], {ROTATION_ANGLE: 180.0})
        return subprocess.Popen([RENDER, "a.pos", "b.pos", "--frames", "400", "--size", "1280x720", "-j", "2",
                                 "-o", "f_%03d.png"], cwd=self.dir, start_new_session=True, **popen)

    def pictures(self):
        return [name for name in self.files() if name.endswith(".png")]

    def test_ctrl_c_stops_every_process_and_leaves_only_whole_files(self):
        process = self.start_long_sequence(stderr=subprocess.PIPE)
        wait_for(lambda: len(self.pictures()) >= 3, timeout=60, what="the first frames")
        # Ctrl-C reaches the whole foreground process group: the tool and its workers.
        os.killpg(process.pid, signal.SIGINT)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGINT, errors)
        self.assertEqual(errors, b"")
        with self.assertRaises(ProcessLookupError):
            os.killpg(process.pid, 0)
        done = self.pictures()
        self.assertLess(len(done), 400)
        self.assertEqual(self.files(), sorted(["a.pos", "b.pos"] + done), "a temporary file was left")
        for name in done:
            self.assertEqual(png_chunks(self.read(name))[-1][0], b"IEND", name)


def children(pid):
    """The tool's worker processes."""
    try:
        with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
            return [int(child) for child in f.read().split()]
    except OSError:
        return []


def kill_session(session):
    try:
        os.killpg(session, signal.SIGKILL)
    except ProcessLookupError:
        pass


def frames_named(line):
    """The frame numbers of "frames 3, 7-9 were not written"."""
    listed = re.search(r"frames? ([\d, -]+) (?:was|were) not written$", line).group(1)
    numbers = set()
    for part in listed.split(", "):
        first, _, last = part.partition("-")
        numbers.update(range(int(first), int(last or first) + 1))
    return numbers


class WorkerTest(ToolTestCase):
    """Every worker's end is seen: killed from outside, stopped, failing, or never able to start."""
    FRAMES = 300

    def setUp(self):
        super().setUp()
        write_pose(self.path("a.pos"), START_CAMERA, {})
        write_pose(self.path("b.pos"), [0.6, 1.0, -25.0, 0.0, 0.0, 0.0, 0.0], {ROTATION_ANGLE: 180.0})

    def start(self, *options, **popen):
        popen.setdefault("stderr", subprocess.PIPE)
        return self.started([RENDER, "a.pos", "b.pos", "--frames", str(self.FRAMES), "-o", "f_%03d.png", *options],
                            **popen)

    def started(self, command, **popen):
        """The process, in a session of its own that is killed whole after the test, whatever it left."""
        process = subprocess.Popen(command, cwd=self.dir, start_new_session=True, **popen)
        self.addCleanup(process.wait, 10)
        self.addCleanup(kill_session, process.pid)
        return process

    def pictures(self):
        return [name for name in self.files() if name.endswith(".png") and os.path.isfile(self.path(name))]

    def assert_run_gone(self, process):
        """No process of the run is left the moment the tool has ended, and no hidden temporary file."""
        with self.assertRaises(ProcessLookupError):
            os.killpg(process.pid, 0)
        self.assertEqual([name for name in os.listdir(self.dir) if name.startswith(".")], [])
        for name in self.pictures():
            if os.path.isfile(self.path(name)):
                self.assertEqual(png_chunks(self.read(name))[-1][0], b"IEND", name)

    def test_a_worker_killed_by_a_signal_is_named_with_the_frames_it_did_not_write(self):
        process = self.start("--size", "320x240", "-j", "3")
        wait_for(lambda: len(self.pictures()) >= 3, timeout=60, what="the first frames")
        victim = wait_for(lambda: children(process.pid), what="the workers")[0]
        os.kill(victim, signal.SIGKILL)
        _, errors = process.communicate(timeout=120)
        self.assertEqual(process.returncode, 1, errors)
        lines = errors.decode().splitlines()
        self.assertEqual(len(lines), 1, errors)
        self.assertRegex(lines[0], r"^tarvel-render: a rendering process was killed by signal 9 \(Killed\); ")
        missing = {n for n in range(1, self.FRAMES + 1) if "f_%03d.png" % n not in self.pictures()}
        named = frames_named(lines[0])
        # The others went on; the frames in hand when the worker died are named, but not one it had put in
        # place and not yet reported.
        self.assertEqual(named, missing, lines[0])
        self.assert_run_gone(process)

    def test_a_worker_lost_in_a_video_run_stops_it_names_the_frame_and_keeps_the_old_file(self):
        for video in ("v.mp4", "v.webm", "v.gif"):
            with self.subTest(video=video):
                with open(self.path(video), "wb") as f:
                    f.write(b"the video of an earlier run")
                # Frames enough that the run is still going when the worker is killed, even on a busy machine;
                # it stops there.
                process = self.started([RENDER, "a.pos", "b.pos", "--frames", "20000", "--size", "320x240",
                                        "-j", "3", "--timings", "-o", video], stderr=subprocess.PIPE)
                # --timings prints a line for each frame that reached the encoder.
                os.set_blocking(process.stderr.fileno(), False)
                errors = bytearray()

                def frames_encoded():
                    errors.extend(process.stderr.read() or b"")
                    return b"\nframe " in b"\n" + errors
                wait_for(frames_encoded, timeout=60, what="the first frames")
                os.kill(wait_for(lambda: children(process.pid), what="the workers")[0], signal.SIGKILL)
                os.set_blocking(process.stderr.fileno(), True)
                errors.extend(process.communicate(timeout=60)[1])
                self.assertEqual(process.returncode, 1, errors)
                told = [line for line in errors.decode().splitlines() if line.startswith("tarvel-render:")]
                self.assertEqual(len(told), 1, errors)
                self.assertRegex(told[0], r"^tarvel-render: a rendering process was killed by signal 9 \(Killed\) "
                                 r"while it drew frame \d+; %s was not written$" % re.escape(video))
                self.assertEqual(self.read(video), b"the video of an earlier run")
                self.assert_run_gone(process)

    def test_sigterm_to_the_tool_alone_ends_every_worker_even_one_that_does_not_answer(self):
        process = self.start("--size", "640x480", "-j", "3")
        wait_for(lambda: len(self.pictures()) >= 3, timeout=60, what="the first frames")
        stuck = wait_for(lambda: children(process.pid), what="the workers")[0]
        os.kill(stuck, signal.SIGSTOP)  # as a worker caught inside the driver
        os.kill(process.pid, signal.SIGTERM)
        _, errors = process.communicate(timeout=30)
        self.assertEqual(process.returncode, -signal.SIGTERM, errors)
        self.assertEqual(errors, b"")
        self.assertLess(len(self.pictures()), self.FRAMES)
        self.assert_run_gone(process)

    def test_a_worker_stuck_in_a_save_is_killed_and_its_temporary_file_removed(self):
        env = dict(os.environ, LD_PRELOAD=os.environ["TARVEL_STALLING_FSYNC"],
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        # An OBJ's material library is saved first, beside it, so that is where the worker is caught.
        for output in ("x.png", "x.obj"):
            with self.subTest(output=output):
                process = self.started([RENDER, "-o", output], stderr=subprocess.PIPE, env=env)
                wait_for(lambda: [name for name in os.listdir(self.dir) if name.startswith(".")], timeout=60,
                         what="the save's temporary file")
                os.kill(process.pid, signal.SIGINT)
                _, errors = process.communicate(timeout=30)
                self.assertEqual(process.returncode, -signal.SIGINT, errors)
                self.assertEqual(self.files(), ["a.pos", "b.pos"])
                self.assert_run_gone(process)

    def test_a_failing_frame_stops_every_worker(self):
        os.mkdir(self.path("f_040.png"))
        process = self.start("--size", "320x240", "-j", "3")
        _, errors = process.communicate(timeout=120)
        self.assertEqual((process.returncode, errors.decode()), (1, "tarvel-render: f_040.png: Is a directory\n"))
        self.assert_run_gone(process)
        self.assertLess(len(self.pictures()), self.FRAMES - 100, "the other workers went on")

    def test_the_first_failure_is_told_when_another_worker_fails_after_it(self):
        """Two workers fail in turn: the line is the first one's reason, not the one that came after it."""
        answers = self.path("answers")
        os.mkfifo(answers)
        answer = os.open(answers, os.O_RDWR)  # held open, so that a save's sync waits for a byte and not an opener
        self.addCleanup(os.close, answer)
        env = dict(os.environ, LD_PRELOAD=os.environ["TARVEL_ANSWERED_FSYNC"], TARVEL_FSYNC_ANSWERS=answers,
                   ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0")
        process = self.start("--size", "160x120", "-j", "2", env=env)
        # Each worker holds a frame in the middle of its save, waiting for its sync's answer.
        wait_for(lambda: len([name for name in os.listdir(self.dir) if name.startswith(".tarvel-")]) == 2,
                 timeout=60, what="both workers' saves")
        workers = set(children(process.pid))
        self.assertEqual(len(workers), 2)
        os.write(answer, bytes([errno.ENOSPC]))
        # The worker that took the answer reports its failure and ends; only then does the other one fail.
        wait_for(lambda: len(workers & set(children(process.pid))) == 1, timeout=30, what="the first worker's end")
        os.write(answer, bytes([errno.EIO]))
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, 1, errors)
        self.assertRegex(errors.decode(), r"^tarvel-render: f_00[12]\.png: No space left on device\n$")
        self.assert_run_gone(process)

    def test_a_default_run_starts_one_worker_per_core_of_its_affinity(self):
        cores = sorted(os.sched_getaffinity(0))[:3]
        for usable in ({cores[0]}, set(cores)):
            with self.subTest(cores=usable):
                process = self.start("--size", "320x240", "--range", "1:60",
                                     preexec_fn=lambda: os.sched_setaffinity(0, usable))
                most = 0
                while process.poll() is None:
                    most = max(most, len(children(process.pid)))
                    time.sleep(0.005)
                self.assertEqual(process.returncode, 0, process.stderr.read())
                self.assertEqual(most, len(usable))
                process.stderr.close()
                for name in self.pictures():
                    os.unlink(self.path(name))

    def cgroup_quota_command(self, cores):
        """A command line that runs the rest of it with a cgroup CPU quota of that many cores: in a user and mount
        namespace of its own, a folder with the quota's files (cgroup v2's and v1's) is mounted over every cgroup
        hierarchy the tool reads the CPU controller from, so the tool reads the quota where the kernel keeps it."""
        quota = self.path("cgroup")
        os.mkdir(quota)
        for name, text in (("cpu.max", "%d 100000" % (cores * 100000)), ("cpu.cfs_quota_us", str(cores * 100000)),
                           ("cpu.cfs_period_us", "100000")):
            with open(os.path.join(quota, name), "w") as f:
                f.write(text + "\n")
        mounts = []
        with open("/proc/self/mountinfo") as f:
            for line in f:
                fields = line.split()
                kind, options = fields[fields.index("-") + 1], fields[fields.index("-") + 3]
                if kind == "cgroup2" or (kind == "cgroup" and "cpu" in options.split(",")):
                    mounts.append(fields[4])
        self.assertTrue(mounts, "no cgroup hierarchy holds the CPU controller")
        script = " && ".join('mount --bind "$0" %s' % shlex.quote(mount) for mount in mounts) + ' && exec "$@"'
        probe = subprocess.run(["unshare", "-Urm", "sh", "-c", script, quota, "true"], capture_output=True, text=True)
        if probe.returncode != 0:
            if os.environ.get("CI"):
                self.fail("no user and mount namespace for the quota: " + probe.stderr)
            self.skipTest("no user and mount namespace for the quota: " + probe.stderr)
        return ["unshare", "-Urm", "sh", "-c", script, quota]

    def test_a_default_run_starts_one_worker_per_core_of_its_cgroup_cpu_quota(self):
        cores = sorted(os.sched_getaffinity(0))[:3]
        if len(cores) < 2:
            self.skipTest("a quota below the affinity needs two processors")
        command = self.cgroup_quota_command(len(cores) - 1)
        process = self.started(command + [RENDER, "a.pos", "b.pos", "--frames", str(self.FRAMES), "-o", "f_%03d.png",
                                          "--size", "160x120"],
                               stderr=subprocess.PIPE, preexec_fn=lambda: os.sched_setaffinity(0, cores))
        # Every worker starts before any frame is written.
        wait_for(lambda: self.pictures(), timeout=60, what="the first frame")
        workers = children(process.pid)
        os.kill(process.pid, signal.SIGINT)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGINT, errors)
        self.assertEqual(len(workers), len(cores) - 1)

    def test_a_worker_runs_no_more_threads_than_the_process_limit_is_checked_for(self):
        """The threads a rendering process runs, Mesa's and the tool's own, stay within the count that the check
        against the per-user process limit asks room for, whatever processors the affinity leaves."""
        def refused():
            if os.getuid() == 0:  # root is not held to the limit: a user of its own, with no process yet
                os.setgid(64000 + os.getpid() % 1000)
                os.setuid(64000 + os.getpid() % 1000)
            os.sched_setaffinity(0, usable)
            resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))

        os.chmod(self.dir, 0o777)
        env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        env.pop("LP_NUM_THREADS", None)
        cores = sorted(os.sched_getaffinity(0))
        for usable in ({cores[0]}, set(cores[:4])):
            with self.subTest(cores=usable):
                process = self.start("-j", "1", preexec_fn=refused, env=env)
                _, errors = process.communicate(timeout=30)
                counted = re.search(r"needs about (\d+) threads", errors.decode())
                self.assertIsNotNone(counted, errors)
                process = self.start("-j", "1", "--size", "160x120", env=env,
                                     preexec_fn=lambda: os.sched_setaffinity(0, usable))
                # Mesa's threads start with the first frame drawn, the encoder's with the process.
                wait_for(lambda: self.pictures(), timeout=60, what="the first frame")
                worker = children(process.pid)[0]
                with open("/proc/%d/status" % worker) as f:
                    threads = int(re.search(r"^Threads:\s+(\d+)$", f.read(), re.M).group(1))
                os.kill(process.pid, signal.SIGINT)
                process.communicate(timeout=60)
                for name in self.pictures():
                    os.unlink(self.path(name))
                self.assertLessEqual(threads, int(counted.group(1)))

    def test_a_process_limit_too_low_for_the_renderers_threads_is_one_line_at_the_start(self):
        os.chmod(self.dir, 0o777)

        def limited():
            if os.getuid() == 0:  # root is not held to the limit: a user of its own, with no process yet
                os.setgid(64000 + os.getpid() % 1000)
                os.setuid(64000 + os.getpid() % 1000)
            resource.setrlimit(resource.RLIMIT_NPROC, (0, 0))

        for jobs, start in ((None, "a rendering process needs"), ("4", "-j 4: 4 rendering processes need")):
            with self.subTest(jobs=jobs):
                options = ["-j", jobs] if jobs else []
                # LeakSanitizer, where the tool is built with it, needs a thread of its own at the end.
                env = dict(os.environ, ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
                process = self.start(*options, preexec_fn=limited, env=env)
                _, errors = process.communicate(timeout=30)
                self.assertEqual(process.returncode, 1, errors)
                self.assertRegex(errors.decode(), r"^tarvel-render: %s about [\d,]+ threads, but the per-user "
                                 r"process limit \(RLIMIT_NPROC, 0\) leaves room for 0\n$" % re.escape(start))
                self.assertEqual(self.pictures(), [])

    def test_the_progress_bar_fits_the_terminal_and_follows_a_resize(self):
        leader, follower = pty.openpty()

        def resize(columns):
            fcntl.ioctl(leader, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))

        def updates_until(count, deadline):
            shown = b""
            while shown.count(b"\r") < count and time.monotonic() < deadline:
                shown += os.read(leader, 4096)
            return [u.replace(b"\x1b[K", b"").decode() for u in shown.split(b"\r")[1:-1]]

        resize(60)
        process = self.start("--size", "320x240", "-j", "2", stderr=follower)
        os.close(follower)
        try:
            wide = updates_until(4, time.monotonic() + 60)
            resize(36)
            narrow = updates_until(40, time.monotonic() + 60)[-3:]
        finally:
            os.killpg(process.pid, signal.SIGINT)
            process.wait(timeout=60)
            os.close(leader)
        self.assertGreaterEqual(len(wide), 3)
        for update in wide:
            self.assertRegex(update, r"^\[#*\.*\] \d+/300 frames, [\d.]+ frames/s, \d+ s left$")
            self.assertLess(len(update), 60)
        self.assertEqual(len(narrow), 3)
        for update in narrow:
            self.assertRegex(update, r"^\[#*\.*\] \d+/300 frames")
            self.assertLess(len(update), 36)


if __name__ == "__main__":
    unittest.main()


@unittest.skipIf(sanitizer_build(RENDER), "AddressSanitizer cannot run under a memory limit")
class AddressSpaceLimitTest(ToolTestCase):
    """Under ulimit -v, as shared and batch machines set it: a run that fits is written, one that does not is
    one line."""
    # Mesa's most raster threads: each would take an allocator arena of 64 MiB and a stack of 8 MiB.
    ENV = dict(os.environ, LP_NUM_THREADS="32")

    def run_limited(self, limit, *args):
        def limited():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        return subprocess.run([RENDER, *args], cwd=self.dir, env=self.ENV, preexec_fn=limited,
                              capture_output=True, timeout=120)

    def test_two_gigabytes_hold_a_picture_a_mesh_and_a_video(self):
        write_pose(self.path("b.pos"), [0.6, 1.0, -25.0, 0.0, 0.0, 0.0, 0.0], {ROTATION_ANGLE: 180.0})
        for output, sequence in (("x.png", []), ("x.obj", []), ("v.mp4", ["b.pos", "--frames", "3"])):
            with self.subTest(output=output):
                result = self.run_limited(2_000_000_000, *sequence, "-o", output)
                self.assertEqual((result.returncode, result.stderr.decode()), (0, ""))
                self.assertGreater(os.path.getsize(self.path(output)), 0)

    def test_a_pose_saved_over_a_file_larger_than_the_limit_in_place(self):
        with open(self.path("huge.pos"), "wb") as f:
            f.truncate(3 << 30)  # holes: no disk is filled
        os.link(self.path("huge.pos"), self.path("other-name.pos"))  # so it is written in place
        result = self.run_limited(2_000_000_000, "-o", "huge.pos")
        self.assertEqual((result.returncode, result.stderr.decode()), (0, ""))
        self.run_ok("-o", "start.pos")
        self.assertEqual(self.read("other-name.pos"), self.read("start.pos"))

    def test_too_little_room_for_the_threads_is_one_line_that_names_the_limit(self):
        result = self.run_limited(500_000_000, "-o", "x.png")
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertRegex(result.stderr.decode(), r"^tarvel-render: cannot start the renderer's \d+ threads: Resource "
                         r"temporarily unavailable \(the address-space limit, RLIMIT_AS \(ulimit -v\), is 476 MB; "
                         r"or [^\n]*\)\n$")
        self.assertEqual(self.files(), [])
