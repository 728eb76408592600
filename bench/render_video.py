#!/usr/bin/env python3
"""A sequence through tarvel-render as PNG files and as one MP4, WebM and GIF, every figure a ratio from this one run:

- time: 240 frames of 1920x1080 at -j N (default: the cores) as each format, against the PNG files, and the MP4
  against the PNG files followed by `ffmpeg -c:v libx264 -crf 20` (x264's default preset) on them;
- size: the MP4 at the default preset, at the size ffmpeg's file has the same PSNR against the PNG files
  (interpolated between qualities around it), and the GIF's PSNR;
- memory: the peak resident memory of the tool's process and of its largest worker at 240 and at 2,400 frames of
  1280x720, for each format.

    bench/render_video.py [BUILD_DIR] [--frames N] [--jobs N] [--formats mp4,webm,gif] [--rounds N]
                          [--parts time,size,memory] [--memory-frames 240,2400]

BUILD_DIR holds render/tarvel-render (default build/bench). The PNG files and the MP4 take turns, --rounds times
each, and the best of each counts, so that a load that comes and goes on the machine weighs on both alike."""
import argparse
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from render_sequence import POSES


def tool_command(tool, output, frames, jobs, size, *extra):
    return [tool, "a.pos", "b.pos", "c.pos", "--frames", str(frames), "--size", size, "-o", output,
            "-j", str(jobs), *extra]


def timed(command, folder):
    start = time.monotonic()
    result = subprocess.run(command, cwd=folder, capture_output=True, text=True)
    wall = time.monotonic() - start
    if result.returncode != 0:
        sys.exit(command[0] + " failed: " + result.stderr)
    return wall


def written_bytes(folder, output):
    path = os.path.join(folder, output)
    if os.path.isfile(path):
        return os.path.getsize(path)
    root = os.path.dirname(path)
    return sum(os.path.getsize(os.path.join(root, name)) for name in os.listdir(root))


def psnr(folder, video, pattern, size):
    """The whole video's PSNR against the PNG files, over all three channels: both decoded to RGB by ffmpeg,
    frame by frame in order (the video's own time stamps set aside)."""
    width, height = size.split("x")
    decode = subprocess.Popen(["ffmpeg", "-v", "error", "-i", video, "-fps_mode", "passthrough", "-f", "rawvideo",
                               "-pix_fmt", "rgb24", "-"], cwd=folder, stdout=subprocess.PIPE)
    compare = subprocess.run(["ffmpeg", "-v", "info", "-f", "rawvideo", "-pix_fmt", "rgb24", "-video_size", size,
                              "-framerate", "24", "-i", "-", "-framerate", "24", "-i", pattern, "-lavfi",
                              "[1:v]format=rgb24[b];[0:v][b]psnr", "-f", "null", "-"],
                             cwd=folder, stdin=decode.stdout, capture_output=True, text=True)
    decode.stdout.close()
    decode.wait()
    found = re.search(r"PSNR r:[\d.inf]+ g:[\d.inf]+ b:[\d.inf]+ average:([\d.inf]+)", compare.stderr)
    if not found:
        sys.exit("no PSNR from ffmpeg: " + compare.stderr[-500:])
    return float(found.group(1))


def size_at(points, target):
    """The size at a PSNR, interpolated between the two (psnr, bytes) points around it, log size linear in dB."""
    points = sorted(points)
    for (low_db, low_bytes), (high_db, high_bytes) in zip(points, points[1:]):
        if low_db <= target <= high_db:
            t = (target - low_db) / (high_db - low_db)
            return math.exp(math.log(low_bytes) + t * (math.log(high_bytes) - math.log(low_bytes)))
    return None


