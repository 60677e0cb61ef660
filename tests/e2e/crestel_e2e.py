"""End-to-end harness: a private X server (Xvfb), the real executables started in it, real input through
xdotool, screenshots of the screen through ImageMagick's import, and pixel checks with numpy.

Each test script makes a Session, starts programs in it, drives and photographs them, and exits non-zero on a
failed check. Screenshots go to $CRESTEL_SHOTS_DIR (the build's shots folder) so a person can look at them.
"""
import os
import select
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

BUILD_DIR = os.environ.get("CRESTEL_BUILD_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "build"))
SOURCE_DIR = os.environ.get("CRESTEL_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SHOTS_DIR = os.environ.get("CRESTEL_SHOTS_DIR", os.path.join(BUILD_DIR, "shots"))


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def check(condition, message):
    if not condition:
        fail(message)


def executable(name):
    """Path of a built program (build/bin/NAME)."""
    path = os.path.join(BUILD_DIR, "bin", name)
    check(os.access(path, os.X_OK), "no executable at " + path)
    return path


class Program:
    """A program started in the session; its standard error is read for trace lines."""

    def __init__(self, session, argv, env, cwd=None):
        self.session = session
        self.argv = argv
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        os.set_blocking(self.proc.stderr.fileno(), False)
        self._buffer = b""
        self.lines = []   # every line of standard error so far
        self.traces = {}  # event -> monotonic milliseconds of its first trace line

    def _pump(self, timeout):
        ready, _, _ = select.select([self.proc.stderr], [], [], timeout)
        if not ready:
            return
        chunk = self.proc.stderr.read()
        if not chunk:
            return
        self._buffer += chunk
        while b"\n" in self._buffer:
            line, self._buffer = self._buffer.split(b"\n", 1)
            text = line.decode("utf-8", "replace")
            self.lines.append(text)
            parts = text.split(" ", 2)
            if len(parts) == 3 and parts[0] == "crestel-trace":
                self.traces.setdefault(parts[2], float(parts[1]))

    def wait_trace(self, event, timeout=30.0):
        """Waits for the trace line of an event; returns its monotonic time in milliseconds."""
        deadline = time.monotonic() + timeout
        while event not in self.traces:
            if self.proc.poll() is not None:
                self._pump(0)
                if event in self.traces:
                    break
                fail("%s ended (status %s) before '%s'; its output:\n%s"
                     % (self.argv[0], self.proc.returncode, event, "\n".join(self.lines[-40:])))
            if time.monotonic() > deadline:
                fail("no '%s' from %s within %.0f s; its output:\n%s"
                     % (event, self.argv[0], timeout, "\n".join(self.lines[-40:])))
            self._pump(0.05)
        return self.traces[event]

    def wait_exit(self, timeout=30.0):
        deadline = time.monotonic() + timeout
        while self.proc.poll() is None:
            if time.monotonic() > deadline:
                self.kill()
                fail("%s did not end within %.0f s" % (self.argv[0], timeout))
            self._pump(0.05)
        self._pump(0)
        rest = self.proc.stderr.read() or b""
        for line in rest.decode("utf-8", "replace").splitlines():
            self.lines.append(line)
        return self.proc.returncode

    def output(self):
        """Everything the program wrote to standard output (call once it has ended)."""
        return self.proc.stdout.read().decode("utf-8", "replace")

    def kill(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Session:
    """A private X server of 1920x1200 with its own user folders; use as a context manager."""

    def __init__(self, width=1920, height=1200):
        self.width, self.height = width, height
        self.home = tempfile.mkdtemp(prefix="crestel-e2e-")
        self.programs = []
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "%dx%dx24" % (width, height),
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        deadline = time.monotonic() + 20
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_fd], [], [], 1)
            if ready:
                chunk = os.read(read_fd, 16)
                if not chunk:
                    break
                number += chunk
            if time.monotonic() > deadline:
                break
        os.close(read_fd)
        check(number.strip().isdigit(), "Xvfb did not start")
        self.display = ":" + number.strip().decode()
        self.env = dict(os.environ)
        self.env.update({
            "DISPLAY": self.display,
            "QT_QPA_PLATFORM": "xcb",
            "XDG_CONFIG_HOME": os.path.join(self.home, "config"),
            "XDG_DATA_HOME": os.path.join(self.home, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.home, "runtime"),
            "CRESTEL_RESOURCES_DIR": os.path.join(SOURCE_DIR, "resources"),
            "CRESTEL_TRACE": "1",
        })
        self.env.pop("WAYLAND_DISPLAY", None)
        for sub in ("config", "data", "cache", "runtime"):
            os.makedirs(os.path.join(self.home, sub), mode=0o700, exist_ok=True)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        for program in self.programs:
            program.kill()
        self.xvfb.terminate()
        try:
            self.xvfb.wait(5)
        except subprocess.TimeoutExpired:
            self.xvfb.kill()
        shutil.rmtree(self.home, ignore_errors=True)
        return False

    def start(self, argv, extra_env=None, cwd=None):
        env = dict(self.env)
        if extra_env:
            env.update(extra_env)
        program = Program(self, argv, env, cwd)
        self.programs.append(program)
        return program

    # --- input -------------------------------------------------------------------------------------------
    def xdotool(self, *args):
        result = subprocess.run(["xdotool"] + [str(a) for a in args], env=self.env,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=30)
        return result.stdout.decode().strip()

    def visible_windows(self):
        """(id, title) of every visible window, titles as the window manager would show them."""
        out = []
        for wid in self.xdotool("search", "--onlyvisible", "--name", "").split():
            out.append((wid, self.xdotool("getwindowname", wid)))
        return out

    def open_photo(self, photo, title):
        """Starts the application on a photograph and waits until its window, named like title, shows it and has
        the keyboard focus; returns (program, window)."""
        app = self.start([executable("crestel"), photo])
        app.wait_trace("image-loaded", timeout=120)
        window = self.find_window(title)
        self.focus(window)
        time.sleep(2.0)
        return app, window

    def open_photo_in_window(self, photo, title, width, height):
        """open_photo, then the window made width x height at the screen's top left; checks that it took the size
        and returns (program, window, (x, y, width, height))."""
        app, window = self.open_photo(photo, title)
        self.xdotool("windowsize", "--sync", window, width, height)
        self.xdotool("windowmove", "--sync", window, 0, 0)
        time.sleep(1.0)
        geometry = self.window_geometry(window)
        check(geometry[2:] == (width, height), "the window did not take %dx%d: %dx%d" % ((width, height) + geometry[2:]))
        return app, window, geometry

    def find_window(self, name, timeout=20.0, exclude=None):
        """The id of the first visible window whose title contains name (other than `exclude`)."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            for wid, title in self.visible_windows():
                if name in title and wid != exclude:
                    return wid
            time.sleep(0.1)
        shown = ", ".join("%s %r" % w for w in self.visible_windows())
        fail("no visible window named like '%s'; visible: %s" % (name, shown or "none"))

    def focus(self, window):
        """Gives the window the keyboard focus (there is no window manager to do it)."""
        self.xdotool("windowfocus", "--sync", window)
        time.sleep(0.1)

    def window_geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        out = self.xdotool("getwindowgeometry", "--shell", window)
        values = dict(line.split("=", 1) for line in out.splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", x, y)
        self.xdotool("click", button)

    def drag(self, points, button=1, step_delay=0.01):
        """Presses at the first point, moves through the others, releases at the last."""
        x0, y0 = points[0]
        self.xdotool("mousemove", "--sync", x0, y0)
        self.xdotool("mousedown", button)
        for x, y in points[1:]:
            self.xdotool("mousemove", "--sync", x, y)
            time.sleep(step_delay)
        self.xdotool("mouseup", button)

    def key(self, *keys, window=None):
        args = ["key"]
        if window:
            args += ["--window", window]
        self.xdotool(*(args + list(keys)))

    def type_text(self, text):
        self.xdotool("type", "--delay", 20, text)

    # --- pictures ----------------------------------------------------------------------------------------
    def screenshot(self, name, window=None):
        """Writes the screen (or one window) to SHOTS_DIR/name.png and returns it as an RGB array."""
        os.makedirs(SHOTS_DIR, exist_ok=True)
        path = os.path.join(SHOTS_DIR, name + ".png")
        target = window if window else "root"
        subprocess.run(["import", "-display", self.display, "-window", target, path], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
        return load_rgb(path)


def install_application(session):
    """The application's desktop entry in the session's data folder, where the bridges look it up by its bundle
    identifier; returns the entry's path."""
    applications = os.path.join(session.home, "data", "applications")
    os.makedirs(applications, exist_ok=True)
    entry = os.path.join(applications, "com.orvane.crestelPro.desktop")
    with open(entry, "w") as f:
        f.write("[Desktop Entry]\nType=Application\nName=Crestel DW\nExec=\"%s\" %%F\n" % executable("crestel"))
    return entry


def bridge_tool(name):
    """Path of a bridge tool (build/bridges/NAME)."""
    path = os.path.join(BUILD_DIR, "bridges", name)
    check(os.access(path, os.X_OK), "no tool at " + path)
    return path


def descendants(pid):
    """Process ids of every process below pid, read from /proc (children before grandchildren)."""
    found, queue = [], [pid]
    while queue:
        current = queue.pop(0)
        try:
            tasks = os.listdir("/proc/%d/task" % current)
        except OSError:
            continue
        for task in tasks:
            try:
                with open("/proc/%d/task/%s/children" % (current, task)) as f:
                    children = [int(c) for c in f.read().split()]
            except OSError:
                continue
            found += children
            queue += children
    return found


class Bus:
    """A private session bus with a monitor that records the application's notifications; hand `address` to
    programs as DBUS_SESSION_BUS_ADDRESS."""

    def __init__(self, session):
        self.daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                       stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = self.daemon.stdout.readline().decode().strip()
        check(self.address, "no session bus could be started")
        self.log = os.path.join(session.home, "bus-%d.log" % self.daemon.pid)
        self.out = open(self.log, "w")
        self.monitor = subprocess.Popen(
            ["dbus-monitor", "--address", self.address, "type='signal',interface='com.orvane.crestelPro'"],
            stdout=self.out, stderr=subprocess.DEVNULL)
        time.sleep(0.5)

    def signals(self):
        """The notification names seen so far, in order."""
        self.out.flush()
        names = []
        with open(self.log) as f:
            for line in f:
                if line.startswith("signal") and "interface=com.orvane.crestelPro" in line:
                    names.append(line.split("member=")[1].split()[0])
        return names

    def wait_signals(self, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        while len(self.signals()) < count and time.monotonic() < deadline:
            time.sleep(0.1)
        return self.signals()

    def close(self):
        for p in (self.monitor, self.daemon):
            p.terminate()
            p.wait(5)
        self.out.close()


def load_rgb(path):
    return np.asarray(Image.open(path).convert("RGB")).astype(np.float64)


def assert_not_blank(pixels, what, min_std=8.0):
    """A picture whose pixels barely vary shows nothing (a blank or one-colour window)."""
    std = float(pixels.std())
    check(std >= min_std, "%s looks blank (standard deviation %.2f < %.2f)" % (what, std, min_std))
    return std


def read_image(path):
    """Any picture the image tools read (16-bit TIFFs included) as float RGB 0-1."""
    png = path + ".png"
    subprocess.run(["oiiotool", path, "--ch", "R,G,B", "-d", "uint8", "-o", png], check=True, timeout=60,
                   stdout=subprocess.DEVNULL)
    pixels = load_rgb(png) / 255.0
    os.remove(png)
    return pixels


def wait_widget(program, name, timeout=60.0):
    """Waits for the program to trace a position for one of its widgets; returns the latest one."""
    deadline = time.monotonic() + timeout
    while True:
        ended = program.proc.poll() is not None
        program._pump(0.05)
        for line in reversed(program.lines):
            parts = line.split(" ")
            if len(parts) == 6 and parts[0] == "crestel-trace" and parts[2] == "widget" and parts[3] == name:
                return int(parts[4]), int(parts[5])
        if ended or time.monotonic() > deadline:
            fail("no position traced for %s by %s; its output:\n%s"
                 % (name, program.argv[0], "\n".join(program.lines[-40:])))


def trace_count(program, event):
    """How many times the program has traced an event so far."""
    program._pump(0)
    return sum(1 for line in program.lines if line.split(" ", 2)[-1] == event)


def wait_trace_count(program, event, n, timeout=60.0):
    """Waits until the event has been traced n times."""
    deadline = time.monotonic() + timeout
    while trace_count(program, event) < n:
        check(program.proc.poll() is None, "the program ended while waiting for '%s'" % event)
        check(time.monotonic() < deadline, "'%s' was not traced %d times within %.0f s; output:\n%s"
              % (event, n, timeout, "\n".join(program.lines[-80:])))
        time.sleep(0.05)


def traced_widget(program, name):
    """The latest screen position the program traced for one of its widgets."""
    program._pump(0)
    for line in reversed(program.lines):
        parts = line.split(" ")
        if len(parts) == 6 and parts[0] == "crestel-trace" and parts[2] == "widget" and parts[3] == name:
            return int(parts[4]), int(parts[5])
    fail("no position traced for %s" % name)
