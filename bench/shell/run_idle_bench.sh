#!/bin/sh
# Runs a program on its own Xvfb screen with a PulseAudio null sink in a private folder, and
# stops both (by the process ids started here) whatever happens.
#   run_idle_bench.sh path/to/idle_bench [seconds]
#       the bench's own figures (CPU while idle, settings reads and file parses)
#   run_idle_bench.sh --program path/to/trvRecorder [seconds]
#       the CPU time the program spends over that time once its window is shown (from /proc)
set -eu
MODE=bench
if [ "${1:-}" = "--program" ]; then MODE=program; shift; fi
PROG=${1:?usage: run_idle_bench.sh [--program] path [seconds]}
SECONDS_=${2:-60}
DIR=$(mktemp -d)
XPID= PPID_= APID=
cleanup() {
  [ -n "$APID" ] && kill "$APID" 2>/dev/null || true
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
export PULSE_SERVER="unix:$DIR/native" QT_QPA_PLATFORM=xcb
if [ "$MODE" = bench ]; then
  "$PROG" "$SECONDS_"
  exit
fi
# The program with settings of its own: a microphone chosen, so that start-up asks nothing.
export HOME="$DIR/home" XDG_CONFIG_HOME="$DIR/home" XDG_DATA_HOME="$DIR/home" TRV_CONFIG_DIR="$DIR/home"
printf '[trv_recorder]\nCaptureDirectSoundIndex=1\n' >"$DIR/home/trvOnline.ini"
"$PROG" >/dev/null 2>&1 &
APID=$!
# Waits for the window, then 10 s for the start timer, the recording frame and the first paints.
until xdotool search --pid "$APID" --onlyvisible >/dev/null 2>&1; do sleep 0.5; done
sleep 10
ticks() { awk '{print $14 + $15}' "/proc/$APID/stat"; }
HZ=$(getconf CLK_TCK)
A=$(ticks)
sleep "$SECONDS_"
B=$(ticks)
echo "program CPU over $SECONDS_ s idle: $(( (B - A) * 1000 / HZ )) ms ($(( (B - A) * 30000 / HZ / SECONDS_ )) ms per 30 s)"
