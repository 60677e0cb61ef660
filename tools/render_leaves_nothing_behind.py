#!/usr/bin/env python3
"""The render tool's end: the written file whole, what it prints all there, nothing left in the temporary folder.

    render_leaves_nothing_behind.py TOOL PHOTO SCRATCH

Each case runs the tool with a temporary folder of its own: a photograph exported as a TIFF (the tool leaves
without freeing its memory), and one lacking its JPEG end marker (read from a private copy in the temporary
folder, which must go when the tool ends).
"""
import os
import shutil
import subprocess
import sys

tool, photo, scratch = sys.argv[1:4]
shutil.rmtree(scratch, ignore_errors=True)
os.makedirs(scratch)
with open(photo, "rb") as f:
    whole = f.read()
assert whole[-2:] == b"\xff\xd9", "the photograph must end with its end marker"
cut = os.path.join(scratch, "no-end.jpg")
with open(cut, "wb") as f:
    f.write(whole[:-2])

failures = []
for name, source in (("whole", photo), ("no end marker", cut)):
    tmp = os.path.join(scratch, "tmp-" + name.replace(" ", "-"))
    os.makedirs(tmp)
    out = os.path.join(scratch, name.replace(" ", "-") + ".tif")
    run = subprocess.run([tool, source, out, "--depth", "16", "--figures"], capture_output=True, text=True,
                         env=dict(os.environ, TMPDIR=tmp))
    if run.returncode != 0:
        failures.append("%s: exit status %d: %s" % (name, run.returncode, run.stderr))
        continue
    # --figures prints its lines as the last thing before the end: all of them must arrive through a pipe.
    if "render: " not in run.stdout or "main: " not in run.stdout:
        failures.append("%s: the figures did not all arrive:\n%s" % (name, run.stdout))
    with open(out, "rb") as f:
        head = f.read(4)
    if head not in (b"II*\0", b"MM\0*") or os.path.getsize(out) < 1000:
        failures.append("%s: the TIFF is not there whole" % name)
    left = [os.path.join(d, x) for d, dirs, files in os.walk(tmp) for x in dirs + files]
    if left:
        failures.append("%s: left in the temporary folder: %s" % (name, ", ".join(left)))

if failures:
    sys.exit("\n".join(failures))
shutil.rmtree(scratch)
