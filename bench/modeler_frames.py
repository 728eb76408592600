#!/usr/bin/env python3
"""The real modeler's frame time in Normal, Flat Shaded and Wireframe at the start-up window, two builds
against each other in one run, with their page faults and resident memory.

    bench/modeler_frames.py BEFORE AFTER [--rounds R] [--slices N] [--seconds S] [--timer LIBRARY]
                            [--env NAME=VALUE] [--modes A,B]

BEFORE and AFTER are two tarvel-modeler programs (the build before a change and the one after; --env sets
a variable for AFTER alone, to try a setting). In each of R rounds both are started afresh (the allocator's
state, and with it the page faults of a frame, differs from one start to the next) and run at once, each on
an Xvfb of its own, and take turns:
for each draw mode, picked from the View menu as a person does, one turns Animate on for S seconds while
the other waits, then the other, N times, the order swapped each time, so that both see the same load of a
shared machine. A library preloaded into the programs (build/bench/bench/libframe_timer.so, built by the
bench preset) times every frame from the start of the toolkit's draw to the end of its swap. Each turn gives
the median of its frames; the ratio AFTER/BEFORE is the median of the ratios of the turns taken side by side."""
import argparse
import os
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import modeler  # noqa: E402

MODES = (("Normal", 1), ("Flat Shaded", 2), ("Wireframe", 3))
VIEW_MENU, ANIMATE_MENU = 1, 2
# The frames of the first moments after Animate is turned on are left out: the menu has just closed.
WARM_UP_SECONDS = 0.5


class TimedModeler:
    """One program with the frame timer preloaded, and the frames it has logged."""

    def __init__(self, program, timer, environment):
        self.log = tempfile.mktemp(prefix="tarvel-frames-")
        modeler.PROGRAM = program
        self.app = modeler.Modeler(environment=dict(environment, LD_PRELOAD=timer, TARVEL_FRAME_LOG=self.log))

    def frames(self, start=0):
        """(wall ms, drawing thread's CPU ms, process CPU ms, page faults, resident KiB) of each frame."""
        with open(self.log) as f:
            rows = [line.split() for line in f.readlines()[start:]]
        return [(float(r[1]), float(r[2]), float(r[3]), int(r[4]), int(r[5])) for r in rows]

    def animate_for(self, seconds):
        self.app.menu(ANIMATE_MENU, 1)
        time.sleep(WARM_UP_SECONDS)
        start = len(self.frames())
        time.sleep(seconds)
        frames = self.frames(start)
        self.app.menu(ANIMATE_MENU, 1)
        return frames

    def close(self):
        self.app.close()
        os.unlink(self.log)


def summary(frames):
    return {"ms": statistics.median(f[0] for f in frames), "thread": statistics.median(f[1] for f in frames),
            "cpu": statistics.median(f[2] for f in frames), "faults": statistics.mean(f[3] for f in frames),
            "count": len(frames)}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--rounds", type=int, default=4)
    parser.add_argument("--slices", type=int, default=2)
    parser.add_argument("--seconds", type=float, default=2.0)
    parser.add_argument("--timer", default=os.path.join("build", "bench", "bench", "libframe_timer.so"))
    parser.add_argument("--env", action="append", default=[])
    parser.add_argument("--modes", default=",".join(mode for mode, _ in MODES), help="a comma-separated list")
    args = parser.parse_args()
    modes = [(mode, item) for mode, item in MODES if mode in args.modes.split(",")]
    timer = os.path.abspath(args.timer)
    if not os.path.exists(timer):
        sys.exit("no frame timer at %s: build the bench preset, or give --timer" % timer)
    after_env = dict(setting.split("=", 1) for setting in args.env)

    load_before = os.getloadavg()[0]
    turns = {mode: {"before": [], "after": []} for mode, _ in modes}
    first_resident = {"before": [], "after": []}
    last_resident = {"before": [], "after": []}
    for _ in range(args.rounds):
        programs = {"before": TimedModeler(os.path.abspath(args.before), timer, {}),
                    "after": TimedModeler(os.path.abspath(args.after), timer, after_env)}
        try:
            for which, p in programs.items():
                first_resident[which].append(p.frames()[0][4])
            for mode, item in modes:
                for p in programs.values():
                    p.app.menu(VIEW_MENU, item)
                for turn in range(args.slices):
                    for which in (("before", "after") if turn % 2 == 0 else ("after", "before")):
                        turns[mode][which].append(summary(programs[which].animate_for(args.seconds)))
            for which, p in programs.items():
                last_resident[which].append(p.frames()[-1][4])
        finally:
            for p in programs.values():
                p.close()

    print("The modeler's frame at 340 x 296, from the start of the draw to the end of the swap, Animate on, "
          "%d rounds of %d turns of %.0f s a mode for each build%s; load average %.1f before and %.1f after"
          % (args.rounds, args.slices, args.seconds, " (after with %s)" % " ".join(args.env) if args.env else "", load_before,
             os.getloadavg()[0]))
    for mode, _ in modes:
        before, after = turns[mode]["before"], turns[mode]["after"]
        ratios = [a["ms"] / b["ms"] for a, b in zip(after, before)]
        cpu_ratios = [a["cpu"] / b["cpu"] for a, b in zip(after, before)]

        def median(key, runs):
            return statistics.median(r[key] for r in runs)
        print("%-12s frame %6.2f ms before, %6.2f ms after: after/before %.2f (turns %s); CPU a frame %.2f x; "
              "drawing thread %.2f ms before, %.2f after; page faults a frame %.0f before, %.0f after"
              % (mode, median("ms", before), median("ms", after), statistics.median(ratios),
                 " ".join("%.2f" % r for r in ratios), statistics.median(cpu_ratios), median("thread", before),
                 median("thread", after), median("faults", before), median("faults", after)))
    for which in ("before", "after"):
        print("resident memory %-6s: %.1f MiB at the first frame, %.1f MiB after the modes (medians)"
              % (which, statistics.median(first_resident[which]) / 1024,
                 statistics.median(last_resident[which]) / 1024))


if __name__ == "__main__":
    main()
