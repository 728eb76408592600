#!/usr/bin/env python3
"""tarvel-render against the build before a change, in one run: one 8192x8192 frame, and a 240-frame 1920x1080
PNG sequence at -j 1 and at -j N (default: the cores); and its PNG encoder against the modeler's and the one it
replaced. Every figure is a ratio from this one run.

    bench/render_sequence.py [BUILD_DIR] [--before BUILD_DIR] [--frames N] [--jobs N] [--runs N]

BUILD_DIR is a build configured with -DTARVEL_BENCH=ON (default build/bench); --before names the same build
of the commit before the change. The two tools take turns, run by run, so that both see the same load of a
shared machine. The files are checked as well: the sequence's files at -j N are byte for byte those at -j 1,
and each file holds the same filtered rows as the before build's (both filter every row alike, so equal rows
are equal pixels)."""
import argparse
import os
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import zlib

POSES = {
    "a.pos": "0.200000 3.141593 -20.000000 0.000000 0.000000 0.000000 0.000000\n2 0.000000\n",
    "b.pos": "0.700000 1.000000 -14.000000 0.200000 0.000000 1.000000 0.000000\n2 270.000000\n3 3.000000\n9 2.000000\n",
    "c.pos": "0.300000 -1.500000 -24.000000 0.000000 1.000000 0.000000 -1.000000\n2 180.000000\n6 2.000000\n",
}


def filtered_rows(path):
    """The PNG's image data inflated: its rows, each after its filter byte."""
    with open(path, "rb") as f:
        data = f.read()
    position, stream = 8, b""
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        if kind == b"IDAT":
            stream += data[position + 8:position + 8 + length]
        position += 12 + length
    return zlib.decompress(stream)


def run_tool(tool, folder, args, out):
    """Wall seconds, CPU seconds of the tool and its workers, and its standard error."""
    start = time.monotonic()
    process = subprocess.Popen([tool, *args], cwd=folder, stderr=subprocess.PIPE, text=True)
    errors = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    if status != 0:
        sys.exit("%s failed: %s" % (tool, errors))
    return wall, usage.ru_utime + usage.ru_stime, errors


def sequence_args(frames, jobs, out):
    return ["a.pos", "b.pos", "c.pos", "--frames", str(frames), "--size", "1920x1080",
            "-o", os.path.join(out, "frame_%04d.png"), "-j", str(jobs), "--timings"]


def mean_split(errors):
    mean = re.search(r"mean of \d+ frames: draw ([\d.]+) ms, read-back ([\d.]+) ms, encode ([\d.]+) ms, "
                     r"save ([\d.]+) ms", errors)
    return dict(zip(("draw", "read-back", "encode", "save"), map(float, mean.groups())))


def encoder_ratios(bench):
    """The chosen encoder against the modeler's and against the whole-image libdeflate encoder it replaced."""
    result = subprocess.run([bench, "--benchmark_filter=^(cimgPng|chosenPng|libdeflatePng/.*/filter:1)",
                             "--benchmark_min_time=0.5", "--benchmark_format=csv"],
                            capture_output=True, text=True, check=True)
    lines = result.stdout.splitlines()
    columns = [c.strip('"') for c in next(line for line in lines if line.startswith("name,")).split(",")]
    # Wall time: the encoder's threads are not the benchmark's CPU time.
    time_column, bytes_column = columns.index("real_time"), columns.index("bytes")
    rows = {}
    for line in lines:
        if line.startswith('"'):
            fields = line.split(",")
            name = fields[0].strip('"').replace("/real_time", "")
            rows[name] = (float(fields[time_column]), float(fields[bytes_column]))
    cores = max(int(name.rsplit(":", 1)[1]) for name in rows if name.startswith("chosenPng"))
    for size in ("340/h:296", "1920/h:1080"):
        cimg, chosen = rows["cimgPng/w:%s" % size], rows["chosenPng/w:%s/threads:1" % size]
        print("PNG encoder at w:%s on one thread: time %.2f x the modeler's (%.2f ms against %.1f ms), file %.2f x"
              % (size, chosen[0] / cimg[0], chosen[0], cimg[0], chosen[1] / cimg[1]))
    for size in ("1920/h:1080", "8192/h:8192"):
        whole = rows["libdeflatePng/w:%s/level:1/filter:1" % size]
        for threads in (1, cores):
            chosen = rows["chosenPng/w:%s/threads:%d" % (size, threads)]
            print("PNG encoder at w:%s on %2d threads: time %.3f x the whole-image libdeflate encoder's "
                  "(%.2f ms against %.1f ms), file %.3f x (%d against %d bytes)"
                  % (size, threads, chosen[0] / whole[0], chosen[0], whole[0], chosen[1] / whole[1], chosen[1],
                     whole[1]))


