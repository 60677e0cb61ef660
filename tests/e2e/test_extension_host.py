"""The editor hosted in a window of its own: crestel-extension-host runs on a photograph turned by its EXIF
orientation. Done on an unchanged edit gives the baseline, whose pixels must be the photograph's turned upright; a
second run opens the Adjust tab, drags its first slider with real input and presses Done: the TIFF must differ
from the baseline. Both must show the photograph upright as it was shown, keep its camera EXIF, and come with the
adjustment data file beside them. A third run presses Cancel and must write nothing; one whose output folder is a
regular file (no user can write there, root included) is refused at the start; the last, on a photograph that
cannot be opened, must end as failed once its alert is answered, writing nothing. Screenshots of each step go to
the shots folder."""
import os
import plistlib
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image, ImageOps

import crestel_e2e as e2e

SOURCE = os.environ.get("CRESTEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(SOURCE, "samples", "kite-em1.jpg")
OUT = tempfile.mkdtemp(prefix="crestel-e2e-extension-")
ORIENTATION = 6


def tagged_photo():
    """The sample with orientation 6 added to its EXIF (the camera's other EXIF values stay)."""
    path = os.path.join(OUT, "kite.jpg")
    with Image.open(SAMPLE) as im:
        exif = im.getexif()
        e2e.check(len(exif) > 0, "the sample has no EXIF")
        exif[0x0112] = ORIENTATION
        im.save(path, quality=95, exif=exif.tobytes())
    return path


def button(app, name):
    app._pump(0)
    for line in reversed(app.lines):
        parts = line.split(" ")
        if len(parts) == 6 and parts[2] == "host-button" and parts[3] == name:
            return int(parts[4]), int(parts[5])
    e2e.fail("no position traced for the %s button" % name)


def identify(path, fmt):
    return subprocess.run(["identify", "-format", fmt, path + "[0]"], check=True, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL, timeout=60).stdout.decode().strip()


def read8(path):
    png = path + ".png"
    subprocess.run(["convert", path + "[0]", "-depth", "8", png], check=True, timeout=60)
    return e2e.load_rgb(png)


def widget(app, name, after=0):
    """The latest screen position the editor traced for one of its widgets (among lines after the first `after`)."""
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        app._pump(0.05)
        for line in reversed(app.lines[after:]):
            parts = line.split(" ")
            if len(parts) == 6 and parts[0] == "crestel-trace" and parts[2] == "widget" and parts[3] == name:
                return int(parts[4]), int(parts[5])
    e2e.fail("no position traced for %s; output:\n%s" % (name, "\n".join(app.lines[-30:])))


def run(session, photo, output, shot, drag_slider=False, press="done"):
    app = session.start([e2e.executable("crestel-extension-host"), photo, output])
    app.wait_trace("host-window-shown", timeout=60)
    app.wait_trace("image-loaded", timeout=120)
    window = session.find_window("Crestel DW")
    if drag_slider:
        x, y = widget(app, "adjust-tab")
        seen = len(app.lines)
        session.click(x, y)
        app.wait_trace("right-panel-tab", timeout=30)
        time.sleep(1.0)
        x, y = widget(app, "adjust-slider", after=seen)
        session.drag([(x + 10 * i, y) for i in range(10)], step_delay=0.03)
        time.sleep(2.5)  # the canvas shows the new picture
    pixels = session.screenshot(shot, window)
    e2e.assert_not_blank(pixels, shot)
    x, y = button(app, press)
    session.click(x, y)
    status = app.wait_exit(timeout=180)
    return app, status


def main():
    photo = tagged_photo()
    with e2e.Session() as session:
        baseline = os.path.join(OUT, "baseline.tiff")
        _, status = run(session, photo, baseline, "extension-host-loaded")
        e2e.check(status == 0, "Done on an unchanged edit ended with status %s" % status)

        edited = os.path.join(OUT, "kite_edit.tiff")
        app, status = run(session, photo, edited, "extension-host-slider-moved", drag_slider=True)
        e2e.check(status == 0, "Done after a slider move ended with status %s; output:\n%s"
                  % (status, "\n".join(app.lines[-30:])))

        cancelled = os.path.join(OUT, "cancelled.tiff")
        _, status = run(session, photo, cancelled, "extension-host-before-cancel", press="cancel")
        e2e.check(status == 3, "Cancel ended with status %s" % status)
        e2e.check(not os.path.exists(cancelled), "Cancel wrote a file")

        # An output folder no user can write to, root included (a regular file stands where the folder should
        # be): refused at the start with the reason, before any window, and nothing written.
        blocker = os.path.join(OUT, "not-a-folder")
        open(blocker, "w").close()
        app = session.start([e2e.executable("crestel-extension-host"), photo, os.path.join(blocker, "out.tiff")])
        status = app.wait_exit(timeout=60)
        e2e.check(status == 2, "an output folder that is a file ended with status %s" % status)
        e2e.check(any("not-a-folder" in line for line in app.lines),
                  "no reason given for the output folder:\n" + "\n".join(app.lines[-10:]))
        e2e.check(not any(line.endswith(" host-window-shown") for line in app.lines), "a window opened")
        e2e.check(os.path.getsize(blocker) == 0, "something was written over the file in the folder's place")

        # A photograph that cannot be opened: its alert, then the edit ends as failed with nothing written.
        broken = os.path.join(OUT, "broken.jpg")
        with open(broken, "wb") as f:
            f.write(b"\xff\xd8\xff\xe0 not a photograph")
        failed = os.path.join(OUT, "failed.tiff")
        app = session.start([e2e.executable("crestel-extension-host"), broken, failed])
        app.wait_trace("host-window-shown", timeout=60)
        deadline = time.monotonic() + 60
        while app.proc.poll() is None and time.monotonic() < deadline:
            app._pump(1.0)
            if app.proc.poll() is None:
                session.key("Return")  # the alert's OK
        status = app.wait_exit(timeout=30)
        e2e.check(status == 1, "an unreadable photograph ended with status %s" % status)
        e2e.check(any(line.endswith(" host-failed") for line in app.lines), "the host did not report the failure")
        e2e.check(not [n for n in os.listdir(OUT) if n.startswith("failed")], "an unreadable photograph left files")

    for path in (baseline, edited):
        e2e.check(identify(path, "%m") == "TIFF", "%s is not a TIFF" % path)
        # The editor turns the pixels upright, so the file is upright and says so: it shows as the photograph did.
        e2e.check(identify(path, "%[orientation]") in ("TopLeft", "Undefined"),
                  "%s states orientation %s for upright pixels" % (path, identify(path, "%[orientation]")))
        e2e.check(identify(path, "%[tiff:model]") == "E-M1", "%s lost the camera model" % path)
        e2e.check(identify(path, "%[EXIF:DateTimeOriginal]") == "2015:07:21 16:17:44"
                  and identify(path, "%[EXIF:ISOSpeedRatings]") == "200", "%s lost the camera's EXIF" % path)
    with Image.open(SAMPLE) as im:
        w, h = im.size
    unchanged, got = read8(baseline), read8(edited)
    # Orientation 6 turns the stored w x h pixels a quarter: the upright picture is h wide and w high.
    for picture in (unchanged, got):
        e2e.check(picture.shape[:2] == (w, h), "the TIFF is %dx%d, the upright photograph %dx%d"
                  % (picture.shape[1], picture.shape[0], h, w))
    with Image.open(photo) as im:
        upright = np.asarray(ImageOps.exif_transpose(im).convert("RGB")).astype(np.float64)
    diff = float(np.abs(unchanged - upright).mean())
    e2e.check(diff < 6.0, "the unchanged edit is not the photograph turned upright (mean difference %.2f)" % diff)
    change = float(np.abs(got - unchanged).mean())
    e2e.check(change > 1.5, "the slider move did not change the written picture (mean difference %.2f)" % change)

    adjustment = os.path.join(OUT, "kite_edit.adjustment.plist")
    e2e.check(os.path.exists(adjustment), "no adjustment data beside the TIFF")
    with open(adjustment, "rb") as f:
        record = plistlib.load(f)
    e2e.check(record == {"formatIdentifier": "com.orvane.crestion.photoextension", "formatVersion": "1.0",
                         "data": b"CrestelExtentionAdjustData"}, "unexpected adjustment data: %r" % record)
    print("extension host: TIFF %dx%d, unchanged edit %.2f from the upright photograph, slider move %.2f"
          % (got.shape[1], got.shape[0], diff, change))


if __name__ == "__main__":
    main()
