# Shell helpers to start the servers a headless run needs. Source it; every start_* function
# registers its process for stop_servers (call it from an EXIT trap).
TRV_PIDS=()

stop_servers() {
  local pid
  for pid in "${TRV_PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${TRV_PIDS[@]}"; do wait "$pid" 2>/dev/null || true; done
  TRV_PIDS=()
}

# start_xvfb WIDTHxHEIGHTxDEPTH: sets DISPLAY to a free display.
start_xvfb() {
  local geometry="${1:-1280x720x24}" fifo num
  fifo="$(mktemp -u)"; mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset -ac +extension RANDR -dpi 96 3>"$fifo" >/dev/null 2>&1 &
  TRV_PIDS+=($!)
  read -r -t 20 num <"$fifo" || { rm -f "$fifo"; echo "Xvfb did not start" >&2; return 1; }
  rm -f "$fifo"
  export DISPLAY=":$num"
}

# start_pulse DIR: a private PulseAudio with the null sink "lesson"; sets PULSE_SERVER.
start_pulse() {
  local dir="$1"
  mkdir -p "$dir/home" "$dir/runtime"
  HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" pulseaudio -n --daemonize=no --exit-idle-time=-1 \
    --use-pid-file=no --system=no \
    -L "module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    -L "module-null-sink sink_name=lesson rate=44100" -L "module-always-sink" >"$dir/pulse.log" 2>&1 &
  TRV_PIDS+=($!)
  export PULSE_SERVER="unix:$dir/native"
  local i
  for i in $(seq 1 100); do
    if pactl list short sources 2>/dev/null | grep -q lesson.monitor; then
      pactl set-default-source lesson.monitor
      return 0
    fi
    sleep 0.05
  done
  echo "PulseAudio did not start" >&2; return 1
}

# play_tone HZ SECONDS: a sine tone into the null sink.
play_tone() {
  (sox -q -n -t raw -r 44100 -c 1 -b 16 -e signed-integer - synth "${2:-600}" sine "${1:-440}" vol 0.5 |
    pacat --latency-msec=20 --raw --rate=44100 --channels=1 --format=s16le -d lesson 2>/dev/null) &
  TRV_PIDS+=($!)
}
