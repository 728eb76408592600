#!/usr/bin/env python3
"""Time from starting tarvel-modeler to both windows shown, median of several runs on one Xvfb."""
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from modeler import Display  # noqa: E402

RUNS = 9


def both_windows_shown(env):
    for title in ("Tarvel Modeler", "Model"):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                               env=env, capture_output=True, text=True).stdout.split()
        if not found:
            return False
    return True


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/test/tarvel-modeler"
    display = Display()
    env = display.env()
    times = []
    try:
        for _ in range(RUNS):
            start = time.monotonic()
            process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            while not both_windows_shown(env):
                time.sleep(0.002)
            times.append(time.monotonic() - start)
            process.kill()
            process.wait()
    finally:
        display.stop()
    print("start to both windows shown: median %.3f s, min %.3f s, max %.3f s over %d runs"
          % (statistics.median(times), min(times), max(times), RUNS))


if __name__ == "__main__":
    main()
