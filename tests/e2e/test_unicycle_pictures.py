"""The unicycle on screen: reviewed pictures of its draw modes and a slider, the seat slider, and the mouse camera."""
import math
import unittest


from modeler import DRAGGED_TOLERANCE, BaselineTestCase, Modeler

VIEW_W, VIEW_H = 340, 296
INITIAL_EYE = (0.0000017, 3.973387, 19.601332)


def project(point, eye, look_at=(0.0, 0.0, 0.0)):
    """Window pixel (x right, y down) of a world point for a camera with up +y, fov 30, near 1."""
    w = [e - c for e, c in zip(eye, look_at)]
    n = math.sqrt(sum(c * c for c in w))
    w = [c / n for c in w]
    s = [w[2], 0.0, -w[0]]   # up x w
    n = math.sqrt(sum(c * c for c in s))
    s = [c / n for c in s]
    v = [w[1] * s[2] - w[2] * s[1], w[2] * s[0] - w[0] * s[2], w[0] * s[1] - w[1] * s[0]]
    d = [p - e for p, e in zip(point, eye)]
    x, y, z = (sum(a * b for a, b in zip(d, axis)) for axis in (s, v, w))
    f = 1 / math.tan(math.radians(15))
    ndc_x = f / (VIEW_W / VIEW_H) * x / -z
    ndc_y = f * y / -z
    return (ndc_x + 1) / 2 * VIEW_W, (1 - ndc_y) / 2 * VIEW_H


def bright_centroid(image, max_row):
    """Centroid and count of the near-white pixels above max_row: the eyeballs."""
    xs = ys = count = 0
    for y in range(max(0, min(image.height, max_row))):
        for x in range(image.width):
            r, g, b = image.pixel(x, y)
            if min(r, g, b) > 180:
                xs += x
                ys += y
                count += 1
    if not count:
        return None, None, 0
    return xs / count, ys / count, count


class UnicyclePicturesTest(BaselineTestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)
        self.shown = None

    def assertPicture(self, name, **tolerance):
        """The picture, once changed from the one checked last, matches the baseline."""
        self.shown = self.app.steady_picture(unlike=self.shown)
        self.assertMatchesBaseline(self.shown, name, **tolerance)

    def select_control(self, line):
        self.app.browser_line(line)

    def test_draw_modes_and_a_slider(self):
        app = self.app
        self.assertPicture("unicycle_initial.png")
        app.menu(1, 3)   # View > Wireframe
        self.assertPicture("unicycle_wireframe.png")
        app.menu(1, 2)   # View > Flat Shaded
        self.assertPicture("unicycle_flat_shaded.png")
        app.menu(1, 1)   # View > Normal
        self.assertPicture("unicycle_initial.png")

        # "Wheel Diameter" to 2: a click on the slider's left end gives its minimum 1,
        # then ten steps of 0.1 with the arrow key.
        self.select_control(10)
        app.click(app.main, 182, 55)
        app.key(*["Right"] * 10)
        self.assertPicture("unicycle_wheel_diameter_2.png")

    def test_quality_levels_change_the_solids(self):
        app = self.app
        self.assertPicture("unicycle_initial.png")
        app.menu(1, 7)   # View > Poor Quality: eight divisions for every sphere and cylinder
        self.assertPicture("unicycle_poor_quality.png")
        poor = self.shown
        app.menu(1, 4)   # View > High Quality
        high = app.steady_picture(unlike=poor)
        # Only the primitives are tessellated by quality; the meshes of the track and tyre keep theirs.
        box = high.changed_box(poor)
        _, crown_y = project((0, 2.2 - 1.2, 0), INITIAL_EYE)
        self.assertIsNotNone(box)
        self.assertLess(box[3], crown_y, "something below the fork's legs changed with the quality")
        self.shown = high
        app.menu(1, 5)   # View > Medium Quality gives the first picture back
        self.assertPicture("unicycle_initial.png")

    def test_seat_size_changes_the_picture_only_around_the_seat(self):
        app = self.app
        before = app.steady_picture()
        self.select_control(4)              # "Seat Size"
        app.drag(app.main, (186, 55), (206, 55))
        after = app.steady_picture(unlike=before)
        box = after.changed_box(before)
        self.assertIsNotNone(box, "the seat did not change")
        x0, y0, x1, y1 = box
        axis_x, _ = project((0, 3.82, 0), INITIAL_EYE)
        _, crown_y = project((0, 2.2 + 0.075, 0), INITIAL_EYE)
        # The spool is symmetric about the stem, and nothing from the fork's crown down moves.
        self.assertLess(abs((x0 + x1) / 2 - axis_x), 2.5, box)
        self.assertLess(y1, crown_y, box)
        self.assertLess(x1 - x0, VIEW_W // 3, box)

    def test_mouse_dollies_and_pans_the_camera(self):
        app = self.app
        eyeballs = (0, 4.57, 0)

        shown = [None]

        def eyes(eye, look_at=(0, 0, 0)):
            # Below the eyeballs lie the white coil and rods.
            _, cut = project((0, 4.2, 0), eye, look_at)
            shown[0] = app.steady_picture(unlike=shown[0])
            return bright_centroid(shown[0], int(cut))

        # Lit from one side, the eyeballs' bright part lies a little off their centre;
        # only its movements are compared with the camera's.
        start = eyes(INITIAL_EYE)
        self.assertGreater(start[2], 200, "no eyeballs in the initial picture")

        # Right button 50 pixels down: dolly -24, the eye 4 units farther; the eyeballs
        # shrink and move toward the middle of the view.
        app.drag(app.model, (170, 100), (170, 150), button=3)
        far_eye = tuple(c * 24 / 20 for c in INITIAL_EYE)
        far = eyes(far_eye)
        self.assertLess(far[2], start[2] * 0.85)
        expected_drop = project(eyeballs, far_eye)[1] - project(eyeballs, INITIAL_EYE)[1]
        self.assertGreater(expected_drop, 15)
        self.assertLess(abs(far[1] - start[1] - expected_drop), 3)
        self.assertLess(abs(far[0] - start[0]), 4)

        # Middle button 30 pixels right: the look-at point and the eye move 0.9 against
        # the mouse, so the model follows it.
        app.drag(app.model, (170, 150), (200, 150), button=2)
        panned_eye = (far_eye[0] - 0.9, far_eye[1], far_eye[2])
        panned = eyes(panned_eye, (-0.9, 0, 0))
        expected_shift = project(eyeballs, panned_eye, (-0.9, 0, 0))[0] - project(eyeballs, far_eye)[0]
        self.assertGreater(expected_shift, 15)
        self.assertLess(abs(panned[0] - far[0] - expected_shift), 3)
        self.assertLess(abs(panned[1] - far[1]), 2)

    def test_mouse_orbit_turns_the_model(self):
        # Left button 45 pixels right: azimuth pi - 0.5, the eye swings toward -x and the
        # model turns with the mouse about its vertical axis: the wheel and its spokes
        # come into view.
        self.shown = self.app.steady_picture()
        self.app.drag(self.app.model, (170, 150), (215, 150))
        self.assertPicture("unicycle_orbited.png", tolerance=DRAGGED_TOLERANCE)


if __name__ == "__main__":
    unittest.main()
