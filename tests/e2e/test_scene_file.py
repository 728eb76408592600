"""File > Save Raytracer File through the real chooser, its alerts, and the View menu's draw modes."""
import os
import tempfile
import unittest

from modeler import BaselineTestCase, Modeler, wait_for

CHOOSER_TITLE = "Save RAY File"
WARNING = "Warning: Ray file may render differently.\n"

# The initial camera's eye and the view's two lights, as the file prints them.
HEADER_CAMERA_AND_LIGHTS = (
    "ZOT-raytracer 1.0\n\n"
    "camera {\n"
    "\tposition = (0.000002, 3.973387, 19.601332);\n"
    "\tlook_at = (0.000000, 0.000000, 0.000000);\n"
    "\taspectratio = 1\n"
    "\tfov = 30; }\n\n"
    "point_light {\n"
    "\tposition = (4.000000, 2.000000, -4.000000);\n"
    "\tcolor = (1.000000, 1.000000, 1.000000);\n"
    "\tconstant_attenuation_coeff = 1.000000;\n"
    "\tlinear_attenuation_coeff = 0.000000;\n"
    "\tquadratic_attenuation_coeff = 0.000000; }\n"
    "point_light {\n"
    "\tposition = (-2.000000, 1.000000, 5.000000);\n"
    "\tcolor = (1.000000, 1.000000, 1.000000);\n"
    "\tconstant_attenuation_coeff = 1.000000;\n"
    "\tlinear_attenuation_coeff = 0.000000;\n"
    "\tquadratic_attenuation_coeff = 0.000000; }\n")


class SceneFileTest(BaselineTestCase):
    def start(self, workdir=None):
        app = Modeler(workdir)
        self.addCleanup(app.close)
        return app

    def save_as(self, app, name, preset=""):
        app.menu(0, 1)
        app.choose_file(CHOOSER_TITLE, name, preset)

    def wait_alert(self, app, known):
        new = wait_for(lambda: app.visible_windows() - known, what="an alert")
        self.assertEqual(len(new), 1, "one alert expected")
        return int(new.pop())


    def read(self, app, name):
        with open(app.path(name), "rb") as f:
            return f.read().decode()

    def test_save_writes_the_typed_name_and_replaces_it_the_second_time(self):
        app = self.start()
        self.save_as(app, "scene.ray")
        first = wait_for(lambda: os.path.exists(app.path("scene.ray")) and self.read(app, "scene.ray"),
                         what="scene.ray")
        self.assertTrue(first.startswith(HEADER_CAMERA_AND_LIGHTS), first)

        # Turn the camera, then save over the same name: no question, a new camera block.
        app.drag(app.model, (100, 150), (190, 150))
        self.save_as(app, "scene.ray", preset="scene.ray")
        second = wait_for(lambda: self.read(app, "scene.ray") != first and self.read(app, "scene.ray"),
                          what="scene.ray replaced")
        self.assertTrue(second.startswith("ZOT-raytracer 1.0\n\ncamera {\n"))
        self.assertNotIn("\tposition = (0.000002, 3.973387, 19.601332);\n", second)
        self.assertEqual(sorted(os.listdir(app.workdir)), ["scene.ray"])
        self.assertEqual(app.stderr_text(), WARNING * 2)

    def test_cancel_writes_nothing(self):
        app = self.start()
        app.menu(0, 1)
        app.wait_window(CHOOSER_TITLE)
        app.type("never.ray")
        app.key("Escape")
        app.wait_window_gone(CHOOSER_TITLE)
        app.settle()
        self.assertEqual(os.listdir(app.workdir), [])
        self.assertEqual(app.stderr_text(), "")
        self.assertIsNone(app.process.poll())

    def test_a_missing_folder_shows_error_opening_file_in_an_alert_that_fits_the_screen(self):
        app = self.start()
        known = app.visible_windows()
        # Long enough to make an alert wider than the screen, were the name not shortened.
        self.save_as(app, "missing/" + "a-folder-with-a-long-name/" * 8 + "scene.ray")
        alert = self.wait_alert(app, known)
        app.settle()
        self.assertAlertHeadline(app, alert, "alert_headline_error_opening_file.png")
        x, y, width, height = app.geometry(alert)
        self.assertGreaterEqual(x, 0)
        self.assertLessEqual(x + width, 1024)
        self.assertEqual(app.stderr_text(), WARNING)
        app.key("Return")
        wait_for(lambda: str(alert) not in app.visible_windows(), what="the alert to close")
        self.assertEqual(os.listdir(app.workdir), [])

    def test_a_full_device_shows_error_writing_file_after_the_pass(self):
        workdir = tempfile.mkdtemp(prefix="tarvel-e2e-")
        os.symlink("/dev/full", os.path.join(workdir, "full.ray"))
        app = self.start(workdir)
        self.addCleanup(lambda: (os.unlink(os.path.join(workdir, "full.ray")), os.rmdir(workdir)))
        known = app.visible_windows()
        self.save_as(app, "full.ray")
        alert = self.wait_alert(app, known)
        app.settle()
        self.assertAlertHeadline(app, alert, "alert_headline_error_writing_file.png")
        app.key("Return")
        wait_for(lambda: str(alert) not in app.visible_windows(), what="the alert to close")
        self.assertTrue(os.path.islink(os.path.join(workdir, "full.ray")))
        self.assertEqual(sorted(os.listdir(workdir)), ["full.ray"])
        self.assertIsNone(app.process.poll())

    def test_view_menu_draw_modes_change_the_picture(self):
        app = self.start()
        normal = app.steady_picture()
        app.menu(1, 3)   # View > Wireframe
        wireframe = app.steady_picture(unlike=normal)
        self.assertGreater(wireframe.differing_pixels(normal, 8), 100)
        app.menu(1, 1)   # View > Normal gives the first picture back
        self.assertEqual(app.steady_picture(unlike=wireframe).differing_pixels(normal, 0), 0)


if __name__ == "__main__":
    unittest.main()
