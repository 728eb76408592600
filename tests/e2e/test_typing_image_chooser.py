"""Names typed into the chooser of Save Image File, as a person types them; it always opens in the current folder."""
import os
import unittest

from chooser_typing import OLD, SAVE_POSITION, ChooserTypingTest, listed_line
from modeler import IMAGE_CHOOSER_TITLE


class ImageChooserTypingTest(ChooserTypingTest):
    def test_every_way_of_naming_saves_the_file_the_field_shows(self):
        self.put("plan-b.png")
        self.save_image("over the folder preselected", "first.png", "first.png")
        self.save_image("after End", "end.png", "end.png", first=("End",))
        self.save_image("after clearing the field", "cleared.png", "cleared.png", first=("BackSpace",))
        self.save(SAVE_POSITION, "another chooser, into a folder", "sub/pose.pos", "sub/pose.pos")
        self.save_image("over the folder after another chooser", "after.png", "after.png")
        self.save_image("relative to the folder shown", "sub/relative.png", "sub/relative.png")
        self.save_image("an absolute path", self.root + "/abs/absolute.png", "abs/absolute.png")
        self.save_image("the first letters of an existing file", "plan.png", "plan.png")
        self.assertEqual(self.content("plan-b.png"), OLD)
        # The chooser offers the rest of the name "planet.png" as "planet" is typed: Enter saves "planet".
        self.put("planet.png")
        self.save_image("a strict prefix of an existing file", "planet", "planet")
        self.assertEqual(self.content("planet.png"), OLD)

        def pick():
            self.app.open_image_chooser()
            self.app.pick_listed_file(IMAGE_CHOOSER_TITLE, listed_line(self.root, "plan-b.png", ".png"))
        self.expect_saved("a file picked in the list", "plan-b.png", pick)
        self.assertEqual(self.content("plan-b.png")[:8], b"\x89PNG\r\n\x1a\n")

    def test_a_name_typed_after_a_pick_in_the_list_replaces_the_name_picked(self):
        """A new chooser at every use: after a pick it offers the current folder again."""
        self.put("sub/r16.png")

        def double_click():
            self.app.open_image_chooser()
            self.enter_folder(IMAGE_CHOOSER_TITLE, "sub")
            line = listed_line(os.path.join(self.root, "sub"), "r16.png", ".png")
            self.app.double_click_listed_file(IMAGE_CHOOSER_TITLE, line)
        self.expect_saved("a file double-clicked in a folder entered by name", "sub/r16.png", double_click)
        self.save_image("after a file double-clicked", "r19.png", "r19.png")


if __name__ == "__main__":
    unittest.main()
