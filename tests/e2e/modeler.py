"""Drives the real tarvel-modeler on a private Xvfb display with real input events (xdotool)."""
import ctypes
import os
import random
import shutil
import signal
import subprocess
import tempfile
import time
import unittest

PROGRAM = os.environ.get("TARVEL_MODELER", "tarvel-modeler")
FIXTURES = os.environ.get("TARVEL_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))

BASELINES = os.path.join(FIXTURES, "baselines")
# PNGs without time stamps or other metadata: the same picture gives the same bytes, so a
# rewritten baseline that did not change shows no change.
PLAIN_PNG = ["-strip", "-define", "png:exclude-chunks=date,time"]

# How long a program that was asked to close may take to end; a sanitizer build checks for leaks then.
# One that takes longer hangs, and fails the test.
CLEAN_EXIT_SECONDS = 15
# The pause after each key of a typed text: a person types one key at a time.
KEY_PAUSE_MS = 60
# Between the two clicks of a double click: well within the toolkit's double-click time.
DOUBLE_CLICK_PAUSE_MS = 80
# What AddressSanitizer, LeakSanitizer and UndefinedBehaviorSanitizer print when they find a fault.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")

MAIN_TITLE = "Tarvel Modeler"
# Alert boxes carry the program's name, as the main window does.
ALERT_TITLE = MAIN_TITLE
MODEL_TITLE = "Model"
IMAGE_CHOOSER_TITLE = "Save Frame As"
# Where the chooser's OK button and the first line of its file list are, in the chooser's window; the
# list's lines are LISTED_LINE_HEIGHT pixels apart, the first being the folder above ("../").
CHOOSER_OK_AT = (340, 357)
FIRST_LISTED_AT = (100, 54)
LISTED_LINE_HEIGHT = 20
# Picture tolerances: a pixel differs when a channel differs by more than the tolerance, and a picture
# when more pixels differ than allowed. measure_picture_variation.py measured, on this Mesa's llvmpipe,
# nine runs in its default set-up, with one thread and with 128-bit vectors, four programs at once:
# a picture drawn from fixed numbers (start-up, draw modes, quality, a slider, a pose opened from a file,
# a saved PNG, the windows and dialogs) came out the same to the bit every time. Two levels and ten
# pixels leave room for a rounding step on another processor, and no more: the two pupils painted white,
# about 200 pixels, fail.
PICTURE_TOLERANCE = 2
PICTURE_MAX_DIFFERING = 10
# A camera turned by a mouse drag: the toolkit groups the motion events differently from run to run, and
# the angle, summed step by step in single precision, ends a rounding step apart: up to 5 levels measured.
DRAGGED_TOLERANCE = 6
# A JPEG of quality 95 against the view it was saved from: 30 levels at most, the same in every run.
JPEG_TOLERANCE = 32

# The user and group (nobody, nogroup) that a program started by root runs as
# when a test needs file permissions to hold for it.
UNPRIVILEGED_ID = 65534
# Where the harness puts the two windows, as a user would arrange them side by side.
MAIN_AT = (0, 0)
MODEL_AT = (420, 0)
# The middle of the titles File, View and Animate in the menu bar.
MENU_TITLE_X = (21, 66, 129)


class Display:
    """A private Xvfb server; several tests may run side by side."""

    def __init__(self, size="1024x768x24"):
        # Xvfb's own search for a free display (-displayfd alone) races when several servers
        # start at once and may hand out a display that another server holds; a random number
        # of our own, refused by Xvfb when taken, does not.
        for _ in range(20):
            number = random.randint(100, 30000)
            read_end, write_end = os.pipe()
            self.log = tempfile.TemporaryFile()
            self.process = subprocess.Popen(
                ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log)
            os.close(write_end)
            with os.fdopen(read_end) as pipe:
                ready = pipe.readline().strip()
            if ready:
                self.name = ":" + ready
                # Under load the server may announce itself before it takes clients.
                wait_for(self.accepts_clients, timeout=30, what="Xvfb %s to take clients" % self.name)
                return
            self.process.wait()
            self.log.close()
        raise RuntimeError("Xvfb did not start")

    def accepts_clients(self):
        return subprocess.run(["xdpyinfo"], env=self.env(), stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL).returncode == 0

    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = self.name
        return env

    def describe(self):
        """The server's state and what it said, for a failure message."""
        self.log.seek(0)
        status = self.process.poll()
        return "Xvfb %s %s, said %r" % (self.name, "running" if status is None else "ended with %s" % status,
                                        self.log.read().decode(errors="replace")[-2000:])

    def stop(self):
        self.process.terminate()
        self.process.wait(timeout=10)
        self.log.close()


def wait_for(condition, timeout=10.0, interval=0.05, what="condition"):
    """Polls until condition() is truthy and returns its value."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(interval)


class Image:
    """An RGB picture read from a PPM: width, height and bytes, top row first."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    @staticmethod
    def from_ppm(blob):
        parts = []
        position = 0
        while len(parts) < 4:
            while blob[position:position + 1].isspace():
                position += 1
            if blob[position:position + 1] == b"#":
                position = blob.index(b"\n", position) + 1
                continue
            end = position
            while not blob[end:end + 1].isspace():
                end += 1
            parts.append(blob[position:end])
            position = end
        if parts[0] != b"P6" or parts[3] != b"255":
            raise ValueError("not an 8-bit binary PPM")
        width, height = int(parts[1]), int(parts[2])
        start = position + 1
        return Image(width, height, blob[start:start + width * height * 3])

    @staticmethod
    def load(path):
        """Reads any picture ImageMagick can decode (PNG, JPEG, PPM)."""
        blob = subprocess.run(["convert", path, "-depth", "8", "ppm:-"],
                              check=True, capture_output=True).stdout
        return Image.from_ppm(blob)

    def save_png(self, path):
        header = b"P6 %d %d 255\n" % (self.width, self.height)
        subprocess.run(["convert", "ppm:-", *PLAIN_PNG, path], input=header + self.data, check=True)

    def crop(self, x0, y0, x1, y1):
        """The part from (x0, y0) up to but not including (x1, y1)."""
        rows = [self.data[(y * self.width + x0) * 3:(y * self.width + x1) * 3] for y in range(y0, y1)]
        return Image(x1 - x0, y1 - y0, b"".join(rows))

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return tuple(self.data[i:i + 3])

    def differing_pixels(self, other, tolerance):
        """Counts pixels whose largest channel difference exceeds tolerance."""
        if (self.width, self.height) != (other.width, other.height):
            raise AssertionError("sizes differ: %dx%d and %dx%d" % (
                self.width, self.height, other.width, other.height))
        count = 0
        a, b = self.data, other.data
        for i in range(0, len(a), 3):
            if max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2])) > tolerance:
                count += 1
        return count

    def changed_box(self, other, tolerance=0):
        """The bounding box (x0, y0, x1, y1) of the pixels that differ, or None."""
        box = None
        for y in range(self.height):
            row = y * self.width * 3
            for x in range(self.width):
                i = row + x * 3
                if max(abs(self.data[i + k] - other.data[i + k]) for k in range(3)) > tolerance:
                    if box is None:
                        box = [x, y, x, y]
                    else:
                        box = [min(box[0], x), min(box[1], y), max(box[2], x), max(box[3], y)]
        return tuple(box) if box else None

    def count_where(self, predicate):
        d = self.data
        return sum(1 for i in range(0, len(d), 3) if predicate(d[i], d[i + 1], d[i + 2]))


