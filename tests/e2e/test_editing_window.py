"""The editing window under real X input: a photograph opened from the command line, exported as a 16-bit TIFF
whose pixels match the render tool's output for the same (default) settings, then a layer added and a brush
stroke painted into its mask, a gradient laid, undo and redo from the keyboard, and a JPEG export compared with
the render tool's JPEG; then a slider of the Adjust tab moved and a preset clicked, each changing the picture.
Screenshots of each step go to the shots folder."""
import os
import shutil
import subprocess
import tempfile
import time

import numpy as np

import crestel_e2e as e2e

SOURCE = os.environ.get("CRESTEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = tempfile.mkdtemp(prefix="crestel-e2e-window-")
# A copy in the private folder: the export dialog starts next to the photograph, so nothing lands in the sources.
PHOTO = shutil.copy(os.path.join(SOURCE, "samples", "kite-em1.jpg"), OUT)


count = e2e.trace_count
wait_count = e2e.wait_trace_count
widget = e2e.traced_widget


def count_traces(app, fragment):
    app._pump(0)
    return sum(1 for line in app.lines if fragment in line)


def render_tool(output):
    tool = os.path.join(os.environ["CRESTEL_BUILD_DIR"], "tools", "crestel_render")
    if not os.path.exists(tool):
        tool = e2e.executable("crestel_render")
    subprocess.run([tool, PHOTO, output], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=120)


def read8(path):
    """The picture as 8-bit RGB (ImageMagick reads 16-bit TIFFs that PIL cannot)."""
    png = path + ".png"
    subprocess.run(["convert", path, "-depth", "8", png], check=True, timeout=60)
    return e2e.load_rgb(png)


def export(session, app, n, path, format_steps, sixteen_bits):
    """Exports through the dialog: the format chosen in its pop-up, the depth, then the typed file name."""
    session.key("ctrl+e")
    wait_count(app, "export-panel-shown", n)
    time.sleep(0.5)
    x, y = widget(app, "export-format")
    session.click(x, y)
    time.sleep(0.4)
    moved = count_traces(app, " widget export-depth ")
    session.key("Home", *format_steps, "Return")
    time.sleep(0.3)
    if sixteen_bits:
        # The depth pop-up moves with the format's options: wait for its new place.
        deadline = time.monotonic() + 10
        while count_traces(app, " widget export-depth ") <= moved and time.monotonic() < deadline:
            time.sleep(0.05)
        x, y = widget(app, "export-depth")
        session.click(x, y)
        time.sleep(0.4)
        session.key("End", "Return")
        time.sleep(0.3)
    x, y = widget(app, "export-file-name")
    session.click(x, y)
    session.key("ctrl+a")
    session.type_text(path)
    session.key("Return")
    wait_count(app, "image-saved", n, timeout=90)
    e2e.check(os.path.exists(path), "the export did not write %s" % path)


with e2e.Session() as session:
    app, window = session.open_photo(PHOTO, "kite-em1")
    opened = session.screenshot("window-opened")
    e2e.assert_not_blank(opened, "the window with the photograph", min_std=20.0)

    # 1. The unedited photograph as a 16-bit TIFF: the same pixels as the render tool's.
    tiff = os.path.join(OUT, "kite16.tiff")
    export(session, app, 1, tiff, ["Down"], True)
    depth = subprocess.run(["identify", "-format", "%z", tiff], check=True, capture_output=True).stdout.decode()
    e2e.check(depth.strip() == "16", "the TIFF export is %s bits, not 16" % depth)
    reference = os.path.join(OUT, "reference.tiff")
    render_tool(reference)
    ours, theirs = read8(tiff), read8(reference)
    e2e.check(ours.shape == theirs.shape, "sizes differ: %s and %s" % (ours.shape, theirs.shape))
    diff = np.abs(ours - theirs)
    print("16-bit TIFF against the render tool: mean %.3f, max %.0f (8-bit steps)" % (diff.mean(), diff.max()))
    e2e.check(diff.max() <= 2, "the exported TIFF differs from the render tool's by up to %.0f" % diff.max())

    # 2. A new layer and a brush stroke into its mask.
    session.focus(window)
    if any(" widget add-layer " in line for line in app.lines):
        x, y = widget(app, "add-layer")
        session.click(x, y)
        wait_count(app, "layers-count-changed", 1)
    else:
        print("no layers panel in this build: the stroke goes into the bottom layer's mask")
    session.key("b")
    wait_count(app, "action-state-changed", 1)
    cx, cy = widget(app, "canvas")
    # The canvas draws the brush ring under the pointer: it waits over the top bar while the masks are compared.
    park = widget(app, "undo")
    # The mask as it is before the stroke (a new layer's mask is full: the overlay covers the whole picture).
    session.xdotool("mousemove", "--sync", *park)
    session.key("slash")
    time.sleep(1.5)
    unpainted = session.screenshot("mask-before-stroke")
    session.key("slash")
    time.sleep(1.0)
    stroke = [(cx - 220 + 10 * i, cy - 60 + (i % 7) * 4) for i in range(45)]
    session.drag(stroke, step_delay=0.02)
    wait_count(app, "stroke-ended", 1)
    session.xdotool("mousemove", "--sync", *park)
    time.sleep(1.0)
    session.key("slash")
    time.sleep(1.5)
    painted = session.screenshot("brush-stroke-mask-shown")
    session.key("slash")
    time.sleep(1.0)
    band = (slice(cy - 70, cy - 20), slice(cx - 150, cx + 150))
    change = np.abs(painted[band] - opened[band]).mean()
    print("mask overlay over the stroke changes the picture by %.1f on average" % change)
    e2e.check(change > 4.0, "the painted stroke does not show in the mask overlay (%.1f)" % change)
    # The picture around the stroke too: there the stroke took the overlay away.
    picture = (slice(cy - 200, cy + 200), slice(cx - 330, cx + 330))
    stroke_change = np.abs(painted[picture] - unpainted[picture]).mean()
    e2e.check(stroke_change > 4.0, "the stroke did not change the shown mask (%.1f)" % stroke_change)

    # 3. Undo and redo from the keyboard: the stroke goes and comes back.
    session.xdotool("mousemove", "--sync", *park)
    session.key("ctrl+z")
    wait_count(app, "undo-done", 1)
    time.sleep(0.8)
    session.key("slash")
    time.sleep(1.5)
    undone = session.screenshot("undo-mask-shown")
    session.key("slash")
    time.sleep(0.5)
    session.key("ctrl+shift+z")
    wait_count(app, "redo-done", 1)
    time.sleep(0.8)
    session.key("slash")
    time.sleep(1.5)
    redone = session.screenshot("redo-mask-shown")
    session.key("slash")
    gone = np.abs(undone[picture] - unpainted[picture]).mean()
    back = np.abs(redone[picture] - painted[picture]).mean()
    print("after undo the shown mask is %.2f from the unpainted one (the stroke changed it by %.1f); after redo "
          "%.2f from the painted one" % (gone, stroke_change, back))
    e2e.check(gone < 1.0, "undo did not take the stroke back (%.2f from the mask before it)" % gone)
    e2e.check(back < 1.0, "redo did not put the stroke back (%.2f from the painted mask)" % back)

    # 4. The gradient tool: its handle over the picture, then back to the brush.
    session.key("g")
    wait_count(app, "action-state-changed", 2)
    time.sleep(1.5)
    gradient = session.screenshot("gradient-handle")
    e2e.assert_not_blank(gradient, "the window in the gradient state", min_std=20.0)
    x, y = widget(app, "gradient-apply")
    session.click(x, y)
    wait_count(app, "gradient-applied", 1)
    time.sleep(1.0)
    session.screenshot("gradient-applied")

    # 5. The edited photograph as a JPEG, close to the render tool's JPEG of the same photograph.
    session.key("h")
    jpeg = os.path.join(OUT, "kite.jpg")
    export(session, app, 2, jpeg, [], False)
    reference_jpeg = os.path.join(OUT, "reference.jpg")
    render_tool(reference_jpeg)
    ours, theirs = e2e.load_rgb(jpeg), e2e.load_rgb(reference_jpeg)
    e2e.check(ours.shape == theirs.shape, "JPEG sizes differ: %s and %s" % (ours.shape, theirs.shape))
    diff = np.abs(ours - theirs).mean()
    print("JPEG against the render tool: mean difference %.2f" % diff)
    e2e.check(diff < 6.0, "the exported JPEG is far from the render tool's (%.2f)" % diff)
    session.screenshot("after-exports")

    # 6. The right-hand panel: a slider of the Adjust tab dragged with the mouse, then a preset clicked; the
    # picture follows each.
    def show_tab(name, n):
        """Clicks a switch button of the panel and returns a screenshot once the tab is shown."""
        x, y = widget(app, name + "-tab")
        session.click(x, y)
        wait_count(app, "right-panel-tab", n)
        time.sleep(1.5)
        return session.screenshot(name + "-tab")

    def canvas_change(before, name, what):
        time.sleep(2.5)
        after = session.screenshot(name)
        change = np.abs(after[picture] - before[picture]).mean()
        print("%s changes the picture by %.2f on average" % (what, change))
        e2e.check(change > 1.5, "%s did not change the picture (%.2f)" % (what, change))

    before = show_tab("adjust", 1)
    x, y = widget(app, "adjust-slider")
    session.drag([(x + 10 * i, y) for i in range(10)], step_delay=0.03)
    canvas_change(before, "adjust-slider-moved", "the Adjust slider")
    before = show_tab("presets", 2)
    x, y = widget(app, "preset-row")
    session.click(x, y)
    canvas_change(before, "preset-applied", "the preset")
    app.kill()
print("ok")
