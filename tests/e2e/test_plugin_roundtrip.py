"""The filter round trip with the real application: crestel-filter-host plays the host on a real 16-bit TIFF,
the filter plug-in starts the application through its desktop entry, and the result comes back.

1. Interactive, nothing changed, Apply: the host gets its own values back (each within a step of its depth),
   and the applied (neutral) settings are recorded in the host's action under 'ovpr'.
2. A dialog-less replay of that neutral action: no window, and the same values come back.
3. Interactive, a preset chosen with the mouse, Apply: the picture comes back changed and the action holds the
   settings; "app_termination_ok" goes out on the session bus.
4. A dialog-less replay of that action on a new document of the picture gives the same edit as the interactive
   run, within one step of the host's depth; on another picture it gives that picture the edit.
5. A replay of an action whose recorded bytes are damaged ends as an error the host sees (cancelled, document
   unchanged), with the reason on the application's standard error.
6. Interactive, Cancel clicked: the host's picture stays as it was and the bus sees "app_termination_cancel"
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


def host_values(path):
    """The file's 16-bit RGB samples as the host holds them (0 to 32768, its own rounding)."""
    ppm = path + ".ppm"
    # ImageMagick's 16-bit PPM (big-endian samples); the profile is left alone, the stored values are wanted.
    subprocess.run(["convert", path + "[0]", "-depth", "16", "ppm:" + ppm], check=True, timeout=60,
                   stdout=subprocess.DEVNULL)
    with open(ppm, "rb") as f:
        data = f.read()
    os.remove(ppm)
    fields, at = [], 0
    while len(fields) < 4:  # "P6", width, height, maximum, each followed by white space; "#" comments between
        while data[at:at + 1].isspace() or data[at:at + 1] == b"#":
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
            at += 1
        start = at
        while not data[at:at + 1].isspace():
            at += 1
        fields.append(data[start:at])
    width, height = int(fields[1]), int(fields[2])
    samples = np.frombuffer(data[at + 1:], dtype=">u2", count=width * height * 3).astype(np.int64)
    return ((samples * 32768 + 32767) // 65535).reshape(height, width, 3)


def recorded_preset(action):
    """The bytes the action holds under 'ovpr' (the host simulator's file layout), or None."""
    with open(action, "rb") as f:
        data = f.read()
    if data[:4] != b"OVDS":
        return None
    count, = struct.unpack("<I", data[4:8])
    at = 8
    for _ in range(count):
        key, size = struct.unpack("<II", data[at:at + 8])
        if key == 0x6F767072:
            return data[at + 8:at + 8 + size]
        at += 8 + size
    return None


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

    def interactive_apply(name, action, choose_preset):
        """Runs the window, chooses the first preset when asked, clicks Apply; returns the output path."""
        bus = e2e.Bus(session)
        program, out = run_host(name, ["--action", action], bus)
        program.wait_trace("first-picture", timeout=120)
        time.sleep(1.5)
        window = session.screenshot("plugin-window-" + name)
        e2e.assert_not_blank(window, "the editing window in plug-in mode", min_std=20.0)
        apply_x, apply_y = widget(program, "apply-plugin")
        if choose_preset:
            preset_x, preset_y = widget(program, "preset-row")
            session.click(preset_x, preset_y)
            time.sleep(2.0)
            session.screenshot("plugin-window-%s-preset-chosen" % name)
        session.click(apply_x, apply_y)
        status = program.wait_exit(120)
        result = host_result(program)
        print("%s:" % name, result)
        e2e.check(status == 0 and "applied" in result, "Apply did not bring the picture back (status %s): %s\n%s"
                  % (status, result, "\n".join(program.lines[-30:])))
        e2e.check(any(line.endswith(" plugin-apply") for line in program.lines), "Apply was not pressed")
        e2e.check(bus.wait_signals(1) == ["app_termination_ok"], "the bus saw %s after Apply" % bus.signals())
        bus.close()
        recorded = recorded_preset(action)
        e2e.check(recorded is not None and recorded.startswith(b"bplist00"),
                  "Apply recorded no settings under 'ovpr' in the action: %r" % (recorded[:40] if recorded else None))
        return out

    def replay(name, action, picture=None):
        """A dialog-less replay of the action; returns (status, result line, output path, program)."""
        bus = e2e.Bus(session)
        out = os.path.join(session.home, name + ".tif")
        env = {"TMPDIR": tmp, "DBUS_SESSION_BUS_ADDRESS": bus.address}
        program = session.start([host, "--depth", "16", "--title", "kite", "--action", action, "--playback",
                                 "--dialog", "none", picture or source, out], env)
        status = program.wait_exit(120)
        result = host_result(program)
        print("%s:" % name, result)
        e2e.check(not any(" widget apply-plugin " in line for line in program.lines),
                  "the dialog-less replay showed the editing window")
        bus.close()
        return status, result, out, program

    def steps(a, b):
        """The largest and the mean difference, in host steps."""
        difference = np.abs(host_values(a) - host_values(b))
        print("  %d of %d samples differ by more than one host step"
              % (int((difference > 1).sum()), difference.size))
        return int(difference.max()), float(difference.mean())

    # 1. and 2. Nothing changed: the host gets its own values back, applied by hand and replayed, each sample
    # within one step of its depth.
    neutral = os.path.join(session.home, "neutral.action")
    out = interactive_apply("unedited", neutral, False)
    largest, mean = steps(out, source)
    print("unedited apply: largest difference %d host steps, mean %.3f" % (largest, mean))
    e2e.check(largest <= 1, "the unedited picture came back %d host steps off" % largest)
    status, result, out, _ = replay("neutral-replay", neutral)
    e2e.check(status == 0 and "applied" in result, "the neutral replay did not apply: %s" % result)
    largest, mean = steps(out, source)
    print("neutral replay: largest difference %d host steps, mean %.3f" % (largest, mean))
    e2e.check(largest <= 1, "the neutral replay came back %d host steps off" % largest)

    # 3. A preset chosen with the mouse, then Apply: the edit and its settings go into the action.
    edited = os.path.join(session.home, "edited.action")
    interactive = interactive_apply("applied", edited, True)
    difference = np.abs(read16(interactive) - original).mean()
    print("interactive apply: the picture came back %.4f from the original on average" % difference)
    e2e.check(difference > 0.02, "the chosen preset did not change the picture (%.4f)" % difference)

    # 4. The replay gives the same edit, on the same picture and on another one.
    status, result, out, program = replay("edited-replay", edited)
    e2e.check(status == 0 and "applied" in result, "the replay did not apply: %s" % result)
    largest, mean = steps(out, interactive)
    print("replay against the interactive run: largest difference %d host steps, mean %.3f" % (largest, mean))
    e2e.check(largest <= 1, "the replay's edit differs from the interactive run's by %d host steps" % largest)
    other = os.path.join(session.home, "other16.tif")
    subprocess.run(["oiiotool", PHOTO, "--flip", "--resize", "50%", "-d", "uint16", "-o", other], check=True,
                   timeout=60)
    status, result, out, _ = replay("edited-replay-other", edited, other)
    e2e.check(status == 0 and "document changed" in result, "the replay on another picture: %s" % result)
    difference = np.abs(read16(out) - read16(other)).mean()
    print("replay on another picture: changed by %.4f on average" % difference)
    e2e.check(difference > 0.02, "the replay did not edit another picture (%.4f)" % difference)

    # 5. Damaged recorded bytes: an error the host sees, never an unedited "success".
    damaged = os.path.join(session.home, "damaged.action")
    garbage = b"bplist00 not an archive"
    with open(damaged, "wb") as f:
        f.write(b"OVDS" + struct.pack("<III", 1, 0x6F767072, len(garbage)) + garbage)
    status, result, out, program = replay("damaged-replay", damaged)
    e2e.check(status != 0 and "unchanged" in result, "a damaged recording ended as %s (status %s)" % (result, status))
    e2e.check(any("the recorded settings cannot be used" in line for line in program.lines),
              "the application did not say why:\n%s" % "\n".join(program.lines[-20:]))
    leftovers = [n for n in os.listdir(tmp) if not n.startswith(".")]
    e2e.check(not leftovers, "exchange files left behind: %s" % leftovers)

    # 6. Interactive, Cancel: nothing changes.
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
