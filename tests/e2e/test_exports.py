"""Export and sharing in the real window under a file-size limit (prlimit --fsize, as `ulimit -f`): the dialog has one type
chooser; a name typed with another type's suffix is written as that type and the bottom bar says where it went;
a file past the limit is the writer's error, shown in an alert, and the program lives on with nothing left
behind. Share opens the chooser of the applications whose desktop entries take TIFF; one that cannot start is
told in an alert that names the file, one that starts gets the picture. Screenshots of the dialog, the message,
the chooser and the alerts go to the shots folder."""
import os
import shutil
import tempfile
import time

import crestel_e2e as e2e

SOURCE = os.environ.get("CRESTEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
OUT = tempfile.mkdtemp(prefix="crestel-e2e-exports-")
PHOTO = shutil.copy(os.path.join(SOURCE, "samples", "kite-em1.jpg"), OUT)
# Room for the WebP (about 100 KB) and the program's own small files; not for the TIFF (several MB).
LIMIT = 1024 * 1024


def typed_export(session, app, n, name):
    """Ctrl+E, a screenshot of the dialog, the name typed over the suggested one, Return."""
    session.focus(session.find_window("kite-em1"))
    session.key("ctrl+e")
    e2e.wait_trace_count(app, "export-panel-shown", n)
    time.sleep(0.5)
    x, y = e2e.traced_widget(app, "export-file-name")
    session.click(x, y)
    session.key("ctrl+a")
    session.type_text(name)
    time.sleep(0.4)
    shot = session.screenshot("export-dialog-%d" % n)
    session.key("Return")
    return shot


with e2e.Session() as session:
    # Two applications that take TIFF, and no system folders: the chooser lists exactly these (and E-mail…).
    applications = os.path.join(session.home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    SHARED = os.path.join(OUT, "shared.tiff")
    with open(os.path.join(applications, "test-viewer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Test Viewer\nMimeType=image/tiff;\n"
                "Exec=/bin/cp %%f %s\n" % SHARED)
    with open(os.path.join(applications, "broken-viewer.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Broken Viewer\nMimeType=image/tiff;\n"
                "Exec=/no/such/viewer %f\n")
    # No programs on the search path: no xdg-open for Help, no xdg-email.
    app = session.start(["/usr/bin/prlimit", "--fsize=%d" % LIMIT, e2e.executable("crestel"), PHOTO],
                        {"XDG_DATA_DIRS": os.path.join(session.home, "none"), "PATH": os.path.join(OUT, "no-bin")})
    app.wait_trace("image-loaded", timeout=120)
    window = session.find_window("kite-em1")
    session.focus(window)
    time.sleep(2.0)

    # 1. The pop-up shows JPEG (nothing remembered); the typed ".webp" makes the file a WebP.
    typed_export(session, app, 1, os.path.join(OUT, "kite-out.webp"))
    e2e.wait_trace_count(app, "image-saved", 1, timeout=90)
    written = os.path.join(OUT, "kite-out.webp")
    e2e.check(os.path.exists(written), "the export did not write %s" % written)
    with open(written, "rb") as f:
        head = f.read(12)
    e2e.check(head[:4] == b"RIFF" and head[8:12] == b"WEBP", "kite-out.webp is not a WebP file: %r" % head)
    deadline = time.monotonic() + 30
    said = []
    while not said and time.monotonic() < deadline:
        app._pump(0.1)
        said = [line for line in app.lines if " status-message " in line]
    e2e.check(said and "kite-out.webp" in said[-1] and OUT in said[-1],
              "the bottom bar does not say where the file went: %s" % said)
    time.sleep(0.3)
    e2e.assert_not_blank(session.screenshot("export-status-message"), "the window after the export", min_std=20.0)

    # 2. A TIFF past the limit: the alert with the reason, and the program is still there.
    typed_export(session, app, 2, os.path.join(OUT, "kite-big.tiff"))
    e2e.wait_trace_count(app, "image-save-failed", 1, timeout=90)
    app.wait_trace("alert-shown", timeout=30)
    time.sleep(0.5)
    session.screenshot("export-too-large-alert")
    e2e.check(app.proc.poll() is None, "the program ended on the file-size limit (%s)" % app.proc.poll())
    e2e.check(any("larger than this system allows" in line or "File too large" in line for line in app.lines),
              "the failure does not say the file is too large")
    left = sorted(n for n in os.listdir(OUT) if "kite-big" in n)
    e2e.check(left == [], "the failed export left %s" % left)
    session.key("Return")
    time.sleep(0.5)
    app.kill()

    # 3. Share (a new run without the limit, which the hand-over TIFF would pass): the chooser; the first entry cannot start (the alert names the file), the second gets it.
    app = session.start([e2e.executable("crestel"), PHOTO],
                        {"XDG_DATA_DIRS": os.path.join(session.home, "none"), "PATH": os.path.join(OUT, "no-bin")})
    app.wait_trace("image-loaded", timeout=120)
    window = session.find_window("kite-em1")
    session.focus(window)
    time.sleep(2.0)
    for n, steps in ((1, ["Down"]), (2, ["Down", "Down"])):
        x, y = e2e.traced_widget(app, "share")
        session.click(x, y)
        e2e.wait_trace_count(app, "share-chooser-shown", n)
        time.sleep(0.5)
        if n == 1:
            session.screenshot("share-chooser")
        session.key(*steps)
        session.key("Return")
        if n == 1:
            e2e.wait_trace_count(app, "hand-over-failed", 1, timeout=90)
            time.sleep(0.5)
            session.screenshot("share-failed-alert")
            session.key("Return")
            time.sleep(0.5)
    e2e.wait_trace_count(app, "handed-over", 1, timeout=90)
    deadline = time.monotonic() + 30
    # The stand-in copies without a temporary name: the file is read once its header is there.
    while not (os.path.exists(SHARED) and os.path.getsize(SHARED) >= 8) and time.monotonic() < deadline:
        time.sleep(0.1)
    e2e.check(os.path.exists(SHARED), "the chosen application did not get the picture")
    with open(SHARED, "rb") as f:
        e2e.check(f.read(4) in (b"II*\x00", b"MM\x00*"), "the shared file is not a TIFF")

    # 4. Help without a program to open addresses: the alert shows the address.
    session.focus(window)
    session.key("F1")
    e2e.wait_trace_count(app, "address-not-opened", 1, timeout=30)
    time.sleep(0.5)
    session.screenshot("help-address-alert")
    session.key("Return")
print("ok")
