#!/usr/bin/env bash
# Starts the station on a simulated system root made in a temporary folder.
set -euo pipefail
BIN=$1
shift || true
WORK=$(mktemp -d "${TMPDIR:-/tmp}/quenta-demo-XXXXXX")
trap 'rm -rf "$WORK"' EXIT
mkdir -p "$WORK/station" "$WORK/sys/class/tty" "$WORK/sys/bus/usb/devices" "$WORK/dev"
ln -s "$BIN/libZRUtil.so" "$WORK/station/libZRUtil.so"
cat > "$WORK/station/DevPath.ini" <<INI
[COUNTS]
AT=3
[BINDINGAT]
0=COM1
1=COM2
2=COM3
INI
args=(--root "$WORK")
[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] || args+=(--headless)
echo "Station folder: $WORK/station (Ctrl-C ends the demo)"
"$BIN/quenta-sim" "${args[@]}" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null; rm -rf "$WORK"' EXIT INT TERM
if [[ " ${args[*]} " == *" --headless "* ]]; then sleep 3; kill $pid; fi
wait $pid
