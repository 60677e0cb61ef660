"""The batch path of the real application, driven as a user drives it: a photograph open in the editing window,
File ▸ Batch Processing… from its shortcut, three images added through the file dialog (one of them a broken
file), a preset group chosen, the output folder chosen, Start. The two readable images are written as 16-bit
TIFFs of their own size, changed by the preset; the broken one is reported and nothing is written for it; the
editing window's picture is left as it was. Screenshots of the batch window go to the shots folder."""
import os
import re
import shutil
import subprocess
import time

import numpy as np

import crestel_e2e as e2e

PHOTO = os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg")


def dialog(session, title, text):
    """Types a name into the file dialog with that title and accepts it (a second Return takes the place of the
    first when the name's completion list swallowed it)."""
    window = session.find_window(title, timeout=20)
    session.focus(window)
    session.key("ctrl+a")
    session.type_text(text)
    time.sleep(0.3)
    for _ in range(3):
        session.key("Return")
        time.sleep(0.6)
        if not any(title == name for _, name in session.visible_windows()):
            return
    e2e.fail("the dialog '%s' did not take %r" % (title, text))


with e2e.Session() as session:
    folder = os.path.join(session.home, "batch images")
    out = os.path.join(folder, "processed images")
    os.makedirs(out)
    subprocess.run(["oiiotool", PHOTO, "--resize", "960x600", "-o", os.path.join(folder, "open.jpg")], check=True,
                   timeout=60)
    subprocess.run(["oiiotool", PHOTO, "--cut", "1200x800+600+300", "-o", os.path.join(folder, "one.jpg")],
                   check=True, timeout=60)
    subprocess.run(["oiiotool", PHOTO, "--resize", "800x500", "-o", os.path.join(folder, "two.jpg")], check=True,
                   timeout=60)
    with open(os.path.join(folder, "broken.jpg"), "wb") as f:
        f.write(b"\xff\xd8\xff\xe0" + b"\x41" * 3000)

    app = session.start([e2e.executable("crestel"), os.path.join(folder, "open.jpg")], cwd=folder)
    app.wait_trace("first-picture", timeout=60)
    window = session.find_window("open")
    session.focus(window)
    before = session.screenshot("batch-editing-window-before", window)
    session.key("ctrl+shift+b")
    app.wait_trace("batch-window-shown", timeout=20)
    batch = session.find_window("Batch Processing")
    time.sleep(0.5)
    shot = session.screenshot("batch-window-empty", batch)
    e2e.assert_not_blank(shot, "the batch window")

    session.click(*e2e.wait_widget(app, "batchAddImages"))
    dialog(session, "Add Images", '"one.jpg" "broken.jpg" "two.jpg"')
    session.click(*e2e.wait_widget(app, "batchChooseFolder"))
    dialog(session, "Output Folder", out)
    # The first preset group; its first preset is taken with it.
    session.click(*e2e.wait_widget(app, "presetsGroupPopupButton"))
    time.sleep(0.5)
    session.key("Down", "Return")
    time.sleep(0.5)
    session.screenshot("batch-window-ready", batch)
    session.click(*e2e.wait_widget(app, "batchStart"))
    app.wait_trace("batch-finished", timeout=60)
    time.sleep(0.5)
    session.screenshot("batch-window-finished", batch)

    written = sorted(os.listdir(out))
    print("written:", written)
    e2e.check(written == ["one.tif", "two.tif"], "the batch wrote %s" % written)
    for name, size in (("one", (800, 1200)), ("two", (500, 800))):
        info = subprocess.run(["oiiotool", "--info", os.path.join(out, name + ".tif")], check=True,
                              stdout=subprocess.PIPE, timeout=60).stdout.decode()
        found = re.search(r"(\d+) x +(\d+), (\d) channel, (\w+)", info)
        e2e.check(found and (int(found[2]), int(found[1])) == size and found[4] == "uint16",
                  "%s.tif is not a 16-bit picture of its source's size: %s" % (name, info))
        result = e2e.read_image(os.path.join(out, name + ".tif"))
        source = e2e.read_image(os.path.join(folder, name + ".jpg"))
        difference = np.abs(result - source).mean()
        print("%s: the preset moved the picture %.4f on average" % (name, difference))
        e2e.check(difference > 0.01, "the preset did not change %s (%.4f)" % (name, difference))
    reports = [line.split("Batch: ", 1)[1] for line in app.lines if "Batch: " in line]
    e2e.check(reports and all("broken.jpg" in r for r in reports),
              "the broken file alone should be reported:\n" + "\n".join(app.lines[-30:]))
    print("reported:", reports[-1])

    # The editing window's picture is untouched by the private renders.
    session.key("Escape", window=batch)
    time.sleep(0.5)
    after = session.screenshot("batch-editing-window-after", window)
    e2e.check(np.abs(after - before).mean() < 1.0, "the batch changed the editing window")
print("ok")
