#!/usr/bin/python3
"""tarvel-render's short runs, one build against another: the whole command's wall and CPU time for --version, a
picture, a position file and each mesh file at 340x296, and the shared objects each program loads at its start.

Usage: bench/render_startup.py PROGRAM [BASELINE] [--rounds N]
(default build/bench/render/tarvel-render; BASELINE, another build's tarvel-render, gives the ratios). The two
programs run in turn, A B A B ..., and each ratio is the median of the pairs' ratios, so that a machine whose speed
drifts moves both alike. Each run writes into a folder of its own, removed at the end."""
import argparse
import os
import shutil
import statistics
import subprocess
import tempfile
import time

TOP = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
COMMANDS = [
    ("--version", ["--version"]),
    ("picture", ["-o", "out.png"]),
    ("position file", ["-o", "out.pos"]),
    ("glTF", ["-o", "out.glb"]),
    ("OBJ", ["-o", "out.obj"]),
    ("STL", ["-o", "out.stl"]),
    ("picture 1920x1080", ["--size", "1920x1080", "-o", "big.png"]),
]


class CannotRun(Exception):
    pass


def timed_run(program, arguments, folder):
    """Wall seconds and the child's user + system seconds."""
    start = time.monotonic()
    process = subprocess.Popen([program] + arguments, cwd=folder, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    wall = time.monotonic() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        raise CannotRun("status %d: %s" % (process.returncode, errors.strip()))
    return wall, usage.ru_utime + usage.ru_stime


def shared_objects(program):
    listing = subprocess.run(["ldd", program], capture_output=True, text=True, check=True).stdout
    return len([line for line in listing.splitlines() if line.strip()])


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("program", nargs="?", default=os.path.join(TOP, "build", "bench", "render", "tarvel-render"))
    parser.add_argument("baseline", nargs="?")
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    programs = [os.path.abspath(args.program)] + ([os.path.abspath(args.baseline)] if args.baseline else [])
    for program in programs:
        print("%s: %d shared objects at start (ldd)" % (program, shared_objects(program)))
    folders = [tempfile.mkdtemp(prefix="tarvel-render-startup-") for _ in programs]
    try:
        print("%-18s %10s %10s" % ("command", "wall ms", "cpu ms") +
              ("  %10s %10s %8s %8s" % ("base wall", "base cpu", "wall A/B", "cpu A/B") if args.baseline else ""))
        for name, arguments in COMMANDS:
            try:
                for program, folder in zip(programs, folders):
                    timed_run(program, arguments, folder)  # a warm-up each, not counted
            except CannotRun as error:
                # An older baseline may not write every kind of file.
                print("%-18s %s %s" % (name, os.path.basename(os.path.dirname(program)), error), flush=True)
                continue
            runs = [[] for _ in programs]
            for _ in range(args.rounds):
                for i, (program, folder) in enumerate(zip(programs, folders)):
                    runs[i].append(timed_run(program, arguments, folder))
            wall = statistics.median(run[0] for run in runs[0]) * 1000
            cpu = statistics.median(run[1] for run in runs[0]) * 1000
            line = "%-18s %10.1f %10.1f" % (name, wall, cpu)
            if args.baseline:
                base_wall = statistics.median(run[0] for run in runs[1]) * 1000
                base_cpu = statistics.median(run[1] for run in runs[1]) * 1000
                wall_ratio = statistics.median(a[0] / b[0] for a, b in zip(*runs))
                cpu_ratio = statistics.median(a[1] / b[1] if b[1] > 0 else float("nan") for a, b in zip(*runs))
                line += "  %10.1f %10.1f %8.3f %8.3f" % (base_wall, base_cpu, wall_ratio, cpu_ratio)
            print(line, flush=True)
    finally:
        for folder in folders:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
