"""Every save command refuses what the user may not write and what is no regular file, at once and with an alert,
and writes a named pipe that a program reads."""
import fcntl
import os
import select
import shutil
import stat
import subprocess
import tempfile
import threading
import time
import unittest

from modeler import IMAGE_CHOOSER_TITLE, UNPRIVILEGED_ID, Modeler, wait_for
from render_tool import RENDER

OLD = "the old content, byte for byte\n"


def save_scene(app, name):
    app.menu(0, 1)
    app.choose_file("Save RAY File", name)


def save_image(app, name):
    app.open_image_chooser()   # its "*.png" filter
    app.choose_file(IMAGE_CHOOSER_TITLE, name)


def save_position(app, name):
    app.menu(0, 4)
    app.choose_file("Save .pos File", name)


# Each command with the name it saves to.
SAVES = [("Save Raytracer File", save_scene, "scene.ray"),
         ("Save Image File", save_image, "frame.png"),
         ("Save Position File", save_position, "pose.pos")]


# One page, so that a reader that stops reading shows with the smallest of the saves.
PIPE_BYTES = 4096
F_SETPIPE_SZ = getattr(fcntl, "F_SETPIPE_SZ", 1031)


class PipeReader(threading.Thread):
    """A program reading its input from a named pipe: it opens its end, then reads everything, or
    nothing until told to go (`reads=False`)."""

    def __init__(self, path, reads=True):
        super().__init__(daemon=True)
        self.reads = reads
        self.data = bytearray()
        self.go = threading.Event()
        # Opened here, at once, so that the save finds a reader whenever it comes.
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        fcntl.fcntl(self.fd, F_SETPIPE_SZ, PIPE_BYTES)
        self.start()

    def run(self):
        # A pipe that no writer has opened yet reads as ended but does not poll as ended.
        select.select([self.fd], [], [], 120)
        if not self.reads:
            self.go.wait(120)
        else:
            os.set_blocking(self.fd, True)
            while True:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    break
                self.data += chunk
        os.close(self.fd)

    def finish(self):
        self.go.set()
        self.join(60)
        return bytes(self.data)


class SafeSaveTest(unittest.TestCase):
    def start(self, **options):
        app = Modeler(**options)
        self.addCleanup(app.close)
        return app

    def dismiss_alert(self, app, known):
        """Waits for the one alert the command shows, and closes it with its default button."""
        # A loaded machine or a sanitizer build may take a while; a save that waited on a pipe never ends.
        new = wait_for(lambda: app.visible_windows() - known, timeout=30, what="an alert")
        self.assertEqual(len(new), 1, "one alert expected")
        app.key("Return")
        wait_for(lambda: not (app.visible_windows() & new), what="the alert to close")

    def test_a_file_the_user_may_not_write_is_refused_and_left_alone(self):
        # Root may write anything: the program runs as an ordinary user, who owns the files.
        app = self.start(unprivileged=True)
        for _, _, name in SAVES:
            with open(app.path(name), "w") as f:
                f.write(OLD)
            os.chmod(app.path(name), 0o444)
            if os.geteuid() == 0:
                os.chown(app.path(name), UNPRIVILEGED_ID, UNPRIVILEGED_ID)
        for command, save, name in SAVES:
            with self.subTest(command):
                known = app.visible_windows()
                save(app, name)
                self.dismiss_alert(app, known)
                with open(app.path(name)) as f:
                    self.assertEqual(f.read(), OLD)
                self.assertEqual(stat.S_IMODE(os.stat(app.path(name)).st_mode), 0o444)
        self.assertEqual(sorted(os.listdir(app.workdir)), sorted(name for _, _, name in SAVES))
        self.assertIsNone(app.process.poll())

    def test_a_pipe_is_refused_at_once_and_never_written(self):
        # Nobody reads these pipes: a program that opened one to write would wait for ever.
        app = self.start()
        for _, _, name in SAVES:
            os.mkfifo(app.path(name))
        for command, save, name in SAVES:
            with self.subTest(command):
                known = app.visible_windows()
                save(app, name)
                self.dismiss_alert(app, known)
                self.assertTrue(stat.S_ISFIFO(os.lstat(app.path(name)).st_mode))

        # Nor does opening a pipe as a position file wait for a writer: the refusal is reported.
        known = app.visible_windows()
        app.menu(0, 3)
        app.choose_file("Open .pos File", "pose.pos", preset="pose.pos")   # the last name, same pattern
        self.dismiss_alert(app, known)
        expected = "Error: couldn't read position file %s\n" % os.path.realpath(app.path("pose.pos"))
        self.assertIn(expected, app.stderr_text())
        self.assertEqual(sorted(os.listdir(app.workdir)), sorted(name for _, _, name in SAVES))
        self.assertIsNone(app.process.poll())

    def test_a_pipe_that_a_program_reads_gets_what_every_save_writes(self):
        app = self.start()
        starts = {"scene.ray": b"ZOT-raytracer 1.0\n", "frame.png": b"\x89PNG\r\n\x1a\n", "pose.pos": b"0.200000 "}
        for command, save, name in SAVES:
            with self.subTest(command):
                os.mkfifo(app.path(name))
                reader = PipeReader(app.path(name))
                known = app.visible_windows()
                save(app, name)
                data = reader.finish()
                self.assertTrue(data.startswith(starts[name]), data[:40])
                self.assertGreater(len(data), PIPE_BYTES if name != "pose.pos" else 100)
                self.assertFalse(app.dismiss_alert(known), "an alert after a save into a pipe")
                self.assertIsNone(app.process.poll())

    def test_a_reader_that_stops_reading_fails_the_save_after_a_second(self):
        # The chooser goes away only once the save has given up, so it must do so soon.
        app = self.start()
        for command, save, name in SAVES[:2]:   # a position file fits in the pipe
            with self.subTest(command):
                os.mkfifo(app.path(name))
                reader = PipeReader(app.path(name), reads=False)
                known = app.visible_windows()
                started = time.monotonic()
                save(app, name)
                self.dismiss_alert(app, known)
                self.assertLess(time.monotonic() - started, 30)
                reader.finish()
                self.assertIsNone(app.process.poll())

    def test_tarvel_render_writes_a_pipe_and_fails_on_a_reader_that_stops(self):
        folder = tempfile.mkdtemp(prefix="tarvel-pipe-")
        self.addCleanup(shutil.rmtree, folder)
        plain = os.path.join(folder, "plain.png")
        subprocess.run([RENDER, "--size", "640x480", "-o", plain], check=True, capture_output=True, timeout=120)
        piped = os.path.join(folder, "piped.png")
        os.mkfifo(piped)
        reader = PipeReader(piped)
        result = subprocess.run([RENDER, "--size", "640x480", "-o", piped], capture_output=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(plain, "rb") as f:
            self.assertEqual(reader.finish(), f.read())

        reader = PipeReader(piped, reads=False)
        result = subprocess.run([RENDER, "--size", "640x480", "-o", piped], capture_output=True, timeout=120)
        reader.finish()
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr.decode(), "tarvel-render: %s: The pipe's reader stopped reading\n" % piped)


if __name__ == "__main__":
    unittest.main()
