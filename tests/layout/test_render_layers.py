"""tarvel-render's folders include only the headers of the libraries their CMake library links, so its
dependencies run one way; the modeler's folders include nothing of tarvel-render's."""
import os
import re
import unittest

SOURCE = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
RENDER = os.path.join(SOURCE, "render")
MODELER_FOLDERS = ("app", "view", "draw", "files", "model")


def linked_libraries():
    """Each folder of render/ and the folders of render/ its library links, from render/CMakeLists.txt."""
    with open(os.path.join(RENDER, "CMakeLists.txt"), encoding="utf-8") as f:
        text = f.read()
    links = {}
    for folder, arguments in re.findall(r"^tarvel_render_library\((\w+)([^)]*)\)", text, re.M):
        links[folder] = {name[len("render_"):] for name in arguments.split() if name.startswith("render_")}
    return links


def included_folders(path):
    """The folders of render/ whose headers the file includes, with the line of each."""
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            match = re.match(r'\s*#\s*include\s+"render/(\w+)/', line)
            if match:
                yield match.group(1), number


def sources(folder):
    for name in sorted(os.listdir(folder)):
        if name.endswith((".h", ".cpp")):
            yield os.path.join(folder, name)


class RenderLayers(unittest.TestCase):
    def test_every_folder_is_a_library(self):
        links = linked_libraries()
        folders = sorted(name for name in os.listdir(RENDER) if os.path.isdir(os.path.join(RENDER, name)))
        self.assertEqual(sorted(links), folders)

    def test_a_folder_includes_only_what_its_library_links(self):
        links = linked_libraries()
        wrong = []
        for folder, allowed in links.items():
            for path in sources(os.path.join(RENDER, folder)):
                for used, line in included_folders(path):
                    if used != folder and used not in allowed:
                        wrong.append("%s:%d includes render/%s/, which render_%s does not link"
                                     % (os.path.relpath(path, SOURCE), line, used, folder))
        self.assertEqual(wrong, [])

    def test_the_links_run_one_way(self):
        links = linked_libraries()
        visiting, done = [], set()

        def visit(folder):
            self.assertNotIn(folder, visiting, "a cycle: " + " -> ".join(visiting + [folder]))
            if folder in done:
                return
            visiting.append(folder)
            for used in links.get(folder, ()):
                visit(used)
            visiting.pop()
            done.add(folder)

        for folder in links:
            visit(folder)

    def test_the_modeler_includes_nothing_of_the_tool(self):
        wrong = []
        for modeler_folder in MODELER_FOLDERS:
            for path in sources(os.path.join(SOURCE, modeler_folder)):
                for used, line in included_folders(path):
                    wrong.append("%s:%d includes render/%s/" % (os.path.relpath(path, SOURCE), line, used))
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()
