"""Named pipes whose other program is slow: every File command that meets one waits for it as long as it takes,
in a small window with Cancel while the windows go on drawing, and tarvel-render waits as any tool does, until
an interrupt ends it with nothing left behind."""
import fcntl
import os
import shutil
import signal
import stat
import subprocess
import tempfile
import termios
import threading
import time
import unittest

from modeler import ALERT_TITLE, BaselineTestCase, Modeler, wait_for
from render_tool import RENDER
from test_safe_save import SAVES

OPEN_TITLE = "Open .pos File"
# A small pipe, so that even a small save fills it and waits on its reader.
PIPE_BYTES = 4096
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)
# A peer's pause in the middle of the stream, longer than any give-up time a program might have.
PAUSE_SECONDS = 2.5
# The one alert of each command when its wait is cancelled, by the command's name.
CANCEL_ALERTS = {"Save Raytracer File": "alert_headline_error_opening_file.png",
                 "Save Image File": "alert_headline_save_failed.png",
                 "Save Position File": "alert_headline_save_failed.png",
                 "Open Position File": "alert_headline_error_opening_file.png"}
# The waiting window's text, as a picture: its box, and its baselines by what it waits for.
WAIT_TEXT_BOX = (10, 10, 410, 50)


def open_position(app, name):
    app.menu(0, 3)
    app.choose_file(OPEN_TITLE, name)


class Reader(threading.Thread):
    """A program reading a named pipe to its end. Late: it opens the pipe as it starts, with a plain open.
    Pausing: it opens its end at once (a small pipe), reads `first` bytes, and goes on once told to."""

    def __init__(self, path, first=None):
        super().__init__(daemon=True)
        self.path, self.first = path, first
        self.data = bytearray()
        self.paused, self.go = threading.Event(), threading.Event()
        self.fd = None
        if first is not None:
            self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
            fcntl.fcntl(self.fd, F_SETPIPE_SZ, PIPE_BYTES)
            self.start()

    def run(self):
        if self.fd is None:
            self.fd = os.open(self.path, os.O_RDONLY)
        else:
            while len(self.data) < self.first:
                try:
                    chunk = os.read(self.fd, self.first - len(self.data))
                except BlockingIOError:
                    time.sleep(0.01)
                    continue
                self.data += chunk
            self.paused.set()
            self.go.wait(120)
        os.set_blocking(self.fd, True)
        while True:
            chunk = os.read(self.fd, 65536)
            if not chunk:
                break
            self.data += chunk
        os.close(self.fd)

    def waiting_bytes(self):
        """How much the writer has put in the pipe that is not read yet."""
        return int.from_bytes(fcntl.ioctl(self.fd, termios.FIONREAD, b"\0\0\0\0"), "little")

    def full(self):
        """Whether the pausing reader's pipe is as full as the writer can make it: the writer waits on it.
        The page the first bytes were read from takes no more."""
        return self.paused.is_set() and self.waiting_bytes() >= PIPE_BYTES - self.first

    def finish(self):
        self.go.set()
        self.join(60)
        if self.is_alive():
            raise AssertionError("the reader did not get to the end of the pipe")
        return bytes(self.data)


class Writer(threading.Thread):
    """A program writing `data` into a named pipe with a plain open, as it starts, that stops after `pause_at`
    bytes for PAUSE_SECONDS before it writes the rest."""

    def __init__(self, path, data, pause_at):
        super().__init__(daemon=True)
        self.path, self.data, self.pause_at = path, data, pause_at
        self.start()

    def run(self):
        with open(self.path, "wb", buffering=0) as f:
            f.write(self.data[:self.pause_at])
            time.sleep(PAUSE_SECONDS)   # the pause is the case itself
            f.write(self.data[self.pause_at:])

    def finish(self):
        self.join(60)
        if self.is_alive():
            raise AssertionError("the writer did not get its data into the pipe")