def describe_status(status):
    """How a process ended, from its return code: a signal by its name, an exit by its status."""
    if status < 0:
        try:
            return "was killed by signal %s" % signal.Signals(-status).name
        except ValueError:
            return "was killed by signal %d" % -status
    return "exited with status %d" % status


def first_frame_drawn(picture):
    return picture.pixel(0, 0) == (0, 0, 0) and picture.count_where(lambda r, g, b: r or g or b) > 0


class Modeler:
    """The real program on its own display, in its own temporary working directory."""

    def __init__(self, workdir=None, unprivileged=False, wrapper=(), environment=None):
        """With `unprivileged`, a program started by root runs as user UNPRIVILEGED_ID, who gets the
        working directory; as an ordinary user it runs as that user anyway. `wrapper` is a command
        that runs the program (a tracer, say); `environment` adds variables."""
        self.display = Display()
        self.own_workdir = workdir is None
        self.workdir = workdir or tempfile.mkdtemp(prefix="tarvel-e2e-")
        as_user = {}
        if unprivileged and os.geteuid() == 0:
            os.chown(self.workdir, UNPRIVILEGED_ID, UNPRIVILEGED_ID)
            as_user = dict(user=UNPRIVILEGED_ID, group=UNPRIVILEGED_ID, extra_groups=[])
        outputs = tempfile.mkdtemp(prefix="tarvel-out-")
        self.stdout_path = os.path.join(outputs, "stdout.txt")
        self.stderr_path = os.path.join(outputs, "stderr.txt")
        self._stdout = open(self.stdout_path, "wb")
        self._stderr = open(self.stderr_path, "wb")
        env = self.display.env()
        env.update(environment or {})
        self.process = subprocess.Popen([*wrapper, PROGRAM], cwd=self.workdir, env=env,
                                        stdout=self._stdout, stderr=self._stderr, **as_user)
        try:
            # A loaded machine or a sanitizer build may take a while to show the first frame.
            self.main = self.wait_window(MAIN_TITLE, timeout=30)
            self.model = self.wait_window(MODEL_TITLE, timeout=30)
        except AssertionError as failure:
            status = self.process.poll()
            errors = self.stderr_text()
            server = self.display.describe()
            try:
                self.close()
            except AssertionError:
                pass   # the status and the standard error are in the message below
            raise AssertionError("%s (program %s; its standard error: %r; %s)" % (
                failure, "still running" if status is None else describe_status(status), errors,
                server)) from None
        # The first frame may take a while on a loaded machine. Until it is drawn the window shows the
        # toolkit's grey; a drawn frame has the black of the cleared view in its corner and the unicycle on it.
        wait_for(lambda: first_frame_drawn(self.screenshot(self.model)), timeout=30, what="the first frame")
        self.move(self.main, *MAIN_AT)
        self.move(self.model, *MODEL_AT)
        wait_for(lambda: self.geometry(self.model)[:2] == MODEL_AT, what="model window moved")
        self.settle()

    # -- plumbing -----------------------------------------------------------
    def run(self, *args, check=True):
        result = subprocess.run(["xdotool", *map(str, args)], env=self.display.env(),
                                capture_output=True, text=True)
        if check and result.returncode != 0:
            raise RuntimeError("xdotool %s failed: %s" % (" ".join(map(str, args)), result.stderr))
        return result.stdout

    def run_x(self, *command):
        """The output of an X client run on the program's display."""
        return subprocess.run(list(map(str, command)), env=self.display.env(), check=True,
                              capture_output=True, text=True).stdout

    def find_windows(self, title):
        out = self.run("search", "--onlyvisible", "--name", "^%s$" % title, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title, timeout=10.0):
        def shown():
            self.assert_running("while waiting for the window " + title)
            return (self.find_windows(title) or [None])[0]
        return wait_for(shown, timeout, what="window " + title)

    def wait_window_gone(self, title, timeout=10.0):
        wait_for(lambda: not self.find_windows(title), timeout, what="window %s to close" % title)

    def geometry(self, window):
        values = {}
        for line in self.run("getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value)
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def move(self, window, x, y):
        self.run("windowmove", window, x, y)

    def settle(self, seconds=0.3):
        """Gives the program time to handle what was sent and redraw."""
        time.sleep(seconds)

    def assert_running(self, step=""):
        """Fails, naming the exit status or the signal, when the program has ended (after `step`)."""
        status = self.process.poll()
        errors = self.stderr_text()
        if status is None and not any(mark in errors for mark in SANITIZER_MARKS):
            return
        what = "is running, but a sanitizer reported a fault" if status is None else describe_status(status)
        raise AssertionError("the program %s%s; its standard error: %s" % (
            what, " " + step if step else "", errors[-6000:]))

    # -- input --------------------------------------------------------------
    def click(self, window, x, y, button=1):
        self.run("mousemove", "--window", window, x, y)
        self.run("click", button)
        self.settle(0.1)
        self.assert_running("after a click at %d, %d" % (x, y))

    def drag(self, window, start, end, button=1, steps=10):
        """A drag that pauses after the press and before the release. FLTK holds back a motion
        event until it next waits for events, and a release already queued behind it drops it;
        the view ignores where a release happens, so the drag would lose its last step."""
        self.run("mousemove", "--window", window, *start)
        self.settle(0.2)
        self.run("mousedown", button)
        self.settle(0.2)
        for i in range(1, steps + 1):
            x = start[0] + (end[0] - start[0]) * i // steps
            y = start[1] + (end[1] - start[1]) * i // steps
            self.run("mousemove", "--window", window, x, y)
            time.sleep(0.01)
        self.settle(0.2)
        self.run("mouseup", button)
        self.settle()
        self.assert_running("after a drag from %s to %s" % (start, end))

    def key(self, *keys):
        self.run("key", "--delay", KEY_PAUSE_MS, *keys)
        self.settle(0.1)
        self.assert_running("after the keys %s" % " ".join(keys))

    def type(self, text):
        """Types text as a person does: one key at a time, with a short pause after each."""
        # "--" ends the options, so a text such as "-5" is typed, not read as one.
        self.run("type", "--delay", KEY_PAUSE_MS, "--", text)
        self.settle(0.1)
        self.assert_running("after typing %r" % text)

    def alert_windows(self):
        """The alert boxes shown: the windows other than the main window titled with the program's name."""
        return set(self.find_windows(ALERT_TITLE)) - {self.main}

    def visible_windows(self):
        """Every mapped window, titled or not (menus and alerts have no title)."""
        return set(self.run("search", "--onlyvisible", "--classname", ".*", check=False).split())

    def menu(self, submenu, item):
        """Picks item number `item` (1 for the first) of submenu 0 (File), 1 (View) or 2 (Animate).
        Any item but File > Exit leaves the program running."""
        before = self.visible_windows()
        # A click on the submenu's own title: Right keys from File, sent while a busy program was
        # still opening the menus, sometimes left the pick in File.
        self.click(self.main, MENU_TITLE_X[submenu], 12)
        # Keys sent before the menu is up would go to the window below it.
        menus = wait_for(lambda: self.visible_windows() - before, what="the menu to open")
        self.run("key", "--delay", KEY_PAUSE_MS, *(["Down"] * item), "Return")
        # A busy program (animating, say) may still show the menu; a click sent now would close it
        # instead of reaching the window below.
        wait_for(lambda: not (menus & self.visible_windows()), what="the menu to close")
        if (submenu, item) != (0, 5):
            self.assert_running("after the menu item %d of menu %d" % (item, submenu))

    def browser_line(self, line, ctrl=False):
        """Clicks line `line` (1 for the first) of the control browser; text size 10 gives 13-pixel lines."""
        y = 25 + 3 + (line - 1) * 13 + 6
        if ctrl:
            self.run("keydown", "ctrl")
        self.click(self.main, 40, y)
        if ctrl:
            self.run("keyup", "ctrl")

    def choose_file(self, title, name, preset="", timeout=10.0, first=(), then=()):
        """Answers the file chooser titled `title` with `name`, typed as a person does.

        The chooser's name field offers a text preselected (its folder, or the last name chosen: `preset`,
        which callers may name for the reader); the first key typed replaces it, as in any file dialog.
        `first` are keys pressed before the name: ("End",) types the name after the text offered,
        ("BackSpace",) clears the field first. `then` are keys pressed after it, before Return: ("Tab",)
        takes the rest of a name the chooser offers to complete. The chooser goes away only once the
        command has done its work, which `timeout` allows for."""
        if name.startswith("/") and "/" not in name[1:]:
            # Once a workaround for a chooser that lost its folder's final slash; now a file in "/".
            raise ValueError("%r names a file in the root folder; type the name alone" % name)
        self.wait_window(title)
        if first:
            self.key(*first)
        self.type(name)
        if then:
            self.key(*then)
        self.key("Return")
        self.wait_window_gone(title, timeout)
        self.assert_running("after the chooser %r took %r" % (title, name))

    def pick_listed_file(self, title, line, timeout=10.0):
        """Answers the chooser titled `title` with the file on line `line` of its list (1 for the first
        line, the folder above), clicked and taken with the OK button."""
        chooser = self.wait_window(title)
        # As a person looks before clicking: on a busy machine the chooser may be mapped before it has
        # listed its folder, and a click there picks nothing. The picked line then shows selected.
        shown = self.drawn_picture(int(chooser))
        x, y = FIRST_LISTED_AT
        self.click(chooser, x, y + (line - 1) * LISTED_LINE_HEIGHT)
        self.steady_picture(int(chooser), unlike=shown)
        self.click(chooser, *CHOOSER_OK_AT)
        self.wait_window_gone(title, timeout)
        self.assert_running("after the chooser %r took line %d of its list" % (title, line))

    def double_click_listed_file(self, title, line, timeout=10.0):
        """Answers the chooser titled `title` with the file on line `line` of its list (1 for the first
        line, the folder above), double-clicked: the chooser takes it at once."""
        chooser = self.wait_window(title)
        self.drawn_picture(int(chooser))   # listed, as in pick_listed_file
        x, y = FIRST_LISTED_AT
        self.run("mousemove", "--window", chooser, x, y + (line - 1) * LISTED_LINE_HEIGHT)
        self.run("click", "--repeat", 2, "--delay", DOUBLE_CLICK_PAUSE_MS, 1)
        self.wait_window_gone(title, timeout)
        self.assert_running("after the chooser %r took line %d of its list by a double click" % (title, line))

    def open_image_chooser(self, jpeg_filter=False, filter_item=None):
        """File > Save Image File, with the chooser's "*.jpg" filter picked when asked, or item
        `filter_item` of its filter menu: 0 "*.png", 1 "*.jpg", 2 "All Files (*)", 3 "Custom Filter"."""
        self.menu(0, 2)
        chooser = self.wait_window(IMAGE_CHOOSER_TITLE)
        if jpeg_filter:
            filter_item = 1
        if filter_item:
            self.click(chooser, 170, 21)   # the "Show:" filter menu
            self.key(*["Down"] * filter_item, "Return")
            # Back into the name field, right of its text: the cursor goes to the end of the folder.
            self.click(chooser, 465, 322)
        return chooser

    def dismiss_alert(self, known, seconds=1.0):
        """Closes with Return the alert that appears within `seconds` beside the windows `known`, if any."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            new = self.visible_windows() - known
            if new:
                self.drawn_picture(int(next(iter(new))))
                self.key("Return")
                wait_for(lambda: not (new & self.visible_windows()), what="the alert to close")
                return True
            time.sleep(0.05)
        return False

    def count_redraws(self, window, seconds=1.0):
        """How often the program drew into `window` within `seconds`."""
        return count_redraws(self.display.name, window, seconds)

    def close_request(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
        send_delete_window(self.display.name, window)
        self.settle(0.1)

    # -- what the user gets -------------------------------------------------
    def screenshot(self, window):
        blob = subprocess.run(["import", "-silent", "-window", str(window), "-depth", "8", "ppm:-"],
                              env=self.display.env(), check=True, capture_output=True).stdout
        return Image.from_ppm(blob)

    def steady_picture(self, window=None, unlike=None):
        """A screenshot once the window has stopped changing: on a busy machine a redraw may still be under way.

        With `unlike`, the picture shown before an action that must change it: first waits for the change,
        since the redraw may not even have begun."""
        window = window or self.model
        if unlike is not None:
            wait_for(lambda: self.screenshot(window).differing_pixels(unlike, 0) > 0, timeout=20,
                     interval=0.1, what="the picture to change")
        last = [self.screenshot(window)]

        def settled():
            time.sleep(0.1)
            now = self.screenshot(window)
            same = now.differing_pixels(last[0], 0) == 0
            last[0] = now
            return now if same else None

        return wait_for(settled, timeout=20, what="the picture to settle")

    def drawn_picture(self, window):
        """A steady screenshot of a newly shown window (an alert, a dialog) once the program has drawn it:
        on a busy machine it may be mapped, all one colour, for a while before that."""
        def drawn():
            data = self.screenshot(window).data
            return data[:3] * (len(data) // 3) != data
        wait_for(drawn, timeout=20, interval=0.1, what="the window to be drawn")
        return self.steady_picture(window)

    def alert_headline(self, alert):
        """The first line of an alert's message, the failed command's own words, as a picture: the
        lines below it name a file in a temporary folder and differ from run to run."""
        return self.drawn_picture(alert).crop(62, 13, 400, 32)

    def stderr_text(self):
        if not os.path.exists(self.stderr_path):
            return ""
        with open(self.stderr_path, "rb") as f:
            return f.read().decode(errors="replace")

    def stdout_bytes(self):
        with open(self.stdout_path, "rb") as f:
            return f.read()

    def wait_exit(self, timeout=10.0):
        return self.process.wait(timeout=timeout)

    def path(self, name):
        return os.path.join(self.workdir, name)

    def expect_exit(self, timeout=10.0):
        """Waits for a program that was asked to end, and fails unless it exited with status 0."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %s s" % timeout) from None
        if status != 0:
            raise AssertionError("the program %s; its standard error: %s" % (
                describe_status(status), self.stderr_text()[-6000:]))

    def close(self):
        """Ends the program as a user would, so that a sanitizer build checks for leaks at its exit.

        Fails, naming the status or the signal, when the program had already ended or then ends in any
        other way than by exiting with status 0, when it does not end within CLEAN_EXIT_SECONDS of the
        close requests, or when a sanitizer spoke at any time. A program left in a modal dialog does not
        end on a close request: a test closes the dialogs it opens."""
        if getattr(self, "closed", False):
            return
        self.closed = True
        problem = None
        try:
            # Before both windows are up (a failed start) there is nothing to close politely.
            windows = [getattr(self, name, None) for name in ("main", "model")]
            status = self.process.poll()
            if status is None and all(windows):
                for window in windows:
                    send_delete_window(self.display.name, window)
                try:
                    status = self.process.wait(timeout=CLEAN_EXIT_SECONDS)
                except subprocess.TimeoutExpired:
                    problem = "the program did not end within %d s of the close requests" % CLEAN_EXIT_SECONDS
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            elif status != 0:
                problem = "the program " + describe_status(status)
            errors = self.stderr_text()
            if any(mark in errors for mark in SANITIZER_MARKS):
                problem = (problem + "; " if problem else "") + "a sanitizer reported a fault"
            if problem:
                raise AssertionError("%s; its standard error: %s" % (problem, errors[-6000:]))
        finally:
            self._stdout.close()
            self._stderr.close()
            self.display.stop()
            shutil.rmtree(os.path.dirname(self.stderr_path), ignore_errors=True)
            if self.own_workdir:
                shutil.rmtree(self.workdir, ignore_errors=True)


