"""Names typed into the chooser of Save Raytracer File, as a person types them, after the position pattern."""
import unittest

from chooser_typing import SAVE_POSITION, SCENE, ChooserTypingTest


class SceneChooserTypingTest(ChooserTypingTest):
    def test_every_way_of_naming_saves_the_file_the_field_shows(self):
        self.run_shared_chooser_cases(SCENE, SAVE_POSITION)

    def test_a_name_typed_after_a_pick_in_the_list_replaces_the_name_picked(self):
        self.run_list_pick_cases(SCENE)


if __name__ == "__main__":
    unittest.main()
