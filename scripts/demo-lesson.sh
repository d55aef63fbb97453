#!/usr/bin/env bash
# The headless run of ./run.sh: Xvfb, trvRecorder, and a screenshot of the main window.
set -euo pipefail
BIN="$1"; shift
[ "${1:-}" = "--headless" ] && shift
source "$(dirname "$0")/lib-servers.sh"
OUT="$(mktemp -d /tmp/trvRecorder-demo.XXXXXX)"
trap stop_servers EXIT
export TRV_CONFIG_DIR="$OUT/config" XDG_DATA_HOME="$OUT/data" XDG_RUNTIME_DIR="$OUT/runtime"
mkdir -p "$TRV_CONFIG_DIR" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
start_xvfb 1280x720x24
"$BIN/trvRecorder" >"$OUT/trvRecorder.log" 2>&1 &
TRV_PIDS+=($!)
for i in $(seq 1 100); do
  if xdotool search --name "Mirevo" >/dev/null 2>&1; then break; fi
  sleep 0.1
done
sleep 2
/usr/bin/convert x:root -quiet "$OUT/main-window.png" 2>/dev/null || import -window root "$OUT/main-window.png"
echo "Screenshot of the main window: $OUT/main-window.png"