class _ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("client", _ClientMessage), ("pad", ctypes.c_long * 24)]


# Xlib's own handler ends the whole test process on any error; this one keeps going.
_X_ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)
_ignore_x_error = _X_ERROR_HANDLER(lambda display, error: 0)


def send_delete_window(display_name, window):
    """A window that is already gone (the program may end on the first of two close requests,
    destroying the other window meanwhile) gets nothing; that is no error."""
    xlib = ctypes.CDLL("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                                ctypes.POINTER(_Event)]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xlib.XSetErrorHandler.argtypes = [_X_ERROR_HANDLER]
    xlib.XSetErrorHandler.restype = _X_ERROR_HANDLER
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open display " + display_name)
    previous = xlib.XSetErrorHandler(_ignore_x_error)
    try:
        event = _Event()
        event.client.type = 33  # ClientMessage
        event.client.window = window
        event.client.message_type = xlib.XInternAtom(display, b"WM_PROTOCOLS", 0)
        event.client.format = 32
        event.client.data[0] = xlib.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
        event.client.data[1] = 0  # CurrentTime
        xlib.XSendEvent(display, window, 0, 0, ctypes.byref(event))
        xlib.XSync(display, 0)  # an error for a window that is gone arrives here, while ours is in force
    finally:
        xlib.XCloseDisplay(display)
        xlib.XSetErrorHandler(previous)


def count_redraws(display_name, window, seconds):
    """How often the window's content was drawn anew within `seconds`, as the X server's Damage
    extension reports every drawing into it; a redraw of the same picture counts too."""
    xlib = ctypes.CDLL("libX11.so.6")
    damage = ctypes.CDLL("libXdamage.so.1")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XPending.argtypes = [ctypes.c_void_p]
    xlib.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    xlib.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
    damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_int),
                                             ctypes.POINTER(ctypes.c_int)]
    damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
    damage.XDamageCreate.restype = ctypes.c_ulong
    display = xlib.XOpenDisplay(display_name.encode())
    if not display:
        raise RuntimeError("cannot open display " + display_name)
    try:
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not damage.XDamageQueryExtension(display, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise RuntimeError("the X server has no Damage extension")
        damage.XDamageCreate(display, window, 0)   # XDamageReportRawRectangles: an event for every drawing
        xlib.XSync(display, 0)
        event = _Event()
        count = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            while xlib.XPending(display):
                xlib.XNextEvent(display, ctypes.byref(event))
                if event.client.type == event_base.value:   # XDamageNotify
                    count += 1
            time.sleep(0.005)
        return count
    finally:
        xlib.XCloseDisplay(display)


class BaselineTestCase(unittest.TestCase):
    """Compares pictures with reviewed baselines in tests/fixtures/baselines.

    TARVEL_WRITE_BASELINES=1 rewrites them instead; look at every rewritten one before committing it."""

    def assertMatchesBaseline(self, image, name, tolerance=PICTURE_TOLERANCE, max_differing=PICTURE_MAX_DIFFERING):
        path = os.path.join(BASELINES, name)
        if os.environ.get("TARVEL_WRITE_BASELINES"):
            image.save_png(path)
        differing = image.differing_pixels(Image.load(path), tolerance)
        if differing > max_differing:
            actual = os.path.join(tempfile.gettempdir(), "tarvel-actual-" + name)
            image.save_png(actual)
            self.fail("%s: %d pixels differ by more than %d; the picture shown is in %s"
                      % (name, differing, tolerance, actual))

    def assertAlertHeadline(self, app, alert, name):
        """The alert's first line against its baseline, strictly: text is drawn the same every time,
        and "Save failed." for "Save failed!" moves no more than a few pixels."""
        self.assertMatchesBaseline(app.alert_headline(alert), name, max_differing=2)
