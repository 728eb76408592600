"""The ways a person gives a file chooser a name, each of which must reach exactly the file the field shows."""
import os
import unittest

from modeler import IMAGE_CHOOSER_TITLE, Modeler, wait_for

SCENE = (1, "Save RAY File", ".ray")
SAVE_POSITION = (4, "Save .pos File", ".pos")
OPEN_POSITION_TITLE = "Open .pos File"
UNREADABLE = "Error: couldn't read position file %s\n"
OLD = b"the old content\n"


def listed_line(folder, name, extension):
    """The line of `name` in the chooser's list of `folder`: the folder above first, then the folders,
    then the files that match the pattern, each group in name order."""
    entries = os.listdir(folder)
    folders = [e for e in entries if os.path.isdir(os.path.join(folder, e))]
    files = sorted(e for e in entries if e.endswith(extension) and e not in folders)
    return 2 + len(folders) + files.index(name)


class ChooserTypingTest(unittest.TestCase):
    """One program in a folder with a few of its own: "sub", "sub/deeper" and "abs"."""

    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)
        # The chooser shows the real path of its folder.
        self.root = os.path.realpath(self.app.workdir)
        for folder in ("sub", "sub/deeper", "abs"):
            os.mkdir(os.path.join(self.root, folder))

    def files(self):
        """Every file below the program's folder, by its path from there."""
        found = []
        for folder, _, names in os.walk(self.root):
            found += [os.path.relpath(os.path.join(folder, name), self.root) for name in names]
        return sorted(found)

    def put(self, name, content=OLD):
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(content)

    def content(self, name):
        with open(os.path.join(self.root, name), "rb") as f:
            return f.read()

    def expect_saved(self, what, expected, answer):
        """Runs `answer` (a chooser answered); then `expected` must be written, whole and new, and no
        other file may have come, gone or changed, nor an alert."""
        app = self.app
        before = self.files()
        contents = {name: self.content(name) for name in before}
        old = contents.get(expected)
        known = app.visible_windows()
        answer()
        path = os.path.join(self.root, expected)

        def written():
            self.assertFalse(app.visible_windows() - known, "%s: an alert instead of %s" % (what, expected))
            now = set(self.files())
            # A save's hidden temporary is there while it writes; the check after the wait sees it gone.
            stray = {name for name in now - set(before) - {expected}
                     if not os.path.basename(name).startswith(".tarvel-")}
            self.assertFalse(stray, "%s: written instead of %s" % (what, expected))
            replaced = [name for name in before if name != expected and name in now
                        and self.content(name) != contents[name]]
            self.assertFalse(replaced, "%s: written over instead of %s" % (what, expected))
            return os.path.exists(path) and os.path.getsize(path) > 0 and self.content(expected) != old
        wait_for(written, timeout=20, what="%s: %s written" % (what, expected))
        self.assertEqual(self.files(), sorted(set(before) | {expected}), what)

    def save(self, command, what, typed, expected, first=(), then=()):
        """Answers the chooser of a File command `command` (menu item, title, extension) with `typed`."""
        item, title, _ = command

        def answer():
            self.app.menu(0, item)
            self.app.choose_file(title, typed, first=first, then=then)
        self.expect_saved(what, expected, answer)

    def enter_folder(self, title, name):
        """Types a folder's name into the chooser titled `title` and presses Enter: the chooser goes into
        the folder and lists it."""
        app = self.app
        chooser = int(app.wait_window(title))
        app.drawn_picture(chooser)
        app.type(name)
        typed = app.steady_picture(chooser)
        app.key("Return")
        app.steady_picture(chooser, unlike=typed)

    def pick(self, command, what, folder, name):
        item, title, extension = command

        def answer():
            self.app.menu(0, item)
            self.app.pick_listed_file(title, listed_line(os.path.join(self.root, folder), name, extension))
        self.expect_saved(what, os.path.join(folder, name), answer)

    def run_shared_chooser_cases(self, command, other):
        """The cases of the chooser that the scene and position commands share, for `command`, after
        the `other` command has used it with its pattern."""
        ext, other_ext = command[2], other[2]
        self.put("abs/plan-b" + ext)
        self.save(command, "over the folder preselected", "first" + ext, "first" + ext)
        self.save(command, "over the last name preselected", "second" + ext, "second" + ext)
        self.save(command, "after clearing the field", "cleared" + ext, "cleared" + ext, first=("BackSpace",))
        self.save(other, "the other pattern, into a folder", "sub/other" + other_ext, "sub/other" + other_ext)
        self.save(command, "over the folder after another pattern", "after" + ext, "sub/after" + ext)
        self.save(other, "the other pattern again", "other-2" + other_ext, "sub/other-2" + other_ext)
        self.save(command, "after End, after another pattern", "end" + ext, "sub/end" + ext, first=("End",))
        self.save(command, "relative to the folder shown", "deeper/relative" + ext, "sub/deeper/relative" + ext)
        self.save(command, "an absolute path", self.root + "/abs/absolute" + ext, "abs/absolute" + ext)
        self.save(command, "the first letters of an existing file", "plan" + ext, "abs/plan" + ext)
        self.assertEqual(self.content("abs/plan-b" + ext), OLD)
        # The chooser offers the rest of an existing file's name, selected, as the name is typed: Enter
        # saves the name typed; Tab, or End, takes the rest offered.
        self.put("abs/planet" + ext)
        self.save(command, "a strict prefix of an existing file", "planet", "abs/planet")
        self.assertEqual(self.content("abs/planet" + ext), OLD)
        self.save(command, "a strict prefix, then Tab", "planet", "abs/planet" + ext, then=("Tab",))
        self.put("abs/planet" + ext)
        self.save(command, "a strict prefix, then End", "planet", "abs/planet" + ext, then=("End",))
        self.pick(command, "a file picked in the list", "abs", "plan-b" + ext)

    def run_list_pick_cases(self, command):
        """Names typed after a file was picked in the list: the next chooser offers the name picked,
        selected, so that the name typed replaces it."""
        item, title, ext = command
        self.put("sub/r16" + ext)

        def double_click():
            self.app.menu(0, item)
            self.enter_folder(title, "sub")
            line = listed_line(os.path.join(self.root, "sub"), "r16" + ext, ext)
            self.app.double_click_listed_file(title, line)
        self.expect_saved("a file double-clicked in a folder entered by name", "sub/r16" + ext, double_click)
        self.save(command, "after a file double-clicked", "r19" + ext, "sub/r19" + ext)
        self.put("sub/r16" + ext)
        self.pick(command, "a file clicked and taken with OK", "sub", "r16" + ext)
        self.save(command, "after a file taken with OK", "r20" + ext, "sub/r20" + ext)

    def open_missing(self, what, typed, expected, first=()):
        """Opens `typed`, which names no file: the alert comes, and the error line names `expected`."""
        app = self.app
        said = app.stderr_text()
        known = app.visible_windows()
        app.menu(0, 3)
        app.choose_file(OPEN_POSITION_TITLE, typed, first=first)
        self.assertTrue(app.dismiss_alert(known, seconds=20), what + ": no alert")
        self.assertEqual(app.stderr_text()[len(said):], UNREADABLE % os.path.join(self.root, expected), what)

    def save_image(self, what, typed, expected, first=()):
        def answer():
            self.app.open_image_chooser()
            self.app.choose_file(IMAGE_CHOOSER_TITLE, typed, first=first)
        self.expect_saved(what, expected, answer)
