"""The Adjust panel on short screens: a photograph opened in a 1024x700 window, and again at QT_SCALE_FACTOR=2 on a
1920x1200 screen (about 960x600 points). With one layer and with five, the panel shows several whole slider rows
at once, and the wheel over its outline scrolls it down to its last row. Screenshots of each state go to the shots
folder."""
import os
import shutil
import tempfile
import time

import crestel_e2e as e2e

SOURCE = os.environ.get("CRESTEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = tempfile.mkdtemp(prefix="crestel-e2e-adjust-")
PHOTO = shutil.copy(os.path.join(SOURCE, "samples", "kite-em1.jpg"), os.path.join(OUT, "kite-em1.jpg"))
# Whole slider rows the outline must show at once on these screens (a full-height panel shows about fifteen).
MIN_WHOLE_SLIDERS = 5
MAX_LAYERS = 5


def outline(app):
    """The latest traced state of the Adjust outline: (whole sliders, last row in sight, scrolled, scroll range)."""
    app._pump(0)
    for line in reversed(app.lines):
        parts = line.split(" ")
        if len(parts) == 7 and parts[0] == "crestel-trace" and parts[2] == "adjust-outline":
            return tuple(int(v) for v in parts[3:])
    e2e.fail("the Adjust outline's state was not traced; the output:\n" + "\n".join(app.lines[-30:]))


def relayout(session, app):
    """A change of tool lays the window out again and traces it."""
    before = e2e.trace_count(app, "action-state-changed")
    session.key("b")
    e2e.wait_trace_count(app, "action-state-changed", before + 1)
    session.key("h")
    e2e.wait_trace_count(app, "action-state-changed", before + 2)
    time.sleep(0.4)


def check_panel(session, app, scale, what):
    started = time.monotonic()
    def at(name):
        x, y = e2e.traced_widget(app, name)
        return x * scale, y * scale

    # Positions as laid out now (a click on the tab already shown changes nothing).
    relayout(session, app)
    session.click(*at("adjust-tab"))
    time.sleep(0.5)
    relayout(session, app)
    added = 0
    for layers in (1, MAX_LAYERS):
        while added < layers - 1:
            count = e2e.trace_count(app, "layers-count-changed")
            relayout(session, app)  # the button moves as the panel grows
            session.click(*at("add-layer"))
            e2e.wait_trace_count(app, "layers-count-changed", count + 1)
            added += 1
            time.sleep(0.3)
        relayout(session, app)
        whole, last, scrolled, scroll_range = outline(app)
        label = "%s, %d layer%s" % (what, layers, "" if layers == 1 else "s")
        print("%s: %d whole slider rows, scroll range %d" % (label, whole, scroll_range))
        e2e.check(whole >= MIN_WHOLE_SLIDERS, "%s: only %d whole slider rows show" % (label, whole))
        e2e.check(scroll_range > 0 or last, "%s: the outline neither shows its last row nor scrolls" % label)
        session.screenshot("adjust-%s-%d-layers" % (what.split(" ")[0], layers))
    # The wheel over the outline reaches its last row.
    session.xdotool("mousemove", "--sync", *at("adjust-slider"))
    for _ in range(8):
        session.xdotool("click", "--repeat", "60", "--delay", "5", "5")
        relayout(session, app)
        whole, last, scrolled, scroll_range = outline(app)
        if last:
            break
    e2e.check(last and scrolled == scroll_range,
              "%s: the wheel did not bring the last row into sight (scrolled %d of %d)" % (what, scrolled, scroll_range))
    # (The last group ends in the vignette's centre row and Opacity: fewer sliders, nothing cut.)
    e2e.check(whole >= 3, "%s: scrolled down, only %d whole slider rows show" % (what, whole))
    session.screenshot("adjust-%s-scrolled" % what.split(" ")[0])
    print("%s: scrolled to the end (%d), %d whole slider rows (%.0f s)" % (what, scrolled, whole,
                                                                           time.monotonic() - started))


with e2e.Session(1280, 800) as session:
    app, window, _ = session.open_photo_in_window(PHOTO, "kite-em1", 1024, 700)
    check_panel(session, app, 1, "1024x700")
    app.kill()

with e2e.Session(1920, 1200) as session:
    session.env["QT_SCALE_FACTOR"] = "2"
    app, window = session.open_photo(PHOTO, "kite-em1")
    time.sleep(1.0)
    check_panel(session, app, 2, "scale-2 on 1920x1200")
    app.kill()
shutil.rmtree(OUT, ignore_errors=True)
print("ok")
