"""The image area in a real window: a photograph is shown, zoomed with the wheel, panned with a drag and compared
side by side; each time, the pixels on the screen are held against the engine's own render of the region the
canvas reports (a separate run of the host that draws no window)."""
import os
import subprocess
import tempfile
import time

import numpy as np
from PIL import Image

import crestel_e2e as e2e

PHOTO = os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg")
SETTINGS = ["--set", "OVExposureEffect_Exposure=45"]
HOST = e2e.executable("crestel-canvas-host")
WORK = tempfile.mkdtemp(prefix="crestel-canvas-e2e-")


def parse_canvas(text):
    """'x,y,w,h:rx,ry,rw,rh:pw,ph' -> dict."""
    frame, region, size = text.split(":")
    x, y, w, h = (int(float(v)) for v in frame.split(","))
    return {"frame": (x, y, w, h), "region": tuple(float(v) for v in region.split(",")),
            "size": tuple(int(v) for v in size.split(","))}


def wait_preview(program, after, settle=0.8, timeout=30.0):
    """Waits for a preview newer than number `after` and for the previews to settle; returns (number, main,
    compare) of the last one."""
    deadline = time.monotonic() + timeout
    last, last_time, info = after, None, None
    while time.monotonic() < deadline:
        program._pump(0.05)
        for line in program.lines:
            parts = line.split(" ")
            if len(parts) >= 5 and parts[0] == "crestel-trace" and parts[2].startswith("preview-shown-"):
                n = int(parts[2][len("preview-shown-"):])
                if n > last:
                    last, last_time = n, time.monotonic()
                    info = (n, parse_canvas(parts[3][len("main="):]), parse_canvas(parts[4][len("compare="):]))
        if info and time.monotonic() - last_time > settle:
            return info
        if program.proc.poll() is not None:
            e2e.fail("the host ended early:\n" + "\n".join(program.lines[-30:]))
    e2e.fail("no settled preview after number %d" % after)


def reference(region, size, name, original=False):
    path = os.path.join(WORK, name + ".png")
    rx, ry, rw, rh = region
    argv = [HOST, PHOTO] + SETTINGS + ["--reference", "%.4f" % rx, "%.4f" % ry, "%.4f" % rw, "%.4f" % rh,
                                       str(size[0]), str(size[1]), path]
    if original:
        argv.append("--original")
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    e2e.check(result.returncode == 0, "reference render failed: " + result.stderr.decode())
    return e2e.load_rgb(path)


def crop(shot, frame):
    x, y, w, h = frame
    return shot[y:y + h, x:x + w]


def compare_to(shot, canvas, ref, what, tolerance, window):
    """Mean absolute difference of the canvas's overlay on the screen and the reference, resized to it."""
    x, y, w, h = canvas["frame"]
    # The overlay may reach past the window's edge; only the part inside the window is compared.
    wx, wy, ww, wh = window
    sx0, sy0 = max(wx, x), max(wy, y)
    sx1, sy1 = min(wx + ww, x + w), min(wy + wh, y + h)
    e2e.check(sx1 - sx0 > 50 and sy1 - sy0 > 50, "%s: the overlay is not on the screen (%s)" % (what, canvas))
    resized = np.asarray(Image.fromarray(ref.astype(np.uint8)).resize((w, h), Image.BILINEAR)).astype(np.float64)
    on_screen = shot[sy0:sy1, sx0:sx1]
    expected = resized[sy0 - y:sy1 - y, sx0 - x:sx1 - x]
    diff = float(np.abs(on_screen - expected).mean())
    print("%s: overlay %s, region %s, mean difference %.2f" % (what, canvas["frame"], canvas["region"], diff))
    e2e.check(diff < tolerance, "%s: the screen differs from the engine's render by %.2f on average" % (what, diff))
    return diff


