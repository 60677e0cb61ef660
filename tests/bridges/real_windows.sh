#!/usr/bin/env bash
# The bridges' real windows under Xvfb: the filter's window while the application runs (through the host
# simulator), and the bridge tool's alert for a missing application (closed with its OK button). Screenshots go
# to SHOTS for a person to look at; the test fails when a window never appears or a run ends wrongly.
#   real_windows.sh BRIDGES_BIN_DIR STUB_APP INPUT_IMAGE SHOTS_DIR
set -euo pipefail
BIN=$1 STUB=$2 INPUT=$3 SHOTS=$4
if [ -z "${INSIDE_XVFB:-}" ]; then
  INSIDE_XVFB=1 exec "$(dirname "$0")/../../scripts/xvfb-exec" 900x600 "$0" "$@"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/data/applications" "$work/tmp" "$SHOTS"
entry="$work/data/applications/com.orvane.crestelPro.desktop"
printf '[Desktop Entry]\nType=Application\nName=Crestel DW\nExec="%s" %%F\n' "$STUB" > "$entry"
# The stand-in application waits for the gate file (at most 60 s), which is made once the screenshot is taken:
# the window is caught however slowly the machine starts it.
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=$work/none TMPDIR=$work/tmp STUB_MODE=apply STUB_GATE=$work/gate
unset QT_QPA_PLATFORM WAYLAND_DISPLAY

# Waits up to 40 s (a busy machine starts Qt slowly) for a visible window of process $1; prints its id.
window_of() {
  for _ in $(seq 400); do
    if w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n 1) && [ -n "$w" ]; then
      echo "$w"
      return 0
    fi
    sleep 0.1
  done
  return 1
}

# 1. The filter window while the (stand-in) application works.
"$BIN/crestel-filter-host" --depth 16 --title "ripple" "$INPUT" "$work/out.tif" > "$work/host.out" 2> "$work/host.err" &
host=$!
window_of "$host" > /dev/null || { echo "the filter window never appeared"; cat "$work/host.err"; exit 1; }
sleep 0.8
import -window root "$SHOTS/real-filter-window.png"
touch "$work/gate"
wait "$host" || true
grep -q "result 0 (applied); document changed" "$work/host.out" || { echo "filter run:"; cat "$work/host.out" "$work/host.err"; exit 1; }

# 2. The bridge tool's alert when the application is missing; OK (its default button) ends the tool.
rm "$entry"
"$BIN/CrestelBridge" -OVWait 2> "$work/bridge.err" &
bridge=$!
w=$(window_of "$bridge") || { echo "the alert never appeared"; cat "$work/bridge.err"; exit 1; }
sleep 0.5
import -window root "$SHOTS/real-bridge-alert.png"
# Return to the alert's window (its default button is OK), again each second while the tool runs: a busy
# machine may not have given the alert the focus yet, and without a window manager keys go to the focused one.
for i in $(seq 300); do
  kill -0 "$bridge" 2> /dev/null || break
  if [ $((i % 10)) -eq 1 ]; then
    xdotool windowfocus "$w" 2> /dev/null || true
    xdotool key --window "$w" Return 2> /dev/null || true
  fi
  sleep 0.1
done
if kill -0 "$bridge" 2> /dev/null; then
  kill "$bridge"
  echo "OK did not close the alert"
  exit 1
fi
wait "$bridge"
grep -q "Could not find Crestel DW on your computer." "$work/bridge.err"
echo "windows shown and closed; screenshots in $SHOTS"
