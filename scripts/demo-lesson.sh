#!/usr/bin/env bash
# The headless run of ./run.sh: a short lesson recorded as a teacher would record it.
#   demo-lesson.sh BIN [--headless] [--live rtmp://HOST[:PORT]/APP/STREAM]
# Starts Xvfb and a PulseAudio null sink with a 440 Hz tone in it, starts trvRecorder with the
# sink's monitor as the microphone (settings in a temporary folder), arms and starts a recording of
# the whiteboard page with the program's own buttons (found by name through the accessibility bus,
# pressed with xdotool), draws a few strokes, pauses two seconds, stops after about ten seconds and
# prints "生成视频文件：" with the FLV file. With --live the recording is also published there.
# TRV_DEMO_PROGRAM names another program with the same buttons to drive instead of trvRecorder.
set -euo pipefail
BIN="$1"; shift
LIVE=""
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) shift ;;
    --live)
      [ $# -ge 2 ] || { echo "--live needs an address: rtmp://HOST[:PORT]/APP/STREAM" >&2; exit 2; }
      LIVE="$2"; shift 2 ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
done
if [ -n "$LIVE" ] && ! [[ "$LIVE" =~ ^rtmp://[^/[:space:]]+/[^/[:space:]]+/[^[:space:]]+$ ]]; then
  echo "not an RTMP address: $LIVE (expected rtmp://HOST[:PORT]/APP/STREAM)" >&2; exit 2
fi
PROGRAM="${TRV_DEMO_PROGRAM:-$BIN/trvRecorder}"
PY=/usr/bin/python3  # Debian's python, which has pyatspi

source "$(dirname "$0")/lib-servers.sh"
OUT="$(mktemp -d /tmp/trvRecorder-demo.XXXXXX)"
DBUS_PID=""
cleanup() {
  stop_servers
  if [ -n "$DBUS_PID" ]; then kill "$DBUS_PID" 2>/dev/null || true; fi
}
trap cleanup EXIT
export TRV_CONFIG_DIR="$OUT/config" XDG_DATA_HOME="$OUT/data" XDG_RUNTIME_DIR="$OUT/runtime"
mkdir -p "$TRV_CONFIG_DIR" "$XDG_DATA_HOME" "$XDG_RUNTIME_DIR" "$OUT/videos"; chmod 700 "$XDG_RUNTIME_DIR"

start_xvfb 1280x1024x24
start_pulse "$OUT/pulse"
play_tone 440 600

# The microphone is a PulseAudio source name; the sink's monitor hears the tone.
{
  echo "[trv_recorder]"
  echo "CaptureDirectSoundGUID=lesson.monitor"
  echo "CaptureDirectSoundName=lesson.monitor"
  echo "CaptureDirectSoundIndex=1"
  echo "CaptureVideoIndex=-1"
  echo "AutoShowCaptureVideo=0"
  echo "SaveAsDirectory=$OUT/videos/"
  echo "LiveAddress=$LIVE"
} >"$TRV_CONFIG_DIR/trvOnline.ini"

# A private session bus with the accessibility bus, so the buttons can be found by their names.
eval "$(dbus-launch --sh-syntax 2>/dev/null)"
DBUS_PID="$DBUS_SESSION_BUS_PID"
/usr/libexec/at-spi-bus-launcher --launch-immediately >/dev/null 2>&1 &
TRV_PIDS+=($!)
export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 QT_ACCESSIBILITY=1 NO_AT_BRIDGE=0
sleep 0.5

"$PROGRAM" >"$OUT/trvRecorder.log" 2>&1 &
TRV_PIDS+=($!)

# ui.py find NAME [WINDOW] -> "x y w h enabled" of the showing button NAME (spaces ignored), inside the
# top-level window titled WINDOW, or outside the recording frame when WINDOW is "-".
# ui.py notice -> the text of a showing notice that starts with 生成视频文件：
cat >"$OUT/ui.py" <<'PYEOF'
import sys
import pyatspi

FRAME = "录课区域"
BUTTONS = (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON)

def walk(acc, depth=0):
    if acc is None or depth > 40:
        return
    yield acc
    try:
        n = acc.childCount
    except Exception:
        return
    for i in range(n):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1)

def showing(acc):
    try:
        return acc.getState().contains(pyatspi.STATE_SHOWING)
    except Exception:
        return False

def windows():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for win in app:
            if win is not None:
                yield win

def norm(s):
    return (s or "").replace(" ", "")

def find(name, window):
    for win in windows():
        title = win.name or ""
        if window == "-" and title == FRAME:
            continue
        if window not in ("-", "") and title != window:
            continue
        for acc in walk(win):
            if acc.getRole() in BUTTONS and norm(acc.name) == norm(name) and showing(acc):
                e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                if e.width > 0 and e.height > 0:
                    enabled = acc.getState().contains(pyatspi.STATE_SENSITIVE)
                    return "%d %d %d %d %d" % (e.x, e.y, e.width, e.height, 1 if enabled else 0)
    return ""

def notice():
    for win in windows():
        for acc in walk(win):
            # the notice window is named by its title and its text
            name = acc.name or ""
            if "生成视频文件：" in name:
                return name[name.index("生成视频文件："):]
            try:
                t = acc.queryText().getText(0, -1)
                if t.startswith("生成视频文件："):
                    return t
            except Exception:
                pass
    return ""

if sys.argv[1] == "find":
    print(find(sys.argv[2], sys.argv[3] if len(sys.argv) > 3 else "-"))
elif sys.argv[1] == "notice":
    print(notice())
PYEOF

# wait_button NAME WINDOW SECONDS: prints "x y w h enabled" once the button shows.
wait_button() {
  local i found
  for i in $(seq 1 $(( $3 * 4 ))); do
    found="$("$PY" "$OUT/ui.py" find "$1" "$2" 2>/dev/null || true)"
    if [ -n "$found" ]; then echo "$found"; return 0; fi
    sleep 0.25
  done
  return 1
}
# press NAME WINDOW: a left click in the middle of the button, as a user would.
press() {
  local box x y w h enabled i
  for i in $(seq 1 20); do
    box="$(wait_button "$1" "$2" 20)" || { echo "the button \"$1\" does not show" >&2; return 1; }
    read -r x y w h enabled <<<"$box"
    [ "$enabled" = 1 ] && break
    sleep 0.25
  done
  [ "$enabled" = 1 ] || { echo "the button \"$1\" is disabled: its command has no handler in this program" >&2; return 1; }
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1
  sleep 0.3
}
stroke() {  # stroke X1 Y1 X2 Y2
  local i
  xdotool mousemove "$1" "$2" mousedown 1
  for i in 1 2 3 4 5 6 7 8; do
    xdotool mousemove $(( $1 + ($3 - $1) * i / 8 )) $(( $2 + ($4 - $2) * i / 8 ))
  done
  xdotool mouseup 1
}
fail() {
  echo "$1" >&2
  import -window root "$OUT/screen.png" 2>/dev/null || true
  echo "Screen at the failure: $OUT/screen.png; program output: $OUT/trvRecorder.log" >&2
  exit 1
}

wait_button "开始录课" "-" 30 >/dev/null ||
  fail "trvRecorder shows no \"开始录课\" button: the recording commands are not in its main window."
sleep 1

# The main window's record and pause buttons keep their places while their captions change, so
# they are found once; clicks in the timed part of the lesson then need no slow tree walk.
read -r RX RY RW RH _ <<<"$(wait_button "开始录课" "-" 10)" || fail "the record button does not show"
read -r BPX BPY BPW BPH _ <<<"$(wait_button "暂停" "-" 10)" || fail "the pause button does not show"
click_at() { xdotool mousemove $(( $1 + $3 / 2 )) $(( $2 + $4 / 2 )) sleep 0.05 click 1; }

# Arm: the frame appears around the page and blinks its start button.
press "开始录课" "-" || fail "could not arm the recording"
wait_button "开始录课" "录课区域" 10 >/dev/null || fail "the recording frame did not appear"
sleep 2.6  # let the start button blink its eight times
press "开始录课" "录课区域" || fail "could not start the recording"
wait_button "下课保存" "-" 10 >/dev/null || fail "the recording did not start (see the message on the screen)"
START_MS=$(date +%s%3N)

# Strokes on the page inside the recorded area: the frame lets the pen through.
read -r FX FY FW FH < <(xdotool search --name "^录课区域$" getwindowgeometry --shell | awk -F= '
  /^X=/{x=$2} /^Y=/{y=$2} /^WIDTH=/{w=$2} /^HEIGHT=/{h=$2} END{print x, y, w, h}')
IX=$((FX + 10)); IY=$((FY + 10)); IW=$((FW - 20)); IH=$((FH - 20))
stroke $((IX + IW / 8)) $((IY + IH / 4)) $((IX + IW / 2)) $((IY + IH / 3))
stroke $((IX + IW / 6)) $((IY + IH * 2 / 3)) $((IX + IW / 2)) $((IY + IH / 2))
stroke $((IX + IW / 2)) $((IY + IH / 5)) $((IX + IW * 3 / 4)) $((IY + IH * 3 / 4))

sleep 2
click_at "$BPX" "$BPY" "$BPW" "$BPH"   # 暂停
PAUSE_MS=$(date +%s%3N)
sleep 2
click_at "$BPX" "$BPY" "$BPW" "$BPH"   # 继续
PAUSED_MS=$(( $(date +%s%3N) - PAUSE_MS ))
while [ $(( $(date +%s%3N) - START_MS )) -lt 10000 ]; do sleep 0.2; done
import -window root "$OUT/recording.png" 2>/dev/null || true
click_at "$RX" "$RY" "$RW" "$RH"   # 下课保存
STOP_MS=$(date +%s%3N)
wait_button "开始录课" "-" 15 >/dev/null || fail "the recording did not stop"

NOTICE=""
for i in $(seq 1 20); do
  NOTICE="$("$PY" "$OUT/ui.py" notice 2>/dev/null || true)"
  [ -n "$NOTICE" ] && break
  sleep 0.25
done
FILE="$(ls -t "$OUT"/videos/*.flv 2>/dev/null | head -1 || true)"
[ -n "$FILE" ] || fail "no recording was written to $OUT/videos"
if [ -z "$NOTICE" ]; then
  echo "(the notice could not be read through the accessibility bus; naming the file written)" >&2
  NOTICE="生成视频文件：$FILE"
fi
echo "$NOTICE"
echo "Screen while recording: $OUT/recording.png" >&2
echo "Recorded for $(( (STOP_MS - START_MS) / 1000 )) s of wall time with a pause of $(( PAUSED_MS / 1000 )) s" >&2
if [ -n "$LIVE" ]; then echo "Published live to $LIVE" >&2; fi
