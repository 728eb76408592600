#!/usr/bin/env python3
"""Measures how much the pictures that the end-to-end tests check vary from run to run on this Mesa.

Runs the real program RUNS times in each of a few llvmpipe set-ups (its default, one thread, 128-bit
vectors as a processor without AVX has them), several at once as the suite does, and prints for every
picture its largest channel difference from the reviewed baseline and the count of differing pixels;
likewise for a saved PNG and JPEG against the view.
The tolerances of the tests sit just above these figures.

    TARVEL_MODELER=build/test/tarvel-modeler TARVEL_FIXTURES=tests/fixtures tests/e2e/measure_picture_variation.py
"""
import concurrent.futures
import os
import sys

from modeler import BASELINES, IMAGE_CHOOSER_TITLE, Image, Modeler, wait_for

RUNS = int(os.environ.get("RUNS", "3"))
SETUPS = {"default": {}, "one thread": {"LP_NUM_THREADS": "0"},
          "128-bit vectors": {"LP_NATIVE_VECTOR_WIDTH": "128"}}


def difference(image, other):
    """The largest channel difference and the count of pixels that differ at all."""
    largest, count = 0, 0
    a, b = image.data, other.data
    for i in range(0, len(a), 3):
        d = max(abs(a[i] - b[i]), abs(a[i + 1] - b[i + 1]), abs(a[i + 2] - b[i + 2]))
        if d:
            count += 1
            largest = max(largest, d)
    return largest, count


def against_baseline(image, name):
    return difference(image, Image.load(os.path.join(BASELINES, name)))


def saved(app, name):
    path = app.path(name)
    wait_for(lambda: os.path.exists(path) and os.path.getsize(path) > 0, what=name)
    return path


def one_run(environment):
    found = {}
    app = Modeler(environment=environment)
    try:
        shown = app.steady_picture()
        found["unicycle_initial.png"] = against_baseline(shown, "unicycle_initial.png")
        found["main_window_start.png"] = against_baseline(app.screenshot(app.main), "main_window_start.png")
        app.browser_line(5)
        app.browser_line(2, ctrl=True)
        found["main_window_two_sliders.png"] = against_baseline(app.screenshot(app.main),
                                                                "main_window_two_sliders.png")
        app.browser_line(2, ctrl=True)
        app.browser_line(5, ctrl=True)
        known = app.visible_windows()
        app.menu(0, 3)
        app.choose_file("Open .pos File", "missing.pos")
        alert = int(wait_for(lambda: app.visible_windows() - known, what="the alert").pop())
        found["alert_headline_error_opening_file.png"] = against_baseline(
            app.alert_headline(alert), "alert_headline_error_opening_file.png")
        app.key("Return")
        wait_for(lambda: not app.visible_windows() - known, what="the alert to close")
        for item, name in ((3, "unicycle_wireframe.png"), (2, "unicycle_flat_shaded.png"),
                           (1, None), (7, "unicycle_poor_quality.png"), (5, None)):
            app.menu(1, item)
            shown = app.steady_picture(unlike=shown)
            if name:
                found[name] = against_baseline(shown, name)

        app.open_image_chooser()
        app.choose_file(IMAGE_CHOOSER_TITLE, "frame.png")
        found["saved PNG against the view"] = difference(Image.load(saved(app, "frame.png")), shown)
        app.open_image_chooser(jpeg_filter=True)
        app.choose_file(IMAGE_CHOOSER_TITLE, "frame.jpg")
        dialog = app.wait_window("Enter JPEG quality setting")
        found["quality_dialog.png"] = against_baseline(app.drawn_picture(dialog), "quality_dialog.png")
        app.click(dialog, 100, 70)
        found["saved JPEG (95) against the view"] = difference(Image.load(saved(app, "frame.jpg")), shown)

        app.browser_line(10)
        app.click(app.main, 182, 55)
        app.key(*["Right"] * 10)
        shown = app.steady_picture(unlike=shown)
        found["unicycle_wheel_diameter_2.png"] = against_baseline(shown, "unicycle_wheel_diameter_2.png")

    finally:
        app.close()

    app = Modeler(environment=environment)
    try:
        shown = app.steady_picture()
        app.drag(app.model, (170, 150), (215, 150))
        found["unicycle_orbited.png"] = against_baseline(app.steady_picture(unlike=shown), "unicycle_orbited.png")
    finally:
        app.close()
    return found


def main():
    jobs = [(setup, environment) for setup, environment in SETUPS.items() for _ in range(RUNS)]
    worst = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for (setup, _), found in zip(jobs, pool.map(lambda job: one_run(job[1]), jobs)):
            for name, (largest, count) in found.items():
                print("%-16s %-36s largest difference %3d, %5d pixels differ" % (setup, name, largest, count))
                was = worst.get(name, (0, 0))
                worst[name] = (max(was[0], largest), max(was[1], count))
    print("\nworst over %d runs:" % len(jobs))
    for name, (largest, count) in sorted(worst.items()):
        print("  %-36s largest difference %3d, %5d pixels differ" % (name, largest, count))


if __name__ == "__main__":
    sys.exit(main())
