"""The filter round trip with the real application: crestel-filter-host plays the host on a real 16-bit TIFF,
the filter plug-in starts the application through its desktop entry, and the result comes back.

1. Automatic mode, replaying a recorded preset without a dialog: the application applies by itself, the
   unedited picture comes back applied, the preset file travels back into the action, and "app_termination_ok" goes out on the session bus.
2. Interactive: the editing window opens with Apply and Cancel; a preset is chosen with the mouse (when the
   window shows the presets browser) and Apply is clicked: the picture comes back, changed by the preset.
3. Interactive, Cancel clicked: the host's picture stays as it was and the bus sees "app_termination_cancel"
   before "app_termination_ok".
"""
import os
import struct
import subprocess
import time

import numpy as np

import crestel_e2e as e2e

PHOTO = os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg")
BRIDGES = os.path.join(e2e.BUILD_DIR, "bridges")


def read16(path):
    """The picture as float RGB 0-1 (oiiotool reads the 16-bit TIFFs PIL cannot)."""
    png = path + ".png"
    subprocess.run(["oiiotool", path, "--ch", "R,G,B", "-d", "uint8", "-o", png], check=True, timeout=60,
                   stdout=subprocess.DEVNULL)
    return e2e.load_rgb(png) / 255.0


def widget(program, name, timeout=60.0):
    """The latest screen position the application traced for one of its widgets."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        program._pump(0.05)
        for line in reversed(program.lines):
            parts = line.split(" ")
            if len(parts) == 6 and parts[0] == "crestel-trace" and parts[2] == "widget" and parts[3] == name:
                return int(parts[4]), int(parts[5])
    e2e.fail("no position traced for %s; output:\n%s" % (name, "\n".join(program.lines[-30:])))


def host_result(program):
    """The host's last line on standard output ("result N (...); document changed|unchanged")."""
    out = program.proc.stdout.read().decode()
    return out.strip().splitlines()[-1] if out.strip() else ""


with e2e.Session() as session:
    # The application found through its desktop entry, as a host finds it.
    e2e.install_application(session)
    tmp = os.path.join(session.home, "tmp")
    os.makedirs(tmp, mode=0o700)
    source = os.path.join(session.home, "kite16.tif")
    subprocess.run(["oiiotool", PHOTO, "-d", "uint16", "-o", source], check=True, timeout=60)
    original = read16(source)
    host = os.path.join(BRIDGES, "crestel-filter-host")
    e2e.check(os.access(host, os.X_OK), "no host simulator at " + host)

    def run_host(name, extra, bus):
        out = os.path.join(session.home, name + ".tif")
        env = {"TMPDIR": tmp, "DBUS_SESSION_BUS_ADDRESS": bus.address}
        program = session.start([host, "--depth", "16", "--title", "kite"] + extra + [source, out], env)
        return program, out

    # 1. Automatic mode with a recorded preset: no window, applied, the preset file recorded back.
    bus = e2e.Bus(session)
    # A recorded action holding the plug-in's preset bytes under 'ovpr', in the host simulator's file layout.
    action = os.path.join(session.home, "action.bin")
    preset = b"recorded settings"
    record = b"OVDS" + struct.pack("<III", 1, 0x6F767072, len(preset)) + preset
    with open(action, "wb") as f:
        f.write(record)
    program, out = run_host("automatic", ["--action", action, "--playback", "--dialog", "none"], bus)
    status = program.wait_exit(120)
    result = host_result(program)
    print("automatic:", result)
    e2e.check(status == 0 and "applied" in result, "the dialog-less replay did not apply (status %s): %s\n%s"
              % (status, result, "\n".join(program.lines[-30:])))
    e2e.check(any(line.endswith(" plugin-result-written") for line in program.lines),
              "the application did not write the result itself")
    back = read16(out)
    e2e.check(back.shape == original.shape, "the picture came back at another size: %s" % (back.shape,))
    difference = np.abs(back - original).mean()
    print("automatic: the unedited picture came back %.4f from the original on average" % difference)
    e2e.check(difference < 0.02, "the unedited picture came back changed by %.4f" % difference)
    with open(action, "rb") as f:
        e2e.check(f.read() == record, "the preset bytes did not travel back into the action")
    signals = bus.wait_signals(1)
    e2e.check(signals == ["app_termination_ok"], "the bus saw %s for the applied run" % signals)
    leftovers = [n for n in os.listdir(tmp) if not n.startswith(".")]
    e2e.check(not leftovers, "exchange files left behind: %s" % leftovers)
    bus.close()

    # 2. Interactive: a preset chosen with the mouse, then Apply.
    bus = e2e.Bus(session)
    program, out = run_host("applied", [], bus)
    program.wait_trace("first-picture", timeout=120)
    time.sleep(1.5)
    window = session.screenshot("plugin-window")
    e2e.assert_not_blank(window, "the editing window in plug-in mode", min_std=20.0)
    apply_x, apply_y = widget(program, "apply-plugin")
    # A preset chosen with the mouse when the window shows the presets browser.
    program._pump(0.2)
    chose_preset = any(" widget preset-row " in line for line in program.lines)
    if chose_preset:
        preset_x, preset_y = widget(program, "preset-row")
        session.click(preset_x, preset_y)
        time.sleep(2.0)
        session.screenshot("plugin-window-preset-chosen")
    else:
        print("no presets browser in this window: Apply sends the unedited picture back")
    session.click(apply_x, apply_y)
    status = program.wait_exit(120)
    result = host_result(program)
    print("interactive apply:", result)
    e2e.check(status == 0 and "applied" in result and "document changed" in result,
              "Apply did not bring the picture back (status %s): %s\n%s"
              % (status, result, "\n".join(program.lines[-30:])))
    e2e.check(any(line.endswith(" plugin-apply") for line in program.lines), "Apply was not pressed")
    back = read16(out)
    difference = np.abs(back - original).mean()
    print("interactive apply: the picture came back %.4f from the original on average" % difference)
    if chose_preset:
        e2e.check(difference > 0.02, "the chosen preset did not change the picture (%.4f)" % difference)
    else:
        e2e.check(difference < 0.02, "the unedited picture came back changed by %.4f" % difference)
    e2e.check(bus.wait_signals(1) == ["app_termination_ok"], "the bus saw %s after Apply" % bus.signals())
    bus.close()

    # 3. Interactive, Cancel: nothing changes.
    bus = e2e.Bus(session)
    program, out = run_host("canceled", [], bus)
    program.wait_trace("first-picture", timeout=120)
    time.sleep(1.0)
    x, y = widget(program, "cancel-plugin")
    session.click(x, y)
    status = program.wait_exit(120)
    result = host_result(program)
    print("interactive cancel:", result)
    e2e.check(status == 1 and "unchanged" in result, "Cancel did not leave the picture (status %s): %s"
              % (status, result))
    e2e.check(np.abs(read16(out) - original).max() == 0, "the cancelled run changed the picture")
    signals = bus.wait_signals(2)
    e2e.check(signals == ["app_termination_cancel", "app_termination_ok"], "the bus saw %s after Cancel" % signals)
    bus.close()
print("ok")
