#!/usr/bin/env python3
"""A sequence through tarvel-render as one animated .glb, against the PNG pictures and the .glb files a frame of the
same frames, each time as a ratio to the pictures' from this one run.

    bench/render_animation.py [BUILD_DIR] [--frames N] [--jobs N] [--size WxH] [--rounds N]

BUILD_DIR holds render/tarvel-render (default build/bench). Two motions: a rigid one (the camera, the wheel's angle,
the unicycle's position: every mesh written once) and the one of render_sequence.py, which grows the seat and the
wheel as well. The three outputs take turns, --rounds times each, and the best of each counts, so that a load that
comes and goes on the machine weighs on all alike. The animated file is captured in one process whatever -j is;
the pictures and the files a frame use -j N (default: the cores)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from render_sequence import POSES

RIGID_POSES = {
    "a.pos": "0.200000 3.141593 -20.000000 0.000000 0.000000 0.000000 0.000000\n2 0.000000\n",
    "b.pos": "0.700000 1.000000 -14.000000 0.200000 0.000000 1.000000 0.000000\n2 270.000000\n7 1.000000\n",
    "c.pos": "0.300000 -1.500000 -24.000000 0.000000 1.000000 0.000000 -1.000000\n2 180.000000\n6 2.000000\n",
}


def seconds_for(tool, folder, output, args):
    """Wall seconds of one run, and the bytes it wrote."""
    os.makedirs(os.path.join(folder, "out"))
    start = time.monotonic()
    result = subprocess.run([tool, "a.pos", "b.pos", "c.pos", *args, "-o", os.path.join("out", output)], cwd=folder,
                            capture_output=True, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        sys.exit("tarvel-render failed: " + result.stderr)
    written = sum(os.path.getsize(os.path.join(folder, "out", name)) for name in os.listdir(os.path.join(folder, "out")))
    shutil.rmtree(os.path.join(folder, "out"))
    return wall, written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--frames", type=int, default=48)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--size", default="1920x1080")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "render", "tarvel-render"))
    common = ["--frames", str(args.frames), "--size", args.size]
    outputs = {"PNG pictures": ("frame_%04d.png", ["-j", str(args.jobs)]),
               ".glb files a frame": ("frame_%04d.glb", ["-j", str(args.jobs)]),
               "one animated .glb": ("motion.glb", [])}

    print("%d frames of %s, -j %d for the files a frame, %d cores, load average %.1f before"
          % (args.frames, args.size, args.jobs, os.cpu_count(), os.getloadavg()[0]))
    for motion, poses in [("rigid motion", RIGID_POSES), ("shapes changing", POSES)]:
        folder = tempfile.mkdtemp(prefix="tarvel-animation-bench-")
        best = {}
        try:
            for name, text in poses.items():
                with open(os.path.join(folder, name), "w") as f:
                    f.write(text)
            for _ in range(args.rounds):
                for kind, (output, extra) in outputs.items():
                    wall, written = seconds_for(tool, folder, output, common + extra)
                    if kind not in best or wall < best[kind][0]:
                        best[kind] = (wall, written)
        finally:
            shutil.rmtree(folder, ignore_errors=True)
        png_wall = best["PNG pictures"][0]
        for kind, (wall, written) in best.items():
            print("%s, %s: %.2f s (%.1f frames/s), %.1f MB; time %.2f x the pictures'"
                  % (motion, kind, wall, args.frames / wall, written / 1e6, wall / png_wall))
    print("load average %.1f after" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
