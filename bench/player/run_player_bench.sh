#!/bin/sh
# Runs player_bench with its own Xvfb and PulseAudio null sink in a private folder; stops both
# (by the process ids started here) whatever happens.
set -eu
BENCH=${1:?usage: run_player_bench.sh path/to/player_bench}
DIR=$(mktemp -d)
XPID= PPID_=
cleanup() {
  [ -n "$PPID_" ] && kill "$PPID_" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  rm -rf "$DIR"
}
trap cleanup EXIT INT TERM
mkdir -p "$DIR/home" "$DIR/run"
exec 3>"$DIR/display"
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
while [ ! -s "$DIR/display" ]; do sleep 0.1; done
export DISPLAY=":$(head -n1 "$DIR/display")"
HOME="$DIR/home" XDG_RUNTIME_DIR="$DIR/run" pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
  -L "module-native-protocol-unix auth-anonymous=1 socket=$DIR/native" -L "module-null-sink sink_name=lesson" \
  >/dev/null 2>&1 &
PPID_=$!
while [ ! -S "$DIR/native" ]; do sleep 0.1; done
sleep 0.3
export PULSE_SERVER="unix:$DIR/native" QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=pulse
# BENCH_DATA_DIR keeps the 1080p file between runs.
"$BENCH" "${BENCH_DATA_DIR:-$DIR}"
