"""Open Position File on hostile files in the running program: it stays up, answers, and reads loosely."""
import os
import unittest

from hostile_inputs import PipeWriter, sanitizer_build
from modeler import FIXTURES, PROGRAM, BaselineTestCase, Modeler, wait_for
from test_position_files import read_lines

OPEN_TITLE = "Open .pos File"
SAVE_TITLE = "Save .pos File"
UNREADABLE = "Error: couldn't read position file %s\n"
BIG_FILE_BYTES = 50 * 1000 * 1000


def camera_line(numbers):
    return " ".join("%f" % n for n in numbers)


HUGE_FILE_BYTES = 3 << 30
# An address space well below the huge files' size, where reading one whole ends the program.
MEMORY_LIMIT = 2 << 30
# The first lines of the alerts that an open may end in.
UNREADABLE_ALERT = "alert_headline_error_opening_file.png"
NOT_A_POSITION_FILE_ALERT = "alert_headline_not_a_position_file.png"


class HostileFilesCase(BaselineTestCase):
    """One program opens the files in turn; after each, Save Position File shows the whole state."""
    wrapper = ()
    environment = None

    def setUp(self):
        self.app = Modeler(wrapper=self.wrapper, environment=self.environment)
        self.addCleanup(self.app.close)
        with open(os.path.join(FIXTURES, "startup.pos")) as f:
            lines = f.read().splitlines()
        self.camera = [float(n) for n in lines[0].split()]
        self.controls = [float(line.split()[1]) for line in lines[1:]]
        self.saves = 0

    def write(self, name, content):
        with open(self.app.path(name), "wb") as f:
            f.write(content)

    def open_and_check(self, name, camera=None, controls=None, unreadable=False, alert=None, seconds=10):
        """Opens `name`, then saves: the camera numbers and controls given changed, nothing else did.

        An alert must come, with the headline of the baseline `alert` (for a file `unreadable`, "Error
        opening file."), or none at all; the program must still answer once it is closed."""
        app = self.app
        alert = alert or (UNREADABLE_ALERT if unreadable else None)
        stderr_before = app.stderr_text()
        alerts = app.alert_windows()
        known = app.visible_windows()
        app.menu(0, 3)
        app.choose_file(OPEN_TITLE, name, preset=self.last_name, timeout=seconds)
        self.last_name = name
        if alert:
            shown = wait_for(lambda: app.alert_windows() - alerts, timeout=30, what="an alert for " + name)
            self.assertAlertHeadline(app, next(iter(shown)), alert)
            self.assertTrue(app.dismiss_alert(known), name + ": the alert did not close")
        else:
            self.assertFalse(app.dismiss_alert(known), name + ": an alert came")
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


class HostilePositionFilesTest(HostileFilesCase):

    def test_hostile_files_change_only_what_they_hold_readably(self):
        self.last_name = ""
        self.write("empty.pos", b"")
        self.open_and_check("empty.pos", alert=NOT_A_POSITION_FILE_ALERT)
        self.write("binary.pos", bytes(range(1, 256)) * 64)
        self.open_and_check("binary.pos", alert=NOT_A_POSITION_FILE_ALERT)
        # Three camera numbers, then one of fifty million digits: a number longer than any is
        # refused, not gathered into memory for the better part of a minute.
        self.write("big.pos", b"0.5 1.5 -12 " + b"7" * BIG_FILE_BYTES)
        self.open_and_check("big.pos", unreadable=True)
        # Long only in good lines, or in white space: read whole, the last of a repeated index winning.
        self.write("lines.pos", b"0.2 3.1 -20 0 0 0 0\n" + b"9 1.5\n" * 199999 + b"9 2.5\n")
        self.open_and_check("lines.pos", camera={1: 3.1}, controls={9: 2.5})
        self.write("newlines.pos", b"0.2 3.141593 -20 0 0 0 0\n3 2.5\n" + b"\n" * (1 << 20))
        self.open_and_check("newlines.pos", camera={1: 3.141593}, controls={3: 2.5})
        self.write("nan.pos", b"0.25 nan 1 2 3 4 5\n3 2.5\n")
        self.open_and_check("nan.pos", camera={0: 0.25})
        self.write("inf.pos", b"inf 1 2 3 4 5 6\n3 2.5\n")
        self.open_and_check("inf.pos", alert=NOT_A_POSITION_FILE_ALERT)
        self.write("overflow.pos", b"0.75 2.5 -8 0.5 1e999 1 1\n3 2.5\n")
        self.open_and_check("overflow.pos", camera={0: 0.75, 1: 2.5, 2: -8, 3: 0.5})
        self.write("values.pos", b"0.75 2.5 -8 0.5 1 2 3\n3 1.5\n4 nan\n5 0.75\n")
        self.open_and_check("values.pos", camera={4: 1, 5: 2, 6: 3}, controls={3: 1.5})
        # Every number is taken; a far one comes back to where the mouse still moves the camera.
        self.write("far.pos", b"0.75 2.5 -8 0.5 -1 -2 -1e30\n6 1\n")
        self.open_and_check("far.pos", camera={4: -1, 5: -2, 6: -2097152}, controls={6: 1})
        self.write("example.pos", b"0.75 2.5 -150000 0.5 120000 -2 1\n3 2.5\n")
        self.open_and_check("example.pos", camera={2: -150000, 4: 120000, 6: 1}, controls={3: 2.5})

        # A folder cannot be chosen: the chooser opens it instead. A pipe without a writer is waited on
        # (test_pipe_waits).
        os.symlink("/dev/zero", self.app.path("zero.pos"))
        self.open_and_check("zero.pos", unreadable=True)


