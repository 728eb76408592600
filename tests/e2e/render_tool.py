"""Runs the real tarvel-render and reads what it stores in its pictures."""
import os
import struct
import subprocess
import zlib

from suite_environment import scaled

RENDER = os.environ.get("TARVEL_RENDER", "tarvel-render")
POSE_KEYWORD = b"Tarvel pose"


def render(*args, cwd=None, timeout=120, input=b""):
    """The tool's exit status, standard output and standard error; input is its standard input."""
    result = subprocess.run([RENDER, *map(str, args)], cwd=cwd, capture_output=True, timeout=scaled(timeout),
                            input=input)
    return result.returncode, result.stdout.decode(errors="replace"), result.stderr.decode(errors="replace")


def png_chunks(data):
    """(type, body) of every chunk, checking each CRC."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError("not a PNG")
    chunks, position = [], 8
    while position < len(data):
        length, kind = struct.unpack(">I4s", data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        crc, = struct.unpack(">I", data[position + 8 + length:position + 12 + length])
        if zlib.crc32(kind + body) != crc:
            raise ValueError("bad CRC in " + kind.decode())
        chunks.append((kind, body))
        position += 12 + length
    return chunks


def stored_pose(path):
    """The position-file text in a PNG's text chunk, or None."""
    with open(path, "rb") as f:
        data = f.read()
    for kind, body in png_chunks(data):
        keyword, _, text = body.partition(b"\0")
        if kind == b"tEXt" and keyword == POSE_KEYWORD:
            return text.decode()
    return None


def pose_numbers(text):
    """The camera's seven numbers and a dictionary of the controls."""
    lines = text.splitlines()
    camera = [float(v) for v in lines[0].split()]
    controls = {int(i): float(v) for i, v in (line.split() for line in lines[1:])}
    return camera, controls


def write_pose(path, camera, controls):
    with open(path, "w") as f:
        f.write(" ".join("%f" % v for v in camera) + "\n")
        for index, value in sorted(controls.items()):
            f.write("%d %f\n" % (index, value))