def compare(args, tools, folder):
    """The before and after tools, run by run in turn."""
    runs = {"before": {}, "after": {}}
    sizes = {}

    def record(which, key, value):
        runs[which].setdefault(key, []).append(value)

    for run in range(args.runs):
        for which in (("before", "after") if run % 2 == 0 else ("after", "before")):
            out = os.path.join(folder, "big-" + which + ".png")
            wall, _, _ = run_tool(tools[which], folder, ["--size", "8192x8192", "-o", out], out)
            record(which, "big", wall)
            sizes[which] = os.path.getsize(out)
    big_same = filtered_rows(os.path.join(folder, "big-before.png")) == \
        filtered_rows(os.path.join(folder, "big-after.png"))
    splits = {}
    for run in range(args.runs):
        for which in (("before", "after") if run % 2 == 0 else ("after", "before")):
            for jobs in (1, args.jobs):
                out = os.path.join(folder, "%s-j%d" % (which, jobs))
                shutil.rmtree(out, ignore_errors=True)
                os.mkdir(out)
                wall, cpu, errors = run_tool(tools[which], folder, sequence_args(args.frames, jobs, out), out)
                record(which, jobs, wall)
                record(which, ("cpu", jobs), cpu / args.frames)
                splits[(which, jobs)] = mean_split(errors)

    def median(which, key):
        return statistics.median(runs[which][key])

    print("tarvel-render, after against before, %d runs each in turn; %d cores" % (args.runs, os.cpu_count()))
    print("one 8192x8192 PNG: %.2f s before, %.2f s after: time %.2f x; file %.3f x (%d against %d bytes); "
          "pixels %s" % (median("before", "big"), median("after", "big"), median("after", "big") /
                         median("before", "big"), sizes["after"] / sizes["before"], sizes["after"],
                         sizes["before"], "identical" if big_same else "DIFFERENT"))
    for jobs in (1, args.jobs):
        before, after = args.frames / median("before", jobs), args.frames / median("after", jobs)
        print("%d frames of 1920x1080 at -j %d: %.1f frames/s before, %.1f after: %.2f x the frames a second"
              % (args.frames, jobs, before, after, after / before))
        cpu_before, cpu_after = median("before", ("cpu", jobs)), median("after", ("cpu", jobs))
        print("    CPU a frame (the tool and its workers): %.1f ms before, %.1f after: %.2f x"
              % (1000 * cpu_before, 1000 * cpu_after, cpu_after / cpu_before))
        for which in ("before", "after"):
            split = splits[(which, jobs)]
            print("    per frame %-6s: %s" % (which, ", ".join("%s %.1f ms" % item for item in split.items())))
    same_bytes = all(open(os.path.join(folder, "after-j1", name), "rb").read() ==
                     open(os.path.join(folder, "after-j%d" % args.jobs, name), "rb").read()
                     for name in os.listdir(os.path.join(folder, "after-j1")))
    sample = sorted(os.listdir(os.path.join(folder, "after-j1")))[::max(1, args.frames // 12)]
    same_pixels = all(filtered_rows(os.path.join(folder, "after-j1", name)) ==
                      filtered_rows(os.path.join(folder, "before-j1", name)) for name in sample)
    print("files at -j %d %s those at -j 1; pixels of %d sampled frames %s the before build's"
          % (args.jobs, "byte for byte" if same_bytes else "DIFFERENT FROM", len(sample),
             "identical to" if same_pixels else "DIFFERENT FROM"))


def alone(args, tool, folder):
    """The tool by itself: -j 1 against -j N."""
    results = {}
    for jobs in (1, args.jobs):
        out = os.path.join(folder, "out-j%d" % jobs)
        os.mkdir(out)
        wall, cpu, errors = run_tool(tool, folder, sequence_args(args.frames, jobs, out), out)
        results[jobs] = (wall, cpu, mean_split(errors))
    (wall1, cpu1, split1), (wallN, cpuN, splitN) = results[1], results[args.jobs]
    print("-j 1:  %.2f frames/s, %.2f cores kept busy" % (args.frames / wall1, cpu1 / wall1))
    print("-j %d: %.2f frames/s, %.2f cores kept busy" % (args.jobs, args.frames / wallN, cpuN / wallN))
    print("speed-up %.2f; CPU per frame: %.0f ms at -j 1, %.0f ms at -j %d"
          % (wall1 / wallN, 1000 * cpu1 / args.frames, 1000 * cpuN / args.frames, args.jobs))
    for label, split in (("-j 1", split1), ("-j %d" % args.jobs, splitN)):
        print("per frame at %s: %s" % (label, ", ".join("%s %.1f ms" % item for item in split.items())))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--before")
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "render", "tarvel-render"))
    bench = os.path.abspath(os.path.join(args.build, "bench", "render_bench"))

    load_before = os.getloadavg()[0]
    folder = tempfile.mkdtemp(prefix="tarvel-render-bench-")
    try:
        for name, text in POSES.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        if args.before:
            compare(args, {"before": os.path.abspath(os.path.join(args.before, "render", "tarvel-render")),
                           "after": tool}, folder)
        else:
            alone(args, tool, folder)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    if os.path.exists(bench):
        encoder_ratios(bench)
    # Other work on the machine takes cores from -j N more than from -j 1: the figures are fair only when it is idle.
    print("load average %.1f before and %.1f after" % (load_before, os.getloadavg()[0]))


if __name__ == "__main__":
    main()
