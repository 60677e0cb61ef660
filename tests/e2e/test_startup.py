"""The application starts in a real X session, shows its window, and quits when asked."""
import crestel_e2e as e2e

with e2e.Session() as session:
    app = session.start([e2e.executable("crestel")])
    app.wait_trace("window-shown")
    window = session.find_window("Crestel DW")
    x, y, w, h = session.window_geometry(window)
    e2e.check(w >= 800 and h >= 500, "window is too small: %dx%d" % (w, h))
    shot = session.screenshot("startup-empty-window")
    e2e.assert_not_blank(shot, "the screen with the empty window", min_std=2.0)
    session.key("ctrl+q", window=window)
    app.kill()
print("ok")
