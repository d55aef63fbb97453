#!/usr/bin/env bash
# fuzz.sh [SECONDS_PER_TARGET] [RUNS]: builds the libFuzzer targets with clang in build-fuzz/ and
# runs each one in turn (one at a time), at low priority, for a bounded time (default 60 s) or
# number of runs.
# New inputs go to build-fuzz/fuzz-work/<target>/; fuzz/corpus/<target>/ holds the seeds.
# Crash files land in build-fuzz/fuzz-work/ as crash-*. The per-input time-out is generous because
# a loaded machine can stall a process for seconds. Not part of ./test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
runs="${2:--1}"
dir=build-fuzz
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
    -DCMAKE_CXX_COMPILER=clang++ -DTRV_BUILD_FUZZ=ON -DTRV_BUILD_TESTS=OFF -DTRV_BUILD_BENCH=OFF >/dev/null
fi
all=(fuzz_amf0 fuzz_chunk_decoder fuzz_update_manifest fuzz_installed_list fuzz_settings_file fuzz_ink_bitmap
     fuzz_slide_player fuzz_lesson_manifest fuzz_lesson_png)
# TRV_FUZZ_TARGETS="a b" runs only those.
read -r -a targets <<<"${TRV_FUZZ_TARGETS:-${all[*]}}"
nice -n 10 cmake --build "$dir" --target "${targets[@]}" -- -j2
status=0
for t in "${targets[@]}"; do
  work="$dir/fuzz-work/$t"
  mkdir -p "$work"
  echo "== $t: ${seconds}s, runs ${runs}"
  if ! (cd "$dir/fuzz-work" && nice -n 19 "../fuzz/$t" -max_total_time="$seconds" -runs="$runs" \
          -timeout=120 -rss_limit_mb=2048 -print_final_stats=1 "$t" "../../fuzz/corpus/$t" 2>"$t.log"); then
    status=1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|ERROR|crash-" "$dir/fuzz-work/$t.log" || true
done
exit $status
