"""The README's tarvel-render examples, run as written from the top of a clone with the tool on the PATH."""
import os
import shutil
import subprocess
import tempfile
import unittest

from render_tool import RENDER

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
WARNING = "Warning: Ray file may render differently.\n"


def readme_examples():
    """The commands of the README's tarvel-render section, continuation lines joined."""
    with open(os.path.join(TOP, "README.md")) as f:
        text = f.read()
    section = text.split("## tarvel-render:", 1)[1].split("\n## ", 1)[0]
    commands, pending = [], ""
    for line in section.splitlines():
        if not line.startswith("    ") and not pending:
            continue
        pending += line.strip()
        if pending.endswith("\\"):
            pending = pending[:-1]
            continue
        if pending.split()[0] in ("tarvel-render", "parallel"):
            commands.append(pending)
        pending = ""
    return commands


class ReadmeExamplesTest(unittest.TestCase):
    def test_every_example_runs_as_written(self):
        commands = readme_examples()
        self.assertGreaterEqual(len(commands), 8, commands)
        clone = tempfile.mkdtemp(prefix="tarvel-readme-")
        self.addCleanup(shutil.rmtree, clone, True)
        # A clone's data folder, so that the examples' outputs land in the scratch folder.
        os.symlink(os.path.join(TOP, "data"), os.path.join(clone, "data"))
        tool = os.path.dirname(os.path.abspath(shutil.which(RENDER) or RENDER))
        env = dict(os.environ, PATH=tool + os.pathsep + os.environ["PATH"])
        for command in commands:
            with self.subTest(command=command):
                result = subprocess.run(["bash", "-c", command], cwd=clone, env=env, capture_output=True, text=True,
                                        timeout=300)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, WARNING if "--ray" in command else "")
        made = set(os.listdir(clone))
        for name in ("side.png", "big.jpg", "big.ray", "bigger.png", "wire.png", "tall.pos", "from-pipe.png",
                     "frame_0001.png", "frame_0048.png", "unicycle.glb", "motion.mp4"):
            self.assertIn(name, made)
        self.assertEqual(len([n for n in made if n.startswith("frame_")]), 48)


if __name__ == "__main__":
    unittest.main()