with e2e.Session() as session:
    host = session.start([HOST, PHOTO, "--size", "1400x900"] + SETTINGS)
    host.wait_trace("image-shown", timeout=60)
    window = session.find_window("Crestel canvas host")
    wx, wy, ww, wh = session.window_geometry(window)

    # 1. The fitted photograph, processed: its overlay shows the engine's render of the whole picture.
    n, main, compare = wait_preview(host, 0)
    shot = session.screenshot("canvas-1-fitted")
    e2e.assert_not_blank(crop(shot, main["frame"]), "the fitted photograph")
    compare_to(shot, main, reference(main["region"], main["size"], "fitted"), "fitted", 3.0, (wx, wy, ww, wh))
    # The dark area around the picture stays dark.
    border = shot[wy + 5:wy + 20, wx + 5:wx + 20]
    e2e.check(float(border.mean()) < 40, "the canvas's surroundings are not dark (%.1f)" % border.mean())

    # 2. Two wheel steps towards the upper left part of the picture zoom in about the pointer.
    fx, fy, fw, fh = main["frame"]
    session.xdotool("mousemove", "--sync", fx + fw // 3, fy + fh // 3)
    session.xdotool("click", "4")
    time.sleep(0.05)
    session.xdotool("click", "4")
    n, zoomed, _ = wait_preview(host, n)
    e2e.check(zoomed["region"][2] < main["region"][2] * 0.8, "the wheel did not zoom in: %s" % (zoomed["region"],))
    shot = session.screenshot("canvas-2-zoomed")
    compare_to(shot, zoomed, reference(zoomed["region"], zoomed["size"], "zoomed"), "zoomed", 3.0, (wx, wy, ww, wh))

    # 3. A drag pans the picture: the region moves against the drag.
    zx, zy, zw, zh = zoomed["frame"]
    cx, cy = zx + zw // 2, zy + zh // 2
    session.drag([(cx, cy)] + [(cx + 20 * i, cy + 12 * i) for i in range(1, 11)])
    n, panned, _ = wait_preview(host, n)
    e2e.check(panned["region"][0] < zoomed["region"][0], "the drag did not pan: %s -> %s"
              % (zoomed["region"], panned["region"]))
    shot = session.screenshot("canvas-3-panned")
    compare_to(shot, panned, reference(panned["region"], panned["size"], "panned"), "panned", 3.0, (wx, wy, ww, wh))

    # 4. Side by side: the left canvas shows the unprocessed picture of the same region, the right the result.
    session.key("1", window=window)
    n, main2, compare2 = wait_preview(host, n)
    time.sleep(1.0)  # the compare canvas's tiles
    shot = session.screenshot("canvas-4-side-by-side")
    e2e.check(compare2["frame"][0] < main2["frame"][0], "the compare canvas is not on the left")
    e2e.check(abs(compare2["region"][2] - main2["region"][2]) < 1.0, "the canvases show different regions")
    compare_to(shot, main2, reference(main2["region"], main2["size"], "after"), "after (right)", 3.0, (wx, wy, ww, wh))
    before_ref = reference(compare2["region"], (compare2["frame"][2], compare2["frame"][3]), "before", original=True)
    compare_to(shot, compare2, before_ref, "before (left)", 6.0, (wx, wy, ww, wh))
    before = crop(shot, compare2["frame"]).mean()
    after = crop(shot, main2["frame"]).mean()
    e2e.check(after > before + 5, "the processed side is not brighter (%.1f vs %.1f)" % (after, before))
    # The red separator between them.
    sep_x = (compare2["frame"][0] + compare2["frame"][2] + main2["frame"][0]) // 2
    column = shot[wy + 50:wy + wh - 50, sep_x]
    e2e.check(column[:, 0].mean() > 150 and column[:, 1].mean() < 80, "no separator between the canvases")

    # 5. Back to one canvas with the navigator shown: a dark card with the thumbnail near the upper left.
    session.key("0", window=window)
    session.key("n", window=window)
    time.sleep(1.5)
    shot = session.screenshot("canvas-5-navigator")
    nx, ny = wx + int(ww * 0.1), wy + int(wh * 0.1)
    card = shot[ny + 30:ny + 170, nx + 15:nx + 205]
    e2e.assert_not_blank(card, "the navigator's thumbnail")
    e2e.check(float(card[:, :, 2].mean()) > float(card[:, :, 0].mean()) + 20, "the navigator shows no sky")
    host.kill()
print("ok")
