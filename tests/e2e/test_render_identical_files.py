"""tarvel-render's files do not depend on how it was run: processes, raster threads, encoder threads, slices;
and an interrupted run leaves whole files only, also while a frame is still being saved on its own thread."""
import os
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

from modeler import wait_for
from render_tool import RENDER, png_chunks, write_pose

START_CAMERA = [0.2, 3.141593, -20.0, 0.0, 0.0, 0.0, 0.0]
ROTATION_ANGLE, SEAT_SIZE = 2, 3


class IdenticalFilesTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-render-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_pose(os.path.join(self.dir, "a.pos"), START_CAMERA, {})
        write_pose(os.path.join(self.dir, "b.pos"), [0.7, 1.0, -14.0, 0.2, 0.0, 1.0, 0.0],
                   {ROTATION_ANGLE: 270.0, SEAT_SIZE: 3.0})

    def render_into(self, folder, *args, wrapper=(), environment=None):
        os.mkdir(os.path.join(self.dir, folder))
        env = dict(os.environ)
        env.pop("LP_NUM_THREADS", None)
        env.update(environment or {})
        result = subprocess.run([*wrapper, RENDER, "a.pos", "b.pos", "--frames", "6", "--size", "800x600", *args,
                                 "-o", folder + "/f_%d.png"], cwd=self.dir, env=env, capture_output=True,
                                timeout=300)
        self.assertEqual((result.returncode, result.stderr), (0, b""))
        files = {}
        for name in sorted(os.listdir(os.path.join(self.dir, folder))):
            with open(os.path.join(self.dir, folder, name), "rb") as f:
                files[name] = f.read()
        return files

    def test_every_way_of_running_gives_the_bytes_of_a_run_at_one_process(self):
        # 800 x 600 is six bands of rows for the encoder, so that its threads have parts to share.
        reference = self.render_into("j1", "-j", "1")
        self.assertEqual(sorted(reference), ["f_%d.png" % i for i in range(1, 7)])
        for name in reference:
            check = subprocess.run(["pngcheck", "-q", os.path.join(self.dir, "j1", name)], capture_output=True)
            self.assertEqual(check.returncode, 0, check.stdout)
        ways = [
            ("every core", (), (), None),
            ("four processes", ("-j", "4"), (), None),
            ("three processes, seven raster threads each", ("-j", "3"), (), {"LP_NUM_THREADS": "7"}),
            ("one processor for everything", ("-j", "1"), ("taskset", "-c", "0"), None),
            ("a slice", ("-j", "2", "--range", "2:5"), (), None),
        ]
        for what, args, wrapper, environment in ways:
            with self.subTest(what):
                files = self.render_into(what.replace(" ", "_").replace(",", ""), *args, wrapper=wrapper,
                                         environment=environment)
                self.assertTrue(files, what)
                for name, data in files.items():
                    self.assertTrue(data == reference[name], "%s differs (%s)" % (name, what))

    def test_transparent_frames_are_the_same_from_one_process_and_from_several(self):
        one = self.render_into("one", "-j", "1", "--transparent")
        several = self.render_into("several", "-j", "3", "--transparent")
        self.assertEqual(sorted(one), sorted(several))
        for name in one:
            self.assertTrue(one[name] == several[name], name)


class InterruptedSaveTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarvel-render-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        write_pose(os.path.join(self.dir, "a.pos"), START_CAMERA, {})
        write_pose(os.path.join(self.dir, "b.pos"), [0.6, 1.0, -25.0, 0.0, 0.0, 0.0, 0.0], {ROTATION_ANGLE: 180.0})

    def test_a_terminated_run_at_one_process_leaves_whole_files_only(self):
        # SIGTERM to the tool alone, which passes it on to its worker: the frame being saved on the worker's
        # other thread is either finished or its temporary removed.
        process = subprocess.Popen([RENDER, "a.pos", "b.pos", "--frames", "400", "--size", "1920x1080", "-j", "1",
                                    "-o", "f_%03d.png"], cwd=self.dir, stderr=subprocess.PIPE)
        pictures = lambda: [n for n in os.listdir(self.dir) if n.endswith(".png")]  # noqa: E731
        wait_for(lambda: len(pictures()) >= 5, timeout=60, what="the first frames")
        time.sleep(0.05)
        process.send_signal(signal.SIGTERM)
        _, errors = process.communicate(timeout=60)
        self.assertEqual(process.returncode, -signal.SIGTERM, errors)
        done = pictures()
        self.assertLess(len(done), 400)
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(["a.pos", "b.pos"] + done),
                         "a temporary file was left")
        for name in done:
            with open(os.path.join(self.dir, name), "rb") as f:
                self.assertEqual(png_chunks(f.read())[-1][0], b"IEND", name)


if __name__ == "__main__":
    unittest.main()
