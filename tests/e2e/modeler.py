"""Drives the real tarvel-modeler on a private Xvfb display with real input events (xdotool)."""
import ctypes
import os
import random
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

from suite_environment import (RUN_DIR, end_owned, failure_path, run_command, scaled, start_owned,
                               wait_for)

PROGRAM = os.environ.get("TARVEL_MODELER", "tarvel-modeler")
FIXTURES = os.environ.get("TARVEL_FIXTURES", os.path.join(os.path.dirname(__file__), "..", "fixtures"))

BASELINES = os.path.join(FIXTURES, "baselines")
# PNGs without time stamps or other metadata: the same picture gives the same bytes, so a
# rewritten baseline that did not change shows no change.
PLAIN_PNG = ["-strip", "-define", "png:exclude-chunks=date,time"]

# How long a program that was asked to close may take to end on an idle machine (scaled to the load);
# a sanitizer build checks for leaks then. One that takes longer hangs, and fails the test.
CLEAN_EXIT_SECONDS = 15
# settle(): the program has handled what it was sent once it and its X server have rested for this
# long: no thread ready to run, and less than RESTING_SHARE of the time spent on a processor (the
# program's idle timer takes about 0.3 %, an animation 50 %). One that never rests is waited for at most
# SETTLE_SECONDS (scaled).
QUIET_SECONDS = 0.05
RESTING_SHARE = 0.02
SETTLE_SECONDS = 2.0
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
# Where the chooser's OK button is, and the columns and first row of its file list inside the list's
# frame, in the chooser's window (the toolkit's layout). The list's lines are found in the picture:
# their height comes from the font.
CHOOSER_OK_AT = (340, 357)
CHOOSER_LIST_X = (12, 320)
CHOOSER_LIST_TOP = 47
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
            self.log = tempfile.TemporaryFile(dir=RUN_DIR)
            self.process = start_owned(
                ["Xvfb", ":%d" % number, "-displayfd", str(write_end), "-screen", "0", size,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=self.log)
            os.close(write_end)
            with os.fdopen(read_end) as pipe:
                # The server writes its number, or ends and closes the pipe; a hung one is waited for no longer.
                readable, _, _ = select.select([pipe], [], [], scaled(30))
                ready = pipe.readline().strip() if readable else ""
            if ready:
                self.name = ":" + ready
                # Under load the server may announce itself before it takes clients.
                wait_for(self.accepts_clients, timeout=30, what="Xvfb %s to take clients" % self.name)
                return
            end_owned(self.process)
            self.log.close()
        raise RuntimeError("Xvfb did not start")

    def accepts_clients(self):
        return run_command(["xdpyinfo"], env=self.env(), check=False).returncode == 0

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
        end_owned(self.process)
        self.log.close()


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
        blob = run_command(["convert", path, "-depth", "8", "ppm:-"]).stdout
        return Image.from_ppm(blob)

    def save_png(self, path):
        header = b"P6 %d %d 255\n" % (self.width, self.height)
        run_command(["convert", "ppm:-", *PLAIN_PNG, path], input=header + self.data)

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


def _process_tree(pid):
    """`pid` and every process below it."""
    found, pending = [], [pid]
    while pending:
        current = pending.pop()
        found.append(current)
        try:
            for task in os.listdir("/proc/%d/task" % current):
                with open("/proc/%d/task/%s/children" % (current, task)) as f:
                    pending += [int(child) for child in f.read().split()]
        except OSError:
            pass
    return found


def busy_state(pids):
    """(processor time used so far in ns, whether any thread is ready to run) over the processes `pids`
    and those below them, from the kernel's scheduler figures; None once the first has ended."""
    used, ready = 0, False
    for pid in [p for root in pids for p in _process_tree(root)]:
        try:
            tasks = os.listdir("/proc/%d/task" % pid)
        except OSError:
            if pid == pids[0]:
                return None
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as f:
                    used += int(f.read().split()[0])
                with open("/proc/%d/task/%s/stat" % (pid, task)) as f:
                    ready = ready or f.read().rpartition(")")[2].split()[0] == "R"
            except (OSError, IndexError, ValueError):
                continue
    return used, ready


class ControlList:
    """Where the lines of the control list are, measured in a picture of the main window with none of
    them selected: nothing here comes from a font or a theme but the picture itself.

    The list's rows are those below the menu bar whose colour left of the text is the list's background;
    a line of text is a run of rows with text in them, and the lines' height is the distance from the
    first line's top to the last one's over their number."""

    LIST_X = (0, 140)    # the list's columns in the program's layout
    LIST_TOP = 25        # below the menu bar, in the program's layout
    INK = 96             # a channel this far from the background is text

    def __init__(self, top, height, count, x, margin, background):
        self.top, self.height, self.count, self.x = top, height, count, x
        self.margin, self.background = margin, background

    @staticmethod
    def measure(picture):
        x0, x1 = ControlList.LIST_X
        # The background is the colour most rows show in the middle of the list's width.
        middle = (x0 + x1) // 2
        column = [picture.pixel(middle, y) for y in range(ControlList.LIST_TOP, picture.height)]
        background = max(set(column), key=column.count)

        def ink(pixel):
            return max(abs(a - b) for a, b in zip(pixel, background)) > ControlList.INK
        rows = [y for y in range(ControlList.LIST_TOP, picture.height) if picture.pixel(middle, y) == background]
        if not rows:
            raise AssertionError("no control list below the menu bar")
        top, bottom = rows[0], rows[-1]
        # The margin: the columns, right of the list's frame, that are background in every row; the text
        # starts right of them. A selected line fills them, and the line with the focus has its
        # dotted frame in the first.
        clear = [x for x in range(x0, x1) if all(picture.pixel(x, y) == background for y in range(top, bottom + 1))]
        if not clear:
            raise AssertionError("the control list has no margin left of its text; is a line selected?")
        margin = [clear[0]]
        while margin[-1] + 1 in clear:
            margin.append(margin[-1] + 1)
        inked = [any(ink(picture.pixel(x, y)) for x in range(margin[-1] + 1, x1)) for y in range(top, bottom + 1)]
        starts = [top + i for i, on in enumerate(inked) if on and (i == 0 or not inked[i - 1])]
        if len(starts) < 2:
            raise AssertionError("the control list shows %d lines of text; it cannot be measured" % len(starts))
        height = round((starts[-1] - starts[0]) / (len(starts) - 1))
        for i, start in enumerate(starts):
            if abs(start - (starts[0] + i * height)) > 2:
                raise AssertionError("the lines of the control list start at rows %s, not %d pixels apart"
                                     % (starts, height))
        # Each line's text starts the same distance below the line's own top.
        first_top = starts[0] - (starts[0] - top) % height
        return ControlList(first_top, height, len(starts), (x0 + x1) // 2, margin, background)

    def middle(self, line):
        return self.top + (line - 1) * self.height + self.height // 2

    def selected_rows(self, picture):
        """The runs (first row, row after the last) of rows shown selected: their margin, left of the text,
        is filled. The line with the focus has a dotted frame, whether selected or not: in the margin's
        first column, which is left out, and in its first and last rows, which count when they border a
        selected run."""
        def filled(y):
            return sum(picture.pixel(x, y) != self.background for x in self.margin[1:])
        full = len(self.margin) - 1
        runs, start = [], None
        for y in range(self.top, self.top + self.count * self.height + 2):
            if filled(y) == full and start is None:
                start = y
            elif filled(y) != full and start is not None:
                run = (start - (0 < filled(start - 1) < full), y + (0 < filled(y) < full))
                if runs and runs[-1][1] >= run[0]:   # a selected line above the one with the focus
                    run = (runs.pop()[0], run[1])
                runs.append(run)
                start = None
        return runs

    def lines_of(self, runs, height):
        """The lines that the selected `runs` cover when the lines are `height` rows high; None when a
        run does not cover whole lines."""
        lines = set()
        for start, end in runs:
            if (start - self.top) % height or (end - start) % height:
                return None
            first = (start - self.top) // height + 1
            lines |= set(range(first, first + (end - start) // height))
        return lines

    def selected(self, picture):
        return self.lines_of(self.selected_rows(picture), self.height)


def listed_line_middle(picture, line):
    """The middle row of line `line` (1 for the first) of a file chooser's list, in a picture of the
    chooser: a line is a run of rows with anything but the list's background in them (its text, or the
    whole line when selected), and the list ends at its frame, a row all of one grey."""
    x0, x1 = CHOOSER_LIST_X
    column = [picture.pixel((x0 + x1) // 2, y) for y in range(CHOOSER_LIST_TOP, picture.height)]
    background = max(set(column), key=column.count)
    runs, start = [], None
    for y in range(CHOOSER_LIST_TOP, picture.height):
        row = set(picture.data[(y * picture.width + x0) * 3:(y * picture.width + x1) * 3][i:i + 3]
                  for i in range(0, (x1 - x0) * 3, 3))
        frame = len(row) == 1 and next(iter(row)) != bytes(background) and len(set(next(iter(row)))) == 1
        inked = frame is False and row != {bytes(background)}
        if inked and start is None:
            start = y
        elif not inked and start is not None:
            runs.append((start, y))
            start = None
        if frame:
            break
    if line > len(runs):
        raise AssertionError("the chooser lists %d lines; there is no line %d to pick" % (len(runs), line))
    top, end = runs[line - 1]
    return (top + end - 1) // 2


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
        try:
            self.process = start_owned([*wrapper, PROGRAM], cwd=self.workdir, env=env,
                                       stdout=self._stdout, stderr=self._stderr, **as_user)
        except OSError:
            self.display.stop()
            raise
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
        self.control_list = None   # measured at the first click on it

    # -- plumbing -----------------------------------------------------------
    def run(self, *args, check=True):
        return run_command(["xdotool", *args], env=self.display.env(), check=check, text=True).stdout

    def run_x(self, *command):
        """The output of an X client run on the program's display."""
        return run_command(command, env=self.display.env(), text=True).stdout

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

    def settle(self, quiet=QUIET_SECONDS):
        """Waits until the program has handled what it was sent and redrawn: it and its X server have
        rested for `quiet` seconds (see RESTING_SHARE). A program that never rests (animating) is waited
        for SETTLE_SECONDS at most, scaled to the machine's load."""
        programs = [self.process.pid, self.display.process.pid]
        deadline = time.monotonic() + scaled(SETTLE_SECONDS)
        since, used_then = time.monotonic(), None
        while time.monotonic() < deadline:
            state = busy_state(programs)
            now = time.monotonic()
            if state is None:
                return   # the program ended; assert_running says so
            used, ready = state
            if ready or used_then is None or used - used_then > RESTING_SHARE * (now - since) * 1e9:
                since, used_then = now, used
            elif now - since >= quiet:
                return
            time.sleep(0.01)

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
            self.settle()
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
        """Clicks line `line` (1 for the first) of the control list: a plain click selects that line alone,
        a Ctrl-click selects or deselects it and keeps the others. The lines are found in the picture,
        whatever their height, and the selection is read back: a click that selected anything else fails."""
        if self.control_list is None:
            self.control_list = ControlList.measure(self.screenshot(self.main))
        listed = self.control_list
        if not 1 <= line <= listed.count:
            raise AssertionError("the control list shows %d lines; there is no line %d" % (listed.count, line))
        before = listed.selected(self.screenshot(self.main)) or set()
        expected = before ^ {line} if ctrl else {line}
        if ctrl:
            self.run("keydown", "ctrl")
        self.click(self.main, listed.x, listed.middle(line))
        if ctrl:
            self.run("keyup", "ctrl")
        shown = {}

        def selection():
            # A line selected alone shows the lines' height itself: the selection is read by that, not by
            # the height the click was aimed with.
            runs = listed.selected_rows(self.screenshot(self.main))
            height = runs[0][1] - runs[0][0] if len(runs) == 1 and not ctrl else listed.height
            shown.update(runs=runs, height=height, lines=listed.lines_of(runs, height))
            return shown["lines"] == expected
        try:
            wait_for(selection, timeout=10, what="the selection")
        except AssertionError:
            what = ("lines %s selected" % sorted(shown["lines"]) if shown["lines"] is not None
                    else "rows %s selected, which are no whole lines" % shown["runs"])
            raise AssertionError("a %sclick on line %d of the control list (at y %d, for lines %d pixels high "
                                 "from y %d) left %s (lines %d pixels high), not lines %s" % (
                                     "Ctrl-" if ctrl else "", line, listed.middle(line), listed.height, listed.top,
                                     what, shown["height"], sorted(expected))) from None
        listed.height = shown["height"]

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
        # Keys typed while the chooser is still setting itself up (selecting the text it offers) go astray.
        self.settle()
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
        self.click(chooser, CHOOSER_LIST_X[0] + 88, listed_line_middle(shown, line))
        self.steady_picture(int(chooser), unlike=shown)
        self.click(chooser, *CHOOSER_OK_AT)
        self.wait_window_gone(title, timeout)
        self.assert_running("after the chooser %r took line %d of its list" % (title, line))

    def double_click_listed_file(self, title, line, timeout=10.0):
        """Answers the chooser titled `title` with the file on line `line` of its list (1 for the first
        line, the folder above), double-clicked: the chooser takes it at once."""
        chooser = self.wait_window(title)
        shown = self.drawn_picture(int(chooser))   # listed, as in pick_listed_file
        self.run("mousemove", "--window", chooser, CHOOSER_LIST_X[0] + 88, listed_line_middle(shown, line))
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
        deadline = time.monotonic() + scaled(seconds)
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
        return count_redraws(self.display.name, window, seconds)[0]

    def wait_redraws(self, window, count, timeout=5.0):
        """Waits until the program has drawn into `window` `count` times, and returns the seconds that took;
        fails, saying how many came, when fewer came within `timeout` (scaled to the machine's load)."""
        allowed = scaled(timeout)
        drawn, seconds = count_redraws(self.display.name, window, allowed, until=count)
        if drawn < count:
            raise AssertionError("%d redraws within %.1f s, %d wanted" % (drawn, seconds, count))
        return seconds

    def close_request(self, window):
        """Sends WM_DELETE_WINDOW, as a window manager does when the user closes a window."""
        send_delete_window(self.display.name, window)
        self.settle(0.1)

    # -- what the user gets -------------------------------------------------
    def screenshot(self, window):
        blob = run_command(["import", "-silent", "-window", window, "-depth", "8", "ppm:-"],
                           env=self.display.env()).stdout
        return Image.from_ppm(blob)

    def steady_picture(self, window=None, unlike=None):
        """A screenshot once the window has stopped changing: on a busy machine a redraw may still be under way.

        With `unlike`, the picture shown before an action that must change it: first waits for the change,
        since the redraw may not even have begun."""
        window = window or self.model
        if unlike is not None:
            wait_for(lambda: self.screenshot(window).differing_pixels(unlike, 0) > 0, timeout=20,
                     interval=0.1, what="the picture to change")
        self.settle()
        last = [self.screenshot(window)]

        def settled():
            self.settle()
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
        return self.process.wait(timeout=scaled(timeout))

    def path(self, name):
        return os.path.join(self.workdir, name)

    def expect_exit(self, timeout=10.0):
        """Waits for a program that was asked to end, and fails unless it exited with status 0."""
        allowed = scaled(timeout)
        try:
            status = self.process.wait(timeout=allowed)
        except subprocess.TimeoutExpired:
            raise AssertionError("the program did not end within %.0f s" % allowed) from None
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
                allowed = scaled(CLEAN_EXIT_SECONDS)
                try:
                    status = self.process.wait(timeout=allowed)
                except subprocess.TimeoutExpired:
                    problem = "the program did not end within %.0f s of the close requests" % allowed
            if self.process.poll() is None:
                end_owned(self.process)
            elif status != 0:
                problem = "the program " + describe_status(status)
            errors = self.stderr_text()
            if any(mark in errors for mark in SANITIZER_MARKS):
                problem = (problem + "; " if problem else "") + "a sanitizer reported a fault"
            if problem:
                raise AssertionError("%s; its standard error: %s" % (problem, errors[-6000:]))
        finally:
            end_owned(self.process)   # and anything it started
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


def count_redraws(display_name, window, seconds, until=None):
    """How often the window's content was drawn anew within `seconds`, as the X server's Damage
    extension reports every drawing into it (a redraw of the same picture counts too), and the seconds
    counted: fewer than `seconds` once `until` redraws came."""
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
        start = time.monotonic()
        while time.monotonic() < start + seconds and (until is None or count < until):
            while xlib.XPending(display):
                xlib.XNextEvent(display, ctypes.byref(event))
                if event.client.type == event_base.value:   # XDamageNotify
                    count += 1
            time.sleep(0.005)
        return count, time.monotonic() - start
    finally:
        xlib.XCloseDisplay(display)


# What the pictures depend on besides the program: the packages that draw text, widgets and the GL view,
# and the processor's vector units, which Mesa's llvmpipe uses.
PICTURE_PACKAGES = ("fonts-dejavu-core", "libfontconfig1", "libfreetype6", "libxft2", "libfltk1.3",
                    "libgl1-mesa-dri", "libglu1-mesa", "xvfb")
ENVIRONMENT_RECORD = os.path.join(BASELINES, "environment.txt")


def picture_environment():
    """The lines that describe this machine as the pictures see it."""
    lines = []
    with open("/etc/os-release") as f:
        release = dict(line.rstrip("\n").partition("=")[::2] for line in f if "=" in line)
    lines.append("system %s %s" % (release.get("ID", "?"), release.get("VERSION_ID", "?").strip('"')))
    versions = run_command(["dpkg-query", "-W", "-f", "${Package} ${Version}\n", *PICTURE_PACKAGES],
                           check=False, text=True).stdout.split("\n")
    lines += ["package " + line for line in sorted(filter(None, versions))]
    with open("/proc/cpuinfo") as f:
        flags = next((line.split(":")[1].split() for line in f if line.startswith("flags")), [])
    lines.append("vectors " + " ".join(v for v in ("sse4_2", "avx", "avx2", "avx512f") if v in flags))
    sans = run_command(["fc-match", "-f", "%{file}", "sans"], text=True).stdout
    lines.append("sans " + sans)
    return lines


def environment_differences():
    """How this machine differs from the one the baselines were made on, as a text; empty when it does not."""
    try:
        with open(ENVIRONMENT_RECORD) as f:
            recorded = [line.rstrip("\n") for line in f if line.strip() and not line.startswith("#")]
    except FileNotFoundError:
        return "no record of the baselines' environment in " + ENVIRONMENT_RECORD
    here = picture_environment()
    return "; ".join(["baselines' " + line for line in recorded if line not in here]
                     + ["here " + line for line in here if line not in recorded])


def record_environment():
    """Writes this machine as the baselines' environment: done once, deliberately, before remaking them
    all on a new system, and committed with them."""
    with open(ENVIRONMENT_RECORD, "w") as f:
        f.write("# The machine the baselines are made on; TARVEL_WRITE_BASELINES=1 writes on no other.\n"
                "# Rewritten by: python3 tests/e2e/modeler.py --record-environment\n")
        f.write("".join(line + "\n" for line in picture_environment()))


class BaselineTestCase(unittest.TestCase):
    """Compares pictures with reviewed baselines in tests/fixtures/baselines.

    TARVEL_WRITE_BASELINES=1 rewrites those that differ instead, and names each with its count of
    differing pixels; only on the machine recorded in environment.txt. Look at every rewritten one
    before committing it."""

    def assertMatchesBaseline(self, image, name, tolerance=PICTURE_TOLERANCE, max_differing=PICTURE_MAX_DIFFERING):
        path = os.path.join(BASELINES, name)
        if os.environ.get("TARVEL_WRITE_BASELINES"):
            self.rewrite_baseline(image, name, path, tolerance)
        differing = image.differing_pixels(Image.load(path), tolerance)
        if differing > max_differing:
            actual = failure_path(name)
            image.save_png(actual)
            elsewhere = environment_differences()
            self.fail("%s: %d pixels differ by more than %d; the picture shown is in %s%s"
                      % (name, differing, tolerance, actual,
                         " (this machine is not the baselines': %s)" % elsewhere if elsewhere else ""))

    def rewrite_baseline(self, image, name, path, tolerance):
        """Rewrites a baseline that any pixel of `image` differs from by more than `tolerance`: a picture
        that varies from run to run by rounding keeps its reviewed baseline."""
        elsewhere = environment_differences()
        if elsewhere:
            self.fail("TARVEL_WRITE_BASELINES: %s not rewritten; this machine is not the one the baselines are "
                      "made on: %s" % (name, elsewhere))
        differing = (image.differing_pixels(Image.load(path), tolerance) if os.path.exists(path)
                     else image.width * image.height)
        if differing:
            image.save_png(path)
            print("TARVEL_WRITE_BASELINES: rewrote %s: %d pixels differed by more than %d"
                  % (name, differing, tolerance), file=sys.stderr, flush=True)

    def assertAlertHeadline(self, app, alert, name):
        """The alert's first line against its baseline, strictly: text is drawn the same every time,
        and "Save failed." for "Save failed!" moves no more than a few pixels."""
        self.assertMatchesBaseline(app.alert_headline(alert), name, max_differing=2)


if __name__ == "__main__" and sys.argv[1:] == ["--record-environment"]:
    record_environment()
