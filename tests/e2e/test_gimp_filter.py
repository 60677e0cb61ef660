"""The GIMP filter in the real GIMP, headless (gimp -i, Script-Fu batch), with a private GIMP profile whose plug-in
path holds the build's plug-in folder and the application found through its desktop entry in XDG_DATA_HOME.

1. With the stand-in application (it inverts the picture and records what it was given): with nothing recorded,
   a non-interactive call without a preset file is refused with a message; one with a preset file hands those
   bytes over and asks for the windowless road, and only the selection changes; the preset the application leaves
   behind is kept, and "Repeat" (run with last values) on another picture, a grey 8-bit one, replays it.
2. With the real application, in one GIMP batch: an interactive call opens the editing window and Apply without an
   edit brings the 16-bit picture back within one step; "Repeat" replays the neutral settings the application
   recorded, without a window, on the unchanged picture, again within one step; a non-interactive call with a
   recorded preset (a preset file of the program) gives the picture the edit our own renderer gives it.
"""
import os
import shutil
import subprocess
import time

import numpy as np
from PIL import Image

import crestel_e2e as e2e

PHOTO = os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg")
PLUGINS = os.path.join(e2e.BUILD_DIR, "gimp-plug-ins")
STUB = os.path.join(e2e.BUILD_DIR, "bridges", "crestel-stub-app")
RENDER = os.path.join(e2e.BUILD_DIR, "tools", "crestel_render")
POP = os.path.join(e2e.SOURCE_DIR, "resources", "Presets", "Vivid", "Pop")


def gimp_profile(session, name):
    """A private GIMP profile whose plug-in path adds the build's plug-in folder."""
    profile = os.path.join(session.home, name)
    os.makedirs(profile)
    with open(os.path.join(profile, "gimprc"), "w") as f:
        f.write('(plug-in-path "${gimp_dir}/plug-ins:${gimp_plug_in_dir}/plug-ins:%s")\n' % PLUGINS)
    return profile


def start_gimp(session, profile, commands, extra_env=None):
    env = {"GIMP2_DIRECTORY": profile, "TMPDIR": os.path.join(session.home, "tmp")}
    env.update(extra_env or {})
    argv = ["gimp", "-i", "-d", "-f", "--batch-interpreter=plug-in-script-fu-eval"]
    for c in commands + ["(gimp-quit 0)"]:
        argv += ["-b", c]
    return session.start(argv, env)


def call(path, out, mode, preset, select=None):
    """Script-Fu: load, optionally select a rectangle, run the filter, save."""
    selection = ""
    if select:
        selection = "(gimp-image-select-rectangle image CHANNEL-OP-REPLACE %d %d %d %d)" % select
    return ('(let* ((image (car (gimp-file-load RUN-NONINTERACTIVE "%s" "%s")))'
            ' (drawable (car (gimp-image-get-active-drawable image))))'
            ' %s (plug-in-crestel-dw %s image drawable "%s")'
            ' (gimp-file-save RUN-NONINTERACTIVE image drawable "%s" "%s") (gimp-image-delete image))'
            % (path, path, selection, mode, preset, out, out))


def read16(path):
    """A picture as float samples 0-1 in its own channels, each channel through a 16-bit grey PNG."""
    info = subprocess.run(["oiiotool", "--info", path], capture_output=True, text=True, check=True).stdout
    channels = int(info.split(",")[1].split()[0])
    planes = []
    for c in range(channels):
        png = "%s.%d.png" % (path, c)
        subprocess.run(["oiiotool", path, "--ch", str(c), "--eraseattrib", "ICCProfile.*", "-d", "uint16", "-o", png],
                       check=True, timeout=60, stdout=subprocess.DEVNULL)
        planes.append(np.asarray(Image.open(png)).astype(np.float64) / 65535.0)
        os.remove(png)
    return np.stack(planes, axis=2)


def stub_records(log):
    with open(log) as f:
        text = f.read()
    return [r.strip().splitlines() for r in text.split("END\n") if r.strip()]


