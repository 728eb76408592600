"""The real tarvel-render writing sequences as videos, checked by ffprobe and ffmpeg: codec, size, frame count, rate,
frames in order and within the codec's loss of the PNGs of the same frames, failures, Ctrl-C."""
import json
import re
import math
import os
import pty
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from modeler import wait_for
from render_tool import RENDER, render, write_pose

START_CAMERA = [0.2, math.pi, -20.0, 0.0, 0.0, 0.0, 0.0]
ROTATION_ANGLE, SEAT_SIZE = 2, 3
SIZE = (160, 120)  # small, so that a test takes a second; even, as MP4 needs

# Peak signal-to-noise ratio of a decoded frame against the PNG of that frame, over all three channels. The lossy
# codecs at their default quality give 35 to 46 dB here and GIF's dithered palette of the frame's own colours 58 to
# 64 (the palette without dithering, 47 to 50); a neighbouring frame of the sequence, the fault of a frame out of
# order, gives about 17 dB.
CODECS = {
    "mp4": ("h264", 32.0),
    "webm": ("vp9", 32.0),
    "gif": ("gif", 56.0),
}


def probe(path):
    """ffprobe's view of the video stream, every frame counted by decoding it."""
    entries = "stream=codec_name,width,height,nb_read_frames,r_frame_rate,color_space,color_range:format=duration"
    result = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                             entries, "-of", "json", path], capture_output=True, text=True, check=True)
    found = json.loads(result.stdout)
    return dict(found["streams"][0], duration=float(found["format"]["duration"]))


def rgb_of(path, index=None):
    """A frame as packed RGB bytes, decoded by ffmpeg: the index-th (from 0) of a video, or a picture."""
    select = [] if index is None else ["-vf", "select=eq(n\\,%d)" % index]
    result = subprocess.run(["ffmpeg", "-v", "error", "-i", path, *select, "-frames:v", "1", "-f", "rawvideo",
                             "-pix_fmt", "rgb24", "-"], capture_output=True, check=True)
    return result.stdout


def top_level_boxes(path):
    """The MP4's boxes at the top, in file order, as ffprobe reads them."""
    result = subprocess.run(["ffprobe", "-v", "trace", path], capture_output=True, text=True)
    return re.findall(r"type:'(\w{4})' parent:'root'", result.stderr)


def psnr(a, b):
    if len(a) != len(b):
        raise ValueError("frames of %d and %d bytes" % (len(a), len(b)))
    squared = sum((x - y) ** 2 for x, y in zip(a, b)) / len(a)
    return math.inf if squared == 0 else 10 * math.log10(255 * 255 / squared)


