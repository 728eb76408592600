"""Every save command refuses what the user may not write and what is no regular file, at once and with an alert."""
import os
import stat
import unittest

from modeler import IMAGE_CHOOSER_TITLE, UNPRIVILEGED_ID, Modeler, wait_for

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


if __name__ == "__main__":
    unittest.main()
