"""File > Save Position File and File > Open Position File in the running program."""
import os
import unittest

from modeler import FIXTURES, PICTURE_MAX_DIFFERING, PICTURE_TOLERANCE, BaselineTestCase, Modeler, wait_for

SAVE_TITLE = "Save .pos File"
OPEN_TITLE = "Open .pos File"


# Where the model window goes, out of the way of the choosers: they open at the top left, under the
# pointer at the File menu, and one closing over the view would redraw it.
AWAY_FROM_CHOOSERS = (600, 420)
# The camera of the orbited picture, 45 pixels left-button drag right of the start-up one: azimuth pi - 0.5.
ORBITED_CAMERA = "0.200000 2.641593 -20.000000 0.000000 0.000000 0.000000 0.000000"

# The dotted focus mark that FLTK draws on a slider's knob.
FOCUS_MARK_PIXELS = 20


def slider_area(image):
    return image.crop(145, 25, 395, 326)


def read_lines(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return f.read().splitlines()


class PositionFilesTest(BaselineTestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)

    def test_open_brings_back_the_saved_slider_camera_and_picture(self):
        app = self.app
        start_picture = app.steady_picture()
        app.browser_line(4)                               # "Seat Size" shows its slider
        app.drag(app.model, (170, 150), (200, 170))       # a pose other than the start-up one
        saved_sliders = slider_area(app.screenshot(app.main))
        saved_picture = app.steady_picture(unlike=start_picture)

        app.menu(0, 4)
        app.choose_file(SAVE_TITLE, "pose.pos")
        lines = wait_for(lambda: read_lines(app.path("pose.pos")), what="pose.pos written")
        self.assertEqual(len(lines), 15)
        self.assertEqual(lines[4], "3 1.000000")
        self.assertNotEqual(lines[0].split()[:2], ["0.200000", "3.141593"], "the orbit did not reach the file")

        app.click(app.main, 330, 55)                      # the slider jumps to the click
        app.drag(app.model, (170, 150), (120, 100))
        moved = slider_area(app.screenshot(app.main)).differing_pixels(saved_sliders, 0)
        self.assertGreater(moved, FOCUS_MARK_PIXELS, "the slider did not move")
        moved_picture = app.steady_picture(unlike=saved_picture)

        app.menu(0, 3)
        app.choose_file(OPEN_TITLE, "pose.pos", preset="pose.pos")   # the chooser keeps the last name
        app.settle()

        # The knob is back; only the keyboard focus, now on the slider, marks it.
        restored = slider_area(app.screenshot(app.main)).differing_pixels(saved_sliders, 0)
        self.assertLessEqual(restored, FOCUS_MARK_PIXELS)
        # The camera comes back to six decimals: one level on some pixels, measured.
        restored = app.steady_picture(unlike=moved_picture)
        self.assertLessEqual(restored.differing_pixels(saved_picture, PICTURE_TOLERANCE), PICTURE_MAX_DIFFERING)
        # Every value, shown or not, is back: saving again writes the same file.
        app.menu(0, 4)
        app.choose_file(SAVE_TITLE, "again.pos", preset="pose.pos")
        self.assertEqual(wait_for(lambda: read_lines(app.path("again.pos")), what="again.pos written"), lines)
        self.assertEqual(app.stderr_text(), "")

    def test_open_shows_the_opened_pose_at_once(self):
        """Nothing but the open redraws the view: no chooser closes over it, no slider moves."""
        app = self.app
        app.move(app.model, *AWAY_FROM_CHOOSERS)
        wait_for(lambda: app.geometry(app.model)[:2] == AWAY_FROM_CHOOSERS, what="the model window moved")
        start = app.steady_picture()
        with open(os.path.join(FIXTURES, "startup.pos")) as f:
            controls = f.read().splitlines()[1:]
        with open(app.path("orbited.pos"), "w") as f:
            f.write("\n".join([ORBITED_CAMERA] + controls) + "\n")
        app.menu(0, 3)
        app.choose_file(OPEN_TITLE, "orbited.pos")
        self.assertMatchesBaseline(app.steady_picture(unlike=start), "unicycle_orbited.png")

    def new_alerts(self, before):
        """The alerts that came since `before`."""
        return self.app.alert_windows() - before

    def open_and_close_alert(self, name, headline_baseline):
        """Opens name; the alert that follows must start with the baseline's line, fit on the screen
        and close with its button. Nothing may change meanwhile."""
        app = self.app
        alerts = app.alert_windows()
        before = app.steady_picture()
        app.menu(0, 3)
        app.choose_file(OPEN_TITLE, name)
        alert = wait_for(lambda: self.new_alerts(alerts), what="an alert").pop()
        app.settle()
        self.assertEqual(app.run("getwindowname", alert).strip(), "Tarvel Modeler")
        self.assertAlertHeadline(app, alert, headline_baseline)
        x, y, width, height = app.geometry(alert)
        self.assertLessEqual(x + width, 1024)
        app.click(alert, width - 50, height - 22)        # its Close button
        wait_for(lambda: not self.new_alerts(alerts), what="the alert to close")
        self.assertIsNone(app.process.poll())
        self.assertEqual(app.steady_picture().differing_pixels(before, 0), 0)

    def test_unreadable_file_gets_an_alert_and_the_standard_error_line(self):
        app = self.app
        self.open_and_close_alert("missing.pos", "alert_headline_error_opening_file.png")
        expected = "Error: couldn't read position file %s\n" % os.path.realpath(app.path("missing.pos"))
        self.assertEqual(app.stderr_text(), expected)

    def test_a_file_without_the_camera_numbers_is_no_position_file(self):
        app = self.app
        with open(app.path("notes.pos"), "w") as notes:
            notes.write("camera: left of the wheel\n3 2.5\n")
        self.open_and_close_alert("notes.pos", "alert_headline_not_a_position_file.png")
        self.assertEqual(app.stderr_text(), "")

    def test_failed_save_says_so_and_the_program_goes_on(self):
        app = self.app
        os.symlink("/dev/full", app.path("full.pos"))   # written through: the disk is full
        alerts = app.alert_windows()
        app.menu(0, 4)
        app.choose_file(SAVE_TITLE, "full.pos")
        alert = wait_for(lambda: self.new_alerts(alerts), what="an alert").pop()
        app.settle()
        self.assertAlertHeadline(app, alert, "alert_headline_save_failed.png")
        width, height = app.geometry(alert)[2:]
        app.click(alert, width - 50, height - 22)        # its Close button
        wait_for(lambda: not self.new_alerts(alerts), what="the alert to close")
        self.assertIsNone(app.process.poll())
        self.assertTrue(app.find_windows("Model"))


if __name__ == "__main__":
    unittest.main()