class VideoTestCase(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-video-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_pose(self.path("a.pos"), START_CAMERA, {ROTATION_ANGLE: 0.0})
        write_pose(self.path("b.pos"), [0.7, 1.0, -14.0, 0.2, 0.0, 1.0, 0.0], {ROTATION_ANGLE: 270.0, SEAT_SIZE: 3.0})

    def path(self, name):
        return os.path.join(self.dir, name)

    def files(self):
        return sorted(os.listdir(self.dir))

    def run_ok(self, *args):
        status, out, errors = render(*args, cwd=self.dir)
        self.assertEqual((status, out, errors), (0, "", ""))


class VideoTest(VideoTestCase):
    FRAMES = 12
    SIZE_ARGS = ("--size", "%dx%d" % SIZE)

    def assertRate(self, stream, fps, frames):
        if stream["codec_name"] == "gif":
            # A GIF keeps time in hundredths of a second: its frames may last 4 and 5 of them in turn for 24 a
            # second, and the whole lasts what the frames should, to the hundredth.
            self.assertAlmostEqual(stream["duration"], frames / fps, delta=0.01)
        else:
            self.assertEqual(stream["r_frame_rate"], "%d/1" % fps)

    def test_each_format_holds_every_frame_in_order_at_the_asked_size_and_rate(self):
        self.run_ok("a.pos", "b.pos", "--frames", self.FRAMES, *self.SIZE_ARGS, "-o", "f_%02d.png")
        for extension, (codec, least_psnr) in CODECS.items():
            with self.subTest(extension=extension):
                # Three workers, so that frames are finished out of order; at 10 frames a second the lossy codecs
                # encode frames 1 to 10 and 11 to 12 each from a key frame on (MP4's side by side).
                name = "motion." + extension
                self.run_ok("a.pos", "b.pos", "--frames", self.FRAMES, *self.SIZE_ARGS, "-o", name, "-j", 3,
                            "--fps", 10)
                stream = probe(self.path(name))
                self.assertEqual((stream["codec_name"], stream["width"], stream["height"]), (codec,) + SIZE)
                self.assertEqual(int(stream["nb_read_frames"]), self.FRAMES)
                self.assertRate(stream, 10, self.FRAMES)
                if extension != "gif":
                    # Tagged as converted, so that a player turns it back into the same colours.
                    self.assertEqual((stream["color_space"], stream["color_range"]), ("bt709", "tv"))
                for index in (0, 1, 6, 9, 10, 11):
                    got = psnr(rgb_of(self.path(name), index), rgb_of(self.path("f_%02d.png" % (index + 1))))
                    self.assertGreaterEqual(got, least_psnr, "frame %d of %s" % (index + 1, name))
                # The bytes depend on the pose alone: a second run, with another number of workers, is the same file.
                again = "again." + extension
                self.run_ok("a.pos", "b.pos", "--frames", self.FRAMES, *self.SIZE_ARGS, "-o", again, "-j", 1,
                            "--fps", 10)
                with open(self.path(again), "rb") as second, open(self.path(name), "rb") as first:
                    self.assertTrue(second.read() == first.read(), name + " differs from one run to the next")

    def test_rate_quality_range_and_a_single_pose(self):
        self.run_ok("a.pos", "b.pos", "--frames", 8, *self.SIZE_ARGS, "-o", "f_%d.png", "--range", "3:6")
        self.run_ok("a.pos", "b.pos", "--frames", 8, *self.SIZE_ARGS, "-o", "slice.MP4", "--range", "3:6",
                    "--fps", 30, "--video-quality", 10)
        stream = probe(self.path("slice.MP4"))
        self.assertEqual(int(stream["nb_read_frames"]), 4)
        self.assertRate(stream, 30, 4)
        self.assertGreaterEqual(psnr(rgb_of(self.path("slice.MP4"), 0), rgb_of(self.path("f_3.png"))), 38.0)
        self.assertGreaterEqual(psnr(rgb_of(self.path("slice.MP4"), 3), rgb_of(self.path("f_6.png"))), 38.0)

        # Scene files a frame beside the one video, the modeler's warning once.
        status, _, errors = render("a.pos", "b.pos", "--frames", 8, *self.SIZE_ARGS, "-o", "scenes.gif",
                                   "--ray", "s_%d.ray", "--range", "3:6", cwd=self.dir)
        self.assertEqual((status, errors), (0, "Warning: Ray file may render differently.\n"))
        self.assertEqual(int(probe(self.path("scenes.gif"))["nb_read_frames"]), 4)
        scenes = [name for name in self.files() if name.endswith(".ray")]
        self.assertEqual(scenes, ["s_%d.ray" % frame for frame in range(3, 7)])

        # A lower rate factor is a better picture in a larger file.
        for quality in ("10", "40"):
            self.run_ok("a.pos", "b.pos", "--frames", 4, *self.SIZE_ARGS, "-o", "q%s.webm" % quality,
                        "--video-quality", quality)
        self.assertGreater(os.path.getsize(self.path("q10.webm")), os.path.getsize(self.path("q40.webm")))

        # One pose is a still of one frame; VP9 takes an odd size and a GIF a rate of its own.
        self.run_ok("a.pos", "--size", "75x51", "-o", "still.webm")
        self.run_ok("a.pos", "--size", "75x51", "-o", "still.gif", "--fps", 50)
        self.run_ok("a.pos", "--size", "75x51", "-o", "fast.webm", "--fps", 120)
        # The default, a GIF's most and a video's most.
        for name, rate in (("still.webm", 24), ("still.gif", 50), ("fast.webm", 120)):
            stream = probe(self.path(name))
            self.assertEqual((int(stream["nb_read_frames"]), stream["width"], stream["height"]), (1, 75, 51), name)
            self.assertRate(stream, rate, 1)
        self.run_ok("a.pos", "--size", "75x51", "-o", "still.png")
        self.assertGreaterEqual(psnr(rgb_of(self.path("still.gif"), 0), rgb_of(self.path("still.png"))), 40.0)


class VideoFormTest(VideoTestCase):
    SIZE_ARGS = ("--size", "%dx%d" % SIZE)

    def test_an_mp4_puts_its_index_first_on_disk_and_through_a_pipe_alike(self):
        # Streamed into its temporary on disk and read back to move the frames behind the index; through a pipe
        # (a target written as a whole at the end) collected in memory: the same bytes either way.
        self.run_ok("a.pos", "b.pos", "--frames", 30, *self.SIZE_ARGS, "-o", "disk.mp4", "-j", 2)
        os.mkfifo(self.path("pipe.mp4"))
        writer = subprocess.Popen([RENDER, "a.pos", "b.pos", "--frames", "30", *self.SIZE_ARGS, "-o", "pipe.mp4"],
                                  cwd=self.dir, stderr=subprocess.PIPE)
        with open(self.path("pipe.mp4"), "rb") as pipe:
            piped = pipe.read()
        self.assertEqual((writer.wait(timeout=120), writer.stderr.read()), (0, b""))
        writer.stderr.close()
        with open(self.path("disk.mp4"), "rb") as f:
            self.assertTrue(f.read() == piped, "the piped MP4 differs from the one on disk")
        boxes = top_level_boxes(self.path("disk.mp4"))
        self.assertIn("mdat", boxes)
        self.assertLess(boxes.index("moov"), boxes.index("mdat"), boxes)
        self.assertEqual(int(probe(self.path("disk.mp4"))["nb_read_frames"]), 30)

    def test_quality_0_is_the_rendered_frames_exactly(self):
        self.run_ok("a.pos", "b.pos", "--frames", 6, *self.SIZE_ARGS, "-o", "f_%d.png")
        for preset in ("fastest", "slow"):
            with self.subTest(preset=preset):
                name = "lossless-%s.mp4" % preset
                self.run_ok("a.pos", "b.pos", "--frames", 6, *self.SIZE_ARGS, "-o", name, "--video-quality", 0,
                            "--video-preset", preset, "-j", 3)
                self.assertEqual(int(probe(self.path(name))["nb_read_frames"]), 6)
                for index in range(6):
                    self.assertTrue(rgb_of(self.path(name), index) == rgb_of(self.path("f_%d.png" % (index + 1))),
                                    "frame %d differs from its PNG" % (index + 1))

    def test_each_preset_reaches_the_encoder_at_the_same_quality(self):
        # The slower presets look further for a smaller file at the same rate factor: each name gives a file of
        # its own, every one of them the frames within the codec's loss.
        self.run_ok("a.pos", "b.pos", "--frames", 6, *self.SIZE_ARGS, "-o", "f_%d.png")
        for extension in ("mp4", "webm"):
            files = set()
            for preset in ("fastest", "fast", "medium"):
                with self.subTest(extension=extension, preset=preset):
                    name = "%s.%s" % (preset, extension)
                    self.run_ok("a.pos", "b.pos", "--frames", 6, *self.SIZE_ARGS, "-o", name, "--video-preset", preset)
                    self.assertEqual(int(probe(self.path(name))["nb_read_frames"]), 6)
                    self.assertGreaterEqual(psnr(rgb_of(self.path(name), 5), rgb_of(self.path("f_6.png"))), 32.0)
                    with open(self.path(name), "rb") as f:
                        files.add(f.read())
            self.assertEqual(len(files), 3, extension + ": two presets gave the same file")

    def test_fractional_rates_are_kept_exactly(self):
        # A rate as the container's time stamps carry it; a GIF's in hundredths of a second, to the hundredth.
        for extension in ("mp4", "webm", "gif"):
            for fps, expected in (("29.97", "30000/1001"), ("24000/1001", "24000/1001"), ("12.5", "25/2")):
                with self.subTest(extension=extension, fps=fps):
                    name = "rate.%s" % extension
                    self.run_ok("a.pos", "b.pos", "--frames", 15, *self.SIZE_ARGS, "-o", name, "--fps", fps)
                    stream = probe(self.path(name))
                    self.assertEqual(int(stream["nb_read_frames"]), 15)
                    numerator, denominator = (int(n) for n in expected.split("/"))
                    if extension == "gif":
                        self.assertAlmostEqual(stream["duration"], 15 * denominator / numerator, delta=0.011)
                    else:
                        self.assertEqual(stream["r_frame_rate"], expected)
                        self.assertAlmostEqual(stream["duration"], 15 * denominator / numerator, delta=0.002)


class VideoFailureTest(VideoTestCase):
    CASES = [
        # (arguments, exit status, the option or file the line names, words of the reason)
        (["-o", "x.mp4", "--size", "161x120"], 2, "--size 161x120", "even"),
        (["-o", "x.mp4", "--size", "160x121"], 2, "--size 160x121", "even"),
        (["-o", "x.mp4", "--fps", "0"], 2, "--fps 0", "1 to 120"),
        (["-o", "x.mp4", "--fps", "29,97"], 2, "--fps 29,97", "a decimal such as 29.97"),
        (["-o", "x.webm", "--video-preset", "quick"], 2, "--video-preset quick", "fastest, fast, medium"),
        (["-o", "x.webm", "--fps", "121"], 2, "--fps 121", "1 to 120"),
        (["-o", "x.gif", "--fps", "60"], 2, "--fps 60", "at most 50"),
        (["-o", "x.mp4", "--video-quality", "52"], 2, "--video-quality 52", "0 (lossless) to 51"),
        (["-o", "x.webm", "--video-quality", "64"], 2, "--video-quality 64", "0 (the best) to 63"),
        (["-o", "x.webm", "--video-quality", "-1"], 2, "--video-quality -1", "whole number"),
        (["-o", "x.gif", "--video-quality", "20"], 2, "--video-quality", "256 colours"),
        (["-o", "x.png", "--fps", "30"], 2, "--fps", "needs a video"),
        (["-o", "x.jpg", "--video-quality", "20"], 2, "--video-quality", "MP4 or WebM"),
        (["-o", "x.mp4", "--transparent"], 2, "--transparent", "PNG"),
        (["-o", "nowhere/x.mp4"], 1, "nowhere/x.mp4", "No such file"),
        (["-o", "folder.webm"], 1, "folder.webm", ""),
        (["-o", "full.gif"], 1, "full.gif", "No space"),
        # A worker fails halfway: the video it was part of is not left either.
        (["-o", "x.mp4", "--ray", "nowhere/s_%d.ray"], 1, "nowhere/s_", "No such file"),
    ]

    def test_each_failure_is_one_line_with_its_status_and_no_file(self):
        os.mkdir(self.path("folder.webm"))
        os.symlink("/dev/full", self.path("full.gif"))
        before = self.files()
        for args, status, named, reason in self.CASES:
            with self.subTest(args=args):
                got, out, errors = render("a.pos", "b.pos", "--frames", 3, *args, cwd=self.dir)
                self.assertEqual((got, out), (status, ""), errors)
                # The modeler's warning precedes scene files; the failure is the one line after it.
                lines = [line for line in errors.splitlines() if line != "Warning: Ray file may render differently."]
                if status == 2:  # a usage error is followed by the pointer to the help
                    self.assertEqual(lines.pop(), "Try 'tarvel-render --help' for more information.")
                self.assertEqual(len(lines), 1, errors)
                self.assertTrue(lines[0].startswith("tarvel-render: "), lines[0])
                self.assertIn(named, lines[0])
                self.assertIn(reason, lines[0])
                self.assertEqual(self.files(), before)

    def test_a_missing_encoder_is_named_before_any_worker_starts(self):
        # The same libraries with every encoder hidden, as in a build of libavcodec without them; the preloaded
        # library comes before a sanitizer's runtime, and LeakSanitizer cannot run under a tracer.
        options = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0:detect_leaks=0"
        environment = dict(os.environ, LD_PRELOAD=os.environ["TARVEL_NO_VIDEO_ENCODERS"], ASAN_OPTIONS=options)
        trace = self.path("trace.txt")
        for extension, encoder in (("mp4", "H.264 encoder (libx264)"), ("webm", "VP9 encoder (libvpx-vp9)"),
                                   ("gif", "GIF encoder (gif)")):
            with self.subTest(extension=extension):
                result = subprocess.run(["strace", "-f", "-qq", "-o", trace, "-e", "trace=fork,vfork,clone,clone3",
                                         RENDER, "a.pos", "b.pos", "--frames", "3", "-o", "x." + extension],
                                        cwd=self.dir, env=environment, capture_output=True, text=True, timeout=60)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertEqual(result.stderr, "tarvel-render: x.%s: this build of FFmpeg's libavcodec has no %s\n"
                                 % (extension, encoder))
                with open(trace) as f:
                    started = [line for line in f if "SIGCHLD" in line or "fork(" in line]
                self.assertEqual(started, [], "a rendering process was started")
                os.unlink(trace)
                self.assertEqual(self.files(), ["a.pos", "b.pos"])


class VideoInterruptTest(VideoTestCase):
    def test_ctrl_c_leaves_no_video_and_the_progress_bar_shows_meanwhile(self):
        leader, follower = pty.openpty()
        process = subprocess.Popen([RENDER, "a.pos", "b.pos", "--frames", "400", "--size", "640x360", "-j", "2",
                                    "-o", "motion.mp4"], cwd=self.dir, start_new_session=True, stderr=follower)
        os.close(follower)
        shown = b""
        deadline = time.monotonic() + 60
        while b"frames/s" not in shown and time.monotonic() < deadline:
            try:
                shown += os.read(leader, 4096)
            except OSError:
                break
        # Ctrl-C reaches the whole foreground process group: the tool and its workers.
        os.killpg(process.pid, signal.SIGINT)
        process.wait(timeout=60)
        os.close(leader)
        self.assertRegex(shown.decode(errors="replace"), r"\[#*\.*\] \d+/400 frames, [\d.]+ frames/s, \d+ s left")
        self.assertEqual(process.returncode, -signal.SIGINT)
        wait_for(lambda: self.files() == ["a.pos", "b.pos"], timeout=10, what="no video and no temporary left")


if __name__ == "__main__":
    unittest.main()
