#!/usr/bin/env bash
# The headless demo lesson against the real trvRecorder: it must record through the program's
# own buttons and leave a file that decodes cleanly, holds H.264 and AAC, carries the tone, and
# is shorter than the wall time by the pause.
set -euo pipefail
BIN="$1"; SRC="$2"
out="$("$SRC/scripts/demo-lesson.sh" "$BIN" 2>&1)" || { echo "$out"; exit 1; }
echo "$out"
file="$(sed -n 's/^生成视频文件：//p' <<<"$out" | tail -1)"
[ -f "$file" ] || { echo "no file named in the notice"; exit 1; }
streams="$(ffprobe -v error -show_entries stream=codec_name -of csv=p=0 "$file" | sort | tr '\n' ' ')"
[ "$streams" = "aac h264 " ] || { echo "streams: $streams"; exit 1; }
errors="$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1)"
[ -z "$errors" ] || { echo "decode errors: $errors"; exit 1; }
duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")"
# ten seconds of wall time, two of them paused
awk -v d="$duration" 'BEGIN { exit !(d > 6.5 && d < 10.0) }' || { echo "duration $duration s"; exit 1; }
mean="$(ffmpeg -nostdin -i "$file" -map 0:a -af volumedetect -f null - 2>&1 | sed -n 's/.*mean_volume: \(-*[0-9.]*\) dB/\1/p')"
awk -v m="$mean" 'BEGIN { exit !(m > -30) }' || { echo "the tone is missing: mean volume $mean dB"; exit 1; }
echo "demo lesson: $file, $duration s, mean volume $mean dB"