e2e.check(subprocess.run(["which", "gimp"], capture_output=True).returncode == 0, "GIMP is not installed")
e2e.check(os.access(os.path.join(PLUGINS, "crestel-gimp", "crestel-gimp"), os.X_OK),
          "no GIMP plug-in in " + PLUGINS)

with e2e.Session() as session:
    os.makedirs(os.path.join(session.home, "tmp"), mode=0o700)
    rgb16 = os.path.join(session.home, "kite16.tif")
    grey8 = os.path.join(session.home, "kite-grey.png")
    subprocess.run(["oiiotool", PHOTO, "--resize", "480x0", "-d", "uint16", "-o", rgb16], check=True, timeout=60)
    subprocess.run(["oiiotool", PHOTO, "--resize", "320x0", "--chsum:weight=.2126,.7152,.0722", "-d", "uint8",
                    "-o", grey8], check=True, timeout=60)
    original = read16(rgb16)
    grey = read16(grey8)

    # 1. The stand-in application through its desktop entry.
    applications = os.path.join(session.home, "data", "applications")
    os.makedirs(applications)
    with open(os.path.join(applications, "com.orvane.crestelPro.desktop"), "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Crestel DW\nExec=\"%s\" %%F\n" % STUB)
    log = os.path.join(session.home, "stub.log")
    preset_file = os.path.join(session.home, "recorded.otp")
    with open(preset_file, "w") as f:
        f.write("settings from a file")
    out1, out2 = os.path.join(session.home, "out1.tif"), os.path.join(session.home, "out2.png")
    profile = gimp_profile(session, "gimp")
    started = time.monotonic()
    gimp = start_gimp(session, profile, [
        # Nothing recorded yet: a non-interactive call without a preset file is refused.
        call(rgb16, os.path.join(session.home, "refused.tif"), "RUN-NONINTERACTIVE", ""),
        call(rgb16, out1, "RUN-NONINTERACTIVE", preset_file, select=(40, 30, 200, 100)),
        call(grey8, out2, "RUN-WITH-LAST-VALS", ""),
    ], {"STUB_LOG": log, "STUB_PRESET_WRITE": "recorded by the editor", "STUB_MODE": "apply"})
    status = gimp.wait_exit(240)
    print("GIMP with the stand-in: %.1f s" % (time.monotonic() - started))
    output = "\n".join(gimp.lines[-40:])
    e2e.check(status == 0, "GIMP ended with %s:\n%s" % (status, output))
    e2e.check(any("No preset to apply" in line for line in gimp.lines),
              "no message for a call with nothing to replay:\n" + output)
    e2e.check(not os.path.exists(os.path.join(session.home, "refused.tif")), "the refused call saved a picture")
    e2e.check(sum("execution error" in line for line in gimp.lines) == 1, "a batch call failed:\n" + output)
    records = stub_records(log)
    e2e.check(len(records) == 2, "the application was started %d times, not twice:\n%s" % (len(records), records))
    first, second = records
    e2e.check("-OVShouldProcessAutomatically" in first and "PRESET settings from a file" in first,
              "the non-interactive call did not hand over the preset file for the windowless road: %s" % first)
    e2e.check("-OVPluginOriginalImageName" in first and "kite16.tif" in first, "no title handed over: %s" % first)
    e2e.check("-OVShouldProcessAutomatically" in second and "PRESET recorded by the editor" in second,
              "Repeat did not replay the preset the application left: %s" % second)

    back = read16(out1)
    e2e.check(back.shape == original.shape, "the picture came back at another size: %s" % (back.shape,))
    inside = np.zeros(original.shape[:2], dtype=bool)
    inside[30:130, 40:240] = True
    step16 = 1.0 / 65535
    outside_change = np.abs(back[~inside] - original[~inside]).max()
    inside_error = np.abs(back[inside] - (1.0 - original[inside])).max()
    print("16-bit RGB: outside the selection %.6f, inside %.6f from the inverted original" % (outside_change,
                                                                                            inside_error))
    e2e.check(outside_change <= step16 * 1.01, "pixels outside the selection changed by %.6f" % outside_change)
    e2e.check(inside_error <= step16 * 1.01, "the selection is %.6f off the application's result" % inside_error)
    back_grey = read16(out2)
    grey_error = np.abs(back_grey - (1.0 - grey)).max()
    print("8-bit grey, repeated: %.6f from the inverted original" % grey_error)
    e2e.check(back_grey.shape == grey.shape and grey_error <= 1.01 / 255,
              "the grey picture did not come back as the application made it (%.6f)" % grey_error)
    leftovers = [n for n in os.listdir(os.path.join(session.home, "tmp")) if n.startswith("Orvane")]
    e2e.check(not leftovers, "exchange or preset files left behind: %s" % leftovers)

    # 2. The real application, in one GIMP batch: an interactive call opens the editing window and Apply without
    # an edit brings the 16-bit picture back; "Repeat" then replays the neutral settings the application recorded
    # on the unchanged picture without a window; and a non-interactive call with a recorded preset gives the edit
    # our own renderer gives that preset on that picture.
    os.remove(os.path.join(applications, "com.orvane.crestelPro.desktop"))
    e2e.install_application(session)
    pop = os.path.join(session.home, "pop.preset")
    shutil.copy(POP, pop)
    out4, out5, out6 = (os.path.join(session.home, n) for n in ("out4.tif", "out5.tif", "out6.tif"))
    started = time.monotonic()
    gimp = start_gimp(session, profile, [
        call(rgb16, out4, "RUN-INTERACTIVE", ""),
        call(rgb16, out5, "RUN-WITH-LAST-VALS", ""),
        call(rgb16, out6, "RUN-NONINTERACTIVE", pop),
    ])
    gimp.wait_trace("first-picture", timeout=120)
    time.sleep(1.5)
    e2e.assert_not_blank(session.screenshot("gimp-filter-editor"), "the editing window started from GIMP",
                         min_std=20.0)
    session.click(*e2e.wait_widget(gimp, "apply-plugin"))
    status = gimp.wait_exit(180)
    print("GIMP with the application: %.1f s" % (time.monotonic() - started))
    output = "\n".join(gimp.lines[-40:])
    e2e.check(status == 0 and not any("execution error" in line for line in gimp.lines),
              "GIMP ended with %s:\n%s" % (status, output))
    e2e.check(e2e.trace_count(gimp, "first-picture") == 1,
              "a call after the interactive one showed the editing window:\n" + output)
    for name, path in (("Apply", out4), ("the neutral replay", out5)):
        back = read16(path)
        e2e.check(back.shape == original.shape, "%s: the picture came back at another size" % name)
        difference = np.abs(back - original)
        largest = int(round(difference.max() * 65535))
        print("%s: the unchanged 16-bit picture came back %.6f on average, %d steps at most"
              % (name, difference.mean(), largest))
        e2e.check(largest <= 1, "%s moved the unchanged picture by %d steps" % (name, largest))

    # The recorded preset against our own renderer on the same picture. The renderer writes the working space
    # (sRGB primaries, a 2.2 gamma), the filter's result the picture's own sRGB: the renderer's is carried over.
    rendered = os.path.join(session.home, "rendered.tif")
    subprocess.run([RENDER, rgb16, rendered, "--preset", "Vivid/Pop", "--depth", "16"], check=True, timeout=120)
    linear = read16(rendered) ** 2.2
    expected = np.where(linear <= 0.0031308, 12.92 * linear, 1.055 * linear ** (1 / 2.4) - 0.055)
    back = read16(out6)
    e2e.check(back.shape == original.shape, "the preset's result came back at another size")
    edit = np.abs(expected - original).mean()
    error = np.abs(back - expected)
    print("recorded preset: the edit moves the picture %.4f on average; the result is %.5f from the renderer's on"
          " average, %.5f at most" % (edit, error.mean(), error.max()))
    e2e.check(edit > 0.02, "the preset hardly changes the picture (%.4f): it cannot show the edit" % edit)
    # The two agree within 0.0002 (a wrong or missing edit moves the picture by several hundredths).
    e2e.check(error.mean() < 0.001 and error.max() < 0.005,
              "the recorded preset's result is not the renderer's (%.5f on average, %.5f at most)"
              % (error.mean(), error.max()))
