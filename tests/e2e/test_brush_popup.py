"""The brush bar and brush pop-up under real X input: a photograph opened from the command line, the brush chosen
with its key, one stroke at the bar's default size, then the pop-up opened from the bar's drop-down button, a
small preset chosen in it and the pop-up closed with the same button, a second stroke, and the mask overlay
checked: the second stroke is much narrower than the first. A right click on the picture opens the pop-up too,
and a click elsewhere closes it. Screenshots of each step go to the shots folder."""
import os
import time

import numpy as np

import crestel_e2e as e2e

SOURCE = os.environ.get("CRESTEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
PHOTO = os.path.join(SOURCE, "samples", "kite-em1.jpg")


def painted_rows(shot, x, rows):
    """How many rows of a few screen columns the mask overlay paints red (the sky and clouds are not)."""
    band = shot[rows, x - 2:x + 3]
    red = (band[..., 0] - band[..., 2]).mean(axis=1)
    return int((red > 80.0).sum())


with e2e.Session() as session:
    app, _ = session.open_photo(PHOTO, "kite-em1")
    cx, cy = e2e.traced_widget(app, "canvas")

    session.key("b")
    e2e.wait_trace_count(app, "action-state-changed", 1)
    time.sleep(1.0)
    session.screenshot("brush-bar")

    # 1. A stroke at the bar's default size (250 points), above the centre.
    upper = [(cx - 200 + 10 * i, cy - 160) for i in range(41)]
    session.drag(upper, step_delay=0.02)
    e2e.wait_trace_count(app, "stroke-ended", 1)

    # 2. The pop-up from the drop-down button: a small hard preset (size 75), then closed by the same button.
    x, y = e2e.traced_widget(app, "brush-dropdown")
    session.click(x, y)
    e2e.wait_trace_count(app, "brush-popup-shown", 1)
    time.sleep(1.0)
    session.screenshot("brush-popup-open")
    px, py = e2e.traced_widget(app, "brushPreset1")
    session.click(px, py)
    e2e.wait_trace_count(app, "brush-preset-chosen", 1)
    time.sleep(0.5)
    session.screenshot("brush-popup-preset-chosen")
    session.click(x, y)
    e2e.wait_trace_count(app, "brush-popup-hidden", 1)
    time.sleep(0.5)

    # 3. A second stroke below the centre, with the pop-up's size.
    lower = [(cx - 200 + 10 * i, cy + 160) for i in range(41)]
    session.drag(lower, step_delay=0.02)
    e2e.wait_trace_count(app, "stroke-ended", 2)
    time.sleep(1.0)
    session.key("slash")
    time.sleep(1.5)
    shown = session.screenshot("brush-two-strokes-mask-shown")
    session.key("slash")
    time.sleep(0.5)
    # A column away from the red kite and from where the brush cursor was left.
    wide = painted_rows(shown, cx - 100, slice(cy - 320, cy - 10))
    narrow = painted_rows(shown, cx - 100, slice(cy + 10, cy + 320))
    print("stroke heights on the mask overlay: %d rows at the default size, %d rows after the preset" % (wide, narrow))
    e2e.check(narrow > 20, "the second stroke does not show in the mask overlay (%d rows)" % narrow)
    e2e.check(wide > 2 * narrow, "the pop-up's size did not change the stroke: %d and %d rows" % (wide, narrow))

    # 4. A right click on the picture opens the pop-up there; a click outside it closes it.
    session.click(cx + 150, cy - 40, button=3)
    e2e.wait_trace_count(app, "brush-popup-shown", 2)
    time.sleep(1.0)
    session.screenshot("brush-popup-right-click")
    session.click(cx - 300, cy + 250)
    e2e.wait_trace_count(app, "brush-popup-hidden", 2)
    app.kill()
print("ok")
