"""The Debian package: built with CPack from the build (or taken from build/package when CI made it already), its
contents and dependencies checked, then unpacked into a temporary folder (dpkg-deb -x) and run from there on a
photograph: the unpacked CrestelBridge starts the unpacked application (named by a desktop entry in the user's
data folder), which finds its resources beside itself, lists its presets and applies one without a window.
"""
import glob
import os
import plistlib
import shutil
import subprocess
import time

import numpy as np

import crestel_e2e as e2e

PHOTO = os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg")

# Every road in place, where the services' installer and the bridges expect it.
EXPECTED = [
    "./usr/bin/crestel",
    "./usr/bin/crestel-extension-host",
    "./usr/bin/CrestelBridge",
    "./usr/bin/CrestelMessenger",
    "./usr/lib/crestel/CrestelFilter.so",
    "./usr/lib/crestel/crestel-filter-host",
    "./usr/lib/gimp/2.0/plug-ins/crestel-gimp/crestel-gimp",
    "./usr/share/applications/com.orvane.crestelPro.desktop",
    "./usr/share/mime/packages/com.orvane.crestelPro.xml",
    "./usr/share/icons/hicolor/48x48/apps/com.orvane.crestelPro.png",
    "./usr/share/icons/hicolor/256x256/apps/com.orvane.crestelPro.png",
    "./usr/share/crestel/resources/sRGB Gamma22.icc",
]


def package(session):
    made = sorted(glob.glob(os.path.join(e2e.BUILD_DIR, "package", "*.deb")))
    if made:
        return made[-1]
    out = os.path.join(session.home, "package")
    started = time.monotonic()
    subprocess.run(["cpack", "-G", "DEB", "--config", os.path.join(e2e.BUILD_DIR, "CPackConfig.cmake"), "-B", out],
                   check=True, timeout=600, stdout=subprocess.DEVNULL)
    print("cpack: %.1f s" % (time.monotonic() - started))
    return sorted(glob.glob(os.path.join(out, "*.deb")))[-1]


with e2e.Session() as session:
    deb = package(session)
    print("package:", os.path.basename(deb), "%.1f MB" % (os.path.getsize(deb) / 1e6))
    contents = subprocess.run(["dpkg-deb", "--contents", deb], capture_output=True, text=True, check=True).stdout
    paths = {line.split(None, 5)[5].split(" -> ")[0] for line in contents.splitlines() if len(line.split()) >= 6}
    missing = [p for p in EXPECTED if p not in paths]
    e2e.check(not missing, "the package lacks %s" % missing)
    e2e.check(not any("/tests/" in p or "stub" in p or "crestel-controls" in p for p in paths),
              "the package holds test programs")
    fields = subprocess.run(["dpkg-deb", "--field", deb, "Depends"], capture_output=True, text=True,
                            check=True).stdout
    depends = [d.strip().split()[0] for d in fields.split(",") if d.strip()]
    print("depends on:", ", ".join(depends))
    for needed in ("libqt6widgets6", "libtbb12", "libraw20", "liblcms2-2", "libtiff6"):
        e2e.check(any(d.startswith(needed) for d in depends), "%s is not among the dependencies" % needed)
    e2e.check(any(d.startswith("libopenimageio") for d in depends), "the image library is not a dependency")

    root = os.path.join(session.home, "unpacked")
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=120)
    with open(os.path.join(root, "usr/share/applications/com.orvane.crestelPro.desktop")) as f:
        entry = f.read()
    e2e.check("Exec=/usr/bin/crestel %f" in entry and "Icon=com.orvane.crestelPro" in entry,
              "the installed desktop entry does not name the installed program and its icon:\n" + entry)

    # The unpacked programs, with no path into the build or the source tree; the bridge finds the unpacked
    # application by a desktop entry in the user's data folder, as "Install Plug-ins…" writes it.
    env = {"CRESTEL_RESOURCES_DIR": ""}
    app = os.path.join(root, "usr", "bin", "crestel")
    bridge = os.path.join(root, "usr", "bin", "CrestelBridge")
    applications = os.path.join(session.home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    with open(os.path.join(applications, "com.orvane.crestelPro.desktop"), "w") as f:
        f.write(entry.replace("/usr/bin/crestel", app))
    bus = e2e.Bus(session)
    env["DBUS_SESSION_BUS_ADDRESS"] = bus.address
    listing_path = os.path.join(session.home, "presets.xml")
    program = session.start([bridge, "-OVExportPresets", listing_path, "-OVWait"], env)
    e2e.check(program.wait_exit(120) == 0 and os.path.exists(listing_path),
              "the unpacked application wrote no presets list:\n" + "\n".join(program.lines[-30:]))
    with open(listing_path, "rb") as f:
        listing = plistlib.load(f)
    chosen = next(p for presets in listing[1::2] for p in presets if p.get("name"))

    photo = os.path.join(session.home, "photo.jpg")
    subprocess.run(["oiiotool", PHOTO, "--resize", "960x600", "-o", photo], check=True, timeout=60)
    original = e2e.read_image(photo)
    started = time.monotonic()
    program = session.start([bridge, photo, "-OVPresetName", chosen["name"], "-OVPresetID",
                             chosen["id"], "-OVHideWindow", "-OVWait"], env)
    status = program.wait_exit(180)
    print("unpacked application applied %r in %.1f s" % (chosen["name"], time.monotonic() - started))
    e2e.check(status == 0 and any(line.endswith(" plugin-result-written") for line in program.lines),
              "the unpacked application did not write the result:\n" + "\n".join(program.lines[-30:]))
    result = e2e.read_image(photo)
    difference = np.abs(result - original).mean()
    print("the preset moved the picture %.4f on average" % difference)
    e2e.check(result.shape == original.shape and difference > 0.01,
              "the unpacked application did not apply the preset (%.4f)" % difference)
    bus.close()
    shutil.rmtree(root, ignore_errors=True)
