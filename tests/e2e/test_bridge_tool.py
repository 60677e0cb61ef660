"""CrestelBridge against the real application, found through its desktop entry as Lightroom's plug-in finds it.

1. The presets list: "-OVExportPresets PATH -OVWait" runs the application without a window; the list is written
   in its layout (group name, then that group's presets with "name" and "id") and the tool prints nothing. The
   application asked for a list it cannot write ends with a failing status and says why.
2. Automatic, launch mode: the image with a preset named by name and identifier and a hidden window
   ("-OVHideWindow"), waited for with "-OVWait": the application applies the preset without showing a window,
   writes the result over the image and posts "app_termination_ok"; the tool logs its launch line. An image that
   cannot be read ends such a run as a cancel, without an alert.
3. File mode, two files with spaces in their names, each edited in turn by a new instance: Apply clicked in the
   first window writes that file; Cancel clicked in the second leaves it byte for byte as it was. The tool
   reports nothing on standard output and exits with status 0 in every case.
"""
import os
import plistlib
import shutil
import subprocess
import time

import numpy as np

import crestel_e2e as e2e

PHOTO = os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg")


def run_bridge(session, bus, arguments, timeout=60):
    program = session.start([e2e.bridge_tool("CrestelBridge")] + arguments,
                            {"DBUS_SESSION_BUS_ADDRESS": bus.address})
    return program


def finish(program, timeout=60):
    status = program.wait_exit(timeout)
    out = program.output()
    e2e.check(status == 0, "CrestelBridge ended with status %s; its output:\n%s" % (status, "\n".join(program.lines)))
    e2e.check(out == "", "CrestelBridge printed %r on standard output" % out)
    return program.lines


