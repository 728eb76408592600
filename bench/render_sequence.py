#!/usr/bin/env python3
"""A 240-frame 1920x1080 PNG sequence through tarvel-render at -j 1 and -j N (default: the cores),
and the PNG encoder against the modeler's, with every figure as a ratio from this one run.

    bench/render_sequence.py [BUILD_DIR] [--frames N] [--jobs N]

BUILD_DIR is a build configured with -DTARVEL_BENCH=ON (default build/bench)."""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

POSES = {
    "a.pos": "0.200000 3.141593 -20.000000 0.000000 0.000000 0.000000 0.000000\n2 0.000000\n",
    "b.pos": "0.700000 1.000000 -14.000000 0.200000 0.000000 1.000000 0.000000\n2 270.000000\n3 3.000000\n9 2.000000\n",
    "c.pos": "0.300000 -1.500000 -24.000000 0.000000 1.000000 0.000000 -1.000000\n2 180.000000\n6 2.000000\n",
}


def run_sequence(tool, folder, frames, jobs):
    """Wall seconds, CPU seconds of the tool and its workers, and the mean split of a frame."""
    out = os.path.join(folder, "out-j%d" % jobs)
    os.mkdir(out)
    command = [tool, "a.pos", "b.pos", "c.pos", "--frames", str(frames), "--size", "1920x1080",
               "-o", os.path.join(out, "frame_%04d.png"), "-j", str(jobs), "--timings"]
    start = time.monotonic()
    process = subprocess.Popen(command, cwd=folder, stderr=subprocess.PIPE, text=True)
    errors = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("tarvel-render failed: " + errors)
    mean = re.search(r"mean of \d+ frames: draw ([\d.]+) ms, read-back ([\d.]+) ms, encode ([\d.]+) ms, "
                     r"save ([\d.]+) ms", errors)
    split = dict(zip(("draw", "read-back", "encode", "save"), map(float, mean.groups())))
    shutil.rmtree(out)
    return wall, usage.ru_utime + usage.ru_stime, split


def encoder_ratios(bench):
    """The chosen encoder against the modeler's on the same rendered frame, at both sizes."""
    result = subprocess.run([bench, "--benchmark_filter=^(cimgPng|chosenPng)/", "--benchmark_min_time=1",
                             "--benchmark_format=csv"], capture_output=True, text=True, check=True)
    header = result.stdout.splitlines()
    columns = [c.strip('"') for c in next(line for line in header if line.startswith("name,")).split(",")]
    bytes_column = columns.index("bytes")
    rows = {}
    for line in header:
        if line.startswith('"'):
            fields = line.split(",")
            rows[fields[0].strip('"')] = (float(fields[3]), float(fields[bytes_column]))
    for size in ("340/h:296", "1920/h:1080"):
        cimg = rows["cimgPng/w:%s" % size]
        chosen = rows["chosenPng/w:%s" % size]
        print("PNG encoder at w:%s: time %.2f x the modeler's (%.1f ms against %.1f ms), file %.2f x (%d against %d bytes)"
              % (size, chosen[0] / cimg[0], chosen[0], cimg[0], chosen[1] / cimg[1], chosen[1], cimg[1]))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "render", "tarvel-render"))
    bench = os.path.abspath(os.path.join(args.build, "bench", "render_bench"))

    load_before = os.getloadavg()[0]
    folder = tempfile.mkdtemp(prefix="tarvel-render-bench-")
    try:
        for name, text in POSES.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        wall1, cpu1, split1 = run_sequence(tool, folder, args.frames, 1)
        wallN, cpuN, splitN = run_sequence(tool, folder, args.frames, args.jobs)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    busy1 = cpu1 / wall1
    speedup = wall1 / wallN
    efficiency = speedup / (args.jobs / busy1)
    # Other work on the machine takes cores from -j N and not from -j 1: the figure is fair only when it is idle.
    print("%d frames of 1920x1080 PNG, %d cores, load average %.1f before and %.1f after"
          % (args.frames, os.cpu_count(), load_before, os.getloadavg()[0]))
    print("-j 1:  %.2f frames/s, %.2f cores kept busy (CPU %.1f s over wall %.1f s)"
          % (args.frames / wall1, busy1, cpu1, wall1))
    print("-j %d: %.2f frames/s, %.2f cores kept busy" % (args.jobs, args.frames / wallN, cpuN / wallN))
    print("speed-up %.2f; parallel efficiency %.2f (speed-up over %d / %.2f)" % (speedup, efficiency, args.jobs, busy1))
    # What a frame costs in CPU time: more at -j N than at -j 1 would be the workers' own overhead, while a
    # machine busy with other work lowers the cores kept busy at -j N instead.
    print("CPU per frame: %.0f ms at -j 1, %.0f ms at -j %d" % (1000 * cpu1 / args.frames, 1000 * cpuN / args.frames,
                                                              args.jobs))
    for label, split in (("-j 1", split1), ("-j %d" % args.jobs, splitN)):
        total = sum(split.values())
        print("per frame at %s: %s" % (label, ", ".join("%s %.1f ms (%.0f%%)" % (step, ms, 100 * ms / total)
                                                          for step, ms in split.items())))
    if os.path.exists(bench):
        encoder_ratios(bench)


if __name__ == "__main__":
    main()
