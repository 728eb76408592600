"""Pictures that remember their pose: Save Image File stores it, Open Position File brings it back."""
import os
import struct
import unittest

from modeler import IMAGE_CHOOSER_TITLE as IMAGE_TITLE
from modeler import JPEG_TOLERANCE, PICTURE_MAX_DIFFERING, PICTURE_TOLERANCE, Image, Modeler, wait_for

QUALITY_TITLE = "Enter JPEG quality setting"
SAVE_POSE_TITLE = "Save .pos File"
OPEN_POSE_TITLE = "Open .pos File"


def file_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def startup_pose():
    return file_bytes(os.path.join(os.environ["TARVEL_FIXTURES"], "startup.pos")).decode()


def six_decimals(text):
    """A picture's exact pose as Save Position File writes the same pose."""
    lines = text.splitlines()
    camera = " ".join("%f" % float(v) for v in lines[0].split())
    controls = ["%d %f" % (int(i), float(v)) for i, v in (line.split() for line in lines[1:])]
    return "\n".join([camera] + controls) + "\n"


def png_texts(data):
    """Keyword and text of every tEXt chunk, read chunk by chunk."""
    texts, at = [], 8
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        if kind == b"tEXt":
            keyword, _, text = data[at + 8:at + 8 + length].partition(b"\0")
            texts.append((keyword.decode("latin-1"), text.decode("latin-1")))
        at += 12 + length
    return texts


def jpeg_comments(data):
    """The comment segments before the first scan."""
    comments, at = [], 2
    while at + 4 <= len(data) and data[at] == 0xFF and data[at + 1] != 0xDA:
        length = struct.unpack(">H", data[at + 2:at + 4])[0]
        if data[at + 1] == 0xFE:
            comments.append(data[at + 4:at + 2 + length].decode("latin-1"))
        at += 2 + length
    return comments


class ImagePoseTest(unittest.TestCase):
    def setUp(self):
        self.app = Modeler()
        self.addCleanup(self.app.close)
        self.last_name = ""
        self.moves = 0

    def choose(self, title, name):
        """Answers a position chooser; both keep the last name typed into either of them."""
        self.app.choose_file(title, name, preset=self.last_name)
        self.last_name = name

    def saved(self, name):
        path = self.app.path(name)
        return wait_for(lambda: os.path.exists(path) and file_bytes(path), what=name + " written")

    def save_image(self, name, jpeg=False):
        app = self.app
        app.open_image_chooser(jpeg)
        # A new chooser every time: its name field shows the folder, not the last name.
        app.choose_file(IMAGE_TITLE, name)
        if jpeg:
            app.click(app.wait_window(QUALITY_TITLE), 100, 70)   # Ok, quality 95
        return self.saved(name)

    def save_pose(self, name):
        self.app.menu(0, 4)
        self.choose(SAVE_POSE_TITLE, name)
        return self.saved(name).decode()

    def open_pose(self, name):
        self.app.menu(0, 3)
        self.choose(OPEN_POSE_TITLE, name)
        self.app.settle()

    def move_everything(self, picture):
        """Another slider value and another camera, and waits until the view shows them."""
        app = self.app
        self.moves += 1
        app.click(app.main, 160 + 60 * self.moves, 55)     # the seat slider jumps to the click
        app.drag(app.model, (170, 150), (90 + 30 * self.moves, 90))
        return app.steady_picture(unlike=picture)

    def test_pose_comes_back_from_a_png_and_a_jpeg(self):
        app = self.app
        app.browser_line(4)                                 # "Seat Size" shows its slider
        start = app.steady_picture()
        picture = self.move_everything(start)
        pose = self.save_pose("pose.pos")
        self.assertNotEqual(pose, startup_pose())

        png = self.save_image("frame.png")
        jpeg = self.save_image("frame.jpg", jpeg=True)
        [(keyword, exact)] = png_texts(png)
        self.assertEqual((keyword, six_decimals(exact)), ("Tarvel pose", pose))
        self.assertNotEqual(exact, pose, "the picture keeps more than six decimals")
        self.assertEqual(jpeg_comments(jpeg), ["Tarvel pose\n" + exact])
        # Both still open as the pictures they were: ImageMagick decodes them to the view.
        for name, tolerance in (("frame.png", PICTURE_TOLERANCE), ("frame.jpg", JPEG_TOLERANCE)):
            saved = Image.load(app.path(name))
            self.assertLessEqual(saved.differing_pixels(picture, tolerance), PICTURE_MAX_DIFFERING, name)

        for name in ("frame.png", "frame.jpg"):
            moved = self.move_everything(picture)
            self.assertNotEqual(self.save_pose("moved.pos"), pose, "nothing moved before " + name)
            self.open_pose(name)
            # The pose comes back to the last bit: the picture of a pose drawn again.
            restored = app.steady_picture(unlike=moved)
            self.assertLessEqual(restored.differing_pixels(picture, PICTURE_TOLERANCE), PICTURE_MAX_DIFFERING, name)
            self.assertEqual(self.save_pose("restored.pos"), pose, name)
        self.assertEqual(app.stderr_text(), "")

    def test_picture_opened_again_gives_the_same_pixels(self):
        """The pose is kept to the last bit: six decimals would move about one pixel in twenty-five."""
        app = self.app
        app.browser_line(4)                                 # "Seat Size" shows its slider
        picture = self.move_everything(app.steady_picture())
        self.save_image("first.png")
        first = Image.load(app.path("first.png"))
        moved = self.move_everything(picture)
        self.open_pose("first.png")
        app.steady_picture(unlike=moved)
        self.save_image("again.png")
        self.assertEqual(Image.load(app.path("again.png")).differing_pixels(first, 0), 0)
        self.assertEqual(file_bytes(app.path("again.png")), file_bytes(app.path("first.png")))
        self.assertEqual(app.stderr_text(), "")

    def test_picture_without_pose_is_reported_and_nothing_changes(self):
        app = self.app
        picture = app.steady_picture()
        picture.save_png(app.path("plain.png"))            # a picture of another program, no pose
        alerts = app.alert_windows()
        self.open_pose("plain.png")
        alert = wait_for(lambda: app.alert_windows() - alerts, what="an alert").pop()
        self.assertEqual(app.steady_picture().differing_pixels(picture, 0), 0)
        width, height = app.geometry(alert)[2:]
        app.click(alert, width - 50, height - 22)          # its Close button
        wait_for(lambda: not app.alert_windows() - alerts, what="the alert to close")
        self.assertEqual(self.save_pose("after.pos"),
                         startup_pose())
        self.assertEqual(app.stderr_text(), "")
        self.assertIsNone(app.process.poll())


if __name__ == "__main__":
    unittest.main()
