"""A photograph opens in the editing window, is saved as a native document through the real Save As dialog,
and the document reopens in a new run of the program showing the same picture."""
import os
import plistlib
import shutil

import crestel_e2e as e2e

with e2e.Session() as session:
    photo = os.path.join(session.home, "kite.jpg")
    shutil.copy(os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg"), photo)
    saved = os.path.join(session.home, "kite-edit.ovd")

    app = session.start([e2e.executable("crestel"), photo])
    app.wait_trace("first-picture", timeout=60)
    window = session.find_window("kite.jpg")
    x, y, w, h = session.window_geometry(window)
    e2e.check(w >= 800 and h >= 500, "window is too small: %dx%d" % (w, h))
    opened = session.screenshot("document-opened", window=window)
    e2e.assert_not_blank(opened, "the window with the photograph")

    # Save As: the one-time notice first (Continue is its default button), then the file dialog.
    session.focus(window)
    session.key("ctrl+shift+s")
    notice = session.find_window("Crestel DW", exclude=window)
    session.screenshot("save-notice", window=notice)
    session.focus(notice)
    session.key("Return")
    dialog = session.find_window("Save As")
    session.screenshot("save-dialog", window=dialog)
    session.focus(dialog)
    session.key("ctrl+a")
    session.type_text(saved)
    session.key("Return")
    app.wait_trace("document-saved", timeout=60)
    e2e.check(os.path.exists(saved), "no document at " + saved)
    with open(saved, "rb") as f:
        root = plistlib.load(f)
    for key in ("OVArchiveControllerKey", "imageSize", "thumbnail", "OVArchiveOriginalImageKey",
                "OVArchiveExtentionKey"):
        e2e.check(key in root, "the document has no " + key)
    e2e.check(root["OVArchiveExtentionKey"] == "jpg", "extension stored: %r" % root["OVArchiveExtentionKey"])
    with open(photo, "rb") as f:
        e2e.check(root["OVArchiveOriginalImageKey"] == f.read(), "the original's bytes differ")

    # The window's title follows the saved document; quitting asks nothing now.
    session.find_window("kite-edit.ovd")
    session.focus(window)
    session.key("ctrl+q")
    e2e.check(app.wait_exit(30) == 0, "the program did not end cleanly after Quit")

    again = session.start([e2e.executable("crestel"), saved])
    again.wait_trace("first-picture", timeout=60)
    window = session.find_window("kite-edit.ovd")
    reopened = session.screenshot("document-reopened", window=window)
    e2e.assert_not_blank(reopened, "the window with the reopened document")
    # Same window, same picture: the two screenshots agree closely.
    if reopened.shape == opened.shape:
        diff = abs(reopened - opened).mean()
        e2e.check(diff < 6.0, "the reopened picture differs from the first (mean difference %.2f)" % diff)
    session.focus(window)
    session.key("ctrl+q")
    e2e.check(again.wait_exit(30) == 0, "the second run did not end cleanly after Quit")
print("ok")
