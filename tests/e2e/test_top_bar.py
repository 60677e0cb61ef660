"""The editing window's top bar on small screens: a photograph with a long name opened in a 1024x700 window, and
again at QT_SCALE_FACTOR=2 on a 1920x1200 screen (a window of about 920 points). In both, every piece of the bar
lies inside the window and no two overlap; the long name is shortened in the middle (its start and its end show).
Screenshots of both go to the shots folder."""
import os
import shutil
import tempfile
import time

import crestel_e2e as e2e

SOURCE = os.environ.get("CRESTEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = tempfile.mkdtemp(prefix="crestel-e2e-topbar-")
NAME = "summer-holiday-on-the-coast-with-the-red-kite-over-the-dunes-kite-em1.jpg"
PHOTO = shutil.copy(os.path.join(SOURCE, "samples", "kite-em1.jpg"), os.path.join(OUT, NAME))


def pieces(app):
    """The latest traced rectangle of each top-bar piece: name -> (x, y, w, h)."""
    app._pump(0)
    out = {}
    for line in app.lines:
        parts = line.split(" ")
        if len(parts) == 8 and parts[0] == "crestel-trace" and parts[2] == "rect":
            out[parts[3]] = tuple(int(v) for v in parts[4:])
    return out


def shown_title(app):
    app._pump(0)
    for line in reversed(app.lines):
        if " topbar-title " in line:
            return line.split(" topbar-title ", 1)[1]
    e2e.fail("no top bar title traced")


def check_bar(app, window_rect, what, min_title):
    # A change of tool lays the window out again and traces its pieces.
    app.lines.clear()
    session.key("b")
    e2e.wait_trace_count(app, "action-state-changed", 1)
    session.key("h")
    e2e.wait_trace_count(app, "action-state-changed", 2)
    time.sleep(0.5)
    rects = pieces(app)
    for name in ("openFileButton", "exportButton", "moveButton", "gradientButton", "undoButton", "redoButton",
                 "OVDocumentTitle", "shareButton", "rightPanelToggleButton"):
        e2e.check(name in rects, "%s: %s was not traced (pieces: %s)" % (what, name, sorted(rects)))
    wx, wy, ww, wh = window_rect
    for name, (x, y, w, h) in rects.items():
        e2e.check(w > 0 and x >= wx and x + w <= wx + ww, "%s: %s at x %d..%d leaves the window %d..%d"
                  % (what, name, x, x + w, wx, wx + ww))
    names = sorted(rects, key=lambda k: rects[k][0])
    for a, b in zip(names, names[1:]):
        ax, _, aw, _ = rects[a]
        bx = rects[b][0]
        e2e.check(ax + aw <= bx, "%s: %s (%d..%d) runs into %s (from %d)" % (what, a, ax, ax + aw, b, bx))
    title = shown_title(app)
    e2e.check("…" in title and title.startswith("sum") and title.endswith((".jpg", "em1")),
              "%s: the name is not shortened in the middle: %r" % (what, title))
    e2e.check(rects["OVDocumentTitle"][2] >= min_title, "%s: the name has only %d points" % (what, rects["OVDocumentTitle"][2]))
    print("%s: %d pieces, name shown as %r, export ends at %d, move starts at %d"
          % (what, len(rects), title, sum(rects["exportButton"][::2]), rects["moveButton"][0]))


with e2e.Session(1280, 800) as session:
    app, window, geometry = session.open_photo_in_window(PHOTO, "summer-holiday", 1024, 700)
    check_bar(app, geometry, "1024x700", 120)
    session.screenshot("top-bar-1024x700", window=window)
    app.kill()

with e2e.Session(1920, 1200) as session:
    session.env["QT_SCALE_FACTOR"] = "2"
    app, window = session.open_photo(PHOTO, "summer-holiday")
    time.sleep(1.0)
    x, y, w, h = session.window_geometry(window)
    # The window system counts device pixels; the traces count points.
    check_bar(app, (x // 2, y // 2, w // 2, h // 2), "scale 2 on 1920x1200 (%dx%d points)" % (w // 2, h // 2), 60)
    session.screenshot("top-bar-scale-2", window=window)
    app.kill()
shutil.rmtree(OUT, ignore_errors=True)
print("ok")
