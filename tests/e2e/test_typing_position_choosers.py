"""Names typed into the choosers of Save and Open Position File, as a person types them, after the scene pattern."""
import os
import unittest

from chooser_typing import OPEN_POSITION_TITLE, SAVE_POSITION, SCENE, ChooserTypingTest, listed_line
from render_tool import write_pose


class PositionChoosersTypingTest(ChooserTypingTest):
    def test_every_way_of_naming_saves_the_file_the_field_shows(self):
        self.run_shared_chooser_cases(SAVE_POSITION, SCENE)

    def test_every_way_of_naming_opens_the_file_the_field_shows(self):
        """Each name but the last two names no file: the error line says which file was opened."""
        app = self.app
        write_pose(os.path.join(self.root, "abs", "plan-b.pos"), [0.6, 2.0, -15.0, 0, 0, 0, 0], {3: 2.0})
        self.open_missing("over the folder preselected", "missing.pos", "missing.pos")
        self.open_missing("over the last name preselected", "other.pos", "other.pos")
        self.open_missing("after clearing the field", "cleared.pos", "cleared.pos", first=("BackSpace",))
        self.save(SCENE, "the other pattern, into a folder", "sub/scene.ray", "sub/scene.ray")
        self.open_missing("over the folder after another pattern", "after.pos", "sub/after.pos")
        self.save(SCENE, "the other pattern again", "scene-2.ray", "sub/scene-2.ray")
        self.open_missing("after End, after another pattern", "end.pos", "sub/end.pos", first=("End",))
        self.open_missing("relative to the folder shown", "deeper/relative.pos", "sub/deeper/relative.pos")
        self.open_missing("an absolute path", self.root + "/abs/absolute.pos", "abs/absolute.pos")
        self.open_missing("the first letters of an existing file", "plan.pos", "abs/plan.pos")

        # Opening, Enter takes the rest of the name that the chooser offers.
        write_pose(os.path.join(self.root, "abs", "planet.pos"), [0.4, 2.5, -18.0, 0, 0, 0, 0], {9: 1.5})
        self.open_existing("a strict prefix of an existing file",
                           lambda: app.choose_file(OPEN_POSITION_TITLE, "planet"))
        line = listed_line(os.path.join(self.root, "abs"), "plan-b.pos", ".pos")
        self.open_existing("the file picked", lambda: app.pick_listed_file(OPEN_POSITION_TITLE, line))

    def open_existing(self, what, answer):
        """Open Position File answered by `answer` with a file that holds another pose: the view shows
        it, without an alert or an error line."""
        app = self.app
        before = app.steady_picture()
        said = app.stderr_text()
        known = app.visible_windows()
        app.menu(0, 3)
        answer()
        app.steady_picture(unlike=before)
        self.assertFalse(app.dismiss_alert(known), "an alert for " + what)
        self.assertEqual(app.stderr_text(), said, what)

    def test_a_name_typed_after_a_pick_in_the_list_replaces_the_name_picked(self):
        write_pose(os.path.join(self.root, "poseA.pos"), [0.6, 2.0, -15.0, 0, 0, 0, 0], {3: 2.0})
        line = listed_line(self.root, "poseA.pos", ".pos")
        self.open_existing("a file double-clicked",
                           lambda: self.app.double_click_listed_file(OPEN_POSITION_TITLE, line))
        self.save(SAVE_POSITION, "after a file opened by a double click", "chk-poseB.pos", "chk-poseB.pos")
        self.run_list_pick_cases(SAVE_POSITION)


if __name__ == "__main__":
    unittest.main()
