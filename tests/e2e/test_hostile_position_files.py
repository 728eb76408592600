"""Open Position File on hostile files in the running program: it stays up, answers, and reads loosely."""
import os
import unittest

from modeler import FIXTURES, Modeler, wait_for
from test_position_files import read_lines

OPEN_TITLE = "Open .pos File"
SAVE_TITLE = "Save .pos File"
UNREADABLE = "Error: couldn't read position file %s\n"
BIG_FILE_BYTES = 50 * 1000 * 1000


def camera_line(numbers):
    return " ".join("%f" % n for n in numbers)


class HostilePositionFilesTest(unittest.TestCase):
    """One program opens the files in turn; after each, Save Position File shows the whole state."""

    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)
        with open(os.path.join(FIXTURES, "startup.pos")) as f:
            lines = f.read().splitlines()
        self.camera = [float(n) for n in lines[0].split()]
        self.controls = [float(line.split()[1]) for line in lines[1:]]
        self.saves = 0

    def write(self, name, content):
        with open(self.app.path(name), "wb") as f:
            f.write(content)

    def open_and_check(self, name, camera=None, controls=None, unreadable=False, seconds=10):
        """Opens `name`, then saves: the camera numbers and controls given changed, nothing else did."""
        app = self.app
        stderr_before = app.stderr_text()
        known = app.visible_windows()
        app.menu(0, 3)
        app.choose_file(OPEN_TITLE, name, preset=self.last_name, timeout=seconds)
        self.last_name = name
        # An alert about the file may come up; the program must still answer once it is closed.
        app.dismiss_alert(known)
        self.assertIsNone(app.process.poll(), name + " ended the program")
        for index, value in (camera or {}).items():
            self.camera[index] = value
        for index, value in (controls or {}).items():
            self.controls[index] = value

        self.saves += 1
        saved = "after-%d.pos" % self.saves
        app.menu(0, 4)
        app.choose_file(SAVE_TITLE, saved, preset=self.last_name)
        self.last_name = saved
        lines = wait_for(lambda: read_lines(app.path(saved)), timeout=30, what=saved + " written after " + name)
        expected = [camera_line(self.camera)] + ["%d %f" % (i, v) for i, v in enumerate(self.controls)]
        self.assertEqual(lines, expected, name)
        said = app.stderr_text()[len(stderr_before):]
        path = os.path.join(os.path.realpath(app.workdir), name)
        self.assertEqual(said, UNREADABLE % path if unreadable else "", name)

    def test_hostile_files_change_only_what_they_hold_readably(self):
        self.last_name = ""
        self.write("empty.pos", b"")
        self.open_and_check("empty.pos")
        self.write("binary.pos", bytes(range(1, 256)) * 64)
        self.open_and_check("binary.pos")
        # Three camera numbers, then one of fifty million digits: too large for single precision. The
        # read takes a second or two, and the better part of a minute on a sanitizer build.
        self.write("big.pos", b"0.5 1.5 -12 " + b"7" * BIG_FILE_BYTES)
        self.open_and_check("big.pos", camera={0: 0.5, 1: 1.5, 2: -12}, seconds=120)
        self.write("nan.pos", b"0.25 nan 1 2 3 4 5\n3 2.5\n")
        self.open_and_check("nan.pos", camera={0: 0.25})
        self.write("inf.pos", b"inf 1 2 3 4 5 6\n3 2.5\n")
        self.open_and_check("inf.pos")
        self.write("overflow.pos", b"0.75 2.5 -8 0.5 1e999 1 1\n3 2.5\n")
        self.open_and_check("overflow.pos", camera={0: 0.75, 1: 2.5, 2: -8, 3: 0.5})
        self.write("values.pos", b"0.75 2.5 -8 0.5 1 2 3\n3 1.5\n4 nan\n5 0.75\n")
        self.open_and_check("values.pos", camera={4: 1, 5: 2, 6: 3}, controls={3: 1.5})
        self.write("far.pos", b"0.75 2.5 -8 0.5 -1 -2 -1e30\n6 1\n")
        self.open_and_check("far.pos", camera={4: -1, 5: -2})

        # A folder cannot be chosen: the chooser opens it instead.
        os.mkfifo(self.app.path("pipe.pos"))
        self.open_and_check("pipe.pos", unreadable=True)
        os.symlink("/dev/zero", self.app.path("zero.pos"))
        self.open_and_check("zero.pos", unreadable=True)


if __name__ == "__main__":
    unittest.main()
