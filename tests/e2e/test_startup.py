"""Started without a photograph and with nothing to reopen, the program shows its open screen at once; closing
the screen ends the program."""
import crestel_e2e as e2e

with e2e.Session() as session:
    app = session.start([e2e.executable("crestel")])
    started = app.wait_trace("process-start")
    shown = app.wait_trace("open-window-shown")
    window = session.find_window("Crestel DW")
    x, y, w, h = session.window_geometry(window)
    e2e.check(w >= 400 and h >= 300, "open screen is too small: %dx%d" % (w, h))
    shot = session.screenshot("startup-open-screen", window=window)
    e2e.assert_not_blank(shot, "the open screen", min_std=2.0)
    print("process start to the open screen: %.0f ms" % (shown - started))
    session.focus(window)
    session.key("Escape")
    e2e.check(app.wait_exit(30) == 0, "the program did not end after its open screen was closed")
print("ok")
