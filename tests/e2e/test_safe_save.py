"""Every save command refuses what the user may not write and what is no regular file, at once and with an alert,
and writes a named pipe that a program reads (test_pipe_waits has the programs that are slow to read)."""
import ctypes
import fcntl
import os
import select
import shutil
import stat
import subprocess
import tempfile
import threading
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
            try:
                self.data += os.read(self.fd, 65536)
            except BlockingIOError:
                pass
        else:
            os.set_blocking(self.fd, True)
            while True:
                chunk = os.read(self.fd, 65536)
                if not chunk:
                    break
                self.data += chunk
        os.close(self.fd)

    def finish(self):
        """What the reader got; from one that stopped, what the writer left in the pipe."""
        self.go.set()
        self.join(60)
        return bytes(self.data)


class Ext4Disk:
    """A small ext4 file system of the test's own, as tests/support/Ext4Disk.h makes one: root loop-mounts
    an image in a mount namespace held by a child process; an ordinary user claims one of the disks that
    scripts/test lends it (TARVEL_EXT4_DISKS). `folder` is an empty folder on it, or None with `why`."""

    def __init__(self, test):
        self.folder, self.why = None, ""
        self.modeler_options = {}
        disks = os.environ.get("TARVEL_EXT4_DISKS")
        if disks:
            self._claim(test, disks)
        elif os.geteuid() == 0:
            self._mount(test)
        else:
            self.why = "an ordinary user cannot mount ext4; scripts/test-as-user lends it disks"

    def _claim(self, test, disks):
        lock = None
        for blocking in (False, True):
            for k in range(4):
                f = open(os.path.join(disks, "%d.lock" % k), "w")
                try:
                    fcntl.flock(f, fcntl.LOCK_EX | (0 if blocking else fcntl.LOCK_NB))
                except BlockingIOError:
                    f.close()
                    continue
                lock, root = f, os.path.join(disks, str(k))
                break
            if lock:
                break
        test.addCleanup(lock.close)
        for name in os.listdir(root):   # what a killed test left
            shutil.rmtree(os.path.join(root, name), ignore_errors=True)
        self.folder = os.path.join(root, "e2e")
        os.mkdir(self.folder)
        self.modeler_options = dict(workdir=self.folder)
        test.addCleanup(shutil.rmtree, self.folder, True)

    def _mount(self, test):
        mount_point = tempfile.mkdtemp(prefix="tarvel-ext4-")
        test.addCleanup(shutil.rmtree, mount_point, True)
        image = mount_point + ".img"
        env = dict(os.environ, PATH=os.environ.get("PATH", "") + ":/usr/sbin:/sbin")
        with open(image, "wb") as f:
            f.truncate(4 << 20)
        made = subprocess.run(["mkfs.ext4", "-q", "-F", "-b", "1024", "-m", "0", image], env=env,
                              capture_output=True)
        if made.returncode != 0:
            os.unlink(image)
            self.why = "mkfs.ext4: %s" % made.stderr.decode(errors="replace")
            return
        holder = subprocess.Popen(
            ["unshare", "--mount", "--propagation", "private", "sh", "-c",
             'mount -o loop "$0" "$1" && rmdir "$1/lost+found" && echo ready && exec cat', image, mount_point],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
        ready = holder.stdout.readline()
        os.unlink(image)   # the loop device holds it open

        def release():
            holder.stdin.close()
            holder.wait(30)
        test.addCleanup(release)
        if ready != b"ready\n":
            self.why = "the image could not be loop-mounted"
            return
        self.folder = "/proc/%d/root%s" % (holder.pid, mount_point)
        # The folder's name outside the holder's mount namespace is no name a program can use (its
        # current folder would read as the empty mount point): the modeler runs inside that namespace.
        self.modeler_options = dict(workdir=self.folder, wrapper=(
            "nsenter", "--mount=/proc/%d/ns/mnt" % holder.pid, "--wd=" + mount_point, "--"))

    def free_bytes(self):
        # Blocks freed by a removal are counted once they are written.
        fd = os.open(self.folder, os.O_RDONLY | os.O_DIRECTORY)
        try:
            ctypes.CDLL(None, use_errno=True).syncfs(fd)
            info = os.fstatvfs(fd)
        finally:
            os.close(fd)
        return info.f_bavail * info.f_frsize


def attach_ext4_or_skip(test):
    disk = Ext4Disk(test)
    if disk.folder is None:
        if os.environ.get("CI") == "true":
            test.fail("no ext4 disk in CI: " + disk.why)
        test.skipTest("no ext4 disk: " + disk.why)
    return disk


def fill_disk(folder, left):
    """Fills the disk that folder is on but for about `left` bytes."""
    fd = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
    try:
        size = 0
        while True:
            try:
                size += os.write(fd, b"x" * 1024)
            except OSError:
                break
        os.ftruncate(fd, max(0, size - left))
        os.fsync(fd)
    finally:
        os.close(fd)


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

    def test_tarvel_render_writes_a_pipe(self):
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

    def test_a_full_ext4_disk_leaves_the_old_file_and_the_free_space(self):
        # A picture saved over a small file on a disk without room for it, by the modeler (working in a
        # folder on that disk) and by tarvel-render, for a file renamed into place and one written in place
        # (a hard link); then, with room again, the same save goes through.
        disk = attach_ext4_or_skip(self)
        app = self.start(**disk.modeler_options)
        old = b"o" * 1240
        name = "frame.png"
        target = os.path.join(disk.folder, name)
        for in_place in (False, True):
            for tool in ("modeler", "tarvel-render"):
                with self.subTest(tool=tool, in_place=in_place):
                    for left in os.listdir(disk.folder):   # what a failed step left
                        os.unlink(os.path.join(disk.folder, left))
                    with open(target, "wb") as f:
                        f.write(old)
                    if in_place:
                        os.link(target, os.path.join(disk.folder, "other-name.png"))
                    fill_disk(disk.folder, 2048)
                    free_before = disk.free_bytes()
                    if tool == "tarvel-render":
                        result = subprocess.run([RENDER, "-o", target], capture_output=True, timeout=120)
                        self.assertEqual(result.returncode, 1)
                        self.assertEqual(result.stderr.decode(),
                                         "tarvel-render: %s: No space left on device\n" % target)
                    else:
                        known = app.visible_windows()
                        save_image(app, name)
                        self.dismiss_alert(app, known)
                    with open(target, "rb") as f:
                        self.assertTrue(f.read() == old, "the old bytes were not kept")
                    self.assertEqual(os.stat(target).st_size, len(old))
                    self.assertEqual(disk.free_bytes(), free_before)

                    os.unlink(os.path.join(disk.folder, "filler"))
                    if tool == "tarvel-render":
                        subprocess.run([RENDER, "-o", target], check=True, capture_output=True, timeout=120)
                    else:
                        known = app.visible_windows()
                        save_image(app, name)
                        self.assertFalse(app.dismiss_alert(known), "an alert with room on the disk")
                    with open(target, "rb") as f:
                        self.assertTrue(f.read(8) == b"\x89PNG\r\n\x1a\n", "the picture was not saved there")
                    self.assertEqual(os.path.exists(os.path.join(disk.folder, "other-name.png")), in_place)
                    self.assertEqual(os.stat(target).st_nlink, 2 if in_place else 1)
        self.assertIsNone(app.process.poll())

if __name__ == "__main__":
    unittest.main()
