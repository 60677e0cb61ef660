"""CrestelMessenger against the real application, run by a host script that numbers the lines it reads.

The messenger starts the application without arguments; the application fetches them over the messenger's
service, and the messenger prints a line for each report and "Cancel" when the application ends:
1. Apply clicked: "Apply" then "Cancel"; the image is written.
2. Cancel clicked: "Cancel" then "Cancel"; the image stays byte for byte as it was.
3. The application asked to end by the session (SIGTERM, its Quit) reports nothing: exactly one "Cancel".
4. An image that cannot be read: the alert says so, and its OK ends the run as a cancel ("Cancel" twice); the
   file stays as it was.
The messenger and the script exit with status 0 every time.
"""
import os
import signal
import subprocess
import time

import crestel_e2e as e2e

PHOTO = os.path.join(e2e.SOURCE_DIR, "samples", "kite-em1.jpg")

HOST_SCRIPT = """#!/bin/sh
# A host script: runs the messenger with its arguments and numbers the lines it reads from it.
n=0
"$@" | while IFS= read -r line; do
    n=$((n + 1))
    printf '%s:%s\\n' "$n" "$line"
done
"""


def application_of(program, timeout=30.0):
    """The application the messenger (a child of the host script) launched."""
    deadline = time.monotonic() + timeout
    crestel = os.path.realpath(e2e.executable("crestel"))
    while time.monotonic() < deadline:
        for pid in e2e.descendants(program.proc.pid):
            try:
                if os.path.realpath("/proc/%d/exe" % pid) == crestel:
                    return pid
            except OSError:
                pass
        time.sleep(0.1)
    e2e.fail("the messenger's application did not start")


with e2e.Session() as session:
    entry = e2e.install_application(session)
    messenger = e2e.bridge_tool("CrestelMessenger")
    script = os.path.join(session.home, "host script.sh")
    with open(script, "w") as f:
        f.write(HOST_SCRIPT)
    work = os.path.join(session.home, "script images")
    os.makedirs(work)
    source = os.path.join(work, "source.jpg")
    subprocess.run(["oiiotool", PHOTO, "--resize", "1280x800", "-o", source], check=True, timeout=60)
    with open(source, "rb") as f:
        source_bytes = f.read()

    def run(name, bus):
        image = os.path.join(work, name)
        with open(image, "wb") as f:
            f.write(source_bytes)
        program = session.start(["sh", script, messenger, image, "-OVPhotoshopPluginOwner", "-OVPluginMode", entry],
                                {"DBUS_SESSION_BUS_ADDRESS": bus.address})
        return program, image

    def finish(program, expected, timeout=60):
        status = program.wait_exit(timeout)
        out = program.output()
        print("%r" % out)
        e2e.check(status == 0, "the host script ended with status %s" % status)
        e2e.check(out == expected, "the script read %r, not %r; output:\n%s" % (out, expected,
                                                                                 "\n".join(program.lines[-30:])))

    # 1. Apply: the result written, "Apply" then "Cancel".
    bus = e2e.Bus(session)
    program, image = run("applied.jpg", bus)
    program.wait_trace("first-picture", timeout=60)
    time.sleep(1.0)
    session.screenshot("messenger-window")
    session.click(*e2e.wait_widget(program, "apply-plugin"))
    finish(program, "1:Apply\n2:Cancel\n")
    with open(image, "rb") as f:
        e2e.check(f.read() != source_bytes, "Apply did not write the image")
    e2e.check(e2e.read_image(image).shape[:2] == (800, 1280), "the applied image has another size")
    e2e.check(bus.wait_signals(1) == ["app_termination_ok"], "the bus saw %s after Apply" % bus.signals())
    bus.close()

    # 2. Cancel: the image untouched, "Cancel" for the report and "Cancel" for the end.
    bus = e2e.Bus(session)
    program, image = run("canceled.jpg", bus)
    program.wait_trace("first-picture", timeout=60)
    time.sleep(1.0)
    session.click(*e2e.wait_widget(program, "cancel-plugin"))
    finish(program, "1:Cancel\n2:Cancel\n")
    with open(image, "rb") as f:
        e2e.check(f.read() == source_bytes, "Cancel changed the image")
    signals = bus.wait_signals(2)
    e2e.check(signals == ["app_termination_cancel", "app_termination_ok"], "the bus saw %s after Cancel" % signals)
    bus.close()

    # 3. The application quits without a report: exactly one "Cancel".
    bus = e2e.Bus(session)
    program, image = run("quit.jpg", bus)
    program.wait_trace("first-picture", timeout=60)
    os.kill(application_of(program), signal.SIGTERM)
    finish(program, "1:Cancel\n")
    with open(image, "rb") as f:
        e2e.check(f.read() == source_bytes, "quitting changed the image")
    time.sleep(0.5)
    e2e.check(bus.signals() == [], "the bus saw %s for a quit" % bus.signals())
    bus.close()

    # 4. A broken image: the alert, then the run ends as a cancel instead of leaving the host waiting.
    bus = e2e.Bus(session)
    broken = os.path.join(work, "broken.jpg")
    with open(broken, "wb") as f:
        f.write(source_bytes[:300])
    program = session.start(["sh", script, messenger, broken, "-OVPhotoshopPluginOwner", "-OVPluginMode", entry],
                            {"DBUS_SESSION_BUS_ADDRESS": bus.address})
    program.wait_trace("alert-shown", timeout=60)
    time.sleep(0.5)
    session.screenshot("messenger-broken-image")
    session.key("Return")
    finish(program, "1:Cancel\n2:Cancel\n")
    with open(broken, "rb") as f:
        e2e.check(f.read() == source_bytes[:300], "a failed run changed the broken file")
    bus.close()
print("ok")
