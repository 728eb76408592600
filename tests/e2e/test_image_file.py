"""File > Save Image File in the running program: the filter picks the format, the dialog the quality."""
import os
import unittest

from modeler import IMAGE_CHOOSER_TITLE as CHOOSER_TITLE
from modeler import JPEG_TOLERANCE, PICTURE_MAX_DIFFERING, PICTURE_TOLERANCE, BaselineTestCase, Image, Modeler, wait_for

QUALITY_TITLE = "Enter JPEG quality setting"


def first_luminance_quantiser(jpeg):
    """The standard table's 16 scaled by the quality: 2 at 95."""
    marker = jpeg.index(b"\xff\xdb")
    return jpeg[marker + 5]


class ImageFileTest(BaselineTestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)

    def open_chooser(self, jpeg_filter=False, filter_item=None):
        return self.app.open_image_chooser(jpeg_filter, filter_item)

    def saved_bytes(self, name):
        path = self.app.path(name)
        return wait_for(lambda: os.path.exists(path) and open(path, "rb").read(), what=name + " written")

    def assertLooksLikeTheView(self, name, tolerance, max_differing, size=(340, 296)):
        saved = Image.load(self.app.path(name))
        shown = self.app.steady_picture()
        self.assertEqual((saved.width, saved.height), size)
        differing = saved.differing_pixels(shown, tolerance)
        self.assertLessEqual(differing, max_differing, "%s: %d pixels differ from the view" % (name, differing))

    def test_png_filter_writes_a_png_under_the_typed_jpg_name_and_asks_nothing(self):
        app = self.app
        # An odd width: rows of 397 RGB triples are no multiple of four bytes.
        app.run("windowsize", app.model, 397, 250)
        wait_for(lambda: app.geometry(app.model)[2:] == (397, 250), what="the model window resized")
        app.settle()
        self.open_chooser()
        app.choose_file(CHOOSER_TITLE, "frame.jpg")
        self.assertEqual(self.saved_bytes("frame.jpg")[:8], b"\x89PNG\r\n\x1a\n")
        app.settle()
        self.assertFalse(app.find_windows(QUALITY_TITLE))
        self.assertEqual(os.listdir(app.workdir), ["frame.jpg"])
        self.assertLooksLikeTheView("frame.jpg", PICTURE_TOLERANCE, PICTURE_MAX_DIFFERING, size=(397, 250))

    def test_jpg_filter_asks_for_quality_95_and_ok_writes_that_jpeg(self):
        app = self.app
        self.open_chooser(jpeg_filter=True)
        app.choose_file(CHOOSER_TITLE, "frame.jpg")
        dialog = app.wait_window(QUALITY_TITLE)
        app.settle()
        self.assertEqual(app.geometry(dialog)[2:], (200, 100))
        self.assertMatchesBaseline(app.drawn_picture(dialog), "quality_dialog.png")
        self.assertFalse(os.path.exists(app.path("frame.jpg")), "written before Ok")

        app.click(dialog, 100, 70)     # Ok
        app.wait_window_gone(QUALITY_TITLE)
        jpeg = self.saved_bytes("frame.jpg")
        self.assertEqual(jpeg[:2], b"\xff\xd8")
        self.assertEqual(first_luminance_quantiser(jpeg), 2)
        self.assertLooksLikeTheView("frame.jpg", JPEG_TOLERANCE, PICTURE_MAX_DIFFERING)

    def test_quality_entry_other_than_1_to_100_is_refused_in_the_dialog_until_a_valid_one(self):
        app = self.app
        self.open_chooser(jpeg_filter=True)
        app.choose_file(CHOOSER_TITLE, "rough.jpg")
        dialog = app.wait_window(QUALITY_TITLE)
        app.settle()
        asked = app.screenshot(dialog)
        # The entry takes only what the toolkit lets an integer field take: "abc" types nothing.
        for text in ["", "abc", "-5", "1000", "0"]:
            app.click(dialog, 100, 40)     # into the entry
            app.key("End", "shift+Home", "BackSpace")
            if text:
                app.type(text)
            app.click(dialog, 100, 70)     # Ok
            refused = app.steady_picture(dialog, unlike=asked if text == "" else None)
            self.assertTrue(app.find_windows(QUALITY_TITLE), "the dialog ended on %r" % text)
            self.assertFalse(os.path.exists(app.path("rough.jpg")), "saved on %r" % text)
            self.assertMatchesBaseline(refused.crop(0, 80, 200, 100), "quality_dialog_refused_line.png")
        app.click(dialog, 100, 40)
        app.key("End", "shift+Home", "BackSpace")
        app.type("80")
        app.click(dialog, 100, 70)
        app.wait_window_gone(QUALITY_TITLE)
        # The standard table's 16 scaled by (200 - 2 x 80)%: 6.
        self.assertEqual(first_luminance_quantiser(self.saved_bytes("rough.jpg")), 6)

    def test_all_files_filter_saves_nothing_and_says_why(self):
        app = self.app
        alerts = app.alert_windows()
        self.open_chooser(filter_item=2)   # "All Files (*)" names no format
        app.choose_file(CHOOSER_TITLE, "frame.png")
        alert = wait_for(lambda: app.alert_windows() - alerts, what="an alert").pop()
        app.settle()
        self.assertAlertHeadline(app, alert, "alert_headline_save_failed.png")
        self.assertFalse(app.find_windows(QUALITY_TITLE))
        width, height = app.geometry(alert)[2:]
        app.click(alert, width - 50, height - 22)       # its Close button
        wait_for(lambda: not app.alert_windows() - alerts, what="the alert to close")
        self.assertEqual(os.listdir(app.workdir), [])

    def test_cancel_or_close_saves_nothing(self):
        app = self.app
        chooser = self.open_chooser(jpeg_filter=True)
        app.click(chooser, 445, 357)   # Cancel
        app.wait_window_gone(CHOOSER_TITLE)
        app.settle()
        self.assertFalse(app.find_windows(QUALITY_TITLE))

        # Closing the quality window is a cancel as well.
        self.open_chooser(jpeg_filter=True)
        app.choose_file(CHOOSER_TITLE, "closed.jpg")
        app.close_request(app.wait_window(QUALITY_TITLE))
        app.wait_window_gone(QUALITY_TITLE)
        app.settle()
        self.assertEqual(os.listdir(app.workdir), [])
        self.assertIsNone(app.process.poll())

    def test_full_disk_is_reported_and_the_program_goes_on(self):
        app = self.app
        os.symlink("/dev/full", app.path("full.jpg"))   # written through: the disk is full
        alerts = app.alert_windows()
        self.open_chooser(jpeg_filter=True)
        app.choose_file(CHOOSER_TITLE, "full.jpg")
        app.click(app.wait_window(QUALITY_TITLE), 100, 70)
        alert = wait_for(lambda: app.alert_windows() - alerts, what="an alert").pop()
        width, height = app.geometry(alert)[2:]
        app.click(alert, width - 50, height - 22)       # its Close button
        wait_for(lambda: not app.alert_windows() - alerts, what="the alert to close")
        self.assertIsNone(app.process.poll())
        self.assertEqual(app.stdout_bytes(), b"")


if __name__ == "__main__":
    unittest.main()
