#!/usr/bin/python3
"""Time from starting tarvel-modeler to both windows shown and to the first drawn frame, over several runs on one Xvfb.

Usage: bench/startup.py [PROGRAM] (default build/test/tarvel-modeler). The first drawn frame is the first
moment the model window holds the cleared view's black in its corner and the unicycle on it, read straight
from the X server; until then it shows the toolkit's grey."""
import ctypes
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from modeler import Display  # noqa: E402

RUNS = 9
ALL_PLANES = ctypes.c_ulong(-1).value
Z_PIXMAP = 2


class _XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class WindowReader:
    """Reads a window's pixels from the X server without a process per look."""

    _ignore_errors = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, event: 0)

    def __init__(self, display_name):
        xlib = self.xlib = ctypes.CDLL("libX11.so.6")
        xlib.XOpenDisplay.restype = ctypes.c_void_p
        xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
        xlib.XGetImage.restype = ctypes.POINTER(_XImage)
        xlib.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                   ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        xlib.XGetPixel.restype = ctypes.c_ulong
        xlib.XGetPixel.argtypes = [ctypes.POINTER(_XImage), ctypes.c_int, ctypes.c_int]
        xlib.XDestroyImage.argtypes = [ctypes.POINTER(_XImage)]
        xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]
        # A window that goes away between two looks must not end this script.
        xlib.XSetErrorHandler(self._ignore_errors)
        self.display = xlib.XOpenDisplay(display_name.encode())
        if not self.display:
            raise RuntimeError("cannot open display " + display_name)

    def first_frame_drawn(self, window, width, height):
        image = self.xlib.XGetImage(self.display, window, 0, 0, width, height, ALL_PLANES, Z_PIXMAP)
        if not image:
            return False
        try:
            corner_black = self.xlib.XGetPixel(image, 0, 0) == 0
            data = ctypes.string_at(image.contents.data, image.contents.bytes_per_line * image.contents.height)
            return corner_black and data.count(0) != len(data)
        finally:
            self.xlib.XDestroyImage(image)

    def close(self):
        self.xlib.XCloseDisplay(self.display)


def window_of(env, title):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                           env=env, capture_output=True, text=True).stdout.split()
    return int(found[0]) if found else None


def summary(what, times):
    return "%s: median %.3f s, min %.3f s, max %.3f s" % (what, statistics.median(times), min(times), max(times))


def main():
    program = sys.argv[1] if len(sys.argv) > 1 else "build/test/tarvel-modeler"
    display = Display()
    env = display.env()
    reader = WindowReader(display.name)
    shown, drawn = [], []
    try:
        for _ in range(RUNS):
            start = time.monotonic()
            process = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            model = None
            while model is None or window_of(env, "Tarvel Modeler") is None:
                model = model or window_of(env, "Model")
                time.sleep(0.002)
            shown.append(time.monotonic() - start)
            while not reader.first_frame_drawn(model, 340, 296):
                time.sleep(0.001)
            drawn.append(time.monotonic() - start)
            process.kill()
            process.wait()
    finally:
        reader.close()
        display.stop()
    print(summary("start to both windows shown", shown))
    print(summary("start to the first drawn frame", drawn))
    print("first drawn frame / both windows shown (medians): %.2f over %d runs"
          % (statistics.median(drawn) / statistics.median(shown), RUNS))


if __name__ == "__main__":
    main()
