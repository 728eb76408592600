#!/usr/bin/env python3
"""A 240-frame 1920x1080 sequence through tarvel-render at -j N (default: the cores) as PNG files and as one MP4,
WebM and GIF, each time as a ratio to the PNG files' from this one run.

    bench/render_video.py [BUILD_DIR] [--frames N] [--jobs N] [--formats mp4,webm,gif] [--rounds N]

BUILD_DIR holds render/tarvel-render (default build/bench). The PNG files and the MP4 take turns, --rounds times
each, and the best of each counts, so that a load that comes and goes on the machine weighs on both alike."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from render_sequence import POSES


def seconds_for(tool, folder, output, frames, jobs):
    """Wall seconds of one run, and the bytes it wrote."""
    command = [tool, "a.pos", "b.pos", "c.pos", "--frames", str(frames), "--size", "1920x1080", "-o", output,
               "-j", str(jobs)]
    start = time.monotonic()
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        sys.exit("tarvel-render failed: " + result.stderr)
    written = 0
    for root, _, names in os.walk(folder):
        written += sum(os.path.getsize(os.path.join(root, name)) for name in names if not name.endswith(".pos"))
    return wall, written


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--formats", default="mp4,webm,gif")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "render", "tarvel-render"))

    load_before = os.getloadavg()[0]
    folder = tempfile.mkdtemp(prefix="tarvel-video-bench-")
    best = {}
    try:
        for name, text in POSES.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        outputs = {"png": os.path.join("png", "frame_%04d.png")}
        outputs.update({kind: "motion." + kind for kind in args.formats.split(",")})
        for round_number in range(args.rounds):
            for kind, output in outputs.items():
                if kind not in ("png", "mp4") and round_number > 0:
                    continue  # the slower formats once: their ratio is far from 1
                os.makedirs(os.path.join(folder, "png"), exist_ok=True)
                wall, written = seconds_for(tool, folder, output, args.frames, args.jobs)
                if kind not in best or wall < best[kind][0]:
                    best[kind] = (wall, written)
                shutil.rmtree(os.path.join(folder, "png"))
                if kind != "png":
                    os.unlink(os.path.join(folder, output))
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    png_wall, png_bytes = best["png"]
    print("%d frames of 1920x1080 at -j %d, %d cores, load average %.1f before and %.1f after"
          % (args.frames, args.jobs, os.cpu_count(), load_before, os.getloadavg()[0]))
    print("PNG files: %.2f s (%.1f frames/s), %.1f MB" % (png_wall, args.frames / png_wall, png_bytes / 1e6))
    for kind, (wall, written) in best.items():
        if kind != "png":
            print("%s: %.2f s (%.1f frames/s), %.1f MB; time %.2f x the PNG files', size %.3f x"
                  % (kind.upper(), wall, args.frames / wall, written / 1e6, wall / png_wall, written / png_bytes))


if __name__ == "__main__":
    main()
