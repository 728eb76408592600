"""The running program as a user meets it: its windows, the control browser, Exit and closing windows."""
import configparser
import os
import re
import unittest

from modeler import BaselineTestCase, Image, Modeler

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data")



class ApplicationTest(BaselineTestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)


    def test_windows_browser_and_sliders(self):
        app = self.app
        self.assertEqual(app.geometry(app.main)[2:], (395, 326))
        self.assertEqual(app.geometry(app.model)[2:], (340, 296))
        # The browser lists the fourteen labels in order, and no slider is shown.
        self.assertMatchesBaseline(app.screenshot(app.main), "main_window_start.png")

        app.browser_line(5)
        only_fifth = app.screenshot(app.main)
        app.browser_line(2, ctrl=True)
        fifth_then_second = app.screenshot(app.main)
        # Stacked in control order: "Eyes: Y Position" above "Shaft Depth".
        self.assertMatchesBaseline(fifth_then_second, "main_window_two_sliders.png")

        # The browser marks the line clicked last, so compare the slider area only.
        def sliders(image):
            return image.crop(145, 25, 395, 326)

        app.browser_line(2)
        app.browser_line(5, ctrl=True)
        self.assertEqual(sliders(app.screenshot(app.main)).differing_pixels(sliders(fifth_then_second), 0), 0,
                         "the order of selection changed the stack")

        app.browser_line(2, ctrl=True)   # deselect: its name box and slider go
        self.assertEqual(sliders(app.screenshot(app.main)).differing_pixels(sliders(only_fifth), 0), 0)

    def test_windows_carry_the_desktop_entrys_class_and_the_icon(self):
        app = self.app
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(os.path.join(DATA, "org.tarvel.Modeler.desktop"))
        wm_class = entry["Desktop Entry"]["StartupWMClass"]
        icon = Image.load(os.path.join(DATA, "icons", "48", "org.tarvel.Modeler.png"))
        for window in (app.main, app.model):
            with self.subTest(window=window):
                # A desktop matches StartupWMClass with the instance name, the first of the two.
                self.assertRegex(app.run_x("xprop", "-id", window, "WM_CLASS"),
                                 '= "%s", "' % re.escape(wm_class))
                numbers = app.run_x("xprop", "-id", window, "-notype", "32c", "_NET_WM_ICON")
                values = [int(n) for n in numbers.partition("=")[2].replace(",", " ").split()]
                self.assertEqual(values[:2], [48, 48])
                # Pixels as ARGB words; the tile's rounded corners are transparent, so compare inside them.
                for y in range(8, 40, 3):
                    for x in range(8, 40, 3):
                        argb = values[2 + y * 48 + x]
                        shown = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255)
                        self.assertEqual(shown, icon.pixel(x, y), "icon pixel %d, %d" % (x, y))

    def test_file_exit_ends_with_status_zero(self):
        self.app.menu(0, 5)
        self.app.expect_exit()

    def test_close_request_on_either_window_ends_with_status_zero(self):
        for window in ("main", "model"):
            with self.subTest(window=window):
                app = self.app if window == "main" else Modeler()
                if window == "model":
                    self.addCleanup(app.close)
                app.close_request(getattr(app, window))
                app.expect_exit()

    def test_escape_closes_nothing(self):
        app = self.app
        for window in (app.main, app.model):
            app.run("mousemove", "--window", window, 200, 150)
            app.key("Escape")
        app.settle()
        self.assertIsNone(app.process.poll())
        self.assertTrue(app.find_windows("Tarvel Modeler"))
        self.assertTrue(app.find_windows("Model"))

    def test_animation_redraws_the_same_picture_until_turned_off(self):
        app = self.app
        before = app.steady_picture()
        self.assertLessEqual(app.count_redraws(app.model), 2, "redrawn with the animation off")
        app.menu(2, 1)   # Animate > Enable
        # Forty redraws a second; a loaded machine or a sanitizer build manages fewer, but they come.
        try:
            app.wait_redraws(app.model, 5)
        except AssertionError as failure:
            self.fail("Animate > Enable did not redraw the view: %s" % failure)
        self.assertEqual(app.steady_picture().differing_pixels(before, 0), 0)
        app.menu(2, 1)   # and off again
        app.settle()
        self.assertLessEqual(app.count_redraws(app.model), 2, "still redrawn with the animation turned off")
        app.menu(0, 5)
        app.expect_exit()


if __name__ == "__main__":
    unittest.main()
