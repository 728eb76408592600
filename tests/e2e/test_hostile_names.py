"""Save commands given file names full of shell metacharacters, with process creation traced."""
import os
import re
import tempfile
import unittest

from modeler import IMAGE_CHOOSER_TITLE, Modeler, wait_for

# Each would start a program, or write elsewhere, if a name ever reached a shell. No "$": the toolkit's
# chooser takes what follows it for a variable to expand, and shows another name.
SCENE_NAME = "scene;touch pwned-1;|x&y>z<w #!.ray"
POSITION_NAME = "pose `touch pwned-2` (sub) 'q' \"d\" \\.pos"
IMAGE_NAME = "frame*?[x] && touch pwned-3.png"
# In a folder that does not exist: the save fails and says so.
FAILING_NAME = "no;folder `touch pwned-4`/pose.pos"


class HostileNamesTest(unittest.TestCase):
    def setUp(self):
        trace_folder = tempfile.mkdtemp(prefix="tarvel-trace-")
        self.trace = os.path.join(trace_folder, "trace.txt")
        self.addCleanup(lambda: (os.path.exists(self.trace) and os.unlink(self.trace), os.rmdir(trace_folder)))
        # LeakSanitizer cannot run under a tracer; the rest of a sanitizer build's checks still do.
        leaks_off = {"ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0"}
        tracer = ("strace", "-f", "-qq", "-o", self.trace,
                  "-e", "trace=execve,execveat,fork,vfork,clone,clone3")
        self.app = Modeler(wrapper=tracer, environment=leaks_off)
        self.addCleanup(self.app.close)

    def saved(self, name):
        path = self.app.path(name)
        return wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, timeout=30, what=name)

    def test_every_save_writes_exactly_the_name_typed_and_starts_no_program(self):
        app = self.app
        app.menu(0, 1)
        app.choose_file("Save RAY File", SCENE_NAME)
        self.saved(SCENE_NAME)
        app.menu(0, 4)
        app.choose_file("Save .pos File", POSITION_NAME)
        self.saved(POSITION_NAME)
        app.open_image_chooser()
        app.choose_file(IMAGE_CHOOSER_TITLE, IMAGE_NAME)
        self.saved(IMAGE_NAME)
        with open(app.path(IMAGE_NAME), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

        known = app.visible_windows()
        app.menu(0, 4)
        app.choose_file("Save .pos File", FAILING_NAME, preset=POSITION_NAME)
        self.assertTrue(app.dismiss_alert(known, seconds=10), "no alert for a save that failed")
        self.assertEqual(sorted(os.listdir(app.workdir)), sorted([SCENE_NAME, POSITION_NAME, IMAGE_NAME]))

        app.close()
        with open(self.trace) as f:
            calls = f.read().splitlines()
        starts = [line for line in calls if re.search(r"\bexecve(at)?\(", line)]
        self.assertEqual(len(starts), 1, "programs started: %s" % starts)
        self.assertIn(os.path.basename(os.environ.get("TARVEL_MODELER", "tarvel-modeler")), starts[0])
        # Threads (a GL driver's, say) are clones that share the process; a new process is not.
        processes = [line for line in calls if re.search(r"\b(v?fork|clone3?)\(", line)
                     and "CLONE_THREAD" not in line and "resumed>" not in line]
        self.assertEqual(processes, [])


if __name__ == "__main__":
    unittest.main()