with e2e.Session() as session:
    e2e.install_application(session)
    work = os.path.join(session.home, "lightroom export")
    os.makedirs(work)
    source = os.path.join(work, "source.jpg")
    subprocess.run(["oiiotool", PHOTO, "--resize", "1280x800", "-o", source], check=True, timeout=60)
    original = e2e.read_image(source)

    # 1. The presets list, written by the application run directly, without a window.
    bus = e2e.Bus(session)
    presets_path = os.path.join(work, "presets list.xml")
    started = time.monotonic()
    lines = finish(run_bridge(session, bus, ["-OVExportPresets", presets_path, "-OVWait"]))
    print("presets list: %.1f s" % (time.monotonic() - started))
    e2e.check(os.path.exists(presets_path), "no presets list was written; output:\n" + "\n".join(lines))
    with open(presets_path, "rb") as f:
        listing = plistlib.load(f)
    e2e.check(isinstance(listing, list) and listing and len(listing) % 2 == 0,
              "the presets list is not an array of group names and preset lists: %r" % (listing,))
    groups = list(zip(listing[0::2], listing[1::2]))
    for name, presets in groups:
        e2e.check(isinstance(name, str) and isinstance(presets, list), "a malformed group: %r" % ((name, presets),))
        for preset in presets:
            e2e.check(len(preset.get("id", "")) == 32, "a preset without its identifier: %r" % (preset,))
    chosen = next(p for _, presets in groups for p in presets if p.get("name"))
    print("presets list: %d groups; applying %r (%s)" % (len(groups), chosen["name"], chosen["id"]))
    e2e.check(not any("document-shown" in line for line in lines), "the presets list run showed a window")
    bus.close()
    # Into a folder that cannot be made (its parent is a file: no user, root included, can write there) the
    # application itself ends with a failing status.
    unwritable = os.path.join(source, "presets list.xml")
    program = session.start([e2e.executable("crestel"), "-OVExportPresets", unwritable])
    status = program.wait_exit(60)
    e2e.check(status not in (0, None), "a presets list that could not be written ended with status %s" % status)
    e2e.check(any("could not be written" in line for line in program.lines),
              "the application did not say why:\n" + "\n".join(program.lines[-10:]))

    # 2. Automatic: a named preset, no window, the result written over the image.
    bus = e2e.Bus(session)
    automatic = os.path.join(work, "auto edit.jpg")
    shutil.copy(source, automatic)
    started = time.monotonic()
    program = run_bridge(session, bus, [automatic, "-OVPresetName", chosen["name"], "-OVPresetID", chosen["id"],
                                        "-OVHideWindow", "-OVWait"])
    lines = finish(program, 120)
    print("automatic: %.1f s" % (time.monotonic() - started))
    e2e.check(any(("Lightroom launch" in line and "as plugin, 9 arguments" in line) for line in lines),
              "the launch line is missing:\n" + "\n".join(lines))
    e2e.check(any(line.endswith(" plugin-result-written") for line in lines),
              "the application did not write the result:\n" + "\n".join(lines[-30:]))
    e2e.check(not any(line.endswith(" document-shown") for line in lines), "the hidden run showed its window")
    result = e2e.read_image(automatic)
    e2e.check(result.shape == original.shape, "the result has another size: %s" % (result.shape,))
    difference = np.abs(result - original).mean()
    print("automatic: the preset moved the picture %.4f on average" % difference)
    e2e.check(difference > 0.01, "the preset did not change the picture (%.4f)" % difference)
    signals = bus.wait_signals(1)
    e2e.check(signals == ["app_termination_ok"], "the bus saw %s for the automatic run" % signals)
    bus.close()

    # 2b. Automatic with an image that cannot be read: no alert nobody would see; the run ends as a cancel and the
    # file stays as it was.
    bus = e2e.Bus(session)
    broken = os.path.join(work, "broken edit.jpg")
    with open(source, "rb") as f:
        broken_bytes = f.read()[:300]
    with open(broken, "wb") as f:
        f.write(broken_bytes)
    lines = finish(run_bridge(session, bus, [broken, "-OVPresetName", chosen["name"], "-OVPresetID", chosen["id"],
                                             "-OVHideWindow", "-OVWait"]))
    e2e.check(not any(line.endswith(" alert-shown") for line in lines), "the hidden run showed an alert")
    e2e.check(any("Error: the image of this plug-in run" in line for line in lines),
              "the unreadable image was not logged:\n" + "\n".join(lines[-30:]))
    with open(broken, "rb") as f:
        e2e.check(f.read() == broken_bytes, "the failed run changed the file")
    signals = bus.wait_signals(2)
    e2e.check(signals == ["app_termination_cancel", "app_termination_ok"],
              "the bus saw %s for the unreadable image" % signals)
    bus.close()

    # 3. File mode: one instance per file, in turn; Apply in the first, Cancel in the second.
    bus = e2e.Bus(session)
    first = os.path.join(work, "first one.jpg")
    second = os.path.join(work, "second one.jpg")
    shutil.copy(source, first)
    shutil.copy(source, second)
    with open(source, "rb") as f:
        source_bytes = f.read()
    started = time.monotonic()
    program = run_bridge(session, bus, [first, second])
    program.wait_trace("first-picture", timeout=60)
    time.sleep(1.0)
    shot = session.screenshot("bridge-file-mode-window")
    e2e.assert_not_blank(shot, "the editing window opened by the bridge", min_std=20.0)
    x, y = e2e.wait_widget(program, "apply-plugin")
    session.click(x, y)
    # The second instance starts only once the first has ended.
    e2e.wait_trace_count(program, "first-picture", 2, timeout=60)
    e2e.check(bus.wait_signals(1) == ["app_termination_ok"], "the bus saw %s after Apply" % bus.signals())
    with open(first, "rb") as f:
        e2e.check(f.read() != source_bytes, "Apply did not write the first file")
    e2e.check(e2e.read_image(first).shape == original.shape, "the applied file has another size")
    time.sleep(1.0)
    x, y = e2e.wait_widget(program, "cancel-plugin")
    session.click(x, y)
    lines = finish(program, 60)
    print("file mode: %.1f s for two files" % (time.monotonic() - started))
    with open(second, "rb") as f:
        e2e.check(f.read() == source_bytes, "the cancelled file was changed")
    signals = bus.wait_signals(3)
    e2e.check(signals == ["app_termination_ok", "app_termination_cancel", "app_termination_ok"],
              "the bus saw %s for Apply then Cancel" % signals)
    e2e.check(sum(1 for line in lines if line.endswith(" plugin-apply")) == 1 and
              sum(1 for line in lines if line.endswith(" plugin-cancel")) == 1,
              "one Apply and one Cancel were expected:\n" + "\n".join(lines[-30:]))
    bus.close()
print("ok")