@unittest.skipIf(sanitizer_build(PROGRAM), "AddressSanitizer cannot run under a memory limit")
class HugeFilesAndPipesTest(HostileFilesCase):
    """Under a memory limit: files far larger than it are answered from their first bytes, and
    pipes are read as their writer writes them (test_pipe_waits has the slow writers)."""
    wrapper = ("prlimit", "--as=%d" % MEMORY_LIMIT, "--")
    # Mesa's software renderer reserves address space for a thread per core; with two the
    # program needs well under a gigabyte of it.
    environment = {"LP_NUM_THREADS": "2"}

    def huge(self, name, start):
        self.write(name, start)
        os.truncate(self.app.path(name), HUGE_FILE_BYTES)

    def test_huge_files_and_pipes(self):
        self.last_name = ""
        # Holes for the bulk: three gigabytes on disk in no time and no space.
        self.huge("huge.pos", b"0.75 2.5 -8 0.5 1 2 3\n3 1.5\n")
        self.open_and_check("huge.pos", camera={0: 0.75, 1: 2.5, 2: -8, 3: 0.5, 4: 1, 5: 2, 6: 3},
                            controls={3: 1.5})
        self.huge("zeros.pos", b"")
        self.open_and_check("zeros.pos", alert=NOT_A_POSITION_FILE_ALERT)
        self.huge("header.png", b"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR" + bytes(17))
        self.open_and_check("header.png", alert=UNREADABLE_ALERT)

        os.mkfifo(self.app.path("pipe.pos"))
        writer = PipeWriter(self.app.path("pipe.pos"), b"0.25 1.5 -9 0.5 2 3 4\n5 0.75\n")
        self.open_and_check("pipe.pos", camera={0: 0.25, 1: 1.5, 2: -9, 4: 2, 5: 3, 6: 4}, controls={5: 0.75})
        writer.join(10)

    def test_a_save_over_a_huge_file_written_in_place(self):
        # A second name makes the save write in place; it keeps only the old bytes that the pose covers.
        self.huge("huge.pos", b"")
        os.link(self.app.path("huge.pos"), self.app.path("other-name.pos"))
        self.app.menu(0, 4)
        self.app.choose_file(SAVE_TITLE, "huge.pos")
        expected = [camera_line(self.camera)] + ["%d %f" % (i, v) for i, v in enumerate(self.controls)]
        wait_for(lambda: os.path.getsize(self.app.path("huge.pos")) < HUGE_FILE_BYTES, timeout=30,
                 what="huge.pos saved")
        self.assertIsNone(self.app.process.poll(), "the save ended the program")
        self.assertEqual(read_lines(self.app.path("other-name.pos")), expected)
        self.assertEqual(self.app.stderr_text(), "")


if __name__ == "__main__":
    unittest.main()
