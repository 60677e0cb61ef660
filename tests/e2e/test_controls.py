"""The slider and an info-bar control under real X input: fine adjustment on the slider's number moves the thumb a
fifth of the pointer's way and puts the pointer back where it started; a typed value is clamped to the range; the
info-bar control's title drag moves its value one unit a point."""
import time

import crestel_e2e as e2e


def last_value(program, name):
    """The value and state of the last "<name> ..." trace line."""
    for line in reversed(program.lines):
        parts = line.split(" ")
        if len(parts) >= 4 and parts[0] == "crestel-trace" and parts[2] == name:
            return float(parts[3]), (int(parts[4]) if len(parts) > 4 else None)
    e2e.fail("no '%s' trace line" % name)


def settle(program):
    """Lets the program take in the input sent so far."""
    time.sleep(0.3)
    program._pump(0.1)


def mouse_location(session):
    out = session.xdotool("getmouselocation", "--shell")
    values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
    return int(values["X"]), int(values["Y"])


with e2e.Session() as session:
    app = session.start([e2e.executable("crestel-controls")])
    app.wait_trace("controls-shown")
    window = session.find_window("Crestel DW Controls")
    time.sleep(0.3)
    wx, wy, ww, wh = session.window_geometry(window)
    session.screenshot("controls-window-start", window=window)

    # The slider is at (20, 24), 380 x 22: its number's field ends 2 points before the slider's right edge.
    value_x, value_y = wx + 20 + 358, wy + 24 + 11

    # Fine adjustment: five movements of 10 points on the number.
    session.xdotool("mousemove", "--sync", value_x, value_y)
    session.xdotool("mousedown", 1)
    for _ in range(5):
        session.xdotool("mousemove_relative", "--sync", 10, 0)
        time.sleep(0.15)
    pointer_during = mouse_location(session)
    session.xdotool("mouseup", 1)
    settle(app)
    value, state = last_value(app, "exposure")
    # 50 points of pointer move the thumb 10 points over a track of 232 points for 200 units.
    e2e.check(7.0 <= value <= 10.5, "fine adjustment gave %.2f, not about 8.6" % value)
    e2e.check(state == 4, "fine adjustment ended in state %s, not 4" % state)
    # The pointer stays where the adjustment began (its first movement), not where five movements would take it.
    held = (value_x + 10, value_y)
    e2e.check(abs(pointer_during[0] - held[0]) <= 2 and abs(pointer_during[1] - held[1]) <= 2,
              "the pointer was not held in place: %s, not %s" % (pointer_during, held))
    session.screenshot("controls-window-fine", window=window)

    # Typed entry: a click on the number, 150, Return: clamped to 100.
    session.click(value_x, value_y)
    settle(app)
    session.key("ctrl+a")
    session.type_text("150")
    session.key("Return")
    settle(app)
    value, state = last_value(app, "exposure")
    e2e.check(value == 100.0 and state == 4, "typed 150 gave %.2f in state %s" % (value, state))
    shot = session.screenshot("controls-window-typed", window=window)
    e2e.assert_not_blank(shot, "the controls window", min_std=4.0)

    # The info-bar control at (20, 72): dragging its title 30 points right takes 50 % to 80 %.
    title_x, title_y = wx + 20 + 20, wy + 72 + 11
    session.drag([(title_x, title_y), (title_x + 10, title_y), (title_x + 30, title_y)], step_delay=0.1)
    settle(app)
    value, _ = last_value(app, "opacity")
    e2e.check(value == 80, "title drag gave %s, not 80" % value)
    session.screenshot("controls-window-end", window=window)
    app.kill()
print("ok")