def status_kb(pid, field):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def peak_memory(command, folder):
    """Peak resident memory in MB of the process and of its largest child, read from /proc while it runs: each
    process's high-water mark (a peak between two readings still counts; only the last moments of a process may be
    missed), and the most of its own memory seen at a reading, without the shared memory that the frames pass
    through to the encoder (which every worker counts as its own once it has written into a page of it)."""
    process = subprocess.Popen(command, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    parent = worker = [0, 0]
    def measure(pid, peaks):
        return [max(peaks[0], status_kb(pid, "VmHWM")),
                max(peaks[1], status_kb(pid, "VmRSS") - status_kb(pid, "RssShmem"))]
    while process.poll() is None:
        parent = measure(process.pid, parent)
        try:
            with open("/proc/%d/task/%d/children" % (process.pid, process.pid)) as f:
                children = [int(c) for c in f.read().split()]
        except OSError:
            children = []
        for child in children:
            worker = measure(child, worker)
        time.sleep(0.02)
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if process.returncode != 0:
        sys.exit("tarvel-render failed: " + errors)
    return [kb / 1024 for kb in parent + worker]


def time_part(tool, folder, args, formats):
    size = "1920x1080"
    png = os.path.join("png", "frame_%04d.png")
    best = {}
    for round_number in range(args.rounds):
        for kind in ["png", "mp4+ffmpeg"] + formats:
            if kind not in ("png", "mp4", "mp4+ffmpeg") and round_number > 0:
                continue  # the slower formats once: their ratio is far from 1
            os.makedirs(os.path.join(folder, "png"), exist_ok=True)
            output = png if kind in ("png", "mp4+ffmpeg") else "motion." + kind
            wall = timed(tool_command(tool, output, args.frames, args.jobs, size), folder)
            written = written_bytes(folder, output)
            if kind == "mp4+ffmpeg":
                wall += timed(["ffmpeg", "-v", "error", "-y", "-framerate", "24", "-i", png, "-c:v", "libx264",
                               "-crf", "20", "-pix_fmt", "yuv420p", "ffmpeg.mp4"], folder)
                written = os.path.getsize(os.path.join(folder, "ffmpeg.mp4"))
                os.unlink(os.path.join(folder, "ffmpeg.mp4"))
            if kind not in best or wall < best[kind][0]:
                best[kind] = (wall, written)
            shutil.rmtree(os.path.join(folder, "png"))
            if kind not in ("png", "mp4+ffmpeg"):
                os.unlink(os.path.join(folder, output))
    png_wall, png_bytes = best["png"]
    print("Time: %d frames of %s at -j %d, best of %d rounds for PNG and MP4" % (args.frames, size, args.jobs,
                                                                               args.rounds))
    print("  PNG files: %.2f s (%.1f frames/s), %.1f MB" % (png_wall, args.frames / png_wall, png_bytes / 1e6))
    for kind, (wall, written) in best.items():
        if kind != "png":
            print("  %s: %.2f s (%.1f frames/s), %.1f MB; time %.2f x the PNG files', size %.3f x"
                  % (kind.upper(), wall, args.frames / wall, written / 1e6, wall / png_wall, written / png_bytes))
    if "mp4" in best:
        print("  MP4 at the default preset: %.2f x the time of the PNG files and ffmpeg after them"
              % (best["mp4"][0] / best["mp4+ffmpeg"][0]))


def size_part(tool, folder, args, formats):
    size = "1920x1080"
    png = os.path.join("png", "frame_%04d.png")
    os.makedirs(os.path.join(folder, "png"), exist_ok=True)
    timed(tool_command(tool, png, args.frames, args.jobs, size), folder)
    print("Size: %d frames of %s against the PNG files" % (args.frames, size))
    timed(["ffmpeg", "-v", "error", "-y", "-framerate", "24", "-i", png, "-c:v", "libx264", "-crf", "20",
           "-pix_fmt", "yuv420p", "ffmpeg.mp4"], folder)
    reference_db = psnr(folder, "ffmpeg.mp4", png, size)
    reference_bytes = os.path.getsize(os.path.join(folder, "ffmpeg.mp4"))
    print("  ffmpeg -c:v libx264 -crf 20: %.1f MB at %.2f dB" % (reference_bytes / 1e6, reference_db))
    if "mp4" in formats:
        for preset in args.presets.split(","):
            points = []
            for quality in range(14, 42, 2):
                timed(tool_command(tool, "q.mp4", args.frames, args.jobs, size, "--video-quality", str(quality),
                                   "--video-preset", preset), folder)
                points.append((psnr(folder, "q.mp4", png, size), os.path.getsize(os.path.join(folder, "q.mp4"))))
                if quality == 20:
                    print("  tarvel-render --video-preset %s, default quality 20: %.1f MB at %.2f dB"
                          % (preset, points[-1][1] / 1e6, points[-1][0]))
                if points[-1][0] < reference_db:
                    break
            same = size_at(points, reference_db)
            print("  --video-preset %s at %.2f dB: %s" % (preset, reference_db,
                  "%.1f MB, %.2f x ffmpeg's" % (same / 1e6, same / reference_bytes) if same else "not reached"))
    if "gif" in formats:
        timed(tool_command(tool, "motion.gif", args.frames, args.jobs, size), folder)
        print("  GIF: %.1f MB at %.2f dB" % (os.path.getsize(os.path.join(folder, "motion.gif")) / 1e6,
                                            psnr(folder, "motion.gif", png, size)))


def memory_part(tool, folder, args, formats):
    size = "1280x720"
    counts = [int(n) for n in args.memory_frames.split(",")]
    print("Memory: peak resident MB of the tool's process and of its largest worker, %s at -j %d; in brackets the"
          " most without the frames' shared memory" % (size, args.jobs))
    os.makedirs(os.path.join(folder, "png"), exist_ok=True)
    kinds = ["png"] + formats
    for kind in kinds:
        figures = []
        for frames in counts:
            output = os.path.join("png", "frame_%04d.png") if kind == "png" else "motion." + kind
            figures.append(peak_memory(tool_command(tool, output, frames, args.jobs, size), folder))
            if kind == "png":
                shutil.rmtree(os.path.join(folder, "png"))
                os.makedirs(os.path.join(folder, "png"))
        line = "  %-4s" % kind.upper()
        for frames, (parent, parent_own, worker, worker_own) in zip(counts, figures):
            line += "  %d frames: process %.0f (%.0f), worker %.0f (%.0f);" % (frames, parent, parent_own, worker,
                                                                             worker_own)
        first, last = figures[0], figures[-1]
        line += "  %d to %d frames: process %.2f x (%.2f x), worker %.2f x (%.2f x)" % (
            counts[0], counts[-1], last[0] / first[0], last[1] / first[1], last[2] / first[2], last[3] / first[3])
        print(line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/bench")
    parser.add_argument("--frames", type=int, default=240)
    parser.add_argument("--jobs", type=int, default=os.cpu_count())
    parser.add_argument("--formats", default="mp4,webm,gif")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--parts", default="time,size,memory")
    parser.add_argument("--presets", default="fast,fastest")
    parser.add_argument("--memory-frames", default="240,2400")
    args = parser.parse_args()
    tool = os.path.abspath(os.path.join(args.build, "render", "tarvel-render"))
    formats = args.formats.split(",")

    load_before = os.getloadavg()[0]
    folder = tempfile.mkdtemp(prefix="tarvel-video-bench-")
    try:
        for name, text in POSES.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        print("%d cores, load average %.1f before" % (os.cpu_count(), load_before))
        parts = {"time": time_part, "size": size_part, "memory": memory_part}
        for part in args.parts.split(","):
            parts[part](tool, folder, args, formats)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    print("load average %.1f after" % os.getloadavg()[0])


if __name__ == "__main__":
    main()
