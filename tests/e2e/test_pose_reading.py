"""tarvel-render reading its key poses: exact poses from pictures, pipes, cut pictures and huge files under a memory limit."""
import os
import resource
import shutil
import subprocess
import tempfile
import unittest

from hostile_inputs import PipeWriter, sanitizer_build
from modeler import Image
from render_tool import RENDER, png_chunks, render, stored_pose, write_pose

HUGE_FILE_BYTES = 3 << 30
# An address space well below the huge files' size, where reading one whole ends the program.
MEMORY_LIMIT = 2 << 30


def limited_render(*args, cwd):
    """The tool under the memory limit: status and standard error."""
    def limit():
        resource.setrlimit(resource.RLIMIT_AS, (MEMORY_LIMIT, MEMORY_LIMIT))
    # Mesa's software renderer reserves address space for a thread per core; two keep it small.
    env = dict(os.environ, LP_NUM_THREADS="2")
    result = subprocess.run([RENDER, *args], cwd=cwd, capture_output=True, timeout=120, preexec_fn=limit, env=env)
    return result.returncode, result.stderr.decode(errors="replace")


class PoseReadingTest(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tarvel-pose-reading-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def run_tool(self, *args):
        status, out, errors = render(*args, cwd=self.workdir)
        self.assertEqual(status, 0, errors)
        return out

    def test_a_frame_rendered_again_from_its_own_pose_has_the_same_pixels(self):
        # A frame between two keys: every number is a fraction that six decimals would round.
        write_pose(self.path("a.pos"), [0.3, 2.0, -18.0, 0.0, 0.1, 0.2, 0.3], {2: 10.0, 3: 1.2, 9: 1.3})
        write_pose(self.path("b.pos"), [0.9, 2.7, -21.0, 0.1, -0.2, 0.4, 0.0], {2: 100.0, 3: 2.1, 9: 2.2})
        self.run_tool("a.pos", "b.pos", "--frames", "7", "--range", "3:3", "-o", "frame_%d.png")
        self.run_tool("frame_3.png", "-o", "again.png")
        self.run_tool("frame_3.png", "-o", "again.jpg")
        self.run_tool("again.jpg", "-o", "from-jpeg.png")
        first = Image.load(self.path("frame_3.png"))
        for name in ("again.png", "from-jpeg.png"):
            with self.subTest(name=name):
                self.assertEqual(Image.load(self.path(name)).differing_pixels(first, 0), 0)
                self.assertEqual(stored_pose(self.path(name)), stored_pose(self.path("frame_3.png")))

    def test_a_jpeg_cut_right_at_its_first_scan_gives_back_its_pose(self):
        write_pose(self.path("a.pos"), [0.3, 2.0, -18.0, 0.0, 0.1, 0.2, 0.3], {3: 1.2})
        self.run_tool("a.pos", "-o", "whole.jpg")
        self.run_tool("a.pos", "-o", "whole.png")
        with open(self.path("whole.jpg"), "rb") as f:
            data = f.read()
        with open(self.path("cut.jpg"), "wb") as f:
            f.write(data[:data.index(b"\xff\xda")])
        self.run_tool("cut.jpg", "-o", "from-cut.png")
        self.assertEqual(stored_pose(self.path("from-cut.png")), stored_pose(self.path("whole.png")))

    def test_a_picture_that_an_image_tool_rewrote_gives_back_its_pose(self):
        """ImageMagick (scripts/setup installs it) decodes and encodes the picture again, keeping the pose among
        its own text: in a PNG after the image data, beside a comment and two dates of its own."""
        if shutil.which("convert") is None:
            if os.environ.get("CI"):
                self.fail("ImageMagick's convert is missing; scripts/setup installs it")
            self.skipTest("ImageMagick's convert is not installed")
        write_pose(self.path("a.pos"), [0.3, 2.0, -18.0, 0.0, 0.1, 0.2, 0.3], {2: 33.0, 3: 1.2})
        self.run_tool("a.pos", "-o", "whole.png")
        self.run_tool("a.pos", "-o", "whole.jpg")
        subprocess.run(["convert", self.path("whole.png"), "-set", "comment", "from the camera",
                        self.path("tool.png")], check=True, capture_output=True)
        subprocess.run(["convert", self.path("whole.jpg"), self.path("tool.jpg")], check=True, capture_output=True)
        with open(self.path("tool.png"), "rb") as f:
            chunks = [(kind, body.partition(b"\0")[0] if kind == b"tEXt" else b"") for kind, body in png_chunks(f.read())]
        self.assertIn((b"tEXt", b"comment"), chunks)
        self.assertLess(chunks.index((b"IDAT", b"")), chunks.index((b"tEXt", b"Tarvel pose")), chunks)
        whole = Image.load(self.path("whole.png"))
        for name in ("tool.png", "tool.jpg"):
            with self.subTest(name=name):
                self.run_tool(name, "-o", "again.png")
                self.assertEqual(stored_pose(self.path("again.png")), stored_pose(self.path("whole.png")))
                self.assertEqual(Image.load(self.path("again.png")).differing_pixels(whole, 0), 0)

    def test_pipes_are_read_as_their_writer_writes_them(self):
        os.mkfifo(self.path("pipe.pos"))
        writer = PipeWriter(self.path("pipe.pos"), b"0.25 1.5 -9 0.5 0 0 0\n3 1.5\n")
        self.run_tool("pipe.pos", "-o", "piped.png")
        writer.join(10)
        self.assertTrue(stored_pose(self.path("piped.png")).startswith("0.25 1.5 -9 0.5 0 0 0\n"))
        # Part of a pose, then nothing for three seconds before the writer closes: the tool waits, as any
        # tool reading a pipe does (test_pipe_waits has the writer that never comes).
        writer = PipeWriter(self.path("pipe.pos"), b"0.5 1.5 -9 0.5 0 0 0\n3 ", hold=3)
        self.run_tool("pipe.pos", "-o", "quiet.png")
        writer.join(10)
        self.assertTrue(stored_pose(self.path("quiet.png")).startswith("0.5 1.5 -9 0.5 0 0 0\n"))

    @unittest.skipIf(sanitizer_build(RENDER), "AddressSanitizer cannot run under a memory limit")
    def test_huge_files_are_answered_from_their_first_bytes_under_a_memory_limit(self):
        write_pose(self.path("a.pos"), [0.3, 2.0, -18.0, 0.0, 0.1, 0.2, 0.3], {3: 1.2})
        self.run_tool("a.pos", "-o", "posed.png")
        with open(self.path("posed.png"), "rb") as f:
            posed = f.read()
        cases = [
            # Holes for the bulk: three gigabytes on disk in no time and no space.
            ("huge.pos", b"0.3 2 -18 0 0.1 0.2 0.3\n3 1.2\n", 0, ""),
            ("huge.png", posed, 0, ""),
            ("header.png", b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + bytes(17), 1,
             "tarvel-render: no pose stored in header.png\n"),
            ("zeros.pos", b"", 1, "tarvel-render: zeros.pos: not a position file\n"),
        ]
        for name, start, expected_status, expected_errors in cases:
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(start)
                os.truncate(self.path(name), HUGE_FILE_BYTES)
                status, errors = limited_render(name, "-o", "out.png", cwd=self.workdir)
                self.assertEqual((status, errors), (expected_status, expected_errors))
                if status == 0:
                    self.assertEqual(stored_pose(self.path("out.png")), stored_pose(self.path("posed.png")))


if __name__ == "__main__":
    unittest.main()