class ModelerPipeTest(BaselineTestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)

    def wait_window(self, known):
        """The waiting window, the one new window titled with the program's name, once it is drawn."""
        app = self.app
        window = wait_for(lambda: app.alert_windows() - known, timeout=30, what="the waiting window")
        self.assertEqual(len(window), 1)
        window = next(iter(window))
        app.drawn_picture(window)
        return window

    def assertWaitText(self, window, baseline):
        picture = self.app.drawn_picture(window).crop(*WAIT_TEXT_BOX)
        self.assertMatchesBaseline(picture, baseline, max_differing=2)

    def plain_copy(self, save, name):
        """What the command saves into a regular file: the bytes a pipe's reader must get."""
        plain = "plain-" + name
        save(self.app, plain)
        with open(self.app.path(plain), "rb") as f:
            return f.read()

    def test_each_save_waits_for_a_reader_that_comes_late_or_pauses(self):
        app = self.app
        for command, save, name in SAVES:
            # A position file fits in the smallest pipe: only a late reader keeps its save waiting.
            for pausing in (False, True) if command != "Save Position File" else (False,):
                with self.subTest(command, pausing=pausing):
                    expected = self.plain_copy(save, name)
                    piped = ("paused-" if pausing else "late-") + name
                    os.mkfifo(app.path(piped))
                    # A reader pausing at once, holding a pipe smaller than the smallest save.
                    reader = Reader(app.path(piped), first=64) if pausing else Reader(app.path(piped))
                    known, shown = app.alert_windows(), app.visible_windows()
                    save(app, piped)
                    window = self.wait_window(known)
                    if command == "Save Position File" and not pausing:
                        self.assertWaitText(window, "pipe_wait_read_late_pose.png")
                    if pausing:
                        self.assertTrue(reader.full(), "the pipe is not full, yet the program waits")
                        time.sleep(PAUSE_SECONDS)   # the reader's pause is the case itself
                    else:
                        # Late: the reader comes only once the program is seen waiting, and a while after
                        # (the lateness is the case itself).
                        time.sleep(PAUSE_SECONDS)
                        reader.start()
                    self.assertTrue(reader.finish() == expected, "the reader got other bytes than the file's")
                    wait_for(lambda: window not in app.alert_windows(), what="the waiting window to close")
                    self.assertFalse(app.dismiss_alert(shown, seconds=0.5), "an alert after the save")
                    app.assert_running()

    def test_open_position_file_waits_for_a_writer_that_comes_late_and_pauses(self):
        app = self.app
        pose = b"0.25 1.5 -9 0.5 2 3 4\n5 0.75\n"
        os.mkfifo(app.path("pose.pos"))
        known, shown = app.alert_windows(), app.visible_windows()
        open_position(app, "pose.pos")
        window = self.wait_window(known)
        self.assertWaitText(window, "pipe_wait_write_pose.png")
        Writer(app.path("pose.pos"), pose, pause_at=10).finish()
        wait_for(lambda: window not in app.alert_windows(), what="the waiting window to close")
        self.assertFalse(app.dismiss_alert(shown, seconds=0.5), "an alert after the open")
        # The pose is the one the writer gave: a save shows it.
        save = next(save for command, save, _ in SAVES if command == "Save Position File")
        save(app, "after.pos")
        with open(app.path("after.pos")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "0.250000 1.500000 -9.000000 0.500000 2.000000 3.000000 4.000000")
        self.assertEqual(lines[6], "5 0.750000")

    def test_cancel_ends_the_command_with_its_failure_while_the_windows_go_on_drawing(self):
        app = self.app
        app.menu(2, 1)   # Animate: the model window redraws all the time, while it can
        saves = {command: (save, name) for command, save, name in SAVES}
        cases = [
            # what waits, and for whom: no program at all, or a reader that takes the first bytes only
            (command, save, name, None, CANCEL_ALERTS[command]) for command, (save, name) in saves.items()
        ] + [
            ("Open Position File", open_position, "pose-in.pos", None, CANCEL_ALERTS["Open Position File"]),
            ("Save Raytracer File", saves["Save Raytracer File"][0], "stopped.ray", 64,
             "alert_headline_error_writing_file.png"),
            ("Save Image File", saves["Save Image File"][0], "stopped.png", 64, "alert_headline_save_failed.png"),
        ]
        for command, act, name, first, headline in cases:
            with self.subTest(command, name=name):
                os.mkfifo(app.path(name))
                reader = Reader(app.path(name), first=first) if first is not None else None
                known = app.alert_windows()
                act(app, name)
                window = self.wait_window(known)
                self.assertGreater(app.count_redraws(app.model, 1.0), 2, "the model window stopped drawing")
                before, shown = app.alert_windows(), app.visible_windows()
                _, _, width, height = app.geometry(window)
                app.click(window, width - 15 - 45, height - 15 - 12)   # the Cancel button
                alert = wait_for(lambda: app.alert_windows() - before, timeout=30, what="the failure alert")
                self.assertNotIn(window, app.alert_windows())
                self.assertAlertHeadline(app, next(iter(alert)), headline)
                self.assertTrue(app.dismiss_alert(shown))
                self.assertTrue(stat.S_ISFIFO(os.lstat(app.path(name)).st_mode))
                if reader:
                    self.assertTrue(reader.full(), "the program did not wait on a full pipe")
                    reader.finish()
        self.assertEqual(sorted(os.listdir(app.workdir)), sorted(case[2] for case in cases))
        app.menu(2, 1)


class RenderPipeTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="tarvel-pipes-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def start(self, *args):
        tool = subprocess.Popen([RENDER, *args], cwd=self.folder, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(lambda: tool.poll() is None and (tool.kill(), tool.wait()))
        return tool

    def holds_open(self, tool, name):
        """Whether the tool has the file open: it reads its poses itself, before any rendering process starts."""
        target = self.path(name)
        try:
            return any(os.readlink("/proc/%d/fd/%s" % (tool.pid, fd)) == target
                       for fd in os.listdir("/proc/%d/fd" % tool.pid))
        except OSError:
            return False

    def finish(self, tool):
        out, errors = tool.communicate(timeout=120)
        return tool.returncode, errors.decode(errors="replace")

    def test_waits_for_a_writer_that_comes_late_and_pauses(self):
        pose = b"0.25 1.5 -9 0.5 2 3 4\n5 0.75\n"
        with open(self.path("plain.pos"), "wb") as f:
            f.write(pose)
        subprocess.run([RENDER, "plain.pos", "-o", "plain.png"], cwd=self.folder, check=True, capture_output=True,
                       timeout=120)
        os.mkfifo(self.path("pose.pos"))
        tool = self.start("pose.pos", "-o", "piped.png")
        wait_for(lambda: self.holds_open(tool, "pose.pos"), timeout=30, what="the tool to open the pipe")
        Writer(self.path("pose.pos"), pose, pause_at=10).finish()
        self.assertEqual(self.finish(tool), (0, ""))
        with open(self.path("plain.png"), "rb") as a, open(self.path("piped.png"), "rb") as b:
            self.assertTrue(a.read() == b.read(), "the picture differs from the pose read from a file")

    def test_waits_for_a_reader_that_comes_late(self):
        subprocess.run([RENDER, "-o", "plain.png"], cwd=self.folder, check=True, capture_output=True, timeout=120)
        os.mkfifo(self.path("piped.png"))
        # The scene file is saved before the picture: once it is in place, the picture's save has begun.
        tool = self.start("-o", "piped.png", "--ray", "scene.ray")
        wait_for(lambda: os.path.exists(self.path("scene.ray")), timeout=60, what="the scene file")
        time.sleep(PAUSE_SECONDS)   # the reader's lateness is the case itself
        reader = Reader(self.path("piped.png"))
        reader.start()
        data = reader.finish()
        self.assertEqual(self.finish(tool), (0, "Warning: Ray file may render differently.\n"))
        with open(self.path("plain.png"), "rb") as f:
            self.assertTrue(data == f.read(), "the reader got another picture than the file's")

    def test_waits_for_a_reader_that_pauses(self):
        subprocess.run([RENDER, "--size", "640x480", "-o", "plain.png"], cwd=self.folder, check=True,
                       capture_output=True, timeout=120)
        os.mkfifo(self.path("piped.png"))
        reader = Reader(self.path("piped.png"), first=64)
        tool = self.start("--size", "640x480", "-o", "piped.png")
        wait_for(reader.full, timeout=60, what="the tool to fill the pipe")
        time.sleep(PAUSE_SECONDS)   # the reader's pause is the case itself
        data = reader.finish()
        self.assertEqual(self.finish(tool), (0, ""))
        with open(self.path("plain.png"), "rb") as f:
            self.assertTrue(data == f.read(), "the reader got another picture than the file's")

    def test_sigterm_while_waiting_ends_the_tool_at_once_and_leaves_nothing(self):
        # Waiting for a writer of its pose; for a reader that takes nothing of its scene file, with the
        # picture still to be saved after it; for a video's reader.
        cases = [
            ("pose", ["pose.pos", "-o", "out.png"], "pose.pos", None),
            ("scene", ["-o", "out.png", "--ray", "scene.ray"], "scene.ray", 64),
            ("video", ["--size", "640x480", "-o", "out.mp4"], "out.mp4", 0),
        ]
        for what, args, pipe, first in cases:
            with self.subTest(what):
                for left in os.listdir(self.folder):   # what a failed case left
                    os.unlink(self.path(left))
                os.mkfifo(self.path(pipe))
                reader = Reader(self.path(pipe), first=first) if first is not None else None
                tool = self.start(*args)
                if reader:
                    wait_for(reader.full, timeout=60, what="the tool to fill the pipe")
                else:
                    wait_for(lambda: self.holds_open(tool, pipe), timeout=30, what="the tool to open the pipe")
                tool.send_signal(signal.SIGTERM)
                status, errors = self.finish(tool)
                self.assertEqual((status, errors), (-signal.SIGTERM, ""))
                self.assertEqual(sorted(os.listdir(self.folder)), [pipe])
                if reader:
                    reader.finish()


if __name__ == "__main__":
    unittest.main()
